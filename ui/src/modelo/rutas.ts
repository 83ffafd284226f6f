// File paths as the page shows and sorts them. Paths come from the desktop, so
// both "/" and "\" separate their components.

// A file's name as the page shows it, without the bidirectional embedding,
// override and isolate controls (U+202A to U+202E, U+2066 to U+2069) that the
// back end also takes out of the names it reads: one of them makes the rest of
// a name read backwards, so that one ending in "gpj.exe" shows as "exe.jpg".
export function nombreArchivo(ruta: string): string {
  const partes = ruta.split(/[/\\]/);
  const ultimo = partes[partes.length - 1];
  return sinControlesBidi(ultimo === "" ? ruta : ultimo);
}

export function sinControlesBidi(texto: string): string {
  return texto.replace(/[\u202A-\u202E\u2066-\u2069]/g, "");
}

export function carpetaDe(ruta: string): string {
  const corte = Math.max(ruta.lastIndexOf("/"), ruta.lastIndexOf("\\"));
  return corte < 0 ? "" : corte === 0 ? ruta.slice(0, 1) : ruta.slice(0, corte);
}

// The user's own home folder reads as "~": "/Users/<name>" where the Finder
// would show it, "/home/<name>" and "/root" on Linux.
export function carpetaParaMostrar(ruta: string): string {
  return carpetaDe(ruta).replace(/^(?:\/(?:Users|home)\/[^/]+|\/root)(?=\/|$)/, "~");
}

export function unirRuta(carpeta: string, nombre: string): string {
  if (carpeta === "") return nombre;
  return /[/\\]$/.test(carpeta) ? carpeta + nombre : `${carpeta}/${nombre}`;
}

export function extension(ruta: string): string | null {
  const nombre = ruta.split(/[/\\]/).pop() ?? "";
  const punto = nombre.lastIndexOf(".");
  return punto <= 0 ? null : nombre.slice(punto + 1).toLowerCase();
}

export type Clase = "pdf" | "imagen" | "oficina" | "otra";

// The open dialog's filter for PDF files.
export const FILTRO_PDF = { nombre: "PDF", extensiones: ["pdf"] };

// What converts to PDF: images (HEIC only where the platform reads it) and
// office documents.
export const IMAGENES = ["png", "jpg", "jpeg", "tif", "tiff"];
export const HEIC = ["heic", "heif"];
export const OFICINA = ["doc", "docx", "odt", "rtf", "xls", "xlsx", "ods", "ppt", "pptx", "odp"];

export function clasificar(ruta: string): Clase {
  const ext = extension(ruta);
  if (ext === "pdf") return "pdf";
  if (ext !== null && (IMAGENES.includes(ext) || HEIC.includes(ext))) return "imagen";
  if (ext !== null && OFICINA.includes(ext)) return "oficina";
  return "otra";
}

// Dropped files: PDF documents are opened (the rest ignored); without any,
// images and office files go to the conversion to PDF as one list.
export type PlanSoltar = { tipo: "abrir"; rutas: string[] } | { tipo: "convertir"; rutas: string[] } | null;

export function planSoltar(rutas: readonly string[]): PlanSoltar {
  const clases = rutas.map(clasificar);
  if (clases.includes("pdf")) return { tipo: "abrir", rutas: rutas.filter((_, i) => clases[i] === "pdf") };
  if (clases.some((c) => c === "imagen" || c === "oficina")) return { tipo: "convertir", rutas: [...rutas] };
  return null;
}
