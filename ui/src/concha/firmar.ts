// Signing by hand: the library of signature images (draw, import, rename,
// delete, the chosen entry), the placements of the tab in signing mode, the
// search for places to sign, the initials on every page and the save of a
// signed copy. The page-wide part lives in `estado.firma`, each tab's
// placements in its own `firmar`.
import { CLAVES } from "../almacen";
import { aErrorMotor, textoErrorMotor } from "../errores";
import { traducir } from "../i18n/texto";
import {
  agregar,
  agregarVarias,
  ajusteFecha,
  cajaEnLugar,
  cajaEnPunto,
  cajaIniciales,
  conTramo,
  deshacer,
  fijarAjusteFecha,
  fijarCaja,
  fijarConFecha,
  fijarGiro,
  firmaActiva,
  leerPreferencias,
  mantenerDentro,
  mover,
  nombreFirmado,
  pedidoFirmar,
  proporcion,
  purgar,
  quitar,
  quitarTodas,
  redimensionar,
  rehacer,
  seleccionar,
  siguienteTramo,
  type AjusteFecha,
  type EstadoFirmaPagina,
  type EstadoFirmar,
  type Esquina,
  type FirmaColocada,
  type LugaresPorPagina,
  type PreferenciasFirma,
} from "../modelo/firmar";
import type { EstadoPagina } from "../modelo/pagina";
import { reducirPestanas, type Pestana } from "../modelo/pestanas";
import type { DocId, FirmaGuardada, LugarFirma } from "../tipos";
import type { FirmaAMano, Flujo, HerramientasDe, InterfazConcha, MenuDe } from "./interfaz";

export interface Tecla {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export class FlujoFirmar implements Flujo, FirmaAMano {
  readonly menu = {
    cintaFirmar: () => this.c.alternarCinta("firmar"),
    dibujarFirma: () => {
      this.c.cambiarModoActiva("firmar");
      this.dibujar();
    },
    importarFirma: () => {
      this.c.cambiarModoActiva("firmar");
      void this.importar();
    },
    lugaresFirma: () => {
      this.c.cambiarModoActiva("firmar");
      this.alternarLugares();
    },
    guardarFirmado: () => void this.guardar(),
  } satisfies MenuDe;

  readonly herramientas = {
    firmaDibujada: (clave: string) => {
      this.c.cambiarModo(clave, "firmar");
      this.dibujar();
    },
    timbre: (clave: string) => {
      this.c.cambiarModo(clave, "firmar");
      void this.importar();
    },
  } satisfies HerramientasDe;

  // Keys of placed images: one counter for the whole page, so keys are
  // unique across tabs.
  private contadorClaves = 0;
  private contadorArrastres = 0;
  private readonly escaneando = new Set<DocId>();
  // A detected place clicked before the library had any entry: the drawing
  // saved next goes there.
  private lugarRecordado: { clave: string; lugar: LugarFirma } | null = null;

  constructor(private readonly c: InterfazConcha) {}

  iniciar(): (() => void)[] {
    const { almacen } = this.c.d;
    const preferencias = leerPreferencias(almacen.leer(CLAVES.firmaPreferencias));
    const elegida = almacen.leer(CLAVES.firmaActiva);
    almacen.escribir(CLAVES.firmaPreferencias, JSON.stringify(preferencias));
    if (elegida) almacen.escribir(CLAVES.firmaActiva, elegida);
    this.c.aplicar((e) => ({ ...e, firma: { ...e.firma, preferencias, elegida: elegida || null } }));
    void this.cargarBiblioteca();
    return [];
  }

  cambiado(antes: EstadoPagina): void {
    const p = this.c.activaLista();
    if (!p || p.modo !== "firmar" || p.id === null || !p.info) return;
    const previa = antes.pestanas.pestanas.find((a) => a.clave === p.clave);
    const mismo =
      antes.pestanas.activa === p.clave &&
      previa?.modo === p.modo &&
      previa.id === p.id &&
      previa.info === p.info &&
      previa.pagina === p.pagina;
    if (!mismo) void this.escanear(p.id);
  }

  // --- state helpers ------------------------------------------------------------------

  get estado(): EstadoFirmaPagina {
    return this.c.estado.firma;
  }

  private cambiarFirma(f: (e: EstadoFirmaPagina) => EstadoFirmaPagina): void {
    this.c.aplicar((e) => {
      const firma = f(e.firma);
      return firma === e.firma ? e : { ...e, firma };
    });
  }

  activa(): FirmaGuardada | null {
    return firmaActiva(this.estado);
  }

  entrada(id: string): FirmaGuardada | null {
    return this.estado.biblioteca.find((f) => f.id === id) ?? null;
  }

  // Applies a change to a tab's placements.
  firmas(clave: string, f: (e: EstadoFirmar) => EstadoFirmar): void {
    this.c.aplicar((e) => {
      const p = e.pestanas.pestanas.find((x) => x.clave === clave);
      if (!p || !p.firmar) return e;
      const firmar = f(p.firmar);
      if (firmar === p.firmar) return e;
      return { ...e, pestanas: reducirPestanas(e.pestanas, { tipo: "firmas", clave, firmar }) };
    });
  }

  // The active tab when it is ready and in signing mode.
  private enModo(): (Pestana & { firmar: EstadoFirmar; info: NonNullable<Pestana["info"]>; id: DocId }) | null {
    const p = this.c.activaLista();
    if (!p || p.modo !== "firmar" || !p.firmar || !p.info || p.id === null) return null;
    return p as Pestana & { firmar: EstadoFirmar; info: NonNullable<Pestana["info"]>; id: DocId };
  }

  // --- the library ------------------------------------------------------------------------------

  private async cargarBiblioteca(): Promise<void> {
    let lista: unknown;
    try {
      lista = await this.c.cmd.firmas_listar();
    } catch {
      return;
    }
    if (!Array.isArray(lista)) return;
    const biblioteca = lista.filter(esFirmaGuardada);
    this.cambiarFirma((f) => ({ ...f, biblioteca }));
  }

  elegir(id: string): void {
    if (id === "") return;
    this.c.d.almacen.escribir(CLAVES.firmaActiva, id);
    this.cambiarFirma((f) => (f.elegida === id ? f : { ...f, elegida: id }));
  }

  dibujar(): void {
    this.cambiarFirma((f) => ({ ...f, dialogo: { tipo: "dibujar" } }));
  }

  async importar(): Promise<void> {
    let elegido: unknown;
    try {
      elegido = await this.c.d.qel.servicio("dialogo_abrir", {
        titulo: traducir("dialogos.imagenFirma"),
        filtros: [{ nombre: traducir("firmar.imagenes"), extensiones: ["png", "jpg", "jpeg"] }],
      });
    } catch {
      return;
    }
    const ruta = Array.isArray(elegido) ? elegido[0] : elegido;
    if (typeof ruta !== "string" || ruta === "") return;
    this.cambiarFirma((f) => ({ ...f, dialogo: { tipo: "importar", ruta } }));
  }

  cerrarDialogo(): void {
    this.lugarRecordado = null;
    this.cambiarFirma((f) => (f.dialogo === null ? f : { ...f, dialogo: null }));
  }

  // Saves a drawing; the answer is the error to show in the dialog, or null.
  async guardarDibujo(nombre: string, png: Uint8Array): Promise<string | null> {
    try {
      const r = await this.c.cmd.firmas_guardar_dibujo(nombre, Array.from(png));
      if (!esFirmaGuardada(r)) throw r;
      this.guardada(r);
      return null;
    } catch (e) {
      return traducir("firmar.errorBiblioteca", { motivo: textoErrorMotor(aErrorMotor(e)) });
    }
  }

  async guardarImportada(ruta: string, nombre: string, quitarFondo: boolean): Promise<string | null> {
    try {
      const r = await this.c.cmd.firmas_importar(ruta, nombre, quitarFondo);
      if (!esFirmaGuardada(r)) throw r;
      this.guardada(r);
      return null;
    } catch (e) {
      const error = aErrorMotor(e);
      if (error.tipo === "Corrupt" || error.tipo === "NotFound") return traducir("firmar.errorImagen");
      return traducir("firmar.errorBiblioteca", { motivo: textoErrorMotor(error) });
    }
  }

  private guardada(entrada: FirmaGuardada): void {
    const recordado = this.lugarRecordado;
    this.lugarRecordado = null;
    this.cambiarFirma((f) => ({ ...f, biblioteca: [...f.biblioteca, entrada], dialogo: null }));
    this.elegir(entrada.id);
    if (recordado) this.colocarEnLugar(recordado.clave, recordado.lugar);
  }

  async renombrar(id: string, nombre: string): Promise<void> {
    try {
      const r = await this.c.cmd.firmas_renombrar(id, nombre);
      if (!esFirmaGuardada(r)) throw r;
      this.cambiarFirma((f) => ({ ...f, biblioteca: f.biblioteca.map((g) => (g.id === id ? r : g)) }));
    } catch (e) {
      this.c.avisar(traducir("firmar.errorBiblioteca", { motivo: textoErrorMotor(aErrorMotor(e)) }));
    }
  }

  async borrar(id: string): Promise<void> {
    const entrada = this.entrada(id);
    if (!entrada) return;
    const si = await this.c.confirmar({
      titulo: traducir("firmar.borrarTitulo", { nombre: entrada.nombre }),
      texto: traducir("firmar.borrarTexto"),
      confirmar: traducir("firmar.borrar"),
      cancelar: traducir("organizar.cancelar"),
      peligro: true,
    });
    if (!si) return;
    try {
      await this.c.cmd.firmas_borrar(id);
    } catch (e) {
      this.c.avisar(traducir("firmar.errorBiblioteca", { motivo: textoErrorMotor(aErrorMotor(e)) }));
      return;
    }
    this.c.aplicar((e) => {
      let pestanas = e.pestanas;
      for (const p of e.pestanas.pestanas) {
        if (p.firmar) pestanas = reducirPestanas(pestanas, { tipo: "firmas", clave: p.clave, firmar: purgar(p.firmar, id) });
      }
      return { ...e, pestanas, firma: { ...e.firma, biblioteca: e.firma.biblioteca.filter((g) => g.id !== id) } };
    });
  }

  // --- preferences ----------------------------------------------------------------------------

  private preferir(cambio: Partial<PreferenciasFirma>): void {
    const preferencias = { ...this.estado.preferencias, ...cambio };
    this.c.d.almacen.escribir(CLAVES.firmaPreferencias, JSON.stringify(preferencias));
    this.cambiarFirma((f) => ({ ...f, preferencias }));
  }

  // --- the ribbon's tools ---------------------------------------------------------------------

  colocar(): void {
    if (!this.activa()) return this.dibujar();
    this.cambiarFirma((f) => ({ ...f, colocando: !f.colocando }));
  }

  iniciales(): void {
    if (!this.enModo()) return;
    if (!this.activa()) return this.dibujar();
    this.cambiarFirma((f) => ({ ...f, dialogo: { tipo: "iniciales" } }));
  }

  alternarLugares(): void {
    this.cambiarFirma((f) => ({ ...f, mostrarLugares: !f.mostrarLugares }));
  }

  quitarTodas(): void {
    const p = this.enModo();
    if (p) this.firmas(p.clave, quitarTodas);
  }

  deshacer(): void {
    const p = this.enModo();
    if (p) this.firmas(p.clave, deshacer);
  }

  rehacer(): void {
    const p = this.enModo();
    if (p) this.firmas(p.clave, rehacer);
  }

  // --- placing ------------------------------------------------------------------------------------

  private nueva(firma: FirmaGuardada, pagina: number, caja: FirmaColocada["caja"], fecha: boolean): FirmaColocada {
    return { clave: `f${++this.contadorClaves}`, firma: firma.id, pagina, caja, fecha, rotacion: 0 };
  }

  colocarEnLugar(clave: string, lugar: LugarFirma): void {
    const firma = this.activa();
    if (!firma) {
      this.lugarRecordado = { clave, lugar };
      this.dibujar();
      return;
    }
    const caja = cajaEnLugar(lugar.rect, proporcion(firma));
    this.firmas(clave, (e) => agregar(e, this.nueva(firma, lugar.pagina, caja, this.estado.preferencias.fecha)));
  }

  // A press on the page: places the chosen image there while placing by
  // click, else deselects.
  tocarPagina(clave: string, pagina: number, x: number, y: number): void {
    const p = this.c.pestana(clave);
    const firma = this.activa();
    const tamano = p?.info?.pages[pagina];
    if (!this.estado.colocando || !firma || !tamano) {
      this.firmas(clave, (e) => seleccionar(e, null));
      return;
    }
    this.cambiarFirma((f) => ({ ...f, colocando: false }));
    const { ancho, fecha } = this.estado.preferencias;
    const caja = cajaEnPunto(x, y, proporcion(firma), ancho, tamano);
    this.firmas(clave, (e) => agregar(e, this.nueva(firma, pagina, caja, fecha)));
  }

  colocarIniciales(firmaId: string, paginas: readonly number[], esquina: Esquina, ancho: number): void {
    const p = this.enModo();
    const firma = this.entrada(firmaId);
    this.cambiarFirma((f) => ({ ...f, dialogo: null }));
    if (!p || !firma) return;
    const r = proporcion(firma);
    const nuevas = paginas
      .filter((i) => p.info.pages[i])
      .map((i) => this.nueva(firma, i, cajaIniciales(p.info.pages[i], r, esquina, ancho), false));
    this.elegir(firma.id);
    this.firmas(p.clave, (e) => agregarVarias(e, nuevas));
  }

  nuevoArrastre(): string {
    return `arrastre-${++this.contadorArrastres}`;
  }

  // --- the properties bar -----------------------------------------------------------------------

  private seleccionada(): { p: NonNullable<ReturnType<FlujoFirmar["enModo"]>>; f: FirmaColocada } | null {
    const p = this.enModo();
    const f = p?.firmar.colocadas.find((x) => x.clave === p.firmar.seleccion);
    return p && f ? { p, f } : null;
  }

  fijarAncho(puntos: number): void {
    const s = this.seleccionada();
    if (!s) {
      this.preferir({ ancho: Math.min(600, Math.max(20, puntos)) });
      return;
    }
    const tamano = s.p.info.pages[s.f.pagina];
    this.firmas(s.p.clave, (e) => fijarCaja(e, s.f.clave, redimensionar(s.f.caja, puntos, tamano, s.f.rotacion)));
  }

  girar(giro: number): void {
    const s = this.seleccionada();
    if (!s) return;
    const caja = mantenerDentro(s.f.caja, s.p.info.pages[s.f.pagina], giro);
    this.firmas(s.p.clave, (e) => fijarGiro(e, s.f.clave, giro, caja));
  }

  fijarFecha(fecha: boolean): void {
    const s = this.seleccionada();
    if (s) this.firmas(s.p.clave, (e) => fijarConFecha(e, s.f.clave, fecha));
    else this.preferir({ fecha });
  }

  fijarAjusteFecha(cambio: Partial<AjusteFecha>): void {
    const p = this.enModo();
    if (!p) return;
    const preferencias = this.estado.preferencias;
    const nuevo = { ...ajusteFecha(p.firmar, preferencias), ...cambio };
    this.firmas(p.clave, (e) => fijarAjusteFecha(e, nuevo, preferencias));
    this.preferir(nuevo);
  }

  quitarSeleccionada(): void {
    const s = this.seleccionada();
    if (s) this.firmas(s.p.clave, (e) => quitar(e, s.f.clave));
  }

  // --- keys ------------------------------------------------------------------------------------------

  // A key in signing mode, with no field focused and no dialog open; true
  // when it was used.
  tecla(t: Tecla): boolean {
    const p = this.enModo();
    if (!p) return false;
    if (t.key === "Escape") {
      this.cambiarFirma((f) => (f.colocando ? { ...f, colocando: false } : f));
      this.firmas(p.clave, (e) => seleccionar(e, null));
      return true;
    }
    const s = this.seleccionada();
    if (!s) return false;
    const { f } = s;
    const tamano = p.info.pages[f.pagina];
    if (t.key === "Backspace" || t.key === "Delete") {
      this.firmas(p.clave, (e) => quitar(e, f.clave));
      return true;
    }
    if ((t.key === "r" || t.key === "R") && !t.metaKey && !t.ctrlKey && !t.altKey) {
      this.girar(f.rotacion + (t.shiftKey ? -90 : 90));
      return true;
    }
    const paso = t.shiftKey ? 10 : 1;
    const flechas: Record<string, [number, number]> = {
      ArrowLeft: [-paso, 0],
      ArrowRight: [paso, 0],
      ArrowUp: [0, -paso],
      ArrowDown: [0, paso],
    };
    const d = flechas[t.key];
    if (!d) return false;
    const caja = mover(f.caja, d[0], d[1], tamano, f.rotacion);
    this.firmas(p.clave, (e) => fijarCaja(e, f.clave, caja, `teclas-${f.clave}`));
    return true;
  }

  // --- the search for places to sign -----------------------------------------------------------

  // The active tab when it shows this document in signing mode.
  private queMuestra(id: DocId): Pestana | null {
    const p = this.c.activaLista();
    return p && p.id === id && p.modo === "firmar" && p.info ? p : null;
  }

  private async escanear(id: DocId): Promise<void> {
    if (this.escaneando.has(id)) return;
    this.escaneando.add(id);
    try {
      for (;;) {
        const p = this.queMuestra(id);
        if (!p || !p.info) return;
        const n = p.info.page_count;
        const porPagina: LugaresPorPagina = this.estado.lugares[id] ?? Array.from({ length: n }, () => undefined);
        const tramo = siguienteTramo(porPagina, p.pagina);
        if (!tramo) return;
        let hallados: LugarFirma[] = [];
        try {
          const r = await this.c.cmd.lugares_firma(id, tramo[0], tramo[1]);
          hallados = Array.isArray(r) ? (r as LugarFirma[]) : [];
        } catch {
          if (!this.queMuestra(id)) return;
        }
        this.cambiarFirma((f) => {
          const actual = f.lugares[id] ?? Array.from({ length: n }, () => undefined);
          return { ...f, lugares: { ...f.lugares, [id]: conTramo(actual, tramo[0], tramo[1], hallados) } };
        });
      }
    } finally {
      this.escaneando.delete(id);
    }
  }

  // --- saving ------------------------------------------------------------------------------------------

  async guardar(): Promise<void> {
    const p = this.c.activaLista();
    if (!p || !p.info || p.id === null) return;
    const firmar = p.firmar;
    if (!firmar || firmar.colocadas.length === 0) {
      this.c.avisar(traducir("firmar.ninguna"));
      return;
    }
    const avisos: [boolean, string, string][] = [
      [p.info.firmas_digitales, "firmar.avisoDigitalTitulo", "firmar.avisoDigitalTexto"],
      [!p.info.permite_editar, "firmar.avisoRestringidoTitulo", "firmar.avisoRestringidoTexto"],
    ];
    for (const [aplica, titulo, texto] of avisos) {
      if (!aplica) continue;
      if (!(await this.c.confirmarSeguir(traducir(titulo), traducir(texto)))) return;
    }
    const destino = await this.c.destinoDeCopia(p, traducir("dialogos.guardarFirmado"), nombreFirmado(p.titulo, traducir("firmar.sufijo")), "firmar");
    if (destino === null) return;
    await this.escribir(p.clave, p.id, p.ruta, destino);
  }

  private async escribir(clave: string, id: DocId, ruta: string, destino: string): Promise<void> {
    const p = this.c.pestana(clave);
    if (!p || !p.firmar || !p.info) return;
    const ahora = new Date(this.c.d.reloj?.ahora() ?? Date.now());
    const { estampas, textos } = pedidoFirmar(p.firmar, p.info.pages, this.estado.preferencias, ahora, this.c.d.idioma);
    let modo: string;
    try {
      modo = await this.c.cmd.firmar(id, estampas, textos, destino);
    } catch (e) {
      this.c.avisar(traducir("firmar.error", { motivo: textoErrorMotor(aErrorMotor(e)) }), undefined, clave);
      return;
    }
    this.c.pestanas({ tipo: "firmado", clave });
    const texto = modo === "incremental" ? "firmar.guardadoIncremental" : "firmar.guardado";
    // The message speaks of the signed copy: it goes with the copy's tab.
    const copia = await this.c.documentos.mostrarEscrito(destino, ruta);
    this.c.avisar(traducir(texto, { ruta: destino }), destino, copia ?? clave);
  }
}

function esFirmaGuardada(v: unknown): v is FirmaGuardada {
  if (typeof v !== "object" || v === null) return false;
  const o = v as Record<string, unknown>;
  return typeof o.id === "string" && typeof o.nombre === "string" && typeof o.ancho === "number" && typeof o.alto === "number";
}
