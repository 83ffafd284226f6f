// The conversions as the page plans and shows them: which files make a PDF,
// the names an image export writes, the page ranges of that export, and what
// the progress dialog says. All pure; the flow in concha/convertir.ts runs
// them.
import type { Avance } from "../tipos";
import { clasificar, extension, nombreArchivo } from "./rutas";

// A path's last component less its extension.
export function baseNombre(ruta: string): string {
  const nombre = nombreArchivo(ruta);
  const ext = extension(ruta);
  return ext === null ? nombre : nombre.slice(0, nombre.length - ext.length - 1);
}

export type ErrorPlan = "noAdmitido" | "noAdmitidoSinHeic" | "heic" | "mezcla" | "variasOficina";

export type PlanConversion =
  | { tipo: "imagenes"; rutas: string[] }
  | { tipo: "oficina"; ruta: string }
  | { error: ErrorPlan; nombre?: string };

const esHeic = (ruta: string) => ["heic", "heif"].includes(extension(ruta) ?? "");

// The inputs of a conversion to PDF, checked in this order: none; a HEIC photo
// where the system cannot read one; a file that is neither an image nor an
// office document; then photos only, or exactly one office document. What is
// not admitted is said with the photos the system reads, HEIC among them or
// not.
export function planConversion(rutas: readonly string[], heic: boolean): PlanConversion {
  const noAdmitido = heic ? "noAdmitido" : "noAdmitidoSinHeic";
  if (rutas.length === 0) return { error: noAdmitido };
  const foto = heic ? undefined : rutas.find(esHeic);
  if (foto !== undefined) return { error: "heic", nombre: nombreArchivo(foto) };
  const clases = rutas.map(clasificar);
  const ajena = clases.findIndex((c) => c !== "imagen" && c !== "oficina");
  if (ajena >= 0) return { error: noAdmitido, nombre: nombreArchivo(rutas[ajena]) };
  const oficina = rutas.filter((_, i) => clases[i] === "oficina");
  if (oficina.length === 0) return { tipo: "imagenes", rutas: [...rutas] };
  if (oficina.length < rutas.length) return { error: "mezcla" };
  if (oficina.length > 1) return { error: "variasOficina" };
  return { tipo: "oficina", ruta: oficina[0] };
}

export type FormatoImagen = "png" | "jpg";

// The files an image export writes: base, "-", the one-based page number
// padded to the digits of the page count, and the format; every page when
// `paginas` is empty.
export function nombresImagenes(base: string, total: number, paginas: readonly number[], formato: FormatoImagen): string[] {
  const ancho = String(Math.max(1, total)).length;
  const indices = paginas.length > 0 ? paginas : Array.from({ length: total }, (_, i) => i);
  return indices.map((i) => `${base}-${String(i + 1).padStart(ancho, "0")}.${formato}`);
}

export type LecturaRangos =
  | { ok: true; rangos: [number, number][] }
  | { ok: false; error: "vacio" | "formato" | "fuera"; detalle?: string };

// Page ranges as a person types them ("1-3, 5, 8-"), one-based and inclusive,
// on a list of `total` pages. En and em dashes count as "-".
export function leerRangos(texto: string, total: number): LecturaRangos {
  const limpio = texto.replace(/[\u2013\u2014]/g, "-").trim();
  if (limpio === "") return { ok: false, error: "vacio" };
  const rangos: [number, number][] = [];
  for (const parte of limpio.split(/[,;]/)) {
    const detalle = parte.trim();
    const m = /^(\d+)(?:(-)(\d*))?$/.exec(parte.replace(/\s+/g, ""));
    if (!m) return { ok: false, error: "formato", detalle };
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : m[3] === "" ? total : Number(m[3]);
    if (b < a) return { ok: false, error: "formato", detalle };
    if (a < 1 || b > total) return { ok: false, error: "fuera", detalle };
    rangos.push([a, b]);
  }
  return { ok: true, rangos };
}

// The distinct zero-based pages of some ranges, ascending.
export function paginasDeRangos(rangos: readonly [number, number][]): number[] {
  const paginas = new Set<number>();
  for (const [a, b] of rangos) for (let p = a; p <= b; p++) paginas.add(p - 1);
  return [...paginas].sort((x, y) => x - y);
}

export type Unidad = "paginas" | "archivos" | "bytes" | "indeterminada";

export interface DialogoAvance {
  titulo: string;
  unidad: Unidad;
  texto?: string;
  avance: Avance | null;
  cancelando: boolean;
}

// What the progress dialog shows: its status as a catalogue key with its
// values, the percentage when the work's size is known, and whether the
// download is being installed (then it can no longer be cancelled).
export interface VistaAvance {
  instalando: boolean;
  estado: { clave: string; valores?: Record<string, number | string> } | { texto: string };
  porcentaje: number | null;
}

export function vistaAvance(d: DialogoAvance): VistaAvance {
  const a = d.avance;
  const instalando = d.unidad === "bytes" && a !== null && a.total > 0 && a.hecho >= a.total;
  const determinado = d.unidad !== "indeterminada" && !instalando && a !== null && a.total > 0;
  const porcentaje = determinado ? Math.min(100, Math.max(0, Math.floor((a.hecho / a.total) * 100))) : null;
  if (instalando) return { instalando, estado: { clave: "convertir.progreso.instalando" }, porcentaje };
  if (d.unidad === "indeterminada")
    return { instalando, estado: d.texto !== undefined ? { texto: d.texto } : { clave: "convertir.progreso.preparando" }, porcentaje };
  if (!determinado) return { instalando, estado: { clave: "convertir.progreso.preparando" }, porcentaje };
  if (d.unidad === "bytes") {
    const mb = (n: number) => Math.round(n / 1_000_000);
    return { instalando, estado: { clave: "convertir.progreso.mb", valores: { hecho: mb(a.hecho), total: mb(a.total) } }, porcentaje };
  }
  return {
    instalando,
    estado: { clave: `convertir.progreso.${d.unidad}`, valores: { hecho: Math.min(a.hecho + 1, a.total), total: a.total } },
    porcentaje,
  };
}

// The state of the conversions in the page: one runs at a time (`ocupado`),
// with at most one of its dialogs waiting.
export interface EstadoConvertir {
  ocupado: boolean;
  opciones: { total: number } | null;
  libreoffice: { puedeDescargar: boolean } | null;
  progreso: DialogoAvance | null;
}

export const CONVERTIR_INICIAL: EstadoConvertir = { ocupado: false, opciones: null, libreoffice: null, progreso: null };

// A page of photos to PDF reduced to fit the memory the conversion may take,
// with the resolution it got and the one its file had (pixels an inch).
export interface PaginaReducida {
  pagina: number;
  archivo: string;
  ppp: number;
  pppFuente: number;
}

// The reduced pages of the back end's answer to a conversion to PDF: null
// when none was, or { reducidas: [...] }. Entries that are not whole pages
// are left out.
export function reducidasDe(respuesta: unknown): PaginaReducida[] {
  if (typeof respuesta !== "object" || respuesta === null) return [];
  const lista = (respuesta as { reducidas?: unknown }).reducidas;
  if (!Array.isArray(lista)) return [];
  const numero = (v: unknown) => typeof v === "number" && Number.isFinite(v) && v >= 0;
  return lista.flatMap((e: unknown) => {
    if (typeof e !== "object" || e === null) return [];
    const { pagina, archivo, ppp, pppFuente } = e as Record<string, unknown>;
    if (!numero(pagina) || typeof archivo !== "string" || !numero(ppp) || !numero(pppFuente)) return [];
    return [{ pagina: pagina as number, archivo, ppp: ppp as number, pppFuente: pppFuente as number }];
  });
}

// The message after a conversion to PDF is saved: its key and values. One
// reduced page is named with its file and both resolutions; several are
// counted and listed, with the lowest resolution any of them got.
export function avisoGuardadoPdf(nombre: string, reducidas: readonly PaginaReducida[]): { clave: string; valores: Record<string, string | number> } {
  if (reducidas.length === 0) return { clave: "convertir.guardado", valores: { nombre } };
  if (reducidas.length === 1) {
    const [r] = reducidas;
    return { clave: "convertir.guardadoReducida", valores: { nombre, pagina: r.pagina, archivo: r.archivo, ppp: r.ppp, fuente: r.pppFuente } };
  }
  const ppp = Math.min(...reducidas.map((r) => r.ppp));
  const paginas = reducidas.map((r) => r.pagina).join(", ");
  return { clave: "convertir.guardadoReducidas", valores: { nombre, n: reducidas.length, ppp, paginas } };
}
