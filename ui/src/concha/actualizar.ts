// Updates and About: when to look for a new version, the offer, its download
// and installation, and the restart that brings it in (through the restart
// guard, which asks first when work would be lost). The looking, checking and
// installing are the shell's updater services.
import { CLAVES } from "../almacen";
import { textoErrorActualizar } from "../errores";
import { traducir } from "../i18n/texto";
import {
  INTERVALO_MS,
  LIMITE_MS,
  leerPreferencias,
  tocaBuscar,
  type OfertaVista,
  type PreferenciasActualizar,
  type VistaActualizar,
} from "../modelo/actualizar";
import type { Flujo, InterfazConcha, MenuDe, Reloj } from "./interfaz";

export const RELOJ_DEL_SISTEMA: Reloj = {
  ahora: () => Date.now(),
  cada(ms, f) {
    const t = setInterval(f, ms);
    return () => clearInterval(t);
  },
};

interface Ofrecida {
  id: number;
  version: string;
  fecha: string | null;
  notas: string | null;
  instalable: boolean;
}

type EventoDescarga = { evento: "Started"; total: number | null } | { evento: "Progress"; trozo: number } | { evento: "Finished" };

export class FlujoActualizar implements Flujo {
  readonly menu = {
    acerca: () => this.abrirAcerca(),
    buscarActualizaciones: () => void this.buscarAMano(),
  } satisfies MenuDe;

  private buscando = false;
  private informar = false; // the running check reports its outcome
  private instalada = false;
  private oferta: number | null = null; // the shell's handle of the offered update

  constructor(private readonly c: InterfazConcha) {}

  iniciar(): (() => void)[] {
    const { automatica } = this.preferencias();
    this.c.aplicar((e) => ({ ...e, actualizar: { ...e.actualizar, automatica } }));
    void this.pedirAutomatica();
    return [this.reloj().cada(INTERVALO_MS, () => void this.pedirAutomatica())];
  }

  // --- preferences -------------------------------------------------------------

  private reloj(): Reloj {
    return this.c.d.reloj ?? RELOJ_DEL_SISTEMA;
  }

  private preferencias(): PreferenciasActualizar {
    return leerPreferencias(this.c.d.almacen.leer(CLAVES.actualizar));
  }

  private guardar(p: PreferenciasActualizar): void {
    this.c.d.almacen.escribir(CLAVES.actualizar, JSON.stringify(p));
  }

  ponerAutomatica(automatica: boolean): void {
    this.guardar({ ...this.preferencias(), automatica });
    this.c.aplicar((e) => ({ ...e, actualizar: { ...e.actualizar, automatica } }));
  }

  // --- the dialogs -------------------------------------------------------------

  private ver(vista: VistaActualizar | null): void {
    this.c.aplicar((e) => (e.actualizar.vista === vista ? e : { ...e, actualizar: { ...e.actualizar, vista } }));
  }

  private vista(): VistaActualizar | null {
    return this.c.estado.actualizar.vista;
  }

  private cambiarOferta(cambio: Partial<OfertaVista>): void {
    const v = this.vista();
    if (v?.tipo === "nueva") this.ver({ ...v, ...cambio });
  }

  private mensaje(texto: string): void {
    this.ver({ tipo: "mensaje", texto });
  }

  cerrarMensaje(): void {
    this.ver(null);
  }

  abrirAcerca(): void {
    this.c.aplicar((e) => ({ ...e, actualizar: { ...e.actualizar, acerca: true } }));
  }

  cerrarAcerca(): void {
    this.c.aplicar((e) => ({ ...e, actualizar: { ...e.actualizar, acerca: false } }));
  }

  // --- checking ----------------------------------------------------------------

  async pedirAutomatica(): Promise<void> {
    if (this.buscando || this.instalada || this.oferta !== null) return;
    await this.buscar(false);
  }

  async buscarAMano(): Promise<void> {
    if (this.instalada) return this.mensaje(traducir("actualizar.alSalir"));
    if (this.oferta !== null) return;
    this.ver({ tipo: "buscando" });
    if (this.buscando) {
      this.informar = true;
      return;
    }
    await this.buscar(true);
  }

  private async buscar(manual: boolean): Promise<void> {
    const ahora = this.reloj().ahora();
    if (!manual && !tocaBuscar(this.preferencias(), ahora)) return;
    this.buscando = true;
    this.informar = this.informar || manual;
    try {
      let ofrecida: Ofrecida | null;
      try {
        ofrecida = await this.c.d.qel.servicio<Ofrecida | null>("actualizacion_buscar", { limite: LIMITE_MS });
      } catch (e) {
        this.guardar({ ...this.preferencias(), ultima: ahora });
        if (this.informar) this.mensaje(traducir("actualizar.error", { motivo: textoErrorActualizar(e) }));
        return;
      }
      this.guardar({ ...this.preferencias(), ultima: ahora });
      if (ofrecida) await this.ofrecer(ofrecida);
      else if (this.informar) this.mensaje(traducir("actualizar.alDia", { version: await this.version() }));
    } finally {
      this.buscando = false;
      this.informar = false;
      if (this.vista()?.tipo === "buscando") this.ver(null);
    }
  }

  private async version(): Promise<string> {
    try {
      const v = await this.c.d.qel.servicio<unknown>("version");
      return typeof v === "string" ? v : "?";
    } catch {
      return "?";
    }
  }

  private async ofrecer(o: Ofrecida): Promise<void> {
    await this.soltarOferta();
    this.oferta = o.id;
    const { version, fecha, notas, instalable } = o;
    this.ver({ tipo: "nueva", version, fecha, notas, instalable, fase: "ofrecida", bajado: 0, total: null, error: "" });
  }

  private async soltarOferta(): Promise<void> {
    const id = this.oferta;
    this.oferta = null;
    if (id !== null) await this.c.d.qel.servicio("actualizacion_cerrar", { id }).catch(() => {});
  }

  // --- installing ----------------------------------------------------------------

  async instalar(): Promise<void> {
    const v = this.vista();
    const id = this.oferta;
    if (v?.tipo !== "nueva" || id === null || v.fase === "bajando" || !v.instalable) return;
    this.cambiarOferta({ fase: "bajando", bajado: 0, total: null, error: "" });
    let bajado = 0;
    let total: number | null = null;
    const avance = this.c.d.qel.canal<EventoDescarga>((m) => {
      if (m.evento === "Started") total = m.total ?? null;
      else if (m.evento === "Progress") bajado += m.trozo;
      else if (total !== null) bajado = total;
      this.cambiarOferta({ bajado, total });
    });
    try {
      await this.c.d.qel.servicio("actualizacion_instalar", { id, avance });
    } catch (e) {
      this.cambiarOferta({ fase: "error", error: traducir("actualizar.errorInstalar", { motivo: textoErrorActualizar(e) }) });
      return;
    }
    let reiniciando = false;
    try {
      reiniciando = await this.c.salida.reiniciar("actualizacion");
    } catch {
      reiniciando = false;
    }
    this.instalada = true;
    await this.soltarOferta();
    if (reiniciando) this.ver(null);
    else this.mensaje(traducir("actualizar.alSalir"));
  }

  async masTarde(): Promise<void> {
    const v = this.vista();
    if (v?.tipo === "nueva" && v.fase === "bajando") return;
    await this.soltarOferta();
    this.ver(null);
  }
}
