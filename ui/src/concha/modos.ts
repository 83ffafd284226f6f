// The mode of a tab: which ribbon tab the user chose last (kept across
// restarts; new documents start in it) and the switch between reading and the
// working modes.
import { CLAVES } from "../almacen";
import { leerCinta, type IdCinta } from "../modelo/cinta";
import type { Concha, Flujo, MenuDe } from "./concha";

export type DestinoModo = Extract<IdCinta, "inicio" | "editar" | "convertir">;

export class FlujoModos implements Flujo {
  readonly menu = {
    cintaInicio: () => this.desdeMenu("inicio"),
    cintaEditar: () => this.desdeMenu("editar"),
  } satisfies MenuDe;

  constructor(private readonly c: Concha) {}

  cambiar(clave: string, destino: DestinoModo): void {
    const p = this.c.pestana(clave);
    if (!p || p.estado !== "lista" || p.id === null) return;
    this.c.d.almacen.escribir(CLAVES.cinta, destino);
    if (p.modo === "editar" && destino !== "editar") this.c.edicion.terminarEscritura(clave);
    this.c.pestanas(destino === "editar" ? { tipo: "editar", clave } : { tipo: "leer", clave });
  }

  // A ribbon tab is the mode of its name; the home tab is reading.
  elegirCinta(clave: string, id: IdCinta): void {
    if (id === "inicio" || id === "editar" || id === "convertir") this.cambiar(clave, id);
  }

  // The View menu's items go to their mode, or back to reading from it.
  private desdeMenu(destino: DestinoModo): void {
    const p = this.c.activaLista();
    if (!p) return;
    this.cambiar(p.clave, destino !== "inicio" && p.modo === destino ? "inicio" : destino);
  }

  // A document that has just been described opens in the mode of the ribbon
  // tab chosen last.
  modoGuardado(clave: string): void {
    if (leerCinta(this.c.d.almacen.leer(CLAVES.cinta)) === "editar") this.c.pestanas({ tipo: "editar", clave });
  }
}
