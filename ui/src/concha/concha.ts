// The page shell: the one owner of the page state and of the session's maps
// (passwords, described documents, closed ids). Every flow that spans several
// commands lives here; the components only draw the state and call in.
import { CLAVES, type Almacen } from "../almacen";
import { clienteComandos, type Comandos } from "../comandos";
import { aErrorMotor, textoErrorImpresion } from "../errores";
import { idiomaEfectivo, leerAjusteIdioma, type AjusteIdioma, type Idioma } from "../i18n/catalogo";
import { traducir } from "../i18n/texto";
import { menusPara, type IdMenu } from "../menus";
import { leerCinta } from "../modelo/cinta";
import { aplanarAciertos, BUSQUEDA_CERRADA, conResultados, pasoBusqueda } from "../modelo/busqueda";
import { estadoInicial, type EstadoPagina, type PeticionConfirmacion, type VistaLateral } from "../modelo/pagina";
import {
  buscarPestana,
  hayCambios,
  pestanaActiva,
  reducirPestanas,
  tieneCambios,
  type AccionPestanas,
  type Pestana,
} from "../modelo/pestanas";
import { agregarReciente, leerRecientes, quitarReciente } from "../modelo/recientes";
import { nombreArchivo, planSoltar, unirRuta } from "../modelo/rutas";
import { acercar, ajustarAncho, alejar } from "../modelo/visor";
import { rasgos, type Plataforma } from "../plataforma";
import type { Qel } from "../puente";
import type { DocId, DocInfo } from "../tipos";

export interface Fuente {
  info: DocInfo;
  titulo: string;
  cifrado: boolean;
}

// Draws the document's pages into the print element and runs the browser's
// print dialog; rejects with a print code string.
export type ImprimirEnPagina = (id: DocId, info: DocInfo, antesDelDialogo: () => void) => Promise<void>;

export interface Dependencias {
  qel: Qel;
  almacen: Almacen;
  plataforma: Plataforma;
  idioma: Idioma;
  idiomaNavegador: string;
  imprimirEnPagina: ImprimirEnPagina;
}

type Oyente = () => void;

// The home cards that exist: open, and those that need one document first.
export type HerramientaDocumento = "imprimir";
export type HerramientaInicio = "abrir" | HerramientaDocumento;

export class Concha {
  estado: EstadoPagina;
  readonly cmd: Comandos;
  readonly fuentes = new Map<DocId, Fuente>();

  private readonly oyentes = new Set<Oyente>();
  private readonly contrasenas = new Map<string, string>();
  private readonly cerrados = new Set<DocId>();
  // Each open of a tab gets a number, so that the answer of an open that was
  // overtaken (the tab closed or reloaded meanwhile) is recognised as stale.
  private readonly intentos = new Map<string, number>();
  private contadorClaves = 0;
  private contadorIntentos = 0;
  private peticionBusqueda = 0;
  private cambiosInformados: boolean | null = null;
  private imprimiendo = false;
  private respuestaPendiente: ((si: boolean) => void) | null = null;
  // A home tool waiting for the document it asked for to be ready.
  private pendiente: { clave: string; herramienta: HerramientaDocumento } | null = null;

  constructor(private readonly d: Dependencias) {
    this.cmd = clienteComandos(d.qel);
    const ajuste = leerAjusteIdioma(d.almacen.leer(CLAVES.idioma));
    this.estado = estadoInicial(leerRecientes(d.almacen.leer(CLAVES.recientes)), ajuste);
  }

  // --- state -------------------------------------------------------------

  suscribir(oyente: Oyente): () => void {
    this.oyentes.add(oyente);
    return () => this.oyentes.delete(oyente);
  }

  // The one way the page state changes: a pure function of the old state.
  aplicar(f: (e: EstadoPagina) => EstadoPagina): void {
    const antes = this.estado;
    let despues = f(antes);
    if (despues === antes) return;
    if (despues.pestanas.activa !== antes.pestanas.activa && despues.busqueda !== BUSQUEDA_CERRADA) {
      this.peticionBusqueda++;
      despues = { ...despues, busqueda: BUSQUEDA_CERRADA };
    }
    this.estado = despues;
    if (despues.recientes !== antes.recientes) {
      this.d.almacen.escribir(CLAVES.recientes, JSON.stringify(despues.recientes));
    }
    this.informarCambios();
    this.revisarPendiente();
    for (const o of this.oyentes) o();
  }

  private pestanas(accion: AccionPestanas): void {
    this.aplicar((e) => {
      const pestanas = reducirPestanas(e.pestanas, accion);
      return pestanas === e.pestanas ? e : { ...e, pestanas };
    });
  }

  private pestana(clave: string): Pestana | null {
    return buscarPestana(this.estado.pestanas, clave);
  }

  activa(): Pestana | null {
    return pestanaActiva(this.estado.pestanas);
  }

  private activaLista(): Pestana | null {
    const p = this.activa();
    return p && p.estado === "lista" ? p : null;
  }

  // The back end holds a quit only while it knows of unsaved work.
  private informarCambios(): void {
    const hay = hayCambios(this.estado.pestanas);
    if (hay === this.cambiosInformados) return;
    this.cambiosInformados = hay;
    this.cmd.marcar_cambios(hay).catch(() => {});
  }

  // --- start ---------------------------------------------------------------

  iniciar(): () => void {
    const { qel, almacen } = this.d;
    const bajas = [
      qel.listen("abrir-archivos", () => void this.abrirPendientes()),
      qel.listen("pedir-salir", () => void this.salir()),
      qel.listen("cerrar-ventana", () => void this.cerrarVentana()),
      qel.listen("menu", (id) => void this.menu(String(id))),
      qel.listen("arrastre", (carga) => {
        const a = carga as { tipo?: unknown; rutas?: unknown } | null;
        if (a && a.tipo === "soltar" && Array.isArray(a.rutas)) this.soltar(a.rutas.filter((r) => typeof r === "string"));
      }),
    ];
    this.informarCambios();
    almacen.escribir(CLAVES.recientes, JSON.stringify(this.estado.recientes));
    almacen.escribir(CLAVES.cinta, leerCinta(almacen.leer(CLAVES.cinta)));
    this.construirMenu();
    void this.abrirPendientes();
    return () => bajas.forEach((baja) => baja());
  }

  construirMenu(): void {
    const menus = menusPara(this.d.plataforma, this.estado.ajusteIdioma);
    this.d.qel.servicio("menu", { menus }).catch((e) => console.error("menú", e));
  }

  async abrirPendientes(): Promise<void> {
    let rutas: string[] = [];
    try {
      rutas = await this.cmd.archivos_pendientes();
    } catch {
      return;
    }
    await Promise.all(rutas.map((r) => this.abrirRuta(r)));
  }

  soltar(rutas: string[]): void {
    const plan = planSoltar(rutas);
    if (plan?.tipo === "abrir") for (const r of plan.rutas) void this.abrirRuta(r);
  }

  // --- a document's life ------------------------------------------------------

  async abrirRuta(ruta: string): Promise<string> {
    const abierta = this.estado.pestanas.pestanas.find((p) => p.ruta === ruta && p.estado !== "error");
    if (abierta) {
      this.pestanas({ tipo: "activar", clave: abierta.clave });
      return abierta.clave;
    }
    const clave = `p${++this.contadorClaves}`;
    this.pestanas({ tipo: "abrir", clave, ruta });
    await this.abrirEnPestana(clave, ruta);
    return clave;
  }

  private vigente(clave: string, intento: number): boolean {
    return this.intentos.get(clave) === intento && this.pestana(clave) !== null;
  }

  private async abrirEnPestana(clave: string, ruta: string): Promise<void> {
    const intento = ++this.contadorIntentos;
    this.intentos.set(clave, intento);
    let id: DocId;
    try {
      const r = await this.cmd.abrir_documento(ruta);
      id = r.id;
      if (!this.vigente(clave, intento)) {
        this.soltarDocumentos([id]);
        return;
      }
      if (r.locked) {
        this.pestanas({ tipo: "bloqueada", clave, id });
        return;
      }
    } catch (e) {
      if (this.vigente(clave, intento)) this.pestanas({ tipo: "error", clave, error: aErrorMotor(e) });
      return;
    }
    await this.describir(clave, id, intento);
  }

  private async describir(clave: string, id: DocId, intento: number): Promise<void> {
    let info: DocInfo;
    try {
      info = await this.cmd.info_documento(id);
    } catch (e) {
      if (this.vigente(clave, intento)) this.pestanas({ tipo: "error", clave, error: aErrorMotor(e) });
      else this.soltarDocumentos([id]);
      return;
    }
    const p = this.pestana(clave);
    if (!p || !this.vigente(clave, intento)) {
      this.soltarDocumentos([id]);
      return;
    }
    if (p.ruta !== "") this.aplicar((e) => ({ ...e, recientes: agregarReciente(e.recientes, p.ruta) }));
    this.fuentes.set(id, { info, titulo: p.titulo, cifrado: info.cifrado || this.contrasenas.has(clave) });
    this.pestanas({ tipo: "lista", clave, id, info });
    try {
      const indice = await this.cmd.indice(id);
      if (this.vigente(clave, intento)) this.aplicar((e) => ({ ...e, indices: { ...e.indices, [clave]: indice } }));
    } catch {
      // Without an outline the side panel shows only the thumbnails.
    }
  }

  async desbloquear(clave: string, contrasena: string): Promise<"incorrecta" | "hecho"> {
    const p = this.pestana(clave);
    const intento = this.intentos.get(clave);
    if (!p || p.id === null || intento === undefined) return "hecho";
    const id = p.id;
    let correcta: boolean;
    try {
      correcta = await this.cmd.desbloquear(id, contrasena);
    } catch (e) {
      if (this.vigente(clave, intento)) this.pestanas({ tipo: "error", clave, error: aErrorMotor(e) });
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

  async cerrarPestana(clave: string): Promise<void> {
    const p = this.pestana(clave);
    if (!p) return;
    if (tieneCambios(p)) {
      const si = await this.confirmar({
        titulo: traducir("organizar.descartarTitulo"),
        texto: traducir("organizar.descartarTexto", { nombre: p.titulo }),
        confirmar: traducir("organizar.descartar"),
        cancelar: traducir("organizar.cancelar"),
        peligro: true,
      });
      if (!si) return;
    }
    const actual = this.pestana(clave);
    if (!actual) return;
    this.contrasenas.delete(clave);
    this.intentos.delete(clave);
    this.soltarDocumentos([actual.id, ...actual.extras]);
    this.aplicar((e) => {
      const { [clave]: _quitado, ...indices } = e.indices;
      return { ...e, pestanas: reducirPestanas(e.pestanas, { tipo: "cerrar", clave }), indices };
    });
  }

  soltarDocumentos(ids: readonly (DocId | null)[]): void {
    for (const id of ids) {
      if (id === null || this.cerrados.has(id)) continue;
      this.cerrados.add(id);
      this.fuentes.delete(id);
      this.cmd.cerrar_documento(id).catch(() => {});
    }
  }

  // After a file was written to `ruta`, every tab showing it reads it anew.
  async recargarRuta(ruta: string): Promise<void> {
    const claves = this.estado.pestanas.pestanas.filter((p) => p.ruta === ruta).map((p) => p.clave);
    for (const clave of claves) {
      const p = this.pestana(clave);
      if (!p) continue;
      this.soltarDocumentos([p.id, ...p.extras]);
      this.contrasenas.delete(clave);
      this.aplicar((e) => {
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

  async dialogoAbrir(): Promise<void> {
    let elegido: unknown;
    try {
      elegido = await this.d.qel.servicio("dialogo_abrir", {
        filtros: [{ nombre: "PDF", extensiones: ["pdf"] }],
        multiple: true,
      });
    } catch {
      return;
    }
    const rutas = Array.isArray(elegido) ? elegido : typeof elegido === "string" ? [elegido] : [];
    for (const r of rutas) if (typeof r === "string" && r !== "") await this.abrirRuta(r);
  }

  activar(clave: string): void {
    this.pestanas({ tipo: "activar", clave });
  }

  irAInicio(): void {
    this.pestanas({ tipo: "inicio" });
  }

  // --- home tools --------------------------------------------------------------

  async herramientaInicio(herramienta: HerramientaInicio): Promise<void> {
    if (herramienta === "abrir") return this.dialogoAbrir();
    let elegido: unknown;
    try {
      elegido = await this.d.qel.servicio("dialogo_abrir", { filtros: [{ nombre: "PDF", extensiones: ["pdf"] }] });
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
    const p = this.pestana(pendiente.clave);
    if (p && (p.estado === "cargando" || p.estado === "bloqueada")) return;
    this.pendiente = null;
    if (!p || p.estado !== "lista") return;
    queueMicrotask(() => {
      if (pendiente.herramienta === "imprimir") void this.imprimirPestana(pendiente.clave);
    });
  }

  // --- recent files ----------------------------------------------------------

  async abrirReciente(ruta: string): Promise<void> {
    const existe = await this.cmd.existe(ruta).catch(() => true);
    if (existe) {
      await this.abrirRuta(ruta);
      return;
    }
    this.quitarReciente(ruta);
    this.avisar(traducir("inicio.noEsta", { nombre: nombreArchivo(ruta) }));
  }

  quitarReciente(ruta: string): void {
    this.aplicar((e) => ({ ...e, recientes: quitarReciente(e.recientes, ruta) }));
  }

  limpiarRecientes(): void {
    this.aplicar((e) => (e.recientes.length ? { ...e, recientes: [] } : e));
  }

  // --- shared dialogs and the message bar -------------------------------------

  confirmar(peticion: PeticionConfirmacion): Promise<boolean> {
    this.respuestaPendiente?.(false);
    return new Promise<boolean>((resolver) => {
      this.respuestaPendiente = resolver;
      this.aplicar((e) => ({ ...e, confirmacion: peticion }));
    });
  }

  responderConfirmacion(si: boolean): void {
    const resolver = this.respuestaPendiente;
    this.respuestaPendiente = null;
    this.aplicar((e) => ({ ...e, confirmacion: null }));
    resolver?.(si);
  }

  avisar(texto: string, ruta?: string): void {
    this.aplicar((e) => ({ ...e, aviso: { texto, ruta: ruta ?? null } }));
  }

  // Some messages (printing, search) replace the text only: a path to reveal
  // from an earlier message keeps its button.
  avisarTexto(texto: string): void {
    this.aplicar((e) => (e.aviso.texto === texto ? e : { ...e, aviso: { ...e.aviso, texto } }));
  }

  cerrarAviso(): void {
    this.avisar("");
  }

  revelar(ruta: string): void {
    this.d.qel.servicio("revelar", { ruta }).catch(() => {});
  }

  async pedirDestino(carpeta: string, nombre: string, extension = "pdf", filtro = "PDF"): Promise<string | null> {
    let elegido: unknown;
    try {
      elegido = await this.d.qel.servicio("dialogo_guardar", {
        filtros: [{ nombre: filtro, extensiones: [extension] }],
        ruta: unirRuta(carpeta, nombre),
      });
    } catch {
      return null;
    }
    if (typeof elegido !== "string" || elegido === "") return null;
    const sufijo = "." + extension;
    if (elegido.toLowerCase().endsWith(sufijo.toLowerCase())) return elegido;
    const completo = elegido + sufijo;
    const existe = await this.cmd.existe(completo).catch(() => false);
    if (!existe) return completo;
    const si = await this.confirmar({
      titulo: traducir("organizar.reemplazarTitulo", { nombre: nombreArchivo(completo) }),
      texto: traducir("organizar.reemplazarTexto"),
      confirmar: traducir("organizar.reemplazar"),
      cancelar: traducir("organizar.cancelar"),
      peligro: true,
    });
    return si ? completo : null;
  }

  async confirmarSobrescribir(ruta: string, clave?: string): Promise<boolean> {
    const afectadas = this.estado.pestanas.pestanas.filter((p) => p.ruta === ruta && p.clave !== clave && tieneCambios(p));
    if (afectadas.length === 0) return true;
    return this.confirmar({
      titulo: traducir("organizar.descartarTitulo"),
      texto: traducir("organizar.sobrescribirTexto", { nombre: afectadas[0].titulo }),
      confirmar: traducir("organizar.descartar"),
      cancelar: traducir("organizar.cancelar"),
      peligro: true,
    });
  }

  confirmarPerdida(claveTexto: string): Promise<boolean> {
    return this.confirmar({
      titulo: traducir("organizar.descartarTitulo"),
      texto: traducir(claveTexto),
      confirmar: traducir("organizar.descartar"),
      cancelar: traducir("organizar.cancelar"),
      peligro: true,
    });
  }

  // --- quitting and closing the window ---------------------------------------------

  private preguntarDescartarTodo(): Promise<boolean> {
    return this.confirmar({
      titulo: traducir("organizar.descartarTitulo"),
      texto: traducir("organizar.descartarVentana"),
      confirmar: traducir("organizar.descartar"),
      cancelar: traducir("organizar.cancelar"),
      peligro: true,
    });
  }

  private async destruirVentana(): Promise<void> {
    await this.cmd.marcar_cambios(false).catch(() => {});
    this.cambiosInformados = false;
    await this.d.qel.servicio("ventana_destruir").catch(() => {});
  }

  async salir(): Promise<void> {
    if (hayCambios(this.estado.pestanas) && !(await this.preguntarDescartarTodo())) {
      // The back end holds the next quit request again only after hearing this.
      this.cambiosInformados = true;
      await this.cmd.marcar_cambios(true).catch(() => {});
      return;
    }
    await this.destruirVentana();
  }

  async cerrarVentana(): Promise<void> {
    if (hayCambios(this.estado.pestanas) && !(await this.preguntarDescartarTodo())) return;
    await this.destruirVentana();
  }

  // Restart for a new language (or version): asks first when work would be lost.
  async reiniciar(motivo: "idioma" | "actualizacion"): Promise<boolean> {
    const hay = hayCambios(this.estado.pestanas);
    if (hay) {
      const si = await this.confirmar({
        titulo: traducir(`reinicio.titulo.${motivo}`),
        texto: traducir("reinicio.conCambios"),
        confirmar: traducir("reinicio.reiniciar"),
        cancelar: traducir("reinicio.cancelar"),
        peligro: true,
      });
      if (!si) return false;
    }
    await this.cmd.marcar_cambios(false).catch(() => {});
    try {
      await this.d.qel.servicio("reiniciar");
    } catch (e) {
      await this.cmd.marcar_cambios(hayCambios(this.estado.pestanas)).catch(() => {});
      throw e;
    }
    return true;
  }

  async elegirIdioma(ajuste: AjusteIdioma): Promise<void> {
    this.d.almacen.escribir(CLAVES.idioma, ajuste);
    this.aplicar((e) => (e.ajusteIdioma === ajuste ? e : { ...e, ajusteIdioma: ajuste }));
    this.construirMenu();
    if (idiomaEfectivo(ajuste, this.d.idiomaNavegador) === this.d.idioma) return;
    const si = await this.confirmar({
      titulo: traducir("idioma.titulo"),
      texto: traducir("idioma.texto"),
      confirmar: traducir("idioma.reiniciar"),
      cancelar: traducir("idioma.masTarde"),
      peligro: false,
    });
    if (!si) return;
    try {
      await this.reiniciar("idioma");
    } catch (e) {
      // The choice is stored: the new language applies at the next start.
      console.error("reinicio", e);
    }
  }

  // --- the reader ---------------------------------------------------------------

  irAPagina(clave: string, pagina: number, saltar: boolean): void {
    this.pestanas({ tipo: "irAPagina", clave, pagina, saltar });
  }

  private cambiarZoom(f: (p: Pestana) => number): void {
    const p = this.activaLista();
    if (p) this.pestanas({ tipo: "zoom", clave: p.clave, zoom: f(p) });
  }

  acercar(): void {
    this.cambiarZoom((p) => acercar(p.zoom));
  }

  alejar(): void {
    this.cambiarZoom((p) => alejar(p.zoom));
  }

  ajustar(): void {
    this.cambiarZoom((p) => {
      const pagina = p.info?.pages[p.pagina];
      return pagina ? ajustarAncho(this.estado.anchoVisor, pagina.width) : p.zoom;
    });
  }

  alternarLateral(): void {
    this.aplicar((e) => ({ ...e, lateral: { ...e.lateral, visible: !e.lateral.visible } }));
  }

  vistaLateral(vista: VistaLateral): void {
    this.aplicar((e) => (e.lateral.vista === vista ? e : { ...e, lateral: { ...e.lateral, vista } }));
  }

  medirVisor(ancho: number): void {
    this.aplicar((e) => (e.anchoVisor === ancho ? e : { ...e, anchoVisor: ancho }));
  }

  // --- search ------------------------------------------------------------------

  abrirBusqueda(): void {
    const p = this.activaLista();
    if (!p || p.modo !== "leer") return;
    this.aplicar((e) => ({ ...e, busqueda: { ...e.busqueda, abierta: true, foco: e.busqueda.foco + 1 } }));
  }

  cerrarBusqueda(): void {
    this.peticionBusqueda++;
    this.aplicar((e) => ({ ...e, busqueda: BUSQUEDA_CERRADA }));
  }

  escribirBusqueda(texto: string): void {
    this.aplicar((e) => ({ ...e, busqueda: { ...e.busqueda, texto } }));
  }

  async buscar(atras: boolean): Promise<void> {
    const paso = pasoBusqueda(this.estado.busqueda, atras);
    const p = this.activa();
    if (paso.tipo === "nada" || !p) return;
    if (paso.tipo === "mover") {
      this.aplicar((e) => ({ ...e, busqueda: paso.estado }));
      this.irAPagina(p.clave, paso.pagina, true);
      return;
    }
    if (p.id === null) return;
    const peticion = ++this.peticionBusqueda;
    const vigente = () => this.peticionBusqueda === peticion && this.estado.pestanas.activa === p.clave;
    this.aplicar((e) => ({ ...e, busqueda: { ...e.busqueda, buscando: true } }));
    try {
      const hits = await this.cmd.buscar(p.id, paso.texto);
      if (!vigente()) return;
      const resultados = aplanarAciertos(hits);
      this.aplicar((e) => ({ ...e, busqueda: conResultados(e.busqueda, paso.texto, resultados) }));
      if (resultados.length) this.irAPagina(p.clave, resultados[0].pagina, true);
    } catch (e) {
      if (!vigente()) return;
      this.aplicar((s) => ({ ...s, busqueda: { ...s.busqueda, buscando: false } }));
      this.avisarTexto(traducir(`errores.${aErrorMotor(e).tipo}`));
    }
  }

  // --- printing ------------------------------------------------------------------

  async imprimir(): Promise<void> {
    const p = this.activa();
    if (p) await this.imprimirPestana(p.clave);
  }

  async imprimirPestana(clave: string): Promise<void> {
    const p = this.pestana(clave);
    if (!p || p.estado !== "lista" || p.id === null) return;
    try {
      if (rasgos(this.d.plataforma).impresionNativa) await this.cmd.imprimir(p.id, this.contrasenaDe(p.clave));
      else await this.imprimirEnPagina(p.id);
    } catch (e) {
      this.avisarTexto(traducir("imprimir.error", { motivo: textoErrorImpresion(e) }));
    }
  }

  private async imprimirEnPagina(id: DocId): Promise<void> {
    let info: DocInfo;
    try {
      info = await this.cmd.info_documento(id);
    } catch {
      throw "Documento";
    }
    if (!info.permite_imprimir) throw "Restringido";
    if (this.imprimiendo) throw "Ocupado";
    this.imprimiendo = true;
    this.avisarTexto(traducir("imprimir.preparando"));
    try {
      await this.d.imprimirEnPagina(id, info, () => this.avisarTexto(""));
    } finally {
      this.imprimiendo = false;
    }
  }

  // --- menu ------------------------------------------------------------------------

  menu(id: string): void {
    const acciones: Record<IdMenu, () => void> = {
      idiomaSistema: () => void this.elegirIdioma("sistema"),
      idiomaEs: () => void this.elegirIdioma("es"),
      idiomaEn: () => void this.elegirIdioma("en"),
      salir: () => void this.salir(),
      abrir: () => void this.dialogoAbrir(),
      imprimir: () => void this.imprimir(),
      cerrar: () => {
        const p = this.activa();
        if (p) void this.cerrarPestana(p.clave);
      },
      buscar: () => this.abrirBusqueda(),
      acercar: () => this.acercar(),
      alejar: () => this.alejar(),
      ajustar: () => this.ajustar(),
      lateral: () => this.alternarLateral(),
    };
    if (Object.prototype.hasOwnProperty.call(acciones, id)) acciones[id as IdMenu]();
  }
}
