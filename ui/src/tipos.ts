// Records exchanged with the back end, as they travel in JSON.

export type DocId = number;

export interface RectPt {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface PageSize {
  width: number;
  height: number;
  rotacion: number;
}

export interface DocInfo {
  page_count: number;
  pages: PageSize[];
  title: string | null;
  path: string;
  firmado: boolean;
  anotaciones: boolean;
  cifrado: boolean;
  firmas_digitales: boolean;
  permite_editar: boolean;
  permite_anotar: boolean;
  permite_imprimir: boolean;
  docmdp: number | null;
}

export interface OpenOutcome {
  id: DocId;
  locked: boolean;
}

export interface SearchHit {
  page: number;
  rects: RectPt[];
}

export interface OutlineItem {
  title: string;
  page: number | null;
  children: OutlineItem[];
}

export interface PaginaRef {
  doc: DocId;
  page: number;
  rotacion: number;
}

// An error value as a command rejects with it: `tipo` names the variant,
// `detalle` carries its payload when it has one.
export interface ErrorComando {
  tipo: string;
  detalle?: unknown;
}

export interface Avance {
  hecho: number;
  total: number;
}

// A place to sign found on a page: an empty signature field, a signature line
// or a signature label.
export interface LugarFirma {
  pagina: number;
  rect: RectPt;
  tipo: "campo" | "texto" | "linea";
  etiqueta: string;
  campo: string | null;
}

// An entry of the hand-signature library; `ancho` and `alto` in pixels.
export interface FirmaGuardada {
  id: string;
  nombre: string;
  tipo: "dibujada" | "imagen";
  ancho: number;
  alto: number;
}
