// How components reach the page shell and redraw when its state changes.
import { createContext } from "preact";
import { useContext, useLayoutEffect, useReducer } from "preact/hooks";
import type { EstadoPagina } from "../modelo/pagina";
import type { Concha } from "./concha";

export const ContextoConcha = createContext<Concha | null>(null);

export function useConcha(): Concha {
  const c = useContext(ContextoConcha);
  if (!c) throw new Error("sin concha");
  return c;
}

export function useEstado(): EstadoPagina {
  const concha = useConcha();
  const [, redibujar] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => concha.suscribir(() => redibujar(0)), [concha]);
  return concha.estado;
}
