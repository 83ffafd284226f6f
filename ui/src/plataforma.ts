// The platform the page runs on, and what depends on it.

export type Plataforma = "macos" | "windows" | "linux";

const PLATAFORMAS: readonly string[] = ["macos", "windows", "linux"];

export function plataformaDeAgente(agente: string): Plataforma {
  if (agente.includes("Windows")) return "windows";
  if (agente.includes("Macintosh") || agente.includes("Mac OS X")) return "macos";
  if (agente.includes("Linux") || agente.includes("X11")) return "linux";
  return "macos";
}

// The back end's answer wins when it names a platform; any other answer falls
// back to the user agent, and a failed call keeps the first guess.
export function plataformaRespondida(
  primera: Plataforma,
  respuesta: { ok: true; valor: unknown } | { ok: false },
  agente: string,
): Plataforma {
  if (!respuesta.ok) return primera;
  return typeof respuesta.valor === "string" && PLATAFORMAS.includes(respuesta.valor)
    ? (respuesta.valor as Plataforma)
    : plataformaDeAgente(agente);
}

export interface Rasgos {
  impresionNativa: boolean;
  llavero: boolean;
  heic: boolean;
  extensionesPkcs11: string[];
  textosPc: boolean;
  menuSistemaCompleto: boolean;
}

export function rasgos(p: Plataforma): Rasgos {
  const mac = p === "macos";
  return {
    // On Linux the shell prints the document's own PDF through the system's
    // print dialog; Windows prints pages drawn into the page.
    impresionNativa: mac || p === "linux",
    // The user's NSS certificate database stands in for the keychain on Linux.
    llavero: mac || p === "linux",
    // Linux reads HEIC photos through the application's own helper.
    heic: mac || p === "linux",
    extensionesPkcs11: mac ? ["dylib", "so"] : p === "windows" ? ["dll"] : [],
    textosPc: !mac,
    menuSistemaCompleto: mac,
  };
}
