// The digital-signing dialog of one tab: the signer's source (a certificate
// file, a PKCS#11 token or an identity of the user's certificate store), the
// appearance, the signature settings, and signing into a new file.
// Passwords and PINs live only in the dialog's state and leave with it.
import { textoErrorCertificado, textoErrorFirma, textoErrorMotor, aErrorMotor } from "../errores";
import { traducir } from "../i18n/texto";
import {
  AJUSTES_POR_DEFECTO,
  apariencia,
  certTokenElegido,
  claveCertToken,
  dialogoNuevo,
  eleccionDeFirmar,
  identidadElegida,
  lugarDelError,
  nombreFirmado,
  SIN_COLOCADA,
  textoGuardado,
  type AjustesFirma,
  type CertToken,
  type DialogoDigital,
  type Eleccion,
  type IdentidadLlavero,
  type ModoApariencia,
  type OrigenFirma,
  type ResultadoFirma,
  type TokenPkcs11,
} from "../modelo/firmaDigital";
import { quitar } from "../modelo/firmar";
import type { Pestana } from "../modelo/pestanas";
import type { InfoCertificado } from "../modelo/verificacion";
import { rasgos } from "../plataforma";
import type { Flujo, HerramientasDe, InterfazConcha, MenuDe } from "./interfaz";

function esAjustes(v: unknown): v is AjustesFirma {
  const a = v as AjustesFirma;
  return typeof v === "object" && v !== null && typeof a.tsa === "string" && typeof a.ltv === "boolean" && typeof a.pkcs11 === "string";
}

// The dialog's text for a failed signature; with a certificate file, what
// kept the file from opening is told as when it was opened.
export function textoFalloFirma(valor: unknown, origen?: OrigenFirma): string {
  const e = valor as { tipo?: unknown; detalle?: unknown };
  if (typeof valor === "object" && valor !== null && e.tipo === "Motor") {
    const motor = aErrorMotor(e.detalle);
    if (motor.tipo === "Certificado") return traducir("digital.certificadoDocumento");
    if (motor.tipo === "CertificadoSoloCampos") return textoErrorMotor(motor);
  }
  return origen === "p12" ? textoErrorCertificado(valor) : textoErrorFirma(valor);
}

// A signature written, and the placement it took its appearance from.
interface Firmado {
  ruta: string;
  r: ResultadoFirma;
  usada: string | null;
}

function elegido(valor: unknown): string | null {
  const ruta = Array.isArray(valor) ? valor[0] : valor;
  return typeof ruta === "string" && ruta !== "" ? ruta : null;
}

export class FlujoFirmaDigital implements Flujo {
  readonly menu = { firmaDigital: () => void this.abrirParaActiva() } satisfies MenuDe;
  // The home card's way in: the document opens in signing mode, where a
  // placed signature can become the visible appearance.
  readonly herramientas = {
    firmaDigital: (clave: string) => {
      this.c.cambiarModo(clave, "firmar");
      void this.abrir(clave);
    },
  } satisfies HerramientasDe;

  constructor(private readonly c: InterfazConcha) {}

  private get d(): DialogoDigital | null {
    return this.c.estado.firmaDigital;
  }

  private cambiar(f: (d: DialogoDigital) => Partial<DialogoDigital>): void {
    this.c.aplicar((e) => (e.firmaDigital ? { ...e, firmaDigital: { ...e.firmaDigital, ...f(e.firmaDigital) } } : e));
  }

  // The answer of a command, applied only while the same dialog is open.
  private vigente(d: DialogoDigital): boolean {
    return this.d !== null && this.d.clave === d.clave;
  }

  // Which placement and field the signing mode offers for a tab: its
  // placements, and the empty fields found so far by the scan for places.
  eleccionDe(p: Pestana): Eleccion {
    if (!p.firmar || !p.info || p.id === null) return SIN_COLOCADA;
    const lugares = (this.c.firmar.estado.lugares[p.id] ?? []).flatMap((l) => l ?? []);
    return eleccionDeFirmar(p.firmar, p.info.pages, lugares);
  }

  abrirParaActiva(): Promise<void> {
    const p = this.c.activaLista();
    return p && p.id !== null ? this.abrir(p.clave) : Promise.resolve();
  }

  async abrir(clave: string): Promise<void> {
    const p = this.c.pestana(clave);
    if (!p || p.estado !== "lista" || p.id === null || this.d) return;
    const d = dialogoNuevo(clave, this.eleccionDe(p));
    this.c.aplicar((e) => ({ ...e, firmaDigital: d }));
    let guardados = AJUSTES_POR_DEFECTO;
    try {
      const leidos = await this.c.cmd.firma_ajustes();
      if (esAjustes(leidos)) guardados = leidos;
    } catch {
      // the defaults stay
    }
    if (!this.vigente(d)) return;
    this.cambiar((x) => ({ guardados, ajustes: guardados, modulo: x.modulo || guardados.pkcs11 }));
  }

  cancelar(): void {
    if (this.d && !this.d.ocupado) this.c.aplicar((e) => ({ ...e, firmaDigital: null }));
  }

  origenes(): OrigenFirma[] {
    return rasgos(this.c.d.plataforma).llavero ? ["p12", "llavero", "token"] : ["p12", "token"];
  }

  elegirOrigen(origen: OrigenFirma): void {
    this.cambiar(() => ({ origen, error: "" }));
    if (origen === "llavero") void this.cargarIdentidades();
    if (origen === "token") void this.cargarBibliotecas();
  }

  // --- certificate file -------------------------------------------------------

  async elegirArchivo(): Promise<void> {
    let valor: unknown;
    try {
      valor = await this.c.d.qel.servicio("dialogo_abrir", {
        titulo: traducir("dialogos.certificado"),
        filtros: [{ nombre: traducir("digital.archivoCertificado"), extensiones: ["p12", "pfx"] }],
      });
    } catch {
      return;
    }
    const archivo = elegido(valor);
    if (archivo !== null) this.cambiar(() => ({ archivo, certificado: null, error: "" }));
  }

  escribirContrasena(contrasena: string): void {
    this.cambiar(() => ({ contrasena, certificado: null }));
  }

  async abrirCertificado(): Promise<InfoCertificado | null> {
    const d = this.d;
    if (!d || d.archivo === null) return null;
    try {
      const info = (await this.c.cmd.certificado_p12(d.archivo, d.contrasena)) as InfoCertificado;
      if (this.vigente(d)) this.cambiar(() => ({ certificado: info, error: "" }));
      return info;
    } catch (e) {
      // Whatever kept the file from opening (its password, its format) is
      // told beside the password field.
      // An empty field on a file that has a password asks for it.
      const falta = d.contrasena === "" && (e as { tipo?: unknown } | null)?.tipo === "Contrasena";
      const error = falta ? traducir("digital.contrasenaFalta") : textoErrorCertificado(e);
      if (this.vigente(d)) this.cambiar(() => ({ error, errorEn: "contrasena" }));
      return null;
    }
  }

  // --- identities of the user's certificate store -------------------------------

  private async cargarIdentidades(): Promise<void> {
    const d = this.d;
    if (!d || d.identidades !== null) return;
    this.cambiar(() => ({ identidades: [], llaveroCargando: true }));
    let identidades: IdentidadLlavero[] = [];
    let error = "";
    try {
      identidades = (await this.c.cmd.llavero_identidades()) as IdentidadLlavero[];
    } catch (e) {
      error = textoErrorFirma(e);
    }
    if (this.vigente(d)) this.cambiar(() => ({ identidades, error, errorEn: "dialogo", llaveroCargando: false }));
  }

  elegirIdentidad(huella: string): void {
    this.cambiar(() => ({ huella }));
  }

  // --- tokens ----------------------------------------------------------------------

  private async cargarBibliotecas(): Promise<void> {
    const d = this.d;
    if (!d || d.bibliotecas.length > 0) return;
    let bibliotecas: string[] = [];
    try {
      bibliotecas = await this.c.cmd.pkcs11_bibliotecas();
    } catch {
      return;
    }
    if (this.vigente(d)) this.cambiar((x) => ({ bibliotecas, modulo: x.modulo || (bibliotecas[0] ?? "") }));
  }

  async elegirBiblioteca(): Promise<void> {
    const extensiones = rasgos(this.c.d.plataforma).extensionesPkcs11;
    let valor: unknown;
    try {
      const titulo = traducir("dialogos.modulo");
      valor = await this.c.d.qel.servicio("dialogo_abrir", extensiones.length > 0 ? { titulo, filtros: [{ nombre: "PKCS#11", extensiones }] } : { titulo });
    } catch {
      return;
    }
    const modulo = elegido(valor);
    if (modulo !== null) this.elegirModulo(modulo);
  }

  elegirModulo(modulo: string): void {
    this.cambiar(() => ({ modulo, tokens: null, ranura: null, certificados: null, certToken: null }));
  }

  async buscarTokens(): Promise<void> {
    const d = this.d;
    if (!d || d.modulo === "" || d.ocupado) return;
    this.cambiar(() => ({ ocupado: true }));
    try {
      const tokens = (await this.c.cmd.pkcs11_tokens(d.modulo)) as TokenPkcs11[];
      if (this.vigente(d))
        this.cambiar(() => ({ tokens, ranura: tokens[0]?.ranura ?? null, certificados: null, certToken: null, error: "" }));
    } catch (e) {
      if (this.vigente(d)) this.cambiar(() => ({ error: textoErrorFirma(e), errorEn: "dialogo" }));
    }
    this.cambiar(() => ({ ocupado: false }));
  }

  elegirToken(ranura: number): void {
    this.cambiar(() => ({ ranura, certificados: null, certToken: null }));
  }

  escribirPin(pin: string): void {
    this.cambiar(() => ({ pin }));
  }

  async buscarCertificados(): Promise<void> {
    const d = this.d;
    if (!d || d.ranura === null || d.pin === "" || d.ocupado) return;
    this.cambiar(() => ({ ocupado: true }));
    try {
      const certificados = (await this.c.cmd.pkcs11_certificados(d.modulo, d.ranura, d.pin)) as CertToken[];
      if (this.vigente(d)) {
        this.cambiar(() => ({ certificados, certToken: certificados[0] ? claveCertToken(certificados[0]) : null, error: "" }));
        void this.recordarModulo(d.modulo);
      }
    } catch (e) {
      if (this.vigente(d)) this.cambiar(() => ({ error: textoErrorFirma(e), errorEn: "pin" }));
    }
    this.cambiar(() => ({ ocupado: false }));
  }

  // The module certificates were last listed from is preselected next time.
  private async recordarModulo(modulo: string): Promise<void> {
    const guardados = this.d?.guardados ?? AJUSTES_POR_DEFECTO;
    if (guardados.pkcs11 === modulo) return;
    try {
      const nuevos = await this.c.cmd.firma_guardar_ajustes({ ...guardados, pkcs11: modulo });
      if (esAjustes(nuevos)) this.cambiar(() => ({ guardados: nuevos }));
    } catch {
      // the module is only remembered for convenience
    }
  }

  elegirCertToken(clave: string): void {
    this.cambiar(() => ({ certToken: clave }));
  }

  // --- appearance and settings ----------------------------------------------------------

  elegirApariencia(modo: ModoApariencia): void {
    this.cambiar((d) => (modo !== "invisible" && !d.eleccion.colocada ? {} : { apariencia: modo }));
  }

  editarAjustes(cambio: Partial<AjustesFirma>): void {
    this.cambiar((d) => ({ ajustes: { ...d.ajustes, ...cambio }, estadoAjustes: "" }));
  }

  async guardarAjustes(): Promise<void> {
    const d = this.d;
    if (!d) return;
    try {
      const nuevos = await this.c.cmd.firma_guardar_ajustes(d.ajustes);
      if (!esAjustes(nuevos)) throw nuevos;
      if (this.vigente(d)) this.cambiar(() => ({ guardados: nuevos, ajustes: nuevos, estadoAjustes: traducir("digital.ajustesGuardados") }));
    } catch (e) {
      if (this.vigente(d)) this.cambiar(() => ({ estadoAjustes: textoErrorFirma(e) }));
    }
  }

  // --- signing ------------------------------------------------------------------------

  async firmar(): Promise<void> {
    const d = this.d;
    const p = d ? this.c.pestana(d.clave) : null;
    if (!d || !p || p.id === null) return;
    this.cambiar(() => ({ ocupado: true, error: "" }));
    const resultado = await this.intentar(d, p);
    if (!this.vigente(d)) return;
    if (resultado === null) return this.cambiar(() => ({ ocupado: false }));
    this.c.aplicar((e) => ({ ...e, firmaDigital: null }));
    await this.terminar(p, resultado);
  }

  // The signature written, or none when the dialog stays open (with its error
  // text, or none after a "no").
  private async intentar(d: DialogoDigital, p: Pestana): Promise<Firmado | null> {
    const firmante = await this.firmante(d);
    if (!firmante) return null;
    const destino = await this.destino(p);
    if (destino === null) return null;
    try {
      const vista = apariencia(d, firmante.info.nombre, new Date());
      const r = (await this.c.cmd.firmar_digital(p.id!, firmante.origen, d.eleccion.campo, vista, destino)) as ResultadoFirma;
      return { ruta: destino, r, usada: vista ? (d.eleccion.colocada?.clave ?? null) : null };
    } catch (e) {
      this.cambiar(() => ({ error: textoFalloFirma(e, d.origen), errorEn: lugarDelError(e, d.origen) }));
      return null;
    }
  }

  private async firmante(d: DialogoDigital): Promise<{ info: InfoCertificado; origen: unknown } | null> {
    switch (d.origen) {
      case "p12": {
        const info = d.certificado ?? (await this.abrirCertificado());
        return info && d.archivo !== null ? { info, origen: { tipo: "p12", ruta: d.archivo, contrasena: d.contrasena } } : null;
      }
      case "llavero": {
        const identidad = identidadElegida(d);
        return identidad ? { info: identidad.info, origen: { tipo: "llavero", huella: identidad.huella } } : null;
      }
      case "token": {
        const cert = certTokenElegido(d);
        return cert ? { info: cert.info, origen: { tipo: "token", modulo: d.modulo, ranura: cert.ranura, id: cert.id, pin: d.pin } } : null;
      }
    }
  }

  private destino(p: Pestana): Promise<string | null> {
    return this.c.destinoDeCopia(p, traducir("dialogos.guardarFirmaDigital"), nombreFirmado(p.titulo), "leer");
  }

  private async terminar(p: Pestana, { ruta, r, usada }: Firmado): Promise<void> {
    // The placement drawn as the signature's appearance is in the file now;
    // taking it off the page is one step the signing mode can undo.
    if (usada !== null) this.c.firmar.firmas(p.clave, (e) => quitar(e, usada));
    const copia = await this.c.documentos.mostrarEscrito(ruta, p.ruta);
    this.c.avisar(textoGuardado(ruta, r), ruta, copia ?? p.clave);
    this.c.verificacion.abrirPanel();
  }
}
