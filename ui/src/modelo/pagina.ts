// The state of the whole page, beside the tab list: everything the view draws.
// It is replaced, never changed in place.
import type { AjusteIdioma } from "../i18n/catalogo";
import type { OutlineItem } from "../tipos";
import { ACTUALIZAR_INICIAL, type EstadoActualizar } from "./actualizar";
import { BUSQUEDA_CERRADA, type EstadoBusqueda } from "./busqueda";
import type { IdCinta } from "./cinta";
import { firmaPaginaInicial, PREFERENCIAS_FIRMA, type EstadoFirmaPagina } from "./firmar";
import { VENTANA_EDICION, type VentanaEdicion } from "./herramientasEditar";
import type { DialogoDigital } from "./firmaDigital";
import { CONVERTIR_INICIAL, type EstadoConvertir } from "./convertir";
import { SIN_PESTANAS, type ListaPestanas } from "./pestanas";
import { VERIFICACION_INICIAL, type EstadoVerificacion } from "./verificacion";

export interface PeticionConfirmacion {
  titulo: string;
  texto: string;
  confirmar: string;
  cancelar: string;
  peligro: boolean;
}

// The message bar's one message. It belongs to the tab whose file it speaks
// of (null: the home screen) and shows only while that tab is the active one.
export interface Aviso {
  texto: string;
  ruta: string | null;
  pestana: string | null;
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
  edicion: VentanaEdicion;
  // The tab whose split dialog shows, and the source file whose password the
  // organizer asks for.
  separar: string | null;
  contrasenaFuente: { nombre: string; incorrecta: boolean } | null;
  cinta: IdCinta;
  firma: EstadoFirmaPagina;
  verificacion: EstadoVerificacion;
  firmaDigital: DialogoDigital | null;
  convertir: EstadoConvertir;
}

export function estadoInicial(recientes: string[], ajusteIdioma: AjusteIdioma): EstadoPagina {
  return {
    pestanas: SIN_PESTANAS,
    recientes,
    aviso: { texto: "", ruta: null, pestana: null },
    indices: {},
    lateral: { visible: true, vista: "paginas" },
    anchoVisor: 800,
    busqueda: BUSQUEDA_CERRADA,
    confirmacion: null,
    ajusteIdioma,
    actualizar: ACTUALIZAR_INICIAL,
    edicion: VENTANA_EDICION,
    separar: null,
    contrasenaFuente: null,
    cinta: "inicio",
    firma: firmaPaginaInicial(PREFERENCIAS_FIRMA, null),
    verificacion: VERIFICACION_INICIAL,
    firmaDigital: null,
    convertir: CONVERTIR_INICIAL,
  };
}
