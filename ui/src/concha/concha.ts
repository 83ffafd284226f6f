// The page shell: the one owner of the page state, which changes only through
// `aplicar` and is watched through `suscribir`, and of the dialogs every flow
// shares (confirmations, the message bar, the save destination). The
// components only draw the state and call in.
//
// A flow is what one feature does across several commands (documents,
// reading, printing, quitting...). Each is a class in a module of this folder
// that takes the shell's interface (interfaz.ts, which imports no flow) and
// implements `Flujo`:
//
//   export class FlujoX implements Flujo {
//     readonly menu = { itemX: () => void this.hacer() } satisfies MenuDe;
//     constructor(private readonly c: InterfazConcha) {}  // stores `c`, nothing more
//     async hacer() { ...await this.c.cmd.orden(...); this.c.aplicar((e) => ...) }
//   }
//
// Its own bookkeeping (counters, maps, busy flags) stays private to it; the
// page state changes only through `c.aplicar`; questions and messages go
// through the shared dialogs below. To register it: add its field
// (`readonly x = new FlujoX(this)`), list it in `flujos`, and spread its `menu`
// into `acciones` (and its `herramientas` into `herramientas` if it runs a
// home card). What it offers other flows is an interface of interfaz.ts
// that it implements. The compiler then insists that every menu item (`IdMenu`) and
// home card (`HerramientaDocumento`) has an action. Components call
// it as `concha.x.hacer()`; its tests go in pruebas/concha/x.test.ts.
import { CLAVES } from "../almacen";
import { clienteComandos, type Comandos } from "../comandos";
import { campoDeTexto } from "../foco";
import { leerAjusteIdioma } from "../i18n/catalogo";
import { traducir } from "../i18n/texto";
import { claveDeDocumento, menusPara, type DocumentoMenu, type IdMenu } from "../menus";
import { ACCION_DE_CINTA, cintaElegida, leerCinta, type IdCinta } from "../modelo/cinta";
import { estadoInicial, type EstadoPagina, type PeticionConfirmacion } from "../modelo/pagina";
import { hayEdiciones } from "../modelo/edicion";
import {
  buscarPestana,
  cambiosOrganizar,
  pestanaActiva,
  reducirPestanas,
  tieneCambios,
  type AccionPestanas,
  type Modo,
  type Pestana,
} from "../modelo/pestanas";
import { leerRecientes } from "../modelo/recientes";
import { carpetaDe, nombreArchivo, unirRuta } from "../modelo/rutas";
import { tituloEntero, titulosDePestanas } from "../modelo/titulos";
import { FlujoActualizar } from "./actualizar";
import { FlujoConvertir } from "./convertir";
import { FlujoDocumentos } from "./documentos";
import { FlujoEdicion } from "./edicion";
import { FlujoFirmaDigital } from "./firmaDigital";
import { FlujoFirmar } from "./firmar";
import { FlujoImpresion } from "./impresion";
import type { Dependencias, Flujo, HerramientaDocumento, InterfazConcha } from "./interfaz";
import { FlujoLector } from "./lector";
import { FlujoOrganizador } from "./organizador";
import { FlujoSalida } from "./salida";
import { FlujoVerificacion } from "./verificacion";

type Oyente = () => void;

// How long the window menu waits, after the tabs change, before it lists them
// again (see `seguirDocumentos`).
export const ESPERA_MENU_MS = 100;

export class Concha implements InterfazConcha {
  estado: EstadoPagina;
  readonly cmd: Comandos;

  readonly salida: FlujoSalida = new FlujoSalida(this);
  readonly documentos: FlujoDocumentos = new FlujoDocumentos(this);
  readonly lector: FlujoLector = new FlujoLector(this);
  readonly impresion: FlujoImpresion = new FlujoImpresion(this);
  readonly actualizar: FlujoActualizar = new FlujoActualizar(this);
  readonly organizador: FlujoOrganizador = new FlujoOrganizador(this);
  readonly firmar: FlujoFirmar = new FlujoFirmar(this);
  readonly edicion: FlujoEdicion = new FlujoEdicion(this);
  readonly verificacion: FlujoVerificacion = new FlujoVerificacion(this);
  readonly firmaDigital: FlujoFirmaDigital = new FlujoFirmaDigital(this);
  readonly convertir: FlujoConvertir = new FlujoConvertir(this);
  private readonly flujos: readonly Flujo[] = [
    this.salida,
    this.documentos,
    this.lector,
    this.impresion,
    this.actualizar,
    this.organizador,
    this.firmar,
    this.edicion,
    this.verificacion,
    this.firmaDigital,
    this.convertir,
  ];

  private readonly acciones = {
    ...this.salida.menu,
    ...this.documentos.menu,
    ...this.lector.menu,
    ...this.impresion.menu,
    ...this.actualizar.menu,
    ...this.organizador.menu,
    ...this.firmar.menu,
    ...this.edicion.menu,
    ...this.verificacion.menu,
    ...this.firmaDigital.menu,
    ...this.convertir.menu,
    cintaInicio: () => this.cambiarModoActiva("inicio"),
    cintaConvertir: () => this.alternarCinta("convertir"),
    deshacer: () => this.historia(false),
    rehacer: () => this.historia(true),
    guardarComo: () => this.guardarComo(),
  } satisfies Record<IdMenu, () => void>;
  readonly herramientas: Record<HerramientaDocumento, (clave: string) => void> = {
    ...this.impresion.herramientas,
    ...this.organizador.herramientas,
    ...this.firmar.herramientas,
    ...this.edicion.herramientas,
    ...this.firmaDigital.herramientas,
    ...this.convertir.herramientas,
  } satisfies Record<HerramientaDocumento, (clave: string) => void>;

  private readonly oyentes = new Set<Oyente>();
  // The open documents as the window menu last listed them, and the pending
  // look at whether they changed.
  private menuDeDocumentos = "";
  private menuPendiente: ReturnType<typeof setTimeout> | null = null;
  private respuestaPendiente: ((si: boolean) => void) | null = null;

  constructor(readonly d: Dependencias) {
    this.cmd = clienteComandos(d.qel);
    const ajuste = leerAjusteIdioma(d.almacen.leer(CLAVES.idioma));
    this.estado = estadoInicial(leerRecientes(d.almacen.leer(CLAVES.recientes)), ajuste);
    this.estado = { ...this.estado, cinta: leerCinta(d.almacen.leer(CLAVES.cinta)) };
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
    for (const flujo of this.flujos) if (flujo.corregir) despues = flujo.corregir(antes, despues);
    this.estado = despues;
    if (despues.recientes !== antes.recientes) {
      this.d.almacen.escribir(CLAVES.recientes, JSON.stringify(despues.recientes));
    }
    for (const flujo of this.flujos) flujo.cambiado?.(antes);
    if (despues.pestanas.pestanas !== antes.pestanas.pestanas) this.seguirDocumentos();
    for (const o of this.oyentes) o();
  }

  pestanas(accion: AccionPestanas): void {
    this.aplicar((e) => {
      const pestanas = reducirPestanas(e.pestanas, accion);
      return pestanas === e.pestanas ? e : { ...e, pestanas };
    });
  }

  pestana(clave: string): Pestana | null {
    return buscarPestana(this.estado.pestanas, clave);
  }

  activa(): Pestana | null {
    return pestanaActiva(this.estado.pestanas);
  }

  activaLista(): Pestana | null {
    const p = this.activa();
    return p && p.estado === "lista" ? p : null;
  }

  // The mode switch: a ready tab with a document, or any tab for the
  // organizer (a composition has no document of its own). The chosen ribbon
  // tab is remembered; it decides the mode of documents opened later. Every
  // ribbon tab, menu item and home card that changes mode comes through here.
  cambiarModo(clave: string, destino: IdCinta): void {
    const p = this.pestana(clave);
    if (!p || !((p.estado === "lista" && p.id !== null) || destino === "organizar")) return;
    this.d.almacen.escribir(CLAVES.cinta, destino);
    if (p.modo === "editar" && destino !== "editar") this.edicion.terminarEscritura(clave);
    this.aplicar((e) => ({ ...e, cinta: destino, firma: { ...e.firma, colocando: false } }));
    this.pestanas({ tipo: ACCION_DE_CINTA[destino], clave });
  }

  // A ribbon tab's menu item: into that tab's mode, or back home when the
  // active tab already shows it.
  alternarCinta(destino: IdCinta): void {
    const p = this.activa();
    if (p) this.cambiarModo(p.clave, cintaElegida(p, this.estado.cinta) === destino ? "inicio" : destino);
  }

  cambiarModoActiva(destino: IdCinta): void {
    const p = this.activa();
    if (p) this.cambiarModo(p.clave, destino);
  }

  // "Save as" saves what the active mode holds: the signed copy in signing
  // mode, the edited copy in editing mode, the organizer's pages otherwise.
  private guardarComo(): void {
    const p = this.activaLista();
    if (p?.modo === "firmar") void this.firmar.guardar();
    else if (p?.modo === "editar") void this.edicion.guardar();
    else if (p) void this.organizador.guardar(p.clave, false);
  }

  // The menu's undo and redo: a text field being typed in undoes its own
  // typing; otherwise the active tab's mode owns the history.
  private historia(adelante: boolean): void {
    if (campoDeTexto()) {
      document.execCommand(adelante ? "redo" : "undo");
      return;
    }
    const p = this.activaLista();
    if (p?.modo === "organizar") {
      if (adelante) this.organizador.rehacer(p.clave);
      else this.organizador.deshacer(p.clave);
    } else if (p?.modo === "firmar") {
      if (adelante) this.firmar.rehacer();
      else this.firmar.deshacer();
    } else if (p?.modo === "editar") {
      if (adelante) this.edicion.rehacer();
      else this.edicion.deshacer();
    }
  }

  // --- start and the menu -----------------------------------------------------

  iniciar(): () => void {
    const { qel, almacen } = this.d;
    const bajas = [qel.listen("menu", (id) => this.menu(String(id)))];
    almacen.escribir(CLAVES.recientes, JSON.stringify(this.estado.recientes));
    almacen.escribir(CLAVES.cinta, this.estado.cinta);
    this.construirMenu();
    for (const flujo of this.flujos) bajas.push(...(flujo.iniciar?.() ?? []));
    return () => bajas.forEach((baja) => baja());
  }

  // The window menu follows the open documents. The shell rebuilds the whole
  // menu bar, which holds its thread for a moment, so the menu is sent again
  // only when the list reads differently, once a burst of changes (files
  // opened together) is over and the commands they sent have gone first.
  private seguirDocumentos(): void {
    if (this.menuPendiente !== null) return;
    this.menuPendiente = setTimeout(() => {
      this.menuPendiente = null;
      if (this.menuDeDocumentos !== JSON.stringify(this.documentosAbiertos())) this.construirMenu();
    }, ESPERA_MENU_MS);
  }

  private documentosAbiertos(): DocumentoMenu[] {
    const titulos = titulosDePestanas(this.estado.pestanas.pestanas);
    return this.estado.pestanas.pestanas.map((p) => ({ clave: p.clave, texto: tituloEntero(titulos.get(p.clave)!) }));
  }

  construirMenu(): void {
    const documentos = this.documentosAbiertos();
    this.menuDeDocumentos = JSON.stringify(documentos);
    const menus = menusPara(this.d.plataforma, this.estado.ajusteIdioma, documentos);
    this.d.qel.servicio("menu", { menus }).catch((e) => console.error("menú", e));
  }

  menu(id: string): void {
    const documento = claveDeDocumento(id);
    if (documento !== null) this.documentos.activar(documento);
    else if (Object.prototype.hasOwnProperty.call(this.acciones, id)) this.acciones[id as IdMenu]();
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

  // Every question before unsaved work is lost: the same title and buttons,
  // only the text says what would be lost.
  confirmarDescarte(texto: string): Promise<boolean> {
    return this.confirmar({
      titulo: traducir("organizar.descartarTitulo"),
      texto,
      confirmar: traducir("organizar.descartar"),
      cancelar: traducir("organizar.cancelar"),
      peligro: true,
    });
  }

  // A warning before writing that the user may go past.
  confirmarSeguir(titulo: string, texto: string): Promise<boolean> {
    return this.confirmar({
      titulo,
      texto,
      confirmar: traducir("organizar.continuar"),
      cancelar: traducir("organizar.cancelar"),
      peligro: false,
    });
  }

  confirmarPerdida(claveTexto: string): Promise<boolean> {
    return this.confirmarDescarte(traducir(claveTexto));
  }

  // Writing over a tab's own file drops the unsaved work of its other modes;
  // each kind still there is asked about before anything is written.
  async confirmarPerdidasDe(p: Pestana, propio: Modo): Promise<boolean> {
    const perdidas: [Modo, boolean, string][] = [
      ["organizar", cambiosOrganizar(p), "firmar.perderOrganizar"],
      ["firmar", p.firmar !== null && p.firmar.colocadas.length > 0, "firmar.perderFirmas"],
      ["editar", hayEdiciones(p.editar), "editar.perderEdiciones"],
    ];
    for (const [modo, hay, texto] of perdidas) {
      if (modo !== propio && hay && !(await this.confirmarPerdida(texto))) return false;
    }
    return true;
  }

  // Where a mode writes a copy of tab `p`: asked in its folder with `nombre`
  // proposed, then the losses of writing over its own file or over another
  // tab's; null when the user stopped at any of them.
  async destinoDeCopia(p: Pestana, titulo: string, nombre: string, propio: Modo): Promise<string | null> {
    const destino = await this.pedirDestino(titulo, carpetaDe(p.ruta), nombre);
    if (destino === null) return null;
    if (destino === p.ruta && !(await this.confirmarPerdidasDe(p, propio))) return null;
    return (await this.confirmarSobrescribir(destino, p.clave)) ? destino : null;
  }

  async confirmarSobrescribir(ruta: string, clave?: string): Promise<boolean> {
    const afectadas = this.estado.pestanas.pestanas.filter((p) => p.ruta === ruta && p.clave !== clave && tieneCambios(p));
    if (afectadas.length === 0) return true;
    return this.confirmarDescarte(traducir("organizar.sobrescribirTexto", { nombre: afectadas[0].titulo }));
  }

  avisar(texto: string, ruta?: string, pestana?: string | null): void {
    this.aplicar((e) => ({ ...e, aviso: { texto, ruta: ruta ?? null, pestana: pestana === undefined ? e.pestanas.activa : pestana } }));
  }

  // Some messages (printing, search) replace the text only: a path to reveal
  // from an earlier message about the same tab keeps its button.
  avisarTexto(texto: string, pestana?: string | null): void {
    this.aplicar((e) => {
      const de = pestana === undefined ? e.pestanas.activa : pestana;
      if (e.aviso.texto === texto && e.aviso.pestana === de) return e;
      return { ...e, aviso: { texto, ruta: e.aviso.pestana === de ? e.aviso.ruta : null, pestana: de } };
    });
  }

  cerrarAviso(): void {
    this.avisar("");
  }

  revelar(ruta: string): void {
    this.d.qel.servicio("revelar", { ruta }).catch(() => {});
  }

  // Files chosen in the open dialog, titled by what they are for; none when
  // it is cancelled or fails.
  async elegirArchivos(titulo: string, filtro: { nombre: string; extensiones: string[] }): Promise<string[]> {
    const elegido = await this.d.qel.servicio("dialogo_abrir", { titulo, filtros: [filtro], multiple: true }).catch(() => null);
    const rutas = Array.isArray(elegido) ? elegido : typeof elegido === "string" ? [elegido] : [];
    return rutas.filter((r): r is string => typeof r === "string" && r !== "");
  }

  // A folder chosen in the open dialog, which starts at `inicial`.
  async elegirCarpeta(titulo: string, inicial: string): Promise<string | null> {
    const elegida = await this.d.qel.servicio("dialogo_abrir", { titulo, carpeta: true, ruta: inicial }).catch(() => null);
    const ruta = Array.isArray(elegida) ? elegida[0] : elegida;
    return typeof ruta === "string" && ruta !== "" ? ruta : null;
  }

  // Where dialogs about a file start: its folder, or the user's documents
  // folder for what has none (a composition).
  async carpetaODocumentos(ruta: string): Promise<string> {
    const carpeta = carpetaDe(ruta);
    if (carpeta !== "") return carpeta;
    const documentos = await this.d.qel.servicio("documentos").catch(() => "");
    return typeof documentos === "string" ? documentos : "";
  }

  async pedirDestino(titulo: string, carpeta: string, nombre: string, extension = "pdf", filtro = "PDF"): Promise<string | null> {
    let elegido: unknown;
    try {
      elegido = await this.d.qel.servicio("dialogo_guardar", {
        titulo,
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
}
