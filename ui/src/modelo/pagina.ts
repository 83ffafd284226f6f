// The state of the whole page, beside the tab list: everything the view draws.
// It is replaced, never changed in place.
import type { AjusteIdioma } from "../i18n/catalogo";
import type { OutlineItem } from "../tipos";
import { ACTUALIZAR_INICIAL, type EstadoActualizar } from "./actualizar";
import { BUSQUEDA_CERRADA, type EstadoBusqueda } from "./busqueda";
import type { IdCinta } from "./cinta";
import { CONVERTIR_INICIAL, type EstadoConvertir } from "./convertir";
import { SIN_PESTANAS, type ListaPestanas } from "./pestanas";

export interface PeticionConfirmacion {
  titulo: string;
  texto: string;
  confirmar: string;
  cancelar: string;
  peligro: boolean;
}

export interface Aviso {
  texto: string;
  ruta: string | null;
}

export type VistaLateral = "paginas" | "indice";

export interface EstadoPagina {
  pestanas: ListaPestanas;
  recientes: string[];
  aviso: Aviso;
  indices: Record<string, OutlineItem[]>;
  lateral: { visible: boolean; vista: VistaLateral };
  anchoVisor: number;
  busqueda: EstadoBusqueda;
  confirmacion: PeticionConfirmacion | null;
  ajusteIdioma: AjusteIdioma;
  actualizar: EstadoActualizar;
  // The ribbon tab chosen last (stored), and the conversions.
  cinta: IdCinta;
  convertir: EstadoConvertir;
}

export function estadoInicial(recientes: string[], ajusteIdioma: AjusteIdioma): EstadoPagina {
  return {
    pestanas: SIN_PESTANAS,
    recientes,
    aviso: { texto: "", ruta: null },
    indices: {},
    lateral: { visible: true, vista: "paginas" },
    anchoVisor: 800,
    busqueda: BUSQUEDA_CERRADA,
    confirmacion: null,
    ajusteIdioma,
    actualizar: ACTUALIZAR_INICIAL,
    cinta: "inicio",
    convertir: CONVERTIR_INICIAL,
  };
}
