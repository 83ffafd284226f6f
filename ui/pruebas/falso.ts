// A scripted stand-in for the shell's bridge: each command answers through a
// handler of the test (a thrown value becomes the rejection), and every call
// is recorded in order.
import type { Qel } from "../src/puente";

type Manejador = (args: Record<string, unknown>) => unknown;

export interface Falso {
  qel: Qel;
  llamadas: [string, Record<string, unknown>][];
  emitir(evento: string, carga: unknown): void;
  nombres(): string[];
}

export function falso(comandos: Record<string, Manejador> = {}, servicios: Record<string, Manejador> = {}): Falso {
  const llamadas: [string, Record<string, unknown>][] = [];
  const oyentes = new Map<string, Set<(c: unknown) => void>>();
  const responder = async (tabla: Record<string, Manejador>, prefijo: string, nombre: string, args: Record<string, unknown> = {}) => {
    llamadas.push([prefijo + nombre, args]);
    const m = tabla[nombre];
    return m ? m(args) : null;
  };
  return {
    llamadas,
    qel: {
      invoke: <T>(nombre: string, args?: Record<string, unknown>) => responder(comandos, "", nombre, args) as Promise<T>,
      servicio: <T>(nombre: string, args?: Record<string, unknown>) => responder(servicios, "servicio:", nombre, args) as Promise<T>,
      listen(evento, f) {
        const s = oyentes.get(evento) ?? new Set();
        s.add(f);
        oyentes.set(evento, s);
        return () => s.delete(f);
      },
      canal: () => ({ __canal: 1 }),
    },
    emitir: (evento, carga) => oyentes.get(evento)?.forEach((f) => f(carga)),
    nombres: () => llamadas.map(([n]) => n),
  };
}

// A promise the test settles by hand, to order the back end's answers.
export function diferido<T>() {
  let resolver!: (v: T) => void;
  let rechazar!: (e: unknown) => void;
  const promesa = new Promise<T>((s, r) => {
    resolver = s;
    rechazar = r;
  });
  return { promesa, resolver, rechazar };
}

export const esperar = () => new Promise((r) => setTimeout(r, 0));
