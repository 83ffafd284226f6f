// Reading a ready document: the page shown, the zoom, the side panel and the
// text search of the active tab.
import { aErrorMotor } from "../errores";
import { traducir } from "../i18n/texto";
import { aplanarAciertos, BUSQUEDA_CERRADA, conResultados, pasoBusqueda } from "../modelo/busqueda";
import type { EstadoPagina, VistaLateral } from "../modelo/pagina";
import type { Pestana } from "../modelo/pestanas";
import type { RectPt } from "../tipos";
import { acercar, ajustarAncho, alejar } from "../modelo/visor";
import type { Flujo, InterfazConcha, Lectura, MenuDe } from "./interfaz";

export class FlujoLector implements Flujo, Lectura {
  readonly menu = {
    buscar: () => this.abrirBusqueda(),
    acercar: () => this.acercar(),
    alejar: () => this.alejar(),
    ajustar: () => this.ajustar(),
    lateral: () => this.alternarLateral(),
  } satisfies MenuDe;

  // Every search asked and every close of the search bar takes a number, so
  // that an answer to an overtaken search is dropped.
  private peticionBusqueda = 0;

  constructor(private readonly c: InterfazConcha) {}

  // The search belongs to one tab: switching tabs closes it.
  corregir(antes: EstadoPagina, despues: EstadoPagina): EstadoPagina {
    if (despues.pestanas.activa === antes.pestanas.activa || despues.busqueda === BUSQUEDA_CERRADA) return despues;
    this.peticionBusqueda++;
    return { ...despues, busqueda: BUSQUEDA_CERRADA };
  }

  // A jump with a box (a search hit, a place to sign) brings that box into
  // view, not only its page: at a zoom above fit the page's top may lie far from it.
  irAPagina(clave: string, pagina: number, saltar: boolean, caja?: RectPt): void {
    this.c.pestanas({ tipo: "irAPagina", clave, pagina, saltar, ...(caja ? { caja } : {}) });
  }

  // --- zoom and the side panel ---------------------------------------------------

  private cambiarZoom(f: (p: Pestana) => number): void {
    const p = this.c.activaLista();
    if (p) this.c.pestanas({ tipo: "zoom", clave: p.clave, zoom: f(p) });
  }

  acercar(): void {
    this.cambiarZoom((p) => acercar(p.zoom));
  }

  alejar(): void {
    this.cambiarZoom((p) => alejar(p.zoom));
  }

  ajustar(): void {
    this.cambiarZoom((p) => {
      const pagina = p.info?.pages[p.pagina];
      return pagina ? ajustarAncho(this.c.estado.anchoVisor, pagina.width) : p.zoom;
    });
  }

  alternarLateral(): void {
    this.c.aplicar((e) => ({ ...e, lateral: { ...e.lateral, visible: !e.lateral.visible } }));
  }

  vistaLateral(vista: VistaLateral): void {
    this.c.aplicar((e) => (e.lateral.vista === vista ? e : { ...e, lateral: { ...e.lateral, vista } }));
  }

  medirVisor(ancho: number): void {
    this.c.aplicar((e) => (e.anchoVisor === ancho ? e : { ...e, anchoVisor: ancho }));
  }

  // --- search ------------------------------------------------------------------

  abrirBusqueda(): void {
    const p = this.c.activaLista();
    if (!p || p.modo !== "leer") return;
    this.c.aplicar((e) => ({ ...e, busqueda: { ...e.busqueda, abierta: true, foco: e.busqueda.foco + 1 } }));
  }

  cerrarBusqueda(): void {
    this.peticionBusqueda++;
    this.c.aplicar((e) => ({ ...e, busqueda: BUSQUEDA_CERRADA }));
  }

  escribirBusqueda(texto: string): void {
    this.c.aplicar((e) => ({ ...e, busqueda: { ...e.busqueda, texto } }));
  }

  async buscar(atras: boolean): Promise<void> {
    const paso = pasoBusqueda(this.c.estado.busqueda, atras);
    const p = this.c.activa();
    if (paso.tipo === "nada" || !p) return;
    if (paso.tipo === "mover") {
      this.c.aplicar((e) => ({ ...e, busqueda: paso.estado }));
      this.irAPagina(p.clave, paso.pagina, true, paso.estado.resultados[paso.estado.actual].rect);
      return;
    }
    if (p.id === null) return;
    const peticion = ++this.peticionBusqueda;
    const vigente = () => this.peticionBusqueda === peticion && this.c.estado.pestanas.activa === p.clave;
    this.c.aplicar((e) => ({ ...e, busqueda: { ...e.busqueda, buscando: true } }));
    try {
      const hits = await this.c.cmd.buscar(p.id, paso.texto);
      if (!vigente()) return;
      const resultados = aplanarAciertos(hits);
      this.c.aplicar((e) => ({ ...e, busqueda: conResultados(e.busqueda, paso.texto, resultados) }));
      if (resultados.length) this.irAPagina(p.clave, resultados[0].pagina, true, resultados[0].rect);
    } catch (e) {
      if (!vigente()) return;
      this.c.aplicar((s) => ({ ...s, busqueda: { ...s.busqueda, buscando: false } }));
      this.c.avisarTexto(traducir(`errores.${aErrorMotor(e).tipo}`));
    }
  }
}
