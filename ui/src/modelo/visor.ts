// The reader's arithmetic: zoom steps, fit to width, render scale, and which
// items of a long column exist as elements.
import type { PageSize, RectPt } from "../tipos";

export const PASOS_ZOOM = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];
const TOLERANCIA = 0.000001;
export const ZOOM_MIN_AJUSTE = 0.25;
export const ZOOM_MAX = 4;

export function acercar(zoom: number): number {
  return PASOS_ZOOM.find((p) => p > zoom + TOLERANCIA) ?? ZOOM_MAX;
}

export function alejar(zoom: number): number {
  for (let i = PASOS_ZOOM.length - 1; i >= 0; i--) if (PASOS_ZOOM[i] < zoom - TOLERANCIA) return PASOS_ZOOM[i];
  return PASOS_ZOOM[0];
}

// The fitted zoom may lie below the smallest step: the page then fits, and
// zooming in from there goes to the first step.
export function ajustarAncho(anchoVisor: number, anchoPagina: number): number {
  const z = (anchoVisor - 24) / anchoPagina;
  return Math.min(Math.max(z, ZOOM_MIN_AJUSTE), ZOOM_MAX);
}

export function escalaRender(zoom: number, razonPixeles: number | undefined): number {
  return Math.round(zoom * (razonPixeles || 1) * 100) / 100;
}

export function porcentaje(zoom: number): string {
  return `${Math.round(zoom * 100)} %`;
}

// The items a column must create: those crossing the viewport, plus `margen`
// on each side. `altos[i]` is item i's height and `huecos[i]` the gap after it;
// items start at 0 and `desde` is the scroll offset in that frame.
export function rangoVisible(
  altos: readonly number[],
  huecos: readonly number[] | number,
  desde: number,
  alto: number,
  margen: number,
): [number, number] | null {
  const n = altos.length;
  if (n === 0) return null;
  let primero = -1;
  let ultimo = -1;
  let y = 0;
  for (let i = 0; i < n; i++) {
    const arriba = y;
    const abajo = y + altos[i];
    if (primero < 0 && abajo > desde) primero = i;
    if (arriba < desde + alto) ultimo = i;
    y = abajo + (typeof huecos === "number" ? huecos : huecos[i]);
  }
  if (primero < 0) primero = n - 1;
  ultimo = Math.max(ultimo, primero);
  return [Math.max(0, primero - margen), Math.min(n - 1, ultimo + margen)];
}

// Page column geometry of the viewer.
export const VISOR_MARGEN = 16;
export const VISOR_HUECO = 12;

export interface Columna {
  arribas: number[];
  altos: number[];
  alto: number;
  ancho: number;
}

export function columnaVisor(paginas: readonly PageSize[], zoom: number): Columna {
  const altos = paginas.map((p) => p.height * zoom);
  const arribas: number[] = [];
  let y = VISOR_MARGEN;
  for (const a of altos) {
    arribas.push(y);
    y += a + VISOR_HUECO;
  }
  const fondo = altos.length ? arribas[altos.length - 1] + altos[altos.length - 1] : 0;
  const masAncha = paginas.reduce((m, p) => Math.max(m, p.width * zoom), 0);
  return { arribas, altos, alto: fondo + VISOR_MARGEN, ancho: masAncha + 2 * VISOR_MARGEN };
}

// Room kept between a box brought into view and the view's edge.
export const MARGEN_DESTINO = 24;

// Where one axis of the view must start so that the span [desde, hasta]
// shows: where it is when the span already lies inside, else the span centred,
// or its start shown with a margin when it is larger than the view.
function ejeParaVer(desde: number, hasta: number, actual: number, largo: number): number {
  if (desde >= actual && hasta <= actual + largo) return actual;
  const tam = hasta - desde;
  const inicio = tam + 2 * MARGEN_DESTINO >= largo ? desde - MARGEN_DESTINO : desde - (largo - tam) / 2;
  return Math.max(0, inicio);
}

export interface Vista {
  arriba: number;
  izquierda: number;
  ancho: number;
  alto: number;
}

// The scroll offsets that bring a box of page `pagina` (in points) into a
// view of the column: the page's top edge at `columna.arribas`, its left
// edge at `izquierdaPagina`, both in pixels of the column.
export function desplazamientoParaVer(
  columna: Columna,
  pagina: number,
  caja: RectPt,
  zoom: number,
  izquierdaPagina: number,
  vista: Vista,
): { arriba: number; izquierda: number } {
  const top = (columna.arribas[pagina] ?? VISOR_MARGEN) + Math.min(caja.y0, caja.y1) * zoom;
  const bottom = (columna.arribas[pagina] ?? VISOR_MARGEN) + Math.max(caja.y0, caja.y1) * zoom;
  const left = izquierdaPagina + Math.min(caja.x0, caja.x1) * zoom;
  const right = izquierdaPagina + Math.max(caja.x0, caja.x1) * zoom;
  return {
    arriba: ejeParaVer(top, bottom, vista.arriba, vista.alto),
    izquierda: ejeParaVer(left, right, vista.izquierda, vista.ancho),
  };
}

// The last page whose top edge lies at or above `linea`; 0 when none does.
export function ultimaPaginaSobre(arribas: readonly number[], linea: number): number {
  let r = 0;
  for (let i = 0; i < arribas.length; i++) {
    if (arribas[i] <= linea) r = i;
    else break;
  }
  return r;
}

// A view scrolls by whole pixels (or device pixels) while the pages' edges
// fall between them: a page brought to the top sits up to a pixel below where
// it was asked to be, and still counts as the page at the top.
const REDONDEO_DESPLAZAMIENTO = 1;

// The page at the top of a view scrolled to `desplazamiento`: the last page
// whose top edge lies at or above the top margin's line.
export function paginaArriba(arribas: readonly number[], desplazamiento: number): number {
  return ultimaPaginaSobre(arribas, desplazamiento + VISOR_MARGEN + REDONDEO_DESPLAZAMIENTO);
}

// Thumbnails: 120 px wide images, 34 px apart, from 8 px down.
export const MINIATURA_ANCHO = 120;
export const MINIATURA_HUECO = 34;
export const MINIATURA_MARGEN = 8;
export const MINIATURA_PIE = 26;

export function escalaMiniatura(p: PageSize): number {
  return MINIATURA_ANCHO / p.width;
}

export interface ColumnaMiniaturas {
  arribas: number[];
  altos: number[];
  alto: number;
}

export function columnaMiniaturas(paginas: readonly PageSize[]): ColumnaMiniaturas {
  const altos = paginas.map((p) => p.height * escalaMiniatura(p));
  const arribas: number[] = [];
  let y = MINIATURA_MARGEN;
  for (const a of altos) {
    arribas.push(y);
    y += a + MINIATURA_HUECO;
  }
  return { arribas, altos, alto: y - MINIATURA_HUECO + MINIATURA_PIE + MINIATURA_MARGEN };
}
