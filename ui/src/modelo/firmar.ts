// Signing by hand: the placed signature images of one tab with their undo
// history, the geometry that keeps them on the page, the date beside them,
// initials on every page, the order in which places to sign are looked for,
// and the request that writes the signed copy. Everything here is pure; all
// geometry is in points of the page as shown (y downward).
import type { FirmaGuardada, LugarFirma, PageSize } from "../tipos";
import { leerRangos as rangosDelOrganizador } from "./organizador";

export interface Caja {
  x: number;
  y: number;
  ancho: number;
  alto: number;
}

export interface FirmaColocada {
  clave: string;
  firma: string;
  pagina: number;
  caja: Caja;
  fecha: boolean;
  rotacion: number;
}

export type FormatoFecha = "dd-mm-aaaa" | "d de mes de aaaa" | "aaaa-mm-dd";
export type LadoFecha = "derecha" | "debajo";
export const FORMATOS_FECHA: readonly FormatoFecha[] = ["dd-mm-aaaa", "d de mes de aaaa", "aaaa-mm-dd"];
export const LADOS_FECHA: readonly LadoFecha[] = ["derecha", "debajo"];

export interface AjusteFecha {
  formato: FormatoFecha;
  lado: LadoFecha;
}

export interface Instantanea {
  colocadas: FirmaColocada[];
  fecha: AjusteFecha | null;
}

export interface EstadoFirmar {
  colocadas: FirmaColocada[];
  fecha: AjusteFecha | null;
  seleccion: string | null;
  pasado: Instantanea[];
  futuro: Instantanea[];
  grupo: string | null;
}

export const FIRMAR_VACIO: EstadoFirmar = { colocadas: [], fecha: null, seleccion: null, pasado: [], futuro: [], grupo: null };

// Enough to undo a long session of small moves, small enough to keep the
// snapshots (whole lists) cheap.
export const HISTORIA_MAXIMA = 100;

// --- preferences -------------------------------------------------------------------

export interface PreferenciasFirma {
  ancho: number;
  fecha: boolean;
  formato: FormatoFecha;
  lado: LadoFecha;
}

export const PREFERENCIAS_FIRMA: PreferenciasFirma = { ancho: 150, fecha: false, formato: "dd-mm-aaaa", lado: "derecha" };

export function leerPreferencias(texto: string | null): PreferenciasFirma {
  let v: unknown;
  try {
    v = texto === null ? null : JSON.parse(texto);
  } catch {
    v = null;
  }
  if (typeof v !== "object" || v === null) return PREFERENCIAS_FIRMA;
  const o = v as Record<string, unknown>;
  return {
    ancho: typeof o.ancho === "number" && o.ancho >= 20 && o.ancho <= 600 ? o.ancho : 150,
    fecha: o.fecha === true,
    formato: FORMATOS_FECHA.find((f) => f === o.formato) ?? "dd-mm-aaaa",
    lado: o.lado === "debajo" ? "debajo" : "derecha",
  };
}

export function ajusteFecha(e: EstadoFirmar, p: PreferenciasFirma): AjusteFecha {
  return e.fecha ?? { formato: p.formato, lado: p.lado };
}

// --- geometry -------------------------------------------------------------------------

export const ANCHO_MINIMO = 20;

export function acotar(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

export function proporcion(imagen: { ancho: number; alto: number }): number {
  return imagen.ancho / Math.max(1, imagen.alto);
}

export function anchoMaximo(pagina: PageSize, r: number): number {
  return Math.min(pagina.width, pagina.height * r);
}

export function normalizarGiro(g: number): number {
  if (!Number.isFinite(g)) return 0;
  const t = (((Math.round(g * 10) / 10) % 360) + 360) % 360;
  return t >= 359.5 ? 0 : Math.round(t);
}

export function cajaGirada(c: Caja, giro: number): Caja {
  const g = normalizarGiro(giro);
  if (g === 0 || g === 180) return c;
  const cx = c.x + c.ancho / 2;
  const cy = c.y + c.alto / 2;
  let ancho: number;
  let alto: number;
  if (g === 90 || g === 270) {
    ancho = c.alto;
    alto = c.ancho;
  } else {
    const rad = (g * Math.PI) / 180;
    const cos = Math.abs(Math.cos(rad));
    const sin = Math.abs(Math.sin(rad));
    ancho = c.ancho * cos + c.alto * sin;
    alto = c.ancho * sin + c.alto * cos;
  }
  return { x: cx - ancho / 2, y: cy - alto / 2, ancho, alto };
}

// Shifts the box so that its rotated outline lies on the page; an outline
// larger than the page ends at the left or top edge.
export function mantenerDentro(c: Caja, pagina: PageSize, giro: number): Caja {
  const r = cajaGirada(c, giro);
  const dx = acotar(r.x, 0, pagina.width - r.ancho) - r.x;
  const dy = acotar(r.y, 0, pagina.height - r.alto) - r.y;
  return dx === 0 && dy === 0 ? c : { ...c, x: c.x + dx, y: c.y + dy };
}

export function mover(c: Caja, dx: number, dy: number, pagina: PageSize, giro: number): Caja {
  return mantenerDentro({ ...c, x: c.x + dx, y: c.y + dy }, pagina, giro);
}

// The aspect ratio never changes, and no placement gets narrower than 20
// points or wider than the page allows.
export function redimensionar(c: Caja, ancho: number, pagina: PageSize, giro: number): Caja {
  const r = c.ancho / c.alto;
  const w = acotar(ancho, ANCHO_MINIMO, anchoMaximo(pagina, r));
  return mantenerDentro({ x: c.x, y: c.y, ancho: w, alto: w / r }, pagina, giro);
}

// Resting on the bottom edge of a detected place, centred across it.
export function cajaEnLugar(rect: LugarFirma["rect"], r: number): Caja {
  const ancho = Math.min(rect.x1 - rect.x0, (rect.y1 - rect.y0) * r);
  const alto = ancho / r;
  return { x: rect.x0 + (rect.x1 - rect.x0 - ancho) / 2, y: rect.y1 - alto, ancho, alto };
}

export function cajaEnPunto(px: number, py: number, r: number, anchoPreferido: number, pagina: PageSize): Caja {
  const ancho = Math.min(anchoPreferido, anchoMaximo(pagina, r));
  const alto = ancho / r;
  return mantenerDentro({ x: px - ancho / 2, y: py - alto / 2, ancho, alto }, pagina, 0);
}

// The angle of the pointer around the box centre, clockwise from straight up.
export function giroDelPuntero(cx: number, cy: number, px: number, py: number, pasos15: boolean): number {
  let g = (Math.atan2(px - cx, cy - py) * 180) / Math.PI;
  if (pasos15) g = Math.round(g / 15) * 15;
  return normalizarGiro(g);
}

// The width a resize drag asks for: the pointer's movement along the box's
// own x axis.
export function anchoArrastrado(inicial: number, dx: number, dy: number, giro: number): number {
  const g = (giro * Math.PI) / 180;
  return inicial + dx * Math.cos(g) + dy * Math.sin(g);
}

export function solapan(c: Caja, r: LugarFirma["rect"]): boolean {
  return c.x < r.x1 && c.x + c.ancho > r.x0 && c.y < r.y1 && c.y + c.alto > r.y0;
}

// --- the date beside a signature ---------------------------------------------------------

export const TAMANO_FECHA = 9;

const MESES = {
  es: ["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre", "noviembre", "diciembre"],
  en: ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"],
};

const dos = (n: number) => String(n).padStart(2, "0");

export function textoFecha(fecha: Date, formato: FormatoFecha, idioma: "es" | "en"): string {
  const d = fecha.getDate();
  const m = fecha.getMonth() + 1;
  const a = fecha.getFullYear();
  switch (formato) {
    case "dd-mm-aaaa":
      return `${dos(d)}-${dos(m)}-${a}`;
    case "aaaa-mm-dd":
      return `${a}-${dos(m)}-${dos(d)}`;
    case "d de mes de aaaa":
      return idioma === "en" ? `${MESES.en[m - 1]} ${d}, ${a}` : `${d} de ${MESES.es[m - 1]} de ${a}`;
  }
}

export function anchoEstimado(texto: string, tamano: number): number {
  let suma = 0;
  for (const ch of texto) {
    if (/[0-9]/.test(ch)) suma += 0.556;
    else if (ch === " " || ch === "," || ch === ".") suma += 0.278;
    else if (ch === "-") suma += 0.333;
    else if (/[A-ZÁÉÍÓÚÑ]/.test(ch)) suma += 0.68;
    else suma += 0.53;
  }
  return suma * tamano * 1.1;
}

// The start of the date's baseline: right of the rotated outline when it
// fits 4 points before the page edge, else under its left edge.
export function posicionFecha(c: Caja, giro: number, tamano: number, lado: LadoFecha, texto: string, pagina: PageSize) {
  const b = cajaGirada(c, giro);
  if (lado === "derecha") {
    const x = b.x + b.ancho + 6;
    if (x + anchoEstimado(texto, tamano) <= pagina.width - 4) return { x, y: b.y + b.alto - 2 };
  }
  return { x: b.x, y: b.y + b.alto + tamano };
}

// --- changes and their history ----------------------------------------------------------------

const mismoContenido = (a: Instantanea, b: Instantanea) =>
  JSON.stringify([a.colocadas, a.fecha]) === JSON.stringify([b.colocadas, b.fecha]);

function existe(colocadas: readonly FirmaColocada[], clave: string | null): string | null {
  return clave !== null && colocadas.some((f) => f.clave === clave) ? clave : null;
}

// The one way placements change: equal content is no change; the same group
// key as the last change replaces without a new step; anything else pushes
// the previous snapshot (or `previa`, when the caller names what undo brings
// back).
function cambiar(
  e: EstadoFirmar,
  nuevo: Instantanea,
  grupo: string | null,
  seleccion: string | null = e.seleccion,
  previa: Instantanea = { colocadas: e.colocadas, fecha: e.fecha },
): EstadoFirmar {
  if (mismoContenido(nuevo, e)) return e;
  const base = { ...e, colocadas: nuevo.colocadas, fecha: nuevo.fecha, seleccion: existe(nuevo.colocadas, seleccion) };
  if (grupo !== null && grupo === e.grupo) return base;
  return { ...base, pasado: [...e.pasado, previa].slice(-HISTORIA_MAXIMA), futuro: [], grupo };
}

function conColocada(e: EstadoFirmar, clave: string, f: (c: FirmaColocada) => FirmaColocada): FirmaColocada[] {
  return e.colocadas.map((c) => (c.clave === clave ? f(c) : c));
}

export function agregar(e: EstadoFirmar, f: FirmaColocada): EstadoFirmar {
  return cambiar(e, { colocadas: [...e.colocadas, f], fecha: e.fecha }, null, f.clave);
}

export function agregarVarias(e: EstadoFirmar, fs: readonly FirmaColocada[]): EstadoFirmar {
  if (fs.length === 0) return e;
  return cambiar(e, { colocadas: [...e.colocadas, ...fs], fecha: e.fecha }, null, fs[0].clave);
}

export function fijarCaja(e: EstadoFirmar, clave: string, caja: Caja, grupo: string | null = null): EstadoFirmar {
  return cambiar(e, { colocadas: conColocada(e, clave, (c) => ({ ...c, caja })), fecha: e.fecha }, grupo);
}

export function fijarGiro(e: EstadoFirmar, clave: string, giro: number, caja?: Caja, grupo: string | null = null): EstadoFirmar {
  const rotacion = normalizarGiro(giro);
  const colocadas = conColocada(e, clave, (c) => ({ ...c, rotacion, caja: caja ?? c.caja }));
  return cambiar(e, { colocadas, fecha: e.fecha }, grupo);
}

export function fijarConFecha(e: EstadoFirmar, clave: string, fecha: boolean): EstadoFirmar {
  return cambiar(e, { colocadas: conColocada(e, clave, (c) => ({ ...c, fecha })), fecha: e.fecha }, null);
}

export function fijarAjusteFecha(e: EstadoFirmar, ajuste: AjusteFecha, p: PreferenciasFirma): EstadoFirmar {
  return cambiar(e, { colocadas: e.colocadas, fecha: ajuste }, null, e.seleccion, {
    colocadas: e.colocadas,
    fecha: ajusteFecha(e, p),
  });
}

export function quitar(e: EstadoFirmar, clave: string): EstadoFirmar {
  return cambiar(e, { colocadas: e.colocadas.filter((c) => c.clave !== clave), fecha: e.fecha }, null);
}

export function quitarTodas(e: EstadoFirmar): EstadoFirmar {
  return e.colocadas.length === 0 ? e : cambiar(e, { colocadas: [], fecha: e.fecha }, null);
}

export function seleccionar(e: EstadoFirmar, clave: string | null): EstadoFirmar {
  const seleccion = existe(e.colocadas, clave);
  return seleccion === e.seleccion && e.grupo === null ? e : { ...e, seleccion, grupo: null };
}

export function deshacer(e: EstadoFirmar): EstadoFirmar {
  const previa = e.pasado[e.pasado.length - 1];
  if (!previa) return e;
  return {
    colocadas: previa.colocadas,
    fecha: previa.fecha,
    seleccion: existe(previa.colocadas, e.seleccion),
    pasado: e.pasado.slice(0, -1),
    futuro: [...e.futuro, { colocadas: e.colocadas, fecha: e.fecha }],
    grupo: null,
  };
}

export function rehacer(e: EstadoFirmar): EstadoFirmar {
  const siguiente = e.futuro[e.futuro.length - 1];
  if (!siguiente) return e;
  return {
    colocadas: siguiente.colocadas,
    fecha: siguiente.fecha,
    seleccion: existe(siguiente.colocadas, e.seleccion),
    pasado: [...e.pasado, { colocadas: e.colocadas, fecha: e.fecha }],
    futuro: e.futuro.slice(0, -1),
    grupo: null,
  };
}

// A deleted library entry leaves no trace, not even in the history, so no
// later request can name it.
export function purgar(e: EstadoFirmar, firma: string): EstadoFirmar {
  const sin = (l: FirmaColocada[]) => l.filter((c) => c.firma !== firma);
  const limpiar = (s: Instantanea) => ({ ...s, colocadas: sin(s.colocadas) });
  const colocadas = sin(e.colocadas);
  return {
    ...e,
    colocadas,
    seleccion: existe(colocadas, e.seleccion),
    pasado: e.pasado.map(limpiar),
    futuro: e.futuro.map(limpiar),
    grupo: null,
  };
}

// --- initials on every page ------------------------------------------------------------------

export type Esquina = "abajoDerecha" | "abajoIzquierda" | "arribaDerecha" | "arribaIzquierda";
export const ESQUINAS: readonly Esquina[] = ["abajoDerecha", "abajoIzquierda", "arribaDerecha", "arribaIzquierda"];

export function cajaIniciales(pagina: PageSize, r: number, esquina: Esquina, ancho: number): Caja {
  const { width: pw, height: ph } = pagina;
  const m = Math.min(28, pw / 10, ph / 10);
  const w = Math.max(1, Math.min(ancho, pw - 2 * m, (ph - 2 * m) * r));
  const h = w / r;
  const derecha = esquina === "abajoDerecha" || esquina === "arribaDerecha";
  const abajo = esquina === "abajoDerecha" || esquina === "abajoIzquierda";
  return { x: derecha ? pw - m - w : m, y: abajo ? ph - m - h : m, ancho: w, alto: h };
}

export const PUNTOS_POR_MM = 72 / 25.4;

// --- page ranges ("1-3, 5, 8-") ----------------------------------------------------------------

export type ErrorRangos = { error: "vacio" } | { error: "formato"; detalle: string } | { error: "fuera"; detalle: string };

// Distinct zero-based pages in ascending order, or why the text is not a
// list of ranges of a document of `total` pages.
export function leerRangos(texto: string, total: number): { paginas: number[] } | ErrorRangos {
  const r = rangosDelOrganizador(texto, total);
  if ("grupos" in r) return { paginas: [...new Set(r.grupos.flat())].sort((x, y) => x - y) };
  const e = r.error;
  if (e.clave === "separar.formato") return { error: "formato", detalle: e.detalle };
  if (e.clave === "separar.fuera") return { error: "fuera", detalle: e.detalle };
  return { error: "vacio" };
}

// --- the search for places to sign ---------------------------------------------------------

export type LugaresPorPagina = (LugarFirma[] | undefined)[];

// The pages around the one in view first (p−1 to p+2), then runs of at most
// 8 unscanned pages from it onward, wrapping to the start; null when done.
export function siguienteTramo(porPagina: LugaresPorPagina, p: number): [number, number] | null {
  const n = porPagina.length;
  const falta = (i: number) => porPagina[i] === undefined;
  const hasta = (e: number, tope: number) => {
    let f = e + 1;
    while (f < tope && falta(f)) f++;
    return f;
  };
  const a = Math.max(0, Math.min(p - 1, n));
  const b = Math.min(n, Math.max(0, p) + 3);
  for (let e = a; e < b; e++) if (falta(e)) return [e, hasta(e, b)];
  const inicio = Math.max(0, Math.min(p, n - 1));
  for (let k = 0; k < n; k++) {
    const q = (inicio + k) % n;
    if (falta(q)) return [q, hasta(q, Math.min(n, q + 8))];
  }
  return null;
}

export function conTramo(porPagina: LugaresPorPagina, desde: number, hasta: number, lugares: readonly LugarFirma[]): LugaresPorPagina {
  const r = porPagina.slice();
  for (let i = desde; i < hasta; i++) r[i] = [];
  for (const l of lugares) if (l.pagina >= desde && l.pagina < hasta) r[l.pagina] = [...(r[l.pagina] ?? []), l];
  return r;
}

// --- saving ------------------------------------------------------------------------------------

export interface EstampaPedida {
  pagina: number;
  firma: string;
  rect: { x0: number; y0: number; x1: number; y1: number };
  rotacion: number;
}

export interface TextoPedido {
  pagina: number;
  x: number;
  y: number;
  tamano: number;
  texto: string;
}

export function pedidoFirmar(
  e: EstadoFirmar,
  paginas: readonly PageSize[],
  p: PreferenciasFirma,
  ahora: Date,
  idioma: "es" | "en",
): { estampas: EstampaPedida[]; textos: TextoPedido[] } {
  const ajuste = ajusteFecha(e, p);
  const texto = textoFecha(ahora, ajuste.formato, idioma);
  const estampas = e.colocadas.map(({ pagina, firma, caja, rotacion }) => ({
    pagina,
    firma,
    rect: { x0: caja.x, y0: caja.y, x1: caja.x + caja.ancho, y1: caja.y + caja.alto },
    rotacion,
  }));
  const textos = e.colocadas
    .filter((c) => c.fecha && paginas[c.pagina])
    .map((c) => {
      const { x, y } = posicionFecha(c.caja, c.rotacion, TAMANO_FECHA, ajuste.lado, texto, paginas[c.pagina]);
      return { pagina: c.pagina, x, y, tamano: TAMANO_FECHA, texto };
    });
  return { estampas, textos };
}

// The proposed name of the signed copy: "contrato.pdf" gives
// "contrato-firmado.pdf".
export function nombreFirmado(titulo: string, sufijo: string): string {
  return `${titulo.replace(/\.pdf$/i, "")}-${sufijo}.pdf`;
}

// --- the page-wide side of signing ------------------------------------------------------

export type DialogoFirma = { tipo: "dibujar" } | { tipo: "importar"; ruta: string } | { tipo: "iniciales" };

export interface EstadoFirmaPagina {
  // The library as the back end lists it, shared by every tab.
  biblioteca: FirmaGuardada[];
  // The id chosen last (it may name nothing any more).
  elegida: string | null;
  preferencias: PreferenciasFirma;
  colocando: boolean;
  mostrarLugares: boolean;
  // Places to sign found so far, by document id.
  lugares: Record<number, LugaresPorPagina>;
  dialogo: DialogoFirma | null;
}

export function firmaPaginaInicial(preferencias: PreferenciasFirma, elegida: string | null): EstadoFirmaPagina {
  return { biblioteca: [], elegida, preferencias, colocando: false, mostrarLugares: true, lugares: {}, dialogo: null };
}

// The chosen entry, else the first, else none.
export function firmaActiva(f: Pick<EstadoFirmaPagina, "biblioteca" | "elegida">): FirmaGuardada | null {
  return f.biblioteca.find((g) => g.id === f.elegida) ?? f.biblioteca[0] ?? null;
}
