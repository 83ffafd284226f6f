// Updates: the stored preferences, when an automatic check is due, and what
// the update dialog shows.

// An automatic check at most once a day, asked for every hour while the page lives.
export const DIA_MS = 86_400_000;
export const INTERVALO_MS = 3_600_000;
// How long the updater may take to answer a check.
export const LIMITE_MS = 30_000;

export interface PreferenciasActualizar {
  automatica: boolean;
  ultima: number; // the last check attempt, in ms since 1970
}

export function leerPreferencias(texto: string | null): PreferenciasActualizar {
  let valor: unknown = null;
  try {
    valor = texto === null ? null : JSON.parse(texto);
  } catch {
    valor = null;
  }
  if (valor === null || typeof valor !== "object" || Array.isArray(valor)) return { automatica: true, ultima: 0 };
  const v = valor as Record<string, unknown>;
  return {
    automatica: typeof v.automatica === "boolean" ? v.automatica : true,
    ultima: typeof v.ultima === "number" && Number.isFinite(v.ultima) && v.ultima >= 0 ? v.ultima : 0,
  };
}

// A clock set back leaves the last check in the future: that counts as due.
export function tocaBuscar(p: PreferenciasActualizar, ahora: number): boolean {
  return p.automatica && (p.ultima > ahora || ahora - p.ultima >= DIA_MS);
}

export type FaseOferta = "ofrecida" | "bajando" | "error";

export interface OfertaVista {
  tipo: "nueva";
  version: string;
  fecha: string | null;
  notas: string | null;
  instalable: boolean;
  fase: FaseOferta;
  bajado: number;
  total: number | null;
  error: string;
}

export type VistaActualizar = { tipo: "buscando" } | { tipo: "mensaje"; texto: string } | OfertaVista;

export interface EstadoActualizar {
  vista: VistaActualizar | null;
  automatica: boolean;
  acerca: boolean;
}

export const ACTUALIZAR_INICIAL: EstadoActualizar = { vista: null, automatica: true, acerca: false };

export function porcentaje(bajado: number, total: number | null): number | null {
  if (total === null || total <= 0) return null;
  return Math.min(100, Math.round((bajado / total) * 100));
}

// The announcement's date as a long date of the language, or null when it
// does not read as a date.
export function fechaLarga(fecha: string | null, idioma: string): string | null {
  if (fecha === null) return null;
  const d = new Date(fecha);
  if (Number.isNaN(d.getTime())) return null;
  return new Intl.DateTimeFormat(idioma, { dateStyle: "long", timeZone: "UTC" }).format(d);
}
