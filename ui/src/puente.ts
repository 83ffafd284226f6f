// The page's only way to the back end and to the desktop: the object the shell
// injects as `window.__qel` before any script of the page runs. It is looked up
// on every use, so a test harness may provide it at any time before the first
// call.

export interface Canal {
  __canal: number;
}

export interface Qel {
  invoke<T = unknown>(nombre: string, args?: Record<string, unknown>): Promise<T>;
  servicio<T = unknown>(nombre: string, args?: Record<string, unknown>): Promise<T>;
  listen(evento: string, manejador: (carga: unknown) => void): () => void;
  canal<T = unknown>(alRecibir: (mensaje: T) => void): Canal;
}

declare global {
  interface Window {
    __qel?: Qel;
  }
}

const ausente: Qel = {
  invoke: () => Promise.reject({ tipo: "Internal", detalle: "sin conexión con QEL PDF" }),
  servicio: () => Promise.reject("sin conexión con QEL PDF"),
  listen: () => () => {},
  canal: () => ({ __canal: 0 }),
};

export function puente(): Qel {
  return (typeof window !== "undefined" && window.__qel) || ausente;
}
