// Ascent and descent of a CSS font family as fractions of the size, measured
// once per family on a canvas ("Hg" at 100 pixels) and kept for the life of
// the page; the usual 0.8 and 0.2 when the browser cannot tell.
import { METRICAS_SUPUESTAS, type Metricas } from "../modelo/capaEditar";

const medidas = new Map<string, Metricas>();

function medir(pila: string): Metricas {
  if (typeof document === "undefined") return METRICAS_SUPUESTAS;
  const ctx = document.createElement("canvas").getContext("2d");
  if (!ctx) return METRICAS_SUPUESTAS;
  ctx.font = `100px ${pila}`;
  const m = ctx.measureText("Hg");
  const ascenso = m.fontBoundingBoxAscent;
  const descenso = m.fontBoundingBoxDescent;
  if (!(ascenso > 0) || !(descenso >= 0)) return METRICAS_SUPUESTAS;
  return { ascenso: ascenso / 100, descenso: descenso / 100 };
}

// A web font still loading would be measured in its fallback: such a
// measure serves this once and is taken again next time.
function cargada(pila: string): boolean {
  return typeof document === "undefined" || !document.fonts || document.fonts.check(`100px ${pila}`);
}

export function metricasDe(pila: string): Metricas {
  const guardada = medidas.get(pila);
  if (guardada) return guardada;
  const m = medir(pila);
  if (cargada(pila)) medidas.set(pila, m);
  return m;
}
