// Printing a ready document: through the desktop's own print service where the
// platform has one, else drawn into the page and printed by the web view. The
// page's own way also serves a document the print service cannot take, and a
// shell without one.
import { textoErrorImpresion } from "../errores";
import { traducir } from "../i18n/texto";
import { rasgos } from "../plataforma";
import type { DocId, DocInfo } from "../tipos";
import type { Flujo, HerramientasDe, InterfazConcha, MenuDe } from "./interfaz";

export class FlujoImpresion implements Flujo {
  readonly menu = {
    imprimir: () => void this.imprimir(),
  } satisfies MenuDe;

  readonly herramientas = {
    imprimir: (clave: string) => void this.imprimirPestana(clave),
  } satisfies HerramientasDe;

  private imprimiendo = false;

  constructor(private readonly c: InterfazConcha) {}

  async imprimir(): Promise<void> {
    const p = this.c.activa();
    if (p) await this.imprimirPestana(p.clave);
  }

  async imprimirPestana(clave: string): Promise<void> {
    const p = this.c.pestana(clave);
    if (!p || p.estado !== "lista" || p.id === null) return;
    try {
      if (rasgos(this.c.d.plataforma).impresionNativa) await this.imprimirNativo(p.id, p.clave);
      else await this.imprimirEnPagina(p.id);
    } catch (e) {
      this.c.avisarTexto(traducir("imprimir.error", { motivo: textoErrorImpresion(e) }));
    }
  }

  private async imprimirNativo(id: DocId, clave: string): Promise<void> {
    try {
      await this.c.cmd.imprimir(id, this.c.documentos.contrasenaDe(clave));
    } catch (e) {
      if (e !== "NoDisponible" && e !== "Ilegible") throw e;
      await this.imprimirEnPagina(id);
    }
  }

  private async imprimirEnPagina(id: DocId): Promise<void> {
    let info: DocInfo;
    try {
      info = await this.c.cmd.info_documento(id);
    } catch {
      throw "Documento";
    }
    if (!info.permite_imprimir) throw "Restringido";
    if (this.imprimiendo) throw "Ocupado";
    this.imprimiendo = true;
    this.c.avisarTexto(traducir("imprimir.preparando"));
    try {
      await this.c.d.imprimirEnPagina(id, info, () => this.c.avisarTexto(""));
    } finally {
      this.imprimiendo = false;
    }
  }
}
