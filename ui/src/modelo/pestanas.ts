// The document tabs: the tab record and the pure reducer that is the only way
// the tab list changes.
import type { DocId, DocInfo, ErrorComando, RectPt } from "../tipos";
import { FIRMAR_VACIO, type EstadoFirmar } from "./firmar";
import { EDITAR_VACIO, hayEdiciones, type EstadoEditar } from "./edicion";
import { estadoFresco, listaPropia, listasIguales, type EstadoOrganizador } from "./organizador";
import { nombreArchivo } from "./rutas";

export type EstadoPestana = "cargando" | "bloqueada" | "lista" | "error";
export type Modo = "leer" | "organizar" | "firmar" | "editar";

export interface Pestana {
  clave: string;
  ruta: string;
  titulo: string;
  estado: EstadoPestana;
  id: DocId | null;
  info?: DocInfo;
  error?: ErrorComando;
  pagina: number;
  zoom: number;
  salto: number;
  // What the last jump must bring into view on its page (a search hit), or
  // null for the top of the page.
  destino: RectPt | null;
  modo: Modo;
  organizar: EstadoOrganizador | null;
  extras: DocId[];
  firmar: EstadoFirmar | null;
  editar: EstadoEditar | null;
}

export interface ListaPestanas {
  pestanas: Pestana[];
  activa: string | null;
}

export type AccionPestanas =
  | { tipo: "abrir"; clave: string; ruta: string }
  | { tipo: "bloqueada"; clave: string; id: DocId }
  | { tipo: "lista"; clave: string; id: DocId; info: DocInfo }
  | { tipo: "error"; clave: string; error: ErrorComando }
  | { tipo: "inicio" }
  | { tipo: "activar"; clave: string }
  | { tipo: "cerrar"; clave: string }
  | { tipo: "irAPagina"; clave: string; pagina: number; saltar: boolean; caja?: RectPt }
  | { tipo: "zoom"; clave: string; zoom: number }
  | { tipo: "recargar"; clave: string }
  | { tipo: "organizar"; clave: string }
  | { tipo: "leer"; clave: string }
  | { tipo: "receta"; clave: string; organizar: EstadoOrganizador }
  | { tipo: "extras"; clave: string; id: DocId }
  | { tipo: "guardado"; clave: string }
  | { tipo: "composicion"; clave: string; titulo: string; organizar: EstadoOrganizador; extras: DocId[] }
  | { tipo: "firmar"; clave: string }
  | { tipo: "firmas"; clave: string; firmar: EstadoFirmar }
  | { tipo: "firmado"; clave: string }
  | { tipo: "editar"; clave: string }
  | { tipo: "ediciones"; clave: string; editar: EstadoEditar }
  | { tipo: "editado"; clave: string };

export const SIN_PESTANAS: ListaPestanas = { pestanas: [], activa: null };

function nueva(clave: string, ruta: string): Pestana {
  return {
    clave,
    ruta,
    titulo: nombreArchivo(ruta),
    estado: "cargando",
    id: null,
    pagina: 0,
    zoom: 1,
    salto: 0,
    destino: null,
    modo: "leer",
    organizar: null,
    extras: [],
    firmar: null,
    editar: null,
  };
}

function cambiar(lista: ListaPestanas, clave: string, f: (p: Pestana) => Pestana): ListaPestanas {
  const i = lista.pestanas.findIndex((p) => p.clave === clave);
  if (i < 0) return lista;
  const cambiada = f(lista.pestanas[i]);
  if (cambiada === lista.pestanas[i]) return lista;
  const pestanas = lista.pestanas.slice();
  pestanas[i] = cambiada;
  return { ...lista, pestanas };
}

function cerrar(lista: ListaPestanas, clave: string): ListaPestanas {
  const i = lista.pestanas.findIndex((p) => p.clave === clave);
  if (i < 0) return lista;
  const pestanas = lista.pestanas.filter((p) => p.clave !== clave);
  if (lista.activa !== clave) return { pestanas, activa: lista.activa };
  const vecina = pestanas[i - 1] ?? pestanas[i] ?? null;
  return { pestanas, activa: vecina ? vecina.clave : null };
}

export function reducirPestanas(lista: ListaPestanas, accion: AccionPestanas): ListaPestanas {
  switch (accion.tipo) {
    case "abrir":
      return { pestanas: [...lista.pestanas, nueva(accion.clave, accion.ruta)], activa: accion.clave };
    case "bloqueada":
      return cambiar(lista, accion.clave, (p) => ({ ...p, id: accion.id, estado: "bloqueada" }));
    case "lista":
      return cambiar(lista, accion.clave, (p) => {
        const { error: _error, ...resto } = p;
        return { ...resto, id: accion.id, info: accion.info, estado: "lista" };
      });
    case "error":
      return cambiar(lista, accion.clave, (p) => ({ ...p, estado: "error", error: accion.error }));
    case "inicio":
      return lista.activa === null ? lista : { ...lista, activa: null };
    case "activar":
      return lista.pestanas.some((p) => p.clave === accion.clave) && lista.activa !== accion.clave
        ? { ...lista, activa: accion.clave }
        : lista;
    case "cerrar":
      return cerrar(lista, accion.clave);
    case "irAPagina":
      return cambiar(lista, accion.clave, (p) => {
        const total = p.info ? p.info.page_count : 1;
        const pagina = Math.min(Math.max(Math.round(accion.pagina), 0), Math.max(total - 1, 0));
        if (pagina === p.pagina && !accion.saltar) return p;
        if (!accion.saltar) return { ...p, pagina };
        return { ...p, pagina, salto: p.salto + 1, destino: accion.caja ?? null };
      });
    case "zoom":
      return cambiar(lista, accion.clave, (p) => (p.zoom === accion.zoom ? p : { ...p, zoom: accion.zoom }));
    case "recargar":
      return cambiar(lista, accion.clave, (p) => ({ ...nueva(p.clave, p.ruta), titulo: p.titulo, zoom: p.zoom }));
    case "organizar":
      return cambiar(lista, accion.clave, (p) =>
        p.estado !== "lista" || !p.info || p.id === null || (p.modo === "organizar" && p.organizar)
          ? p
          : { ...p, modo: "organizar", organizar: p.organizar ?? estadoFresco(listaPropia(p.id, p.info)) },
      );
    case "leer":
      return cambiar(lista, accion.clave, (p) => (p.id === null || p.modo === "leer" ? p : { ...p, modo: "leer" }));
    case "receta":
      return cambiar(lista, accion.clave, (p) => (p.organizar === accion.organizar ? p : { ...p, organizar: accion.organizar }));
    case "extras":
      return cambiar(lista, accion.clave, (p) => ({ ...p, extras: [...p.extras, accion.id] }));
    case "guardado":
      return cambiar(lista, accion.clave, (p) => ({ ...p, organizar: null, modo: "leer", extras: [] }));
    case "composicion":
      return {
        pestanas: [
          ...lista.pestanas,
          {
            ...nueva(accion.clave, ""),
            titulo: accion.titulo,
            estado: "lista",
            modo: "organizar",
            organizar: accion.organizar,
            extras: accion.extras,
          },
        ],
        activa: accion.clave,
      };
    case "firmar":
      return cambiar(lista, accion.clave, (p) =>
        p.estado !== "lista" || !p.info || p.id === null || (p.modo === "firmar" && p.firmar)
          ? p
          : { ...p, modo: "firmar", firmar: p.firmar ?? FIRMAR_VACIO },
      );
    case "firmas":
      return cambiar(lista, accion.clave, (p) => (p.firmar === accion.firmar ? p : { ...p, firmar: accion.firmar }));
    case "firmado":
      return cambiar(lista, accion.clave, (p) => ({ ...p, firmar: FIRMAR_VACIO }));
    case "editar":
      return cambiar(lista, accion.clave, (p) =>
        p.estado !== "lista" || !p.info || p.id === null || (p.modo === "editar" && p.editar)
          ? p
          : { ...p, modo: "editar", editar: p.editar ?? EDITAR_VACIO },
      );
    case "ediciones":
      return cambiar(lista, accion.clave, (p) => (p.editar === accion.editar ? p : { ...p, editar: accion.editar }));
    case "editado":
      return cambiar(lista, accion.clave, (p) => ({ ...p, editar: EDITAR_VACIO }));
  }
}

export function pestanaActiva(lista: ListaPestanas): Pestana | null {
  return lista.pestanas.find((p) => p.clave === lista.activa) ?? null;
}

export function buscarPestana(lista: ListaPestanas, clave: string): Pestana | null {
  return lista.pestanas.find((p) => p.clave === clave) ?? null;
}

export function cambiosOrganizar(p: Pestana): boolean {
  return p.organizar !== null && !listasIguales(p.organizar.paginas, listaPropia(p.id, p.info));
}

export function tieneCambios(p: Pestana): boolean {
  return cambiosOrganizar(p) || (p.firmar !== null && p.firmar.colocadas.length > 0) || hayEdiciones(p.editar);
}

export function hayCambios(lista: ListaPestanas): boolean {
  return lista.pestanas.some(tieneCambios);
}
