// The shape of a text catalogue, the language setting and the table the running
// page reads its texts from.

export interface Catalogo {
  [miembro: string]: string | Catalogo;
}

export type Idioma = "es" | "en";
export type AjusteIdioma = Idioma | "sistema";

// Dotted key → text, for every leaf of the catalogue.
export function aplanar(catalogo: Catalogo, prefijo = ""): Map<string, string> {
  const tabla = new Map<string, string>();
  for (const [miembro, valor] of Object.entries(catalogo)) {
    const clave = prefijo + miembro;
    if (typeof valor === "string") tabla.set(clave, valor);
    else for (const [k, v] of aplanar(valor, clave + ".")) tabla.set(k, v);
  }
  return tabla;
}

// English lies over Spanish key by key, so a text missing in English still
// shows its Spanish one rather than a bare key.
export function tablaDe(idioma: Idioma, base: Catalogo, encima: Catalogo): Map<string, string> {
  const tabla = aplanar(base);
  if (idioma === "en") for (const [k, v] of aplanar(encima)) tabla.set(k, v);
  return tabla;
}

export function leerAjusteIdioma(guardado: string | null | undefined): AjusteIdioma {
  return guardado === "es" || guardado === "en" ? guardado : "sistema";
}

// "sistema" follows the browser: English only for a tag that starts with the
// whole word "en" (en, en-US, EN-gb; not en_US, not enx).
export function idiomaEfectivo(ajuste: AjusteIdioma, idiomaNavegador: string | null | undefined): Idioma {
  if (ajuste !== "sistema") return ajuste;
  return /^en\b/i.test(idiomaNavegador ?? "") ? "en" : "es";
}
