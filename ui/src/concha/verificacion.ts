// Verification of the digital signatures of the active document: asked once
// per document id, as soon as a document that carries signatures is shown (or
// any document while the panel is open), and shown in the banner and the panel.
import type { DocId } from "../tipos";
import type { EstadoFirma, Resultado } from "../modelo/verificacion";
import type { Flujo, InterfazConcha, MenuDe, Verificacion } from "./interfaz";

export class FlujoVerificacion implements Flujo, Verificacion {
  readonly menu = { verificarFirmas: () => this.alternarPanel() } satisfies MenuDe;
  private readonly pedidos = new Set<DocId>();

  constructor(private readonly c: InterfazConcha) {}

  cambiado(): void {
    const p = this.c.activaLista();
    if (!p || p.id === null || !p.info) return;
    const { panel, resultados } = this.c.estado.verificacion;
    if (!p.info.firmas_digitales && !panel) return;
    if (p.id in resultados || this.pedidos.has(p.id)) return;
    void this.verificar(p.id);
  }

  alternarPanel(): void {
    this.c.aplicar((e) => ({ ...e, verificacion: { ...e.verificacion, panel: !e.verificacion.panel } }));
  }

  abrirPanel(): void {
    this.c.aplicar((e) => (e.verificacion.panel ? e : { ...e, verificacion: { ...e.verificacion, panel: true } }));
  }

  cerrarPanel(): void {
    this.c.aplicar((e) => (e.verificacion.panel ? { ...e, verificacion: { ...e.verificacion, panel: false } } : e));
  }

  // The page of a visible signature (one-based), in the active tab.
  irAPagina(pagina: number): void {
    const p = this.c.activaLista();
    if (p) this.c.lector.irAPagina(p.clave, pagina - 1, true);
  }

  private async verificar(id: DocId): Promise<void> {
    this.pedidos.add(id);
    let resultado: Resultado;
    try {
      const lista = await this.c.cmd.verificar_firmas(id);
      resultado = Array.isArray(lista) ? (lista as EstadoFirma[]) : "error";
    } catch {
      resultado = "error";
    }
    this.pedidos.delete(id);
    // Kept only while its document is still the one shown; otherwise it is
    // asked again when that document is shown again.
    if (this.c.activaLista()?.id !== id) return;
    this.c.aplicar((e) => ({
      ...e,
      verificacion: { ...e.verificacion, resultados: { ...e.verificacion.resultados, [id]: resultado } },
    }));
  }
}
