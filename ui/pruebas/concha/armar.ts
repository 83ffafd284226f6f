// The page shell over a scripted bridge, as every flow's tests build it.
import { almacenDe } from "../../src/almacen";
import { Concha } from "../../src/concha/concha";
import type { ImprimirEnPagina, Reloj } from "../../src/concha/interfaz";
import type { Pestana } from "../../src/modelo/pestanas";
import type { Plataforma } from "../../src/plataforma";
import { falso, info, type Falso } from "../falso";

// A back end with numbered documents: "bloqueado" in a path asks for the
// password "clave"; "falta" is not found.
export function backEnd(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let siguiente = 0;
  return {
    abrir_documento: ({ ruta }: Record<string, unknown>) => {
      if (String(ruta).includes("falta")) throw { tipo: "NotFound" };
      return { id: ++siguiente, locked: String(ruta).includes("bloqueado") };
    },
    desbloquear: ({ contrasena }: Record<string, unknown>) => contrasena === "clave",
    info_documento: () => info(),
    indice: () => [{ title: "Uno", page: 0, children: [] }],
    archivos_pendientes: () => [],
    ...extra,
  };
}

export interface Armado {
  concha: Concha;
  f: Falso;
  guardado: Map<string, string>;
}

export function armar(
  comandos: Record<string, (a: Record<string, unknown>) => unknown> = backEnd(),
  servicios: Record<string, (a: Record<string, unknown>) => unknown> = {},
  opciones: {
    plataforma?: Plataforma;
    idioma?: "es" | "en";
    navegador?: string;
    imprimir?: ImprimirEnPagina;
    guardado?: Record<string, string>;
    reloj?: Reloj;
  } = {},
): Armado {
  const f = falso(comandos, servicios);
  const guardado = new Map(Object.entries(opciones.guardado ?? {}));
  const concha = new Concha({
    qel: f.qel,
    almacen: almacenDe({ getItem: (k) => guardado.get(k) ?? null, setItem: (k, v) => void guardado.set(k, v) }),
    plataforma: opciones.plataforma ?? "linux",
    idioma: opciones.idioma ?? "es",
    idiomaNavegador: opciones.navegador ?? "es-ES",
    imprimirEnPagina: opciones.imprimir ?? (async () => {}),
    reloj: opciones.reloj,
  });
  return { concha, f, guardado };
}

export const tabs = (c: Concha) => c.estado.pestanas.pestanas;
export const conCambios = (c: Concha, clave: string) =>
  c.aplicar((e) => ({
    ...e,
    pestanas: {
      ...e.pestanas,
      pestanas: e.pestanas.pestanas.map((p): Pestana =>
        p.clave !== clave ? p : { ...p, organizar: { paginas: [], seleccion: [], ancla: null, pasado: [], futuro: [] } },
      ),
    },
  }));
