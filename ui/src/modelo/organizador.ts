// What the tab record keeps of the page organizer: the list of page references
// it would write, with its selection and history. A tab has unsaved page
// changes while that list differs from its own document's pages in order.
//
// Every operation is pure and returns the very same state when it changes
// nothing, so that the tab records a step only for a real change.
import type { DocId, DocInfo, PaginaRef } from "../tipos";

export interface EstadoOrganizador {
  paginas: PaginaRef[];
  seleccion: number[];
  ancla: number | null;
  pasado: PaginaRef[][];
  futuro: PaginaRef[][];
}

// Undo steps kept per tab: enough for an afternoon's reordering while the
// lists stay small beside the page images.
export const HISTORIA = 100;

export type ComoSeleccionar = "solo" | "alternar" | "rango";

export function normalizarGiro(r: number): number {
  return ((r % 360) + 360) % 360;
}

export function listasIguales(a: readonly PaginaRef[], b: readonly PaginaRef[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (p, i) => p.doc === b[i].doc && p.page === b[i].page && normalizarGiro(p.rotacion) === normalizarGiro(b[i].rotacion),
    )
  );
}

// Every page of the document in order, unrotated; a composition without a
// document of its own starts from nothing.
export function listaPropia(id: DocId | null, info: DocInfo | undefined): PaginaRef[] {
  if (id === null || !info) return [];
  return Array.from({ length: info.page_count }, (_, page) => ({ doc: id, page, rotacion: 0 }));
}

export function estadoFresco(paginas: PaginaRef[]): EstadoOrganizador {
  return { paginas, seleccion: [], ancla: null, pasado: [], futuro: [] };
}

function confirmarCambio(e: EstadoOrganizador, paginas: PaginaRef[], seleccion: number[]): EstadoOrganizador {
  return {
    paginas,
    seleccion,
    ancla: seleccion.length > 0 ? seleccion[0] : null,
    pasado: [...e.pasado, e.paginas].slice(-HISTORIA),
    futuro: [],
  };
}

function ordenada(posiciones: Iterable<number>): number[] {
  return [...new Set(posiciones)].sort((a, b) => a - b);
}

function mismaSeleccion(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

function conSeleccion(e: EstadoOrganizador, seleccion: number[], ancla: number | null): EstadoOrganizador {
  return mismaSeleccion(seleccion, e.seleccion) && ancla === e.ancla ? e : { ...e, seleccion, ancla };
}

export function seleccionar(e: EstadoOrganizador, p: number, como: ComoSeleccionar): EstadoOrganizador {
  if (!Number.isInteger(p) || p < 0 || p >= e.paginas.length) return e;
  if (como === "rango" && e.ancla !== null) {
    const [a, b] = e.ancla <= p ? [e.ancla, p] : [p, e.ancla];
    return conSeleccion(e, Array.from({ length: b - a + 1 }, (_, i) => a + i), e.ancla);
  }
  if (como === "alternar") {
    const seleccion = e.seleccion.includes(p) ? e.seleccion.filter((x) => x !== p) : ordenada([...e.seleccion, p]);
    return conSeleccion(e, seleccion, p);
  }
  return conSeleccion(e, [p], p);
}

export function seleccionarTodo(e: EstadoOrganizador): EstadoOrganizador {
  return conSeleccion(
    e,
    e.paginas.map((_, i) => i),
    e.ancla,
  );
}

export function rotar(e: EstadoOrganizador, d: number): EstadoOrganizador {
  if (e.seleccion.length === 0) return e;
  const elegidas = new Set(e.seleccion);
  const paginas = e.paginas.map((p, i) => (elegidas.has(i) ? { ...p, rotacion: normalizarGiro(p.rotacion + d) } : p));
  if (listasIguales(paginas, e.paginas)) return e;
  return { ...confirmarCambio(e, paginas, e.seleccion), ancla: e.ancla };
}

export function borrar(e: EstadoOrganizador): EstadoOrganizador {
  if (e.seleccion.length === 0) return e;
  const elegidas = new Set(e.seleccion);
  return confirmarCambio(
    e,
    e.paginas.filter((_, i) => !elegidas.has(i)),
    [],
  );
}

export function mover(e: EstadoOrganizador, destino: number): EstadoOrganizador {
  if (e.seleccion.length === 0) return e;
  const t = Math.min(Math.max(Math.trunc(destino), 0), e.paginas.length);
  const elegidas = new Set(e.seleccion);
  const movidas = e.seleccion.map((i) => e.paginas[i]);
  const resto = e.paginas.filter((_, i) => !elegidas.has(i));
  let antes = 0;
  for (let i = 0; i < t; i++) if (!elegidas.has(i)) antes++;
  const paginas = [...resto.slice(0, antes), ...movidas, ...resto.slice(antes)];
  if (listasIguales(paginas, e.paginas)) return e;
  return confirmarCambio(
    e,
    paginas,
    movidas.map((_, k) => antes + k),
  );
}

export function arrastrar(e: EstadoOrganizador, i: number, destino: number): EstadoOrganizador {
  const conElla = e.seleccion.includes(i) ? e : seleccionar(e, i, "alternar");
  const movido = mover(conElla, destino);
  return movido === conElla ? e : movido;
}

export function insertar(e: EstadoOrganizador, posicion: number, nuevas: readonly PaginaRef[]): EstadoOrganizador {
  if (nuevas.length === 0) return e;
  const p = Math.min(Math.max(Math.trunc(posicion), 0), e.paginas.length);
  return confirmarCambio(
    e,
    [...e.paginas.slice(0, p), ...nuevas, ...e.paginas.slice(p)],
    nuevas.map((_, k) => p + k),
  );
}

export function deshacer(e: EstadoOrganizador): EstadoOrganizador {
  if (e.pasado.length === 0) return e;
  return {
    paginas: e.pasado[e.pasado.length - 1],
    seleccion: [],
    ancla: null,
    pasado: e.pasado.slice(0, -1),
    futuro: [...e.futuro, e.paginas],
  };
}

export function rehacer(e: EstadoOrganizador): EstadoOrganizador {
  if (e.futuro.length === 0) return e;
  return {
    paginas: e.futuro[e.futuro.length - 1],
    seleccion: [],
    ancla: null,
    pasado: [...e.pasado, e.paginas].slice(-HISTORIA),
    futuro: e.futuro.slice(0, -1),
  };
}

// Alt+Left and Alt+Right: the selection one place over, when it can go.
export function moverUnLugar(e: EstadoOrganizador, haciaLaDerecha: boolean): EstadoOrganizador {
  if (e.seleccion.length === 0) return e;
  if (haciaLaDerecha) {
    const mayor = e.seleccion[e.seleccion.length - 1];
    return mayor === e.paginas.length - 1 ? e : mover(e, mayor + 2);
  }
  const menor = e.seleccion[0];
  return menor === 0 ? e : mover(e, menor - 1);
}

// The selected positions when they follow one another, for the offered name.
export function seleccionContigua(seleccion: readonly number[]): boolean {
  return seleccion.every((p, i) => i === 0 || p === seleccion[i - 1] + 1);
}

// --- the grid --------------------------------------------------------------------

export const CELDA_ANCHO = 172;
export const CELDA_ALTO = 198;
export const CUADRICULA_MARGEN = 8;
export const CAJA = 140;
// How far the pointer travels before a press becomes a drag, and the band
// near the grid's edges that scrolls it while dragging.
export const UMBRAL_ARRASTRE = 5;
export const BORDE_DESPLAZAMIENTO = 40;
export const PASO_DESPLAZAMIENTO = 16;
export const CADENCIA_DESPLAZAMIENTO = 30;

export function columnas(ancho: number): number {
  return Math.max(1, Math.floor((ancho - 2 * CUADRICULA_MARGEN) / CELDA_ANCHO));
}

export function altoContenido(cuenta: number, cols: number): number {
  return 2 * CUADRICULA_MARGEN + Math.ceil(cuenta / cols) * CELDA_ALTO;
}

// The rows that exist as elements: those in view and one more on each side.
export function filasCreadas(desplazamiento: number, alto: number): [number, number] {
  return [
    Math.max(0, Math.floor(desplazamiento / CELDA_ALTO) - 1),
    Math.ceil((desplazamiento + alto) / CELDA_ALTO) + 1,
  ];
}

export function posicionCelda(i: number, cols: number): { x: number; y: number } {
  return {
    x: CUADRICULA_MARGEN + (i % cols) * CELDA_ANCHO,
    y: CUADRICULA_MARGEN + Math.floor(i / cols) * CELDA_ALTO,
  };
}

// Where a drop at (x, y) of the grid's content goes, and where its bar shows.
export interface Objetivo {
  destino: number;
  fila: number;
  hueco: number;
}

export function objetivoArrastre(x: number, y: number, cols: number, cuenta: number): Objetivo {
  if (cuenta === 0) return { destino: 0, fila: 0, hueco: 0 };
  const fila = Math.max(0, Math.floor((y - CUADRICULA_MARGEN) / CELDA_ALTO));
  const xr = x - CUADRICULA_MARGEN;
  const columna = Math.min(Math.max(Math.floor(xr / CELDA_ANCHO), 0), cols - 1);
  const hueco = xr - columna * CELDA_ANCHO > CELDA_ANCHO / 2 ? columna + 1 : columna;
  const destino = fila * cols + hueco;
  if (destino < cuenta) return { destino, fila, hueco };
  return { destino: cuenta, fila: Math.floor((cuenta - 1) / cols), hueco: ((cuenta - 1) % cols) + 1 };
}

export function xBarra(hueco: number): number {
  return CUADRICULA_MARGEN + hueco * CELDA_ANCHO - 2;
}

// The scale at which a page, turned by `rotacion`, fits the cell's box.
export function escalaCelda(ancho: number, alto: number, rotacion: number): number {
  const girada = normalizarGiro(rotacion) % 180 !== 0;
  const [w, h] = girada ? [alto, ancho] : [ancho, alto];
  return Math.min(CAJA / Math.max(w, 1), CAJA / Math.max(h, 1));
}

// The scroll offset that brings a row into view, or null when it is in view.
export function desplazarAFila(fila: number, desplazamiento: number, alto: number): number | null {
  const arriba = CUADRICULA_MARGEN + fila * CELDA_ALTO;
  const abajo = arriba + CELDA_ALTO;
  if (arriba < desplazamiento) return Math.max(0, arriba - CUADRICULA_MARGEN);
  if (abajo > desplazamiento + alto) return abajo - alto + CUADRICULA_MARGEN;
  return null;
}

// --- splitting ----------------------------------------------------------------------

export type ErrorSeparar =
  | { clave: "separar.vacio" }
  | { clave: "separar.nInvalido" }
  | { clave: "separar.formato"; detalle: string }
  | { clave: "separar.fuera"; detalle: string; total: number };

export type Particion = { grupos: number[][] } | { error: ErrorSeparar };

function tramo(a: number, b: number): number[] {
  return Array.from({ length: b - a + 1 }, (_, i) => a - 1 + i);
}

// Ranges of 1-based positions, as a person writes them: "1-3, 5; 8-".
export function leerRangos(texto: string, total: number): Particion {
  const limpio = texto.replace(/[\u2013\u2014]/g, "-").trim();
  if (limpio === "") return { error: { clave: "separar.vacio" } };
  const grupos: number[][] = [];
  for (const parte of limpio.split(/[,;]/)) {
    const detalle = parte.trim();
    const m = /^(\d+)(?:(-)(\d*))?$/.exec(parte.replace(/\s+/g, ""));
    if (!m) return { error: { clave: "separar.formato", detalle } };
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : m[3] === "" ? total : Number(m[3]);
    if (b < a) return { error: { clave: "separar.formato", detalle } };
    if (a < 1 || b > total) return { error: { clave: "separar.fuera", detalle, total } };
    grupos.push(tramo(a, b));
  }
  return { grupos };
}

export function cadaN(texto: string, total: number): Particion {
  const limpio = texto.trim();
  const n = /^\d+$/.test(limpio) ? Number(limpio) : 0;
  if (n < 1) return { error: { clave: "separar.nInvalido" } };
  const grupos: number[][] = [];
  for (let a = 0; a < total; a += n) grupos.push(Array.from({ length: Math.min(n, total - a) }, (_, i) => a + i));
  return { grupos };
}

export function cadaPagina(total: number): Particion {
  return { grupos: Array.from({ length: total }, (_, i) => [i]) };
}
