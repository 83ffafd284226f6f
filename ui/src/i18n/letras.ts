// The characters a note names (letters a font lacks, characters no font
// has): a long list would run past the note's lines, so it names the first
// ones and counts the rest ("y 30 más").
import { traducir } from "./texto";

export const LETRAS_NOMBRADAS = 12;

export function letrasNombradas(letras: readonly string[]): { letras: string; mas: string } {
  const resto = letras.length - LETRAS_NOMBRADAS;
  return {
    letras: letras.slice(0, LETRAS_NOMBRADAS).join(" "),
    mas: resto > 0 ? ` ${traducir("editar.yMas", { n: resto })}` : "",
  };
}
