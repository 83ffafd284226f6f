// The organizer: pages of open documents rearranged in a tab's list, then
// written as new files by the back end. The open documents never change; the
// list and its history live in the tab record until a whole-list save, a
// reload or the tab's closing.
import { aErrorMotor, textoErrorMotor } from "../errores";
import { traducir } from "../i18n/texto";
import {
  borrar,
  deshacer,
  estadoFresco,
  insertar,
  listaPropia,
  rehacer,
  rotar,
  seleccionContigua,
  type EstadoOrganizador,
} from "../modelo/organizador";
import type { Pestana } from "../modelo/pestanas";
import { FILTRO_PDF, nombreArchivo } from "../modelo/rutas";
import type { DocId, PaginaRef } from "../tipos";
import type { Flujo, HerramientasDe, InterfazConcha, MenuDe, Organizacion } from "./interfaz";

// The name a save offers: the tab's title without ".pdf", or the merged
// document's own name for a composition.
export function nombreOfrecido(p: Pestana, extraer: boolean): string {
  const composicion = p.id === null;
  const base = nombreBase(p);
  if (!extraer) return composicion ? `${base}.pdf` : `${base}-${traducir("organizar.sufijo")}.pdf`;
  const seleccion = p.organizar?.seleccion ?? [];
  if (seleccion.length > 0 && seleccionContigua(seleccion)) {
    const primera = seleccion[0] + 1;
    const ultima = seleccion[seleccion.length - 1] + 1;
    return `${base}-${traducir("organizar.sufijoPaginas")}-${primera}-${ultima}.pdf`;
  }
  return `${base}-${traducir("organizar.sufijoExtracto")}.pdf`;
}

export function nombreBase(p: Pestana): string {
  return p.id === null ? traducir("organizar.nombreCombinado") : p.titulo.replace(/\.pdf$/i, "");
}

export class FlujoOrganizador implements Flujo, Organizacion {
  readonly menu = {
    juntar: () => void this.juntar(),
    organizar: () => this.c.alternarCinta("organizar"),
  } satisfies MenuDe;

  readonly herramientas = {
    organizar: (clave: string) => this.entrar(clave, "organizar"),
    extraer: (clave: string) => this.entrar(clave, "extraer"),
    rotar: (clave: string) => this.entrar(clave, "rotar"),
    separar: (clave: string) => {
      this.c.pestanas({ tipo: "organizar", clave });
      this.abrirSeparar(clave);
    },
  } satisfies HerramientasDe;

  // The source file whose password is being asked: its document and the
  // answer the dialog gives.
  private pidiendo: { id: DocId; resolver: (dada: boolean) => void } | null = null;

  constructor(private readonly c: InterfazConcha) {}

  private entrar(clave: string, pista: "organizar" | "extraer" | "rotar"): void {
    this.c.pestanas({ tipo: "organizar", clave });
    this.c.avisar(traducir(`inicio.pista.${pista}`));
  }

  // --- the list ---------------------------------------------------------------------

  operar(clave: string, f: (e: EstadoOrganizador) => EstadoOrganizador): void {
    const e = this.c.pestana(clave)?.organizar;
    if (!e) return;
    const nuevo = f(e);
    if (nuevo !== e) this.c.pestanas({ tipo: "receta", clave, organizar: nuevo });
  }

  rotarSeleccion(clave: string, grados: number): void {
    this.operar(clave, (e) => rotar(e, grados));
  }

  borrarSeleccion(clave: string): void {
    this.operar(clave, borrar);
  }

  deshacer(clave: string): void {
    this.operar(clave, deshacer);
  }

  rehacer(clave: string): void {
    this.operar(clave, rehacer);
  }

  // --- source files -----------------------------------------------------------------

  private async abrirFuentes(rutas: string[]): Promise<DocId[]> {
    const ids: DocId[] = [];
    for (const ruta of rutas) {
      const id = await this.abrirFuente(ruta);
      if (id !== null) ids.push(id);
    }
    return ids;
  }

  private async abrirFuente(ruta: string): Promise<DocId | null> {
    const nombre = nombreArchivo(ruta);
    let id: DocId | null = null;
    try {
      const abierto = await this.c.cmd.abrir_documento(ruta);
      id = abierto.id;
      if (abierto.locked && !(await this.pedirContrasena(id, nombre))) {
        this.c.documentos.soltarDocumentos([id]);
        this.c.avisarTexto(traducir("organizar.omitido", { nombre }));
        return null;
      }
      const info = await this.c.cmd.info_documento(id);
      this.c.documentos.fuentes.set(id, { info, ruta, titulo: nombre, cifrado: abierto.locked || info.cifrado });
      return id;
    } catch (e) {
      if (id !== null) this.c.documentos.soltarDocumentos([id]);
      this.c.avisarTexto(`${nombre}: ${traducir(`errores.${aErrorMotor(e).tipo}`)}`);
      return null;
    }
  }

  private pedirContrasena(id: DocId, nombre: string): Promise<boolean> {
    this.pidiendo?.resolver(false);
    return new Promise<boolean>((resolver) => {
      this.pidiendo = { id, resolver };
      this.c.aplicar((e) => ({ ...e, contrasenaFuente: { nombre, incorrecta: false } }));
    });
  }

  // The dialog's answer: false keeps it open with the password marked wrong;
  // a failing unlock counts as wrong.
  async probarContrasena(contrasena: string): Promise<boolean> {
    const pidiendo = this.pidiendo;
    if (!pidiendo) return true;
    const correcta = await this.c.cmd.desbloquear(pidiendo.id, contrasena).catch(() => false);
    if (this.pidiendo !== pidiendo) return true;
    if (!correcta) {
      this.c.aplicar((e) => (e.contrasenaFuente ? { ...e, contrasenaFuente: { ...e.contrasenaFuente, incorrecta: true } } : e));
      return false;
    }
    this.terminarContrasena(true);
    return true;
  }

  cancelarContrasena(): void {
    this.terminarContrasena(false);
  }

  private terminarContrasena(dada: boolean): void {
    const pidiendo = this.pidiendo;
    this.pidiendo = null;
    this.c.aplicar((e) => ({ ...e, contrasenaFuente: null }));
    pidiendo?.resolver(dada);
  }

  private todasLasPaginas(ids: DocId[]): PaginaRef[] {
    return ids.flatMap((id) => listaPropia(id, this.c.documentos.fuentes.get(id)?.info));
  }

  // --- merge and insert ---------------------------------------------------------------

  async juntar(): Promise<void> {
    const rutas = await this.c.elegirArchivos(traducir("dialogos.juntar"), FILTRO_PDF);
    if (rutas.length === 0) return;
    const ids = await this.abrirFuentes(rutas);
    if (ids.length === 0) return;
    this.c.pestanas({
      tipo: "composicion",
      clave: this.c.documentos.nuevaClave(),
      titulo: traducir("organizar.sinTitulo"),
      organizar: estadoFresco(this.todasLasPaginas(ids)),
      extras: ids,
    });
  }

  async insertar(clave: string): Promise<void> {
    const rutas = await this.c.elegirArchivos(traducir("dialogos.insertar"), FILTRO_PDF);
    if (rutas.length === 0) return;
    const ids = await this.abrirFuentes(rutas);
    const p = this.c.pestana(clave);
    if (!p?.organizar) {
      this.c.documentos.soltarDocumentos(ids);
      return;
    }
    for (const id of ids) this.c.pestanas({ tipo: "extras", clave, id });
    const { seleccion, paginas } = p.organizar;
    const posicion = seleccion.length > 0 ? seleccion[seleccion.length - 1] + 1 : paginas.length;
    this.operar(clave, (e) => insertar(e, posicion, this.todasLasPaginas(ids)));
  }

  // --- writing ------------------------------------------------------------------------

  // Signed sources lose their signatures' validity; sources with a password
  // or restrictions lose them in a merged file. Both are said before writing.
  private async avisosAceptados(docs: DocId[]): Promise<boolean> {
    const distintos = [...new Set(docs)];
    const fuentes = distintos.flatMap((id) => this.c.documentos.fuentes.get(id) ?? []);
    const textos: string[] = [];
    if (fuentes.some((f) => f.info.firmado)) textos.push(traducir("organizar.avisoFirmas"));
    if (distintos.length > 1 && fuentes.some((f) => f.cifrado || !f.info.permite_editar || !f.info.permite_anotar)) {
      textos.push(traducir("organizar.avisoContrasena"));
    }
    if (textos.length === 0) return true;
    return this.c.confirmarSeguir(traducir("organizar.avisoTitulo"), textos.join(" "));
  }

  // Saves the whole list, or the selection when extracting; a reading tab
  // saves a copy of its document as it was read.
  async guardar(clave: string, extraer: boolean): Promise<void> {
    const p = this.c.pestana(clave);
    if (!p) return;
    const copia = !extraer && p.modo === "leer" && p.id !== null;
    const e = p.organizar;
    if (!copia && !e) return;
    const paginas = copia || !e ? [] : extraer ? e.seleccion.map((i) => e.paginas[i]) : e.paginas;
    if (!copia && paginas.length === 0) return;
    if (!copia && !(await this.avisosAceptados(paginas.map((r) => r.doc)))) return;
    const titulo = traducir(extraer ? "dialogos.extraer" : "dialogos.guardarCopia");
    const destino = await this.c.pedirDestino(titulo, await this.c.carpetaODocumentos(p.ruta), nombreOfrecido(p, extraer));
    if (destino === null) return;
    const entera = !copia && !extraer;
    if (destino === p.ruta && !(await this.c.confirmarPerdidasDe(p, "organizar"))) return;
    if (!(await this.c.confirmarSobrescribir(destino, entera ? clave : undefined))) return;
    try {
      if (copia && p.id !== null) await this.c.cmd.guardar_copia(p.id, destino);
      else await this.c.cmd.componer(paginas, destino);
    } catch (error) {
      this.c.avisarTexto(traducir("organizar.errorGuardar", { motivo: textoErrorMotor(aErrorMotor(error)) }), clave);
      return;
    }
    const guardado = traducir("organizar.guardado", { ruta: destino });
    if (!entera) {
      this.c.avisar(guardado, undefined, clave);
      await this.c.documentos.recargarRuta(destino);
      return;
    }
    const actual = this.c.pestana(clave);
    if (actual && actual.id === null) {
      // A composition becomes the file it was saved as, in a tab of its own.
      this.c.documentos.quitarPestana(clave);
      this.c.avisar(guardado, undefined, await this.c.documentos.abrirPdf(destino));
      return;
    }
    this.c.avisar(guardado, undefined, clave);
    if (actual) {
      this.c.documentos.soltarDocumentos(actual.extras);
      this.c.pestanas({ tipo: "guardado", clave });
    }
    await this.c.documentos.recargarRuta(destino);
  }

  // --- splitting ----------------------------------------------------------------------

  abrirSeparar(clave: string): void {
    if (this.c.pestana(clave)?.organizar) this.c.aplicar((e) => ({ ...e, separar: clave }));
  }

  cerrarSeparar(): void {
    this.c.aplicar((e) => (e.separar === null ? e : { ...e, separar: null }));
  }

  // `grupos` are positions of the tab's list, one file each.
  async separar(clave: string, grupos: number[][]): Promise<void> {
    this.cerrarSeparar();
    const p = this.c.pestana(clave);
    const e = p?.organizar;
    if (!p || !e || grupos.length === 0) return;
    const refs = grupos.map((g) => g.map((i) => e.paginas[i]));
    if (!(await this.avisosAceptados(refs.flat().map((r) => r.doc)))) return;
    const carpeta = await this.c.elegirCarpeta(traducir("dialogos.carpetaPartes"), await this.c.carpetaODocumentos(p.ruta));
    if (carpeta === null) return;
    let r: { rutas: string[]; error: unknown };
    try {
      r = await this.c.cmd.separar(refs, carpeta, nombreBase(p));
    } catch (error) {
      this.c.avisarTexto(traducir("organizar.errorGuardar", { motivo: textoErrorMotor(aErrorMotor(error)) }), clave);
      return;
    }
    const n = r.rutas.length;
    const texto =
      r.error !== null && r.error !== undefined
        ? traducir("separar.parcial", { n, motivo: textoErrorMotor(aErrorMotor(r.error)) })
        : traducir("separar.listo", { n, carpeta });
    this.c.avisar(texto, r.rutas[0], clave);
  }
}
