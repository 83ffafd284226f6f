// The search bar's state. It belongs to the page, not to a tab: switching
// tabs closes it.
import type { RectPt, SearchHit } from "../tipos";

export interface Acierto {
  pagina: number;
  rect: RectPt;
}

export interface EstadoBusqueda {
  abierta: boolean;
  texto: string;
  buscado: string | null;
  resultados: Acierto[];
  actual: number;
  buscando: boolean;
  // Raised by every request to open the bar, which then takes the focus.
  foco: number;
}

export const BUSQUEDA_CERRADA: EstadoBusqueda = {
  abierta: false,
  texto: "",
  buscado: null,
  resultados: [],
  actual: -1,
  buscando: false,
  foco: 0,
};

export function aplanarAciertos(hits: readonly SearchHit[]): Acierto[] {
  return hits.flatMap((h) => h.rects.map((rect) => ({ pagina: h.page, rect })));
}

// What Enter (or Shift+Enter) asks for: nothing, a step to the next or
// previous hit of the finished query, or a new search.
export type Paso = { tipo: "nada" } | { tipo: "mover"; estado: EstadoBusqueda; pagina: number } | { tipo: "buscar"; texto: string };

export function pasoBusqueda(estado: EstadoBusqueda, atras: boolean): Paso {
  const q = estado.texto.trim();
  if (q === "") return { tipo: "nada" };
  if (q === estado.buscado) {
    const n = estado.resultados.length;
    if (n === 0) return { tipo: "nada" };
    const actual = atras ? (estado.actual - 1 + n) % n : (estado.actual + 1) % n;
    return { tipo: "mover", estado: { ...estado, actual }, pagina: estado.resultados[actual].pagina };
  }
  return estado.buscando ? { tipo: "nada" } : { tipo: "buscar", texto: q };
}

export function conResultados(estado: EstadoBusqueda, texto: string, resultados: Acierto[]): EstadoBusqueda {
  return { ...estado, buscando: false, buscado: texto, resultados, actual: resultados.length ? 0 : -1 };
}

export type Situacion = { tipo: "buscando" } | { tipo: "ninguno" } | { tipo: "contador"; actual: number; total: number } | null;

export function situacion(estado: EstadoBusqueda): Situacion {
  if (estado.buscando) return { tipo: "buscando" };
  if (estado.buscado !== null && estado.texto.trim() === estado.buscado) {
    return estado.resultados.length === 0
      ? { tipo: "ninguno" }
      : { tipo: "contador", actual: estado.actual + 1, total: estado.resultados.length };
  }
  return null;
}
