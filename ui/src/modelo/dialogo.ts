// Where a dialog stands on its veil: centred when it shows, then at the same
// top while its content changes height, so that it grows downward and what
// lies under the pointer stays there.

// Room kept between a dialog and the edges of its veil.
export const MARGEN_DIALOGO = 16;

// The dialog's top within a veil `espacio` pixels high: centred when there is
// no previous top, else where it was, raised only so that its bottom stays
// inside; never above the margin (a taller dialog scrolls with its veil).
export function arribaDialogo(alto: number, espacio: number, previo: number | null): number {
  const arriba = previo === null ? (espacio - alto) / 2 : Math.min(previo, espacio - MARGEN_DIALOGO - alto);
  return Math.round(Math.max(MARGEN_DIALOGO, arriba));
}
