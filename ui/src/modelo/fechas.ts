// A date, or a date and time, read as one piece: a line never breaks inside
// "2026-12-17" (after a hyphen, where lines may otherwise break) nor between
// it, its time and its zone.
export function fechaSinCortes(texto: string): string {
  return texto.replace(/-/g, "\u2011").replace(/ /g, "\u00a0");
}
