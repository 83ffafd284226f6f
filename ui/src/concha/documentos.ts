// A document's life in the page: opening (from a path, the open dialog, a
// recent file, files handed over from outside or dropped), unlocking,
// describing, closing and reloading; the home cards that first ask for a
// document; and the session's maps (passwords, described documents, closed
// ids).
import { aErrorMotor } from "../errores";
import { traducir } from "../i18n/texto";
import { ACCION_DE_CINTA } from "../modelo/cinta";
import { reducirPestanas, tieneCambios } from "../modelo/pestanas";
import { agregarReciente, quitarReciente } from "../modelo/recientes";
import { FILTRO_PDF, nombreArchivo, planSoltar } from "../modelo/rutas";
import type { DocId, DocInfo } from "../tipos";
import type { Documentos, Flujo, Fuente, HerramientaDocumento, HerramientaInicio, InterfazConcha, MenuDe } from "./interfaz";
import { EXPORTACIONES } from "./convertir";

export class FlujoDocumentos implements Flujo, Documentos {
  readonly menu = {
    abrir: () => void this.dialogoAbrir(),
    cerrar: () => {
      const p = this.c.activa();
      if (p) void this.cerrarPestana(p.clave);
    },
  } satisfies MenuDe;

  readonly fuentes = new Map<DocId, Fuente>();

  private readonly contrasenas = new Map<string, string>();
  private readonly cerrados = new Set<DocId>();
  // Each open of a tab gets a number, so that the answer of an open that was
  // overtaken (the tab closed or reloaded meanwhile) is recognised as stale.
  private readonly intentos = new Map<string, number>();
  private contadorClaves = 0;
  private contadorIntentos = 0;
  // A home tool waiting for the document it asked for to be ready.
  private pendiente: { clave: string; herramienta: HerramientaDocumento } | null = null;

  constructor(private readonly c: InterfazConcha) {}

  iniciar(): (() => void)[] {
    const { qel } = this.c.d;
    const bajas = [
      qel.listen("abrir-archivos", () => void this.abrirPendientes()),
      qel.listen("arrastre", (carga) => {
        const a = carga as { tipo?: unknown; rutas?: unknown } | null;
        if (a && a.tipo === "soltar" && Array.isArray(a.rutas)) this.soltar(a.rutas.filter((r) => typeof r === "string"));
      }),
    ];
    void this.abrirPendientes();
    return bajas;
  }

  cambiado(): void {
    this.revisarPendiente();
  }

  // --- files from outside ------------------------------------------------------

  async abrirPendientes(): Promise<void> {
    let rutas: string[] = [];
    try {
      rutas = await this.c.cmd.archivos_pendientes();
    } catch {
      return;
    }
    await Promise.all(rutas.map((r) => this.abrirRuta(r)));
  }

  soltar(rutas: string[]): void {
    const plan = planSoltar(rutas);
    if (plan?.tipo === "abrir") for (const r of plan.rutas) void this.abrirRuta(r);
    if (plan?.tipo === "convertir") void this.c.convertir.aPdf(plan.rutas);
  }

  // --- opening and describing ----------------------------------------------------

  async abrirRuta(ruta: string): Promise<string> {
    const abierta = this.c.estado.pestanas.pestanas.find((p) => p.ruta === ruta && p.estado !== "error");
    if (abierta) {
      this.c.pestanas({ tipo: "activar", clave: abierta.clave });
      return abierta.clave;
    }
    const clave = this.nuevaClave();
    this.c.pestanas({ tipo: "abrir", clave, ruta });
    await this.abrirEnPestana(clave, ruta);
    return clave;
  }

  nuevaClave(): string {
    return `p${++this.contadorClaves}`;
  }

  private vigente(clave: string, intento: number): boolean {
    return this.intentos.get(clave) === intento && this.c.pestana(clave) !== null;
  }

  private async abrirEnPestana(clave: string, ruta: string): Promise<void> {
    const intento = ++this.contadorIntentos;
    this.intentos.set(clave, intento);
    let id: DocId;
    try {
      const r = await this.c.cmd.abrir_documento(ruta);
      id = r.id;
      if (!this.vigente(clave, intento)) {
        this.soltarDocumentos([id]);
        return;
      }
      if (r.locked) {
        this.c.pestanas({ tipo: "bloqueada", clave, id });
        return;
      }
    } catch (e) {
      if (this.vigente(clave, intento)) this.c.pestanas({ tipo: "error", clave, error: aErrorMotor(e) });
      return;
    }
    await this.describir(clave, id, intento);
  }

  private async describir(clave: string, id: DocId, intento: number): Promise<void> {
    let info: DocInfo;
    try {
      info = await this.c.cmd.info_documento(id);
    } catch (e) {
      if (this.vigente(clave, intento)) this.c.pestanas({ tipo: "error", clave, error: aErrorMotor(e) });
      else this.soltarDocumentos([id]);
      return;
    }
    const p = this.c.pestana(clave);
    if (!p || !this.vigente(clave, intento)) {
      this.soltarDocumentos([id]);
      return;
    }
    if (p.ruta !== "") this.c.aplicar((e) => ({ ...e, recientes: agregarReciente(e.recientes, p.ruta) }));
    this.fuentes.set(id, { info, ruta: p.ruta, titulo: p.titulo, cifrado: info.cifrado || this.contrasenas.has(clave) });
    this.c.pestanas({ tipo: "lista", clave, id, info });
    // A new document starts in the mode of the ribbon tab chosen last.
    const modo = ACCION_DE_CINTA[this.c.estado.cinta];
    if (modo !== "leer") this.c.pestanas({ tipo: modo, clave });
    try {
      const indice = await this.c.cmd.indice(id);
      if (this.vigente(clave, intento)) this.c.aplicar((e) => ({ ...e, indices: { ...e.indices, [clave]: indice } }));
    } catch {
      // Without an outline the side panel shows only the thumbnails.
    }
  }

  async desbloquear(clave: string, contrasena: string): Promise<"incorrecta" | "hecho"> {
    const p = this.c.pestana(clave);
    const intento = this.intentos.get(clave);
    if (!p || p.id === null || intento === undefined) return "hecho";
    const id = p.id;
    let correcta: boolean;
    try {
      correcta = await this.c.cmd.desbloquear(id, contrasena);
    } catch (e) {
      if (this.vigente(clave, intento)) this.c.pestanas({ tipo: "error", clave, error: aErrorMotor(e) });
      return "hecho";
    }
    if (!correcta) return "incorrecta";
    if (!this.vigente(clave, intento)) return "hecho";
    this.contrasenas.set(clave, contrasena);
    await this.describir(clave, id, intento);
    return "hecho";
  }

  contrasenaDe(clave: string): string | null {
    return this.contrasenas.get(clave) ?? null;
  }

  async dialogoAbrir(): Promise<void> {
    for (const r of await this.c.elegirArchivos(traducir("dialogos.abrir"), FILTRO_PDF)) await this.abrirRuta(r);
  }

  // --- closing and reloading --------------------------------------------------------

  async cerrarPestana(clave: string): Promise<void> {
    const p = this.c.pestana(clave);
    if (!p) return;
    if (tieneCambios(p) && !(await this.c.confirmarDescarte(traducir("organizar.descartarTexto", { nombre: p.titulo })))) {
      return;
    }
    this.quitarPestana(clave);
  }

  // Closes the tab with its documents, whatever it holds.
  quitarPestana(clave: string): void {
    const actual = this.c.pestana(clave);
    if (!actual) return;
    this.contrasenas.delete(clave);
    this.intentos.delete(clave);
    this.soltarDocumentos([actual.id, ...actual.extras]);
    this.c.aplicar((e) => {
      const { [clave]: _quitado, ...indices } = e.indices;
      return { ...e, pestanas: reducirPestanas(e.pestanas, { tipo: "cerrar", clave }), indices };
    });
  }

  soltarDocumentos(ids: readonly (DocId | null)[]): void {
    for (const id of ids) {
      if (id === null || this.cerrados.has(id)) continue;
      this.cerrados.add(id);
      this.fuentes.delete(id);
      this.c.cmd.cerrar_documento(id).catch(() => {});
    }
  }

  // After a file was written to `ruta`, every tab showing it reads it anew.
  async recargarRuta(ruta: string): Promise<void> {
    const claves = this.c.estado.pestanas.pestanas.filter((p) => p.ruta === ruta).map((p) => p.clave);
    for (const clave of claves) {
      const p = this.c.pestana(clave);
      if (!p) continue;
      this.soltarDocumentos([p.id, ...p.extras]);
      this.contrasenas.delete(clave);
      this.c.aplicar((e) => {
        const { [clave]: _quitado, ...indices } = e.indices;
        return { ...e, pestanas: reducirPestanas(e.pestanas, { tipo: "recargar", clave }), indices };
      });
      await this.abrirEnPestana(clave, ruta);
    }
  }

  async abrirPdf(ruta: string): Promise<string> {
    await this.recargarRuta(ruta);
    return this.abrirRuta(ruta);
  }

  // A file just written from the tab whose file is `propia`: every tab
  // showing it reloads, and a new file opens in a tab of its own.
  async mostrarEscrito(ruta: string, propia: string): Promise<string | null> {
    if (ruta !== propia) return this.abrirPdf(ruta);
    await this.recargarRuta(ruta);
    return null;
  }

  activar(clave: string): void {
    this.c.pestanas({ tipo: "activar", clave });
  }

  irAInicio(): void {
    this.c.pestanas({ tipo: "inicio" });
  }

  // --- home cards -----------------------------------------------------------------------

  async herramientaInicio(herramienta: HerramientaInicio): Promise<void> {
    if (herramienta === "abrir") return this.dialogoAbrir();
    if (herramienta === "juntar") return this.c.organizador.juntar();
    if (herramienta === "aPdf") return this.c.convertir.aPdf();
    if (EXPORTACIONES.includes(herramienta) && this.c.convertir.avisarSiOcupado()) return;
    let elegido: unknown;
    try {
      elegido = await this.c.d.qel.servicio("dialogo_abrir", { titulo: traducir("dialogos.abrir"), filtros: [FILTRO_PDF] });
    } catch {
      return;
    }
    const ruta = Array.isArray(elegido) ? elegido[0] : elegido;
    if (typeof ruta !== "string" || ruta === "") return;
    const clave = await this.abrirRuta(ruta);
    this.pendiente = { clave, herramienta };
    this.revisarPendiente();
  }

  // Runs the waiting tool once its tab is ready; a tab that failed or went
  // away drops it.
  private revisarPendiente(): void {
    const pendiente = this.pendiente;
    if (!pendiente) return;
    const p = this.c.pestana(pendiente.clave);
    if (p && (p.estado === "cargando" || p.estado === "bloqueada")) return;
    this.pendiente = null;
    if (!p || p.estado !== "lista") return;
    queueMicrotask(() => this.c.herramientas[pendiente.herramienta](pendiente.clave));
  }

  // --- recent files ------------------------------------------------------------------------

  async abrirReciente(ruta: string): Promise<void> {
    const existe = await this.c.cmd.existe(ruta).catch(() => true);
    if (existe) {
      await this.abrirRuta(ruta);
      return;
    }
    this.quitarReciente(ruta);
    this.c.avisar(traducir("inicio.noEsta", { nombre: nombreArchivo(ruta) }));
  }

  quitarReciente(ruta: string): void {
    this.c.aplicar((e) => ({ ...e, recientes: quitarReciente(e.recientes, ruta) }));
  }

  limpiarRecientes(): void {
    this.c.aplicar((e) => (e.recientes.length ? { ...e, recientes: [] } : e));
  }
}
