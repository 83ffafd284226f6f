// Quitting, closing the window and restarting (for a new language or
// version), none of which may lose unsaved work without asking. The back end
// holds a quit only while it knows of unsaved work, so every change of that
// is reported to it.
import { CLAVES } from "../almacen";
import { idiomaEfectivo, type AjusteIdioma } from "../i18n/catalogo";
import { traducir } from "../i18n/texto";
import { hayCambios } from "../modelo/pestanas";
import type { Flujo, InterfazConcha, MenuDe, Salida } from "./interfaz";

export class FlujoSalida implements Flujo, Salida {
  readonly menu = {
    idiomaSistema: () => void this.elegirIdioma("sistema"),
    idiomaEs: () => void this.elegirIdioma("es"),
    idiomaEn: () => void this.elegirIdioma("en"),
    salir: () => void this.salir(),
  } satisfies MenuDe;

  private cambiosInformados: boolean | null = null;

  constructor(private readonly c: InterfazConcha) {}

  iniciar(): (() => void)[] {
    const { qel } = this.c.d;
    const bajas = [
      qel.listen("pedir-salir", () => void this.salir()),
      qel.listen("cerrar-ventana", () => void this.cerrarVentana()),
    ];
    this.informarCambios();
    return bajas;
  }

  cambiado(): void {
    this.informarCambios();
  }

  private informarCambios(): void {
    const hay = hayCambios(this.c.estado.pestanas);
    if (hay === this.cambiosInformados) return;
    this.cambiosInformados = hay;
    this.c.cmd.marcar_cambios(hay).catch(() => {});
  }

  private preguntarDescartarTodo(): Promise<boolean> {
    return this.c.confirmarDescarte(traducir("organizar.descartarVentana"));
  }

  private async destruirVentana(): Promise<void> {
    await this.c.cmd.marcar_cambios(false).catch(() => {});
    this.cambiosInformados = false;
    await this.c.d.qel.servicio("ventana_destruir").catch(() => {});
  }

  async salir(): Promise<void> {
    if (hayCambios(this.c.estado.pestanas) && !(await this.preguntarDescartarTodo())) {
      // The back end holds the next quit request again only after hearing this.
      this.cambiosInformados = true;
      await this.c.cmd.marcar_cambios(true).catch(() => {});
      return;
    }
    await this.destruirVentana();
  }

  async cerrarVentana(): Promise<void> {
    if (hayCambios(this.c.estado.pestanas) && !(await this.preguntarDescartarTodo())) return;
    await this.destruirVentana();
  }

  // Restart for a new language (or version): asks first when work would be lost.
  async reiniciar(motivo: "idioma" | "actualizacion"): Promise<boolean> {
    const hay = hayCambios(this.c.estado.pestanas);
    if (hay) {
      const si = await this.c.confirmar({
        titulo: traducir(`reinicio.titulo.${motivo}`),
        texto: traducir("reinicio.conCambios"),
        confirmar: traducir("reinicio.reiniciar"),
        cancelar: traducir("reinicio.cancelar"),
        peligro: true,
      });
      if (!si) return false;
    }
    await this.c.cmd.marcar_cambios(false).catch(() => {});
    try {
      await this.c.d.qel.servicio("reiniciar");
    } catch (e) {
      await this.c.cmd.marcar_cambios(hayCambios(this.c.estado.pestanas)).catch(() => {});
      throw e;
    }
    return true;
  }

  async elegirIdioma(ajuste: AjusteIdioma): Promise<void> {
    this.c.d.almacen.escribir(CLAVES.idioma, ajuste);
    this.c.aplicar((e) => (e.ajusteIdioma === ajuste ? e : { ...e, ajusteIdioma: ajuste }));
    this.c.construirMenu();
    if (idiomaEfectivo(ajuste, this.c.d.idiomaNavegador) === this.c.d.idioma) return;
    const si = await this.c.confirmar({
      titulo: traducir("idioma.titulo"),
      texto: traducir("idioma.texto"),
      confirmar: traducir("idioma.reiniciar"),
      cancelar: traducir("idioma.masTarde"),
      peligro: false,
    });
    if (!si) return;
    try {
      await this.reiniciar("idioma");
    } catch (e) {
      // The choice is stored: the new language applies at the next start.
      console.error("reinicio", e);
    }
  }
}
