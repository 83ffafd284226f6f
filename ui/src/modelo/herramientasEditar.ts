// The editing tools, what a document allows of them, and the preferences the
// style bar keeps for the next element.
import type { DocInfo } from "../tipos";
import { ALINEACIONES, FAMILIAS_ESTANDAR, type BloqueTexto, type Color, type Disposicion, type EstiloTexto } from "./edicion";

export type HerramientaContenido = "agregarTexto" | "editarTexto" | "tapar";
export type HerramientaMarca = "resaltar" | "subrayar" | "tachar" | "rectangulo" | "linea" | "flecha" | "lapiz" | "nota";
export type HerramientaEditar = HerramientaContenido | HerramientaMarca;

export const HERRAMIENTAS_CONTENIDO: readonly HerramientaContenido[] = ["agregarTexto", "editarTexto", "tapar"];
export const HERRAMIENTAS_MARCA: readonly HerramientaMarca[] = [
  "resaltar",
  "subrayar",
  "tachar",
  "rectangulo",
  "linea",
  "flecha",
  "lapiz",
  "nota",
];
export const HERRAMIENTAS_EDITAR: readonly HerramientaEditar[] = [...HERRAMIENTAS_CONTENIDO, ...HERRAMIENTAS_MARCA];

// One action per editing tool, as the menu and the ribbon offer them.
export function herramientasEditar(elegir: (h: HerramientaEditar) => void): Record<HerramientaEditar, () => void> {
  return Object.fromEntries(HERRAMIENTAS_EDITAR.map((h) => [h, () => elegir(h)])) as Record<HerramientaEditar, () => void>;
}

export const esDeMarca = (h: HerramientaEditar): h is HerramientaMarca => (HERRAMIENTAS_MARCA as readonly string[]).includes(h);

// --- what a document allows ---------------------------------------------------------

export interface Restricciones {
  contenido: "firmado" | "restringido" | null;
  marcas: "certificado" | "restringido" | null;
  incremental: boolean;
}

export function restricciones(info: DocInfo): Restricciones {
  const firmado = info.firmas_digitales || info.docmdp !== null;
  return {
    contenido: firmado ? "firmado" : info.permite_editar ? null : "restringido",
    marcas: info.docmdp === 1 || info.docmdp === 2 ? "certificado" : info.permite_anotar ? null : "restringido",
    incremental: firmado,
  };
}

// The catalogue key of the refusal of a tool, or null when it is allowed.
export function avisoHerramienta(h: HerramientaEditar, r: Restricciones): string | null {
  if (!esDeMarca(h)) {
    if (r.contenido === "firmado") return r.marcas === "certificado" ? "editar.avisoFirmadoSinMarcas" : "editar.avisoFirmadoBreve";
    if (r.contenido === "restringido") return "editar.avisoRestringido";
    return null;
  }
  if (r.marcas === "certificado") return "editar.avisoFirmadoSinMarcas";
  if (r.marcas === "restringido") return "editar.avisoSinAnotar";
  return null;
}

// The notes shown above the pages in edit mode, as catalogue keys.
export function notasDelModo(r: Restricciones, cifrado: boolean): string[] {
  const notas: string[] = [];
  if (r.contenido === "firmado") {
    notas.push(
      r.marcas === "certificado"
        ? "editar.avisoFirmadoSinMarcas"
        : r.marcas === "restringido"
          ? "editar.avisoFirmadoBreve"
          : "editar.avisoFirmado",
    );
  }
  if (r.contenido === "restringido") notas.push("editar.avisoRestringido");
  if (r.marcas === "restringido") notas.push("editar.avisoSinAnotar");
  if (cifrado) notas.push("editar.cifrado");
  return notas;
}

// --- preferences ----------------------------------------------------------------------

export interface PreferenciaMarca {
  color: Color;
  grosor: number;
  opacidad: number;
}

export interface PreferenciasEdicion {
  estilo: EstiloTexto;
  // A null colour samples the page around the cover.
  tapa: { color: Color | null; borrar: boolean };
  marcas: Record<HerramientaMarca, PreferenciaMarca>;
}

export const ESTILO_PREDETERMINADO: EstiloTexto = {
  familia: "helvetica",
  negrita: false,
  cursiva: false,
  tamano: 12,
  color: [0, 0, 0],
  alineacion: "izquierda",
};

const ROJO: Color = [220, 38, 38];
export const MARCAS_PREDETERMINADAS: Record<HerramientaMarca, PreferenciaMarca> = {
  resaltar: { color: [255, 221, 0], grosor: 1, opacidad: 1 },
  subrayar: { color: [37, 99, 235], grosor: 1, opacidad: 1 },
  tachar: { color: ROJO, grosor: 1, opacidad: 1 },
  rectangulo: { color: ROJO, grosor: 2, opacidad: 1 },
  linea: { color: ROJO, grosor: 2, opacidad: 1 },
  flecha: { color: ROJO, grosor: 2, opacidad: 1 },
  lapiz: { color: ROJO, grosor: 2, opacidad: 1 },
  nota: { color: [255, 196, 0], grosor: 1, opacidad: 1 },
};

export const PREFERENCIAS_PREDETERMINADAS: PreferenciasEdicion = {
  estilo: ESTILO_PREDETERMINADO,
  tapa: { color: null, borrar: true },
  marcas: MARCAS_PREDETERMINADAS,
};

export function esColor(v: unknown): v is Color {
  return Array.isArray(v) && v.length === 3 && v.every((c) => Number.isInteger(c) && c >= 0 && c <= 255);
}

const entre = (v: unknown, lo: number, hi: number): v is number => typeof v === "number" && v >= lo && v <= hi;

function leerEstilo(v: unknown): EstiloTexto {
  const o = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  if (!(FAMILIAS_ESTANDAR as readonly unknown[]).includes(o.familia) || !entre(o.tamano, 4, 200)) return ESTILO_PREDETERMINADO;
  return {
    familia: o.familia as EstiloTexto["familia"],
    negrita: o.negrita === true,
    cursiva: o.cursiva === true,
    tamano: o.tamano,
    color: esColor(o.color) ? o.color : ESTILO_PREDETERMINADO.color,
    alineacion: (ALINEACIONES as readonly unknown[]).includes(o.alineacion)
      ? (o.alineacion as EstiloTexto["alineacion"])
      : ESTILO_PREDETERMINADO.alineacion,
  };
}

function leerMarca(v: unknown, def: PreferenciaMarca): PreferenciaMarca {
  const o = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  return {
    color: esColor(o.color) ? o.color : def.color,
    grosor: entre(o.grosor, 0.5, 20) ? o.grosor : def.grosor,
    opacidad: entre(o.opacidad, 0.1, 1) ? o.opacidad : def.opacidad,
  };
}

// A value that does not read cleanly gives the defaults; "cover only" is never
// read back, so covers remove again after a restart.
export function leerPreferencias(guardado: string | null): PreferenciasEdicion {
  let o: Record<string, unknown>;
  try {
    const v: unknown = JSON.parse(guardado ?? "");
    if (typeof v !== "object" || v === null || Array.isArray(v)) return PREFERENCIAS_PREDETERMINADAS;
    o = v as Record<string, unknown>;
  } catch {
    return PREFERENCIAS_PREDETERMINADAS;
  }
  const tapa = (typeof o.tapa === "object" && o.tapa !== null ? o.tapa : {}) as Record<string, unknown>;
  const marcas = (typeof o.marcas === "object" && o.marcas !== null ? o.marcas : {}) as Record<string, unknown>;
  return {
    estilo: leerEstilo(o.estilo),
    tapa: { color: esColor(tapa.color) ? tapa.color : null, borrar: true },
    marcas: Object.fromEntries(
      HERRAMIENTAS_MARCA.map((h) => [h, leerMarca(marcas[h], MARCAS_PREDETERMINADAS[h])]),
    ) as Record<HerramientaMarca, PreferenciaMarca>,
  };
}

export function escribirPreferencias(p: PreferenciasEdicion): string {
  const { interlineado: _sin, ...estilo } = p.estilo;
  return JSON.stringify({ estilo, tapa: { color: p.tapa.color, borrar: true }, marcas: p.marcas });
}

// --- the window's side of editing ---------------------------------------------------

// What editing keeps for the whole window: the current tool, the preferences,
// the paragraphs read from each page (by document id and page), and how the
// back end will lay out each rewritten paragraph (by element key, with what
// it was asked for).
export interface VentanaEdicion {
  herramienta: HerramientaEditar | null;
  preferencias: PreferenciasEdicion;
  bloques: Record<string, BloqueTexto[]>;
  disposiciones: Record<string, Disposicion & { firma: string }>;
}

export const VENTANA_EDICION: VentanaEdicion = {
  herramienta: null,
  preferencias: PREFERENCIAS_PREDETERMINADAS,
  bloques: {},
  disposiciones: {},
};

export const claveBloques = (id: number, pagina: number) => `${id}:${pagina}`;
