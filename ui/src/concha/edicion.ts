// Editing a document in place: the tool choice, the operations the editing
// layer asks for, the paragraphs read from the pages, the preferences, and
// saving the edits as one batch into a new file.
import { CLAVES } from "../almacen";
import { aErrorMotor, textoErrorMotor } from "../errores";
import { letrasNombradas } from "../i18n/letras";
import { traducir } from "../i18n/texto";
import { elementoDeForma, notaNueva, textoNuevo, type AccionTecla, type FormaPendiente } from "../modelo/capaEditar";
import {
  agregar,
  bloqueEditado,
  construirLote,
  deshacer,
  editarBloque,
  hayEdiciones,
  mover,
  ponerTapa,
  quitar,
  rehacer,
  seleccionar,
  empezarEscritura,
  firmaBloque,
  sinCambios,
  sinLetraDelLote,
  sustitucionesDelLote,
  type Sustitucion,
  terminarEdicion,
  type BloqueTexto,
  type Disposicion,
  type ElementoEdicion,
  type EstadoEditar,
  type Punto,
  type Quad,
  type TamanoPagina,
} from "../modelo/edicion";
import {
  avisoHerramienta,
  claveBloques,
  escribirPreferencias,
  herramientasEditar,
  leerPreferencias,
  restricciones,
  type HerramientaEditar,
  type PreferenciasEdicion,
} from "../modelo/herramientasEditar";
import type { Pestana } from "../modelo/pestanas";
import type { DocId } from "../tipos";
import type { Flujo, HerramientasDe, InterfazConcha, MenuDe } from "./interfaz";

export interface ResultadoEdicion {
  modo: "incremental" | "contenido";
  sustituidas: number;
  sin_letra: boolean;
  fuera_de_caja: { pagina: number; indice: number }[];
}

type ElementoBloque = Extract<ElementoEdicion, { tipo: "bloque" }>;

export class FlujoEdicion implements Flujo {
  readonly menu = {
    ...herramientasEditar((h) => this.elegir(h, false)),
    guardarEditado: () => void this.guardar(),
    cintaEditar: () => this.c.alternarCinta("editar"),
  } satisfies MenuDe;

  readonly herramientas = {
    editarTexto: (clave: string) => this.desdeInicio(clave, "editarTexto", "editarTexto"),
    agregarTexto: (clave: string) => this.desdeInicio(clave, "agregarTexto", "agregarTexto"),
    anotar: (clave: string) => this.desdeInicio(clave, "resaltar", "anotar"),
  } satisfies HerramientasDe;

  private contadorElementos = 0;
  private readonly leyendo = new Set<string>();
  // The text and style last asked to be laid out, by element key.
  private readonly pedidas = new Map<string, string>();

  constructor(private readonly c: InterfazConcha) {}

  iniciar(): (() => void)[] {
    const preferencias = leerPreferencias(this.c.d.almacen.leer(CLAVES.editarPreferencias));
    this.c.aplicar((e) => ({ ...e, edicion: { ...e.edicion, preferencias } }));
    this.c.d.almacen.escribir(CLAVES.editarPreferencias, escribirPreferencias(preferencias));
    return [];
  }

  nuevaClave(): string {
    return `e${++this.contadorElementos}`;
  }

  // --- the tab's editing state ---------------------------------------------------

  operar(clave: string, f: (e: EstadoEditar) => EstadoEditar): void {
    const p = this.c.pestana(clave);
    if (!p || !p.editar) return;
    const nuevo = f(p.editar);
    if (nuevo !== p.editar) this.c.pestanas({ tipo: "ediciones", clave, editar: nuevo });
  }

  terminarEscritura(clave: string): void {
    this.operar(clave, terminarEdicion);
  }

  // --- tools ---------------------------------------------------------------------------

  // The current tool, when the document allows it.
  herramientaDe(p: Pestana): HerramientaEditar | null {
    const h = this.c.estado.edicion.herramienta;
    if (h === null || !p.info) return null;
    return avisoHerramienta(h, restricciones(p.info)) === null ? h : null;
  }

  private ponerHerramienta(herramienta: HerramientaEditar | null): void {
    this.c.aplicar((e) => (e.edicion.herramienta === herramienta ? e : { ...e, edicion: { ...e.edicion, herramienta } }));
  }

  // From the ribbon a second choice of the current tool puts it down; from
  // the menu it stays chosen.
  elegir(h: HerramientaEditar, desdeCinta: boolean): void {
    const p = this.c.activaLista();
    if (!p || !p.info) return;
    const aviso = avisoHerramienta(h, restricciones(p.info));
    if (aviso !== null) {
      this.c.avisar(traducir(aviso));
      return;
    }
    const actual = this.herramientaDe(p);
    if (p.modo !== "editar") this.c.cambiarModo(p.clave, "editar");
    this.operar(p.clave, (e) => seleccionar(e, null));
    this.ponerHerramienta(desdeCinta && actual === h ? null : h);
  }

  private desdeInicio(clave: string, h: HerramientaEditar, tarjeta: string): void {
    const p = this.c.pestana(clave);
    if (!p || !p.info) return;
    this.c.cambiarModo(clave, "editar");
    const aviso = avisoHerramienta(h, restricciones(p.info));
    if (aviso !== null) {
      this.c.avisar(traducir(aviso));
      return;
    }
    this.operar(clave, (e) => seleccionar(e, null));
    this.ponerHerramienta(h);
    this.c.avisar(traducir(`inicio.pista.${tarjeta}`));
  }

  soltarHerramienta(): void {
    this.ponerHerramienta(null);
  }

  // --- undo ------------------------------------------------------------------------------

  deshacer(): void {
    const p = this.c.activaLista();
    if (p) this.operar(p.clave, deshacer);
  }

  rehacer(): void {
    const p = this.c.activaLista();
    if (p) this.operar(p.clave, rehacer);
  }

  // --- the page's text -----------------------------------------------------------------

  // Read once per document and page; a failure leaves the page without
  // paragraphs to pick.
  async cargarBloques(id: DocId, pagina: number): Promise<void> {
    const k = claveBloques(id, pagina);
    if (this.leyendo.has(k) || k in this.c.estado.edicion.bloques) return;
    this.leyendo.add(k);
    let bloques: BloqueTexto[] = [];
    try {
      bloques = (await this.c.cmd.bloques_texto(id, pagina)) as BloqueTexto[];
    } catch {
      // No paragraphs: nothing to show.
    }
    this.c.aplicar((e) => ({ ...e, edicion: { ...e.edicion, bloques: { ...e.edicion.bloques, [k]: bloques } } }));
  }

  // How the back end will lay out a rewritten paragraph's text, asked again
  // only when its text or style changed; an answer that comes after a newer
  // change is dropped. A failure leaves the paragraph as the browser lays it out.
  async disponer(id: DocId, el: ElementoBloque): Promise<void> {
    const firma = firmaBloque(el);
    if (this.c.estado.edicion.disposiciones[el.clave]?.firma === firma) return;
    this.pedidas.set(el.clave, firma);
    let d: Disposicion;
    try {
      d = (await this.c.cmd.disponer_bloque(id, bloqueEditado(el))) as Disposicion;
    } catch {
      return;
    }
    if (this.pedidas.get(el.clave) !== firma) return;
    this.c.aplicar((e) => ({ ...e, edicion: { ...e.edicion, disposiciones: { ...e.edicion.disposiciones, [el.clave]: { ...d, firma } } } }));
  }

  async seleccionTexto(id: DocId, pagina: number, a: Punto, b: Punto): Promise<Quad[]> {
    try {
      return await this.c.cmd.seleccion_texto(id, pagina, a, b);
    } catch {
      return [];
    }
  }

  // --- what the layer creates ---------------------------------------------------------

  editarParrafo(clave: string, bloque: BloqueTexto): void {
    this.operar(clave, (e) => editarBloque(e, bloque, this.nuevaClave()));
  }

  agregarTextoEn(clave: string, pagina: number, punto: Punto): void {
    this.agregarEn(clave, pagina, (tam, nueva) => textoNuevo(punto, tam, this.c.estado.edicion.preferencias.estilo, pagina, nueva));
  }

  agregarNotaEn(clave: string, pagina: number, punto: Punto): void {
    this.agregarEn(clave, pagina, (tam, nueva) =>
      notaNueva(punto, tam, this.c.estado.edicion.preferencias.marcas.nota.color, pagina, nueva),
    );
  }

  // A new element on a page, opened for writing; the tool is put down.
  private agregarEn(clave: string, pagina: number, crear: (tam: TamanoPagina, clave: string) => ElementoEdicion): void {
    const tam = this.c.pestana(clave)?.info?.pages[pagina];
    if (!tam) return;
    const el = crear(tam, this.nuevaClave());
    this.operar(clave, (e) => agregar(e, el, { escribir: true }));
    this.soltarHerramienta();
  }

  // A released drag: the cover or mark it makes; a cover without a preferred
  // colour then takes the colour of the page around it, in the same step.
  async terminarForma(clave: string, pagina: number, forma: FormaPendiente): Promise<void> {
    const p = this.c.pestana(clave);
    if (!p || p.id === null) return;
    const preferencias = this.c.estado.edicion.preferencias;
    const marcaDeTexto = forma.herramienta === "resaltar" || forma.herramienta === "subrayar" || forma.herramienta === "tachar";
    const quads = marcaDeTexto ? await this.seleccionTexto(p.id, pagina, forma.a, forma.b) : forma.quads;
    const el = elementoDeForma({ ...forma, quads }, pagina, this.nuevaClave(), preferencias);
    if (!el) return;
    const grupo = `crear-${el.clave}`;
    this.operar(clave, (e) => agregar(e, el, el.tipo === "tapa" ? { grupo } : {}));
    if (el.tipo !== "tapa" || preferencias.tapa.color !== null) return;
    try {
      const color = await this.c.cmd.color_fondo(p.id, pagina, el.rect);
      this.operar(clave, (e) => ponerTapa(e, el.clave, { color }, grupo));
    } catch {
      // The cover stays white.
    }
  }

  // --- keys -------------------------------------------------------------------------------

  tecla(clave: string, accion: AccionTecla): void {
    const p = this.c.pestana(clave);
    if (!accion || !p || !p.editar) return;
    const sel = p.editar.seleccion;
    switch (accion.tipo) {
      case "deseleccionar":
        return this.operar(clave, (e) => seleccionar(terminarEdicion(e), null));
      case "soltarHerramienta":
        return this.soltarHerramienta();
      case "quitar":
        if (sel !== null) this.operar(clave, (e) => quitar(e, sel));
        return;
      case "escribir":
        if (sel !== null) this.operar(clave, (e) => empezarEscritura(e, sel));
        return;
      case "mover": {
        const el = p.editar.elementos.find((x) => x.clave === sel);
        const tam = el && p.info?.pages[el.tipo === "marca" ? el.marca.pagina : el.pagina];
        if (sel !== null && tam) this.operar(clave, (e) => mover(e, sel, accion.dx, accion.dy, tam));
        return;
      }
    }
  }

  // --- preferences -------------------------------------------------------------------------

  cambiarPreferencias(f: (p: PreferenciasEdicion) => PreferenciasEdicion): void {
    const antes = this.c.estado.edicion.preferencias;
    const preferencias = f(antes);
    if (JSON.stringify(preferencias) === JSON.stringify(antes)) return;
    this.c.aplicar((e) => ({ ...e, edicion: { ...e.edicion, preferencias } }));
    this.c.d.almacen.escribir(CLAVES.editarPreferencias, escribirPreferencias(preferencias));
  }

  // --- saving ---------------------------------------------------------------------------------

  // The questions before writing; false when the user stopped at one.
  private async confirmarGuardado(p: Pestana, e: EstadoEditar): Promise<boolean> {
    const soloCubren = e.elementos.filter((el) => el.tipo === "tapa" && !el.borrar).length;
    if (soloCubren > 0) {
      const si = await this.c.confirmarSeguir(traducir("editar.soloCubrenTitulo"), traducir("editar.soloCubrenTexto", { n: soloCubren }));
      if (!si) return false;
    }
    if (p.info && restricciones(p.info).incremental) {
      if (!(await this.c.confirmarSeguir(traducir("editar.incrementalTitulo"), traducir("editar.incrementalTexto")))) return false;
    }
    const letras = sinLetraDelLote(e);
    if (letras.length > 0) {
      const si = await this.c.confirmarSeguir(traducir("editar.sinLetraTitulo"), traducir("editar.sinLetraTexto", letrasNombradas(letras)));
      if (!si) return false;
    }
    const fuera = await this.fueraDeCaja(p, e);
    if (fuera > 0 && !(await this.c.confirmarSeguir(traducir("editar.fueraTitulo"), traducir("editar.fueraTexto", { n: fuera })))) return false;
    return true;
  }

  // The rewritten paragraphs whose new text will run over other text, as the
  // back end lays out what is about to be saved.
  private async fueraDeCaja(p: Pestana, e: EstadoEditar): Promise<number> {
    if (p.id === null) return 0;
    const id = p.id;
    const bloques = e.elementos.filter((el): el is ElementoBloque => el.tipo === "bloque" && !sinCambios(el));
    await Promise.all(bloques.map((el) => this.disponer(id, el)));
    const disposiciones = this.c.estado.edicion.disposiciones;
    return bloques.filter((el) => disposiciones[el.clave]?.firma === firmaBloque(el) && disposiciones[el.clave].fuera).length;
  }

  private destino(p: Pestana): Promise<string | null> {
    return this.c.destinoDeCopia(p, traducir("dialogos.guardarEditado"), `${p.titulo.replace(/\.pdf$/i, "")}-${traducir("editar.sufijo")}.pdf`, "editar");
  }

  async guardar(): Promise<void> {
    const inicial = this.c.activaLista();
    if (!inicial || inicial.id === null) return;
    const clave = inicial.clave;
    this.terminarEscritura(clave);
    const p = this.c.pestana(clave);
    if (!p || p.id === null || !p.editar || !hayEdiciones(p.editar)) {
      this.c.avisar(traducir("editar.ninguna"));
      return;
    }
    if (!(await this.confirmarGuardado(p, p.editar))) return;
    const destino = await this.destino(p);
    if (destino === null) return;
    const actual = this.c.pestana(clave);
    if (!actual || actual.id === null || !actual.editar) return;
    let r: ResultadoEdicion;
    try {
      r = (await this.c.cmd.editar(actual.id, construirLote(actual.editar), destino)) as ResultadoEdicion;
    } catch (e) {
      const error = aErrorMotor(e);
      const motivo = error.tipo === "Certificado" ? traducir("editar.avisoCertificado") : textoErrorMotor(error);
      this.c.avisar(traducir("editar.error", { motivo }), undefined, clave);
      return;
    }
    const texto = textoGuardado(r, destino, sustitucionesDelLote(actual.editar), sinLetraDelLote(actual.editar));
    this.c.pestanas({ tipo: "editado", clave });
    // The message speaks of the edited copy: it goes with the copy's tab.
    const copia = await this.c.documentos.mostrarEscrito(destino, actual.ruta);
    this.c.avisar(texto, destino, copia ?? clave);
  }
}

// The result of saving an edit, naming what went out otherwise than it was
// typed and why: the paragraphs written in another font, with that font and
// the letters their own lacks, and the characters no font had. The back end
// counts what it did; the page names the letters of the paragraphs it sent.
// Paragraphs the back end substituted for reasons the page cannot name (a
// script whose letters join) keep the general sentence.
export function textoGuardado(r: ResultadoEdicion, destino: string, sustituciones: readonly Sustitucion[], sinLetra: readonly string[]): string {
  const partes = [traducir(r.modo === "incremental" ? "editar.guardadoIncremental" : "editar.guardado", { ruta: destino })];
  const nombradas = sustituciones.length <= r.sustituidas ? sustituciones : [];
  const familias = (de: readonly Sustitucion[]) => [...new Set(de.map((s) => traducir(`editar.familias.${s.familia}`)))].join(", ");
  const conLetras = nombradas.filter((s) => s.letras !== null);
  const sinFuente = nombradas.filter((s) => s.letras === null);
  if (conLetras.length > 0) {
    const letras = letrasNombradas([...new Set(conLetras.flatMap((s) => s.letras ?? []))]);
    partes.push(traducir("editar.avisoSustituidasLetras", { n: conLetras.length, familia: familias(conLetras), ...letras }));
  }
  if (sinFuente.length > 0) partes.push(traducir("editar.avisoSustituidasFuente", { n: sinFuente.length, familia: familias(sinFuente) }));
  const otras = r.sustituidas - nombradas.length;
  if (otras > 0) partes.push(traducir("editar.avisoSustituidas", { n: otras }));
  if (r.sin_letra) partes.push(sinLetra.length > 0 ? traducir("editar.avisoSinLetraCuales", letrasNombradas(sinLetra)) : traducir("editar.avisoSinLetra"));
  if (r.fuera_de_caja.length > 0) partes.push(traducir("editar.avisoFuera", { n: r.fuera_de_caja.length }));
  return partes.join(" ");
}
