// The page shell as the flows see it. The shell (concha.ts) builds every flow
// and implements `InterfazConcha`; a flow receives it and imports only this
// module, never the shell itself, so the shell depends on the flows and not
// the other way round. What one flow asks of another is one of the small
// interfaces at the end, implemented by the flow named there.
import type { Almacen } from "../almacen";
import type { Comandos } from "../comandos";
import type { Idioma } from "../i18n/catalogo";
import type { IdMenu } from "../menus";
import type { IdCinta } from "../modelo/cinta";
import type { EstadoFirmar } from "../modelo/firmar";
import type { EstadoFirmaPagina } from "../modelo/firmar";
import type { EstadoPagina, PeticionConfirmacion } from "../modelo/pagina";
import type { AccionPestanas, Modo, Pestana } from "../modelo/pestanas";
import type { Plataforma } from "../plataforma";
import type { Qel } from "../puente";
import type { DocId, DocInfo, RectPt } from "../tipos";

// Draws the document's pages into the print element and runs the browser's
// print dialog; rejects with a print code string.
export type ImprimirEnPagina = (id: DocId, info: DocInfo, antesDelDialogo: () => void) => Promise<void>;

// The time and a repeating timer of the update checks; tests bring their own.
export interface Reloj {
  ahora(): number;
  cada(ms: number, f: () => void): () => void;
}

export interface Dependencias {
  qel: Qel;
  almacen: Almacen;
  plataforma: Plataforma;
  idioma: Idioma;
  idiomaNavegador: string;
  imprimirEnPagina: ImprimirEnPagina;
  reloj?: Reloj;
}

// The home cards that exist: open, and those that need one document first.
export type HerramientaDocumento =
  | "imprimir"
  | "organizar"
  | "separar"
  | "extraer"
  | "rotar"
  | "firmaDibujada"
  | "timbre"
  | "editarTexto"
  | "agregarTexto"
  | "anotar"
  | "firmaDigital"
  | "aWord"
  | "aImagenes"
  | "aTexto";
export type HerramientaInicio = "abrir" | "juntar" | "aPdf" | HerramientaDocumento;

// A flow's menu items and home cards, by id.
export type MenuDe = Partial<Record<IdMenu, () => void>>;
export type HerramientasDe = Partial<Record<HerramientaDocumento, (clave: string) => void>>;

// What the shell asks of a flow; every member is optional. The hooks run in
// the order the shell lists its flows.
export interface Flujo {
  readonly menu?: MenuDe;
  readonly herramientas?: HerramientasDe;
  // At start: listens to the bridge's events and does its first work;
  // returns what stops the listening.
  iniciar?(): (() => void)[];
  // A rule that spans flows: may amend a new state before it is kept.
  corregir?(antes: EstadoPagina, despues: EstadoPagina): EstadoPagina;
  // After every change of the state, before the components redraw.
  cambiado?(antes: EstadoPagina): void;
}

export interface InterfazConcha {
  readonly estado: EstadoPagina;
  readonly cmd: Comandos;
  readonly d: Dependencias;
  // Every home card that needs a document, by id.
  readonly herramientas: Record<HerramientaDocumento, (clave: string) => void>;

  readonly documentos: Documentos;
  readonly lector: Lectura;
  readonly organizador: Organizacion;
  readonly firmar: FirmaAMano;
  readonly verificacion: Verificacion;
  readonly convertir: Conversiones;
  readonly salida: Salida;

  // The one way the page state changes: a pure function of the old state.
  aplicar(f: (e: EstadoPagina) => EstadoPagina): void;
  pestanas(accion: AccionPestanas): void;
  pestana(clave: string): Pestana | null;
  activa(): Pestana | null;
  activaLista(): Pestana | null;

  // The mode switch, and the ribbon tabs' menu items.
  cambiarModo(clave: string, destino: IdCinta): void;
  alternarCinta(destino: IdCinta): void;
  cambiarModoActiva(destino: IdCinta): void;
  construirMenu(): void;

  // The shared dialogs and the message bar.
  confirmar(peticion: PeticionConfirmacion): Promise<boolean>;
  confirmarDescarte(texto: string): Promise<boolean>;
  confirmarSeguir(titulo: string, texto: string): Promise<boolean>;
  confirmarPerdida(claveTexto: string): Promise<boolean>;
  confirmarPerdidasDe(p: Pestana, propio: Modo): Promise<boolean>;
  confirmarSobrescribir(ruta: string, clave?: string): Promise<boolean>;
  destinoDeCopia(p: Pestana, titulo: string, nombre: string, propio: Modo): Promise<string | null>;
  // The save dialog, titled by what it saves.
  pedirDestino(titulo: string, carpeta: string, nombre: string, extension?: string, filtro?: string): Promise<string | null>;
  // A message about tab `pestana` (by default the active one): it shows
  // while that tab is active.
  avisar(texto: string, ruta?: string, pestana?: string | null): void;
  avisarTexto(texto: string, pestana?: string | null): void;
  cerrarAviso(): void;
  revelar(ruta: string): void;
  elegirArchivos(titulo: string, filtro: { nombre: string; extensiones: string[] }): Promise<string[]>;
  elegirCarpeta(titulo: string, inicial: string): Promise<string | null>;
  carpetaODocumentos(ruta: string): Promise<string>;
}

// --- what flows ask of one another ---------------------------------------------

// A described document of the session.
export interface Fuente {
  info: DocInfo;
  // The file it was read from ("" for a document without one).
  ruta: string;
  titulo: string;
  cifrado: boolean;
}

// Implemented by the documents flow.
export interface Documentos {
  readonly fuentes: Map<DocId, Fuente>;
  nuevaClave(): string;
  contrasenaDe(clave: string): string | null;
  quitarPestana(clave: string): void;
  soltarDocumentos(ids: readonly (DocId | null)[]): void;
  recargarRuta(ruta: string): Promise<void>;
  abrirPdf(ruta: string): Promise<string>;
  // The key of the tab the written file opened in; null when it is the
  // writing tab's own file, reloaded in place.
  mostrarEscrito(ruta: string, propia: string): Promise<string | null>;
  herramientaInicio(herramienta: HerramientaInicio): Promise<void>;
}

// Implemented by the reader's flow.
export interface Lectura {
  irAPagina(clave: string, pagina: number, saltar: boolean, caja?: RectPt): void;
}

// Implemented by the organizer's flow.
export interface Organizacion {
  juntar(): Promise<void>;
}

// Implemented by the flow of signing by hand.
export interface FirmaAMano {
  readonly estado: EstadoFirmaPagina;
  firmas(clave: string, f: (e: EstadoFirmar) => EstadoFirmar): void;
}

// Implemented by the verification flow.
export interface Verificacion {
  abrirPanel(): void;
}

// Implemented by the conversions flow.
export interface Conversiones {
  aPdf(dadas?: readonly string[]): Promise<void>;
  avisarSiOcupado(): boolean;
}

// Implemented by the quitting flow.
export interface Salida {
  reiniciar(motivo: "idioma" | "actualizacion"): Promise<boolean>;
}
