// In-page printing: a resolution that keeps the whole document under a pixel
// budget, and a page rule for the orientation.
import type { PageSize } from "../tipos";

export const PPP_POSIBLES = [200, 150, 120, 100, 72];
export const PIXELES_MAXIMOS = 250_000_000;

export function pixelesA(paginas: readonly PageSize[], ppp: number): number {
  return paginas.reduce((s, p) => s + Math.ceil((p.width * ppp) / 72) * Math.ceil((p.height * ppp) / 72), 0);
}

export function elegirPpp(paginas: readonly PageSize[]): number {
  return PPP_POSIBLES.find((ppp) => pixelesA(paginas, ppp) <= PIXELES_MAXIMOS) ?? 72;
}

export function orientacion(paginas: readonly PageSize[]): "portrait" | "landscape" | null {
  if (paginas.every((p) => p.width <= p.height)) return "portrait";
  if (paginas.every((p) => p.width > p.height)) return "landscape";
  return null;
}

export function reglaPagina(paginas: readonly PageSize[]): string {
  const o = orientacion(paginas);
  return o ? `@page { size: ${o}; }` : "";
}
