// A scripted stand-in for the shell's bridge: each command answers through a
// handler of the test (a thrown value becomes the rejection), and every call
// is recorded in order.
import type { Qel } from "../src/puente";
import type { DocInfo } from "../src/tipos";

type Manejador = (args: Record<string, unknown>) => unknown;

export interface Falso {
  qel: Qel;
  llamadas: [string, Record<string, unknown>][];
  emitir(evento: string, carga: unknown): void;
  nombres(): string[];
  // Sends a message on the progress channel a call carries.
  avisar(canal: unknown, mensaje: unknown): void;
}

export function falso(comandos: Record<string, Manejador> = {}, servicios: Record<string, Manejador> = {}): Falso {
  const llamadas: [string, Record<string, unknown>][] = [];
  const oyentes = new Map<string, Set<(c: unknown) => void>>();
  const canales: ((m: unknown) => void)[] = [];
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
      canal: <T>(alRecibir: (m: T) => void) => ({ __canal: canales.push(alRecibir as (m: unknown) => void) }),
    },
    emitir: (evento, carga) => oyentes.get(evento)?.forEach((f) => f(carga)),
    nombres: () => llamadas.map(([n]) => n),
    avisar: (canal, mensaje) => canales[(canal as { __canal: number }).__canal - 1]?.(mensaje),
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

// A document summary of `paginas` letter-size pages, with any member changed.
export function info(paginas = 3, cambios: Partial<DocInfo> = {}): DocInfo {
  return {
    page_count: paginas,
    pages: Array.from({ length: paginas }, () => ({ width: 612, height: 792, rotacion: 0 })),
    title: null,
    path: "",
    firmado: false,
    anotaciones: false,
    cifrado: false,
    firmas_digitales: false,
    permite_editar: true,
    permite_anotar: true,
    permite_imprimir: true,
    docmdp: null,
    ...cambios,
  };
}
