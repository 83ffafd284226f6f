// The conversions: the open document to Word, text or images, and photos or
// one office document to a new PDF (LibreOffice first, when it is missing).
// One runs at a time; each is a sequence of awaited dialogs and commands that
// a "no" at any dialog ends without a message, with a progress dialog while
// its command runs. The message bar speaks of the conversion that runs: its
// command's start clears an earlier conversion's message, and a cancel says
// so.
import type { AlAvanzar } from "../comandos";
import { esCancelacion, textoErrorConversion } from "../errores";
import { traducir } from "../i18n/texto";
import {
  avisoGuardadoPdf,
  baseNombre,
  CONVERTIR_INICIAL,
  nombresImagenes,
  planConversion,
  reducidasDe,
  vistaAvance,
  type EstadoConvertir,
  type FormatoImagen,
  type Unidad,
} from "../modelo/convertir";
import { tieneCambios } from "../modelo/pestanas";
import { HEIC, IMAGENES, nombreArchivo, OFICINA } from "../modelo/rutas";
import { rasgos } from "../plataforma";
import type { Avance, DocId } from "../tipos";
import type { Conversiones, Flujo, HerramientasDe, InterfazConcha, MenuDe } from "./interfaz";

export type Exportacion = "aWord" | "aImagenes" | "aTexto";

export const EXPORTACIONES: readonly string[] = ["aWord", "aImagenes", "aTexto"];

// Where a person gets LibreOffice by hand.
export const SITIO_LIBREOFFICE = "https://www.libreoffice.org/download/";

// Throttles the progress dialog: it changes at most once per interval.
const INTERVALO_AVANCE_MS = 100;


export interface OpcionesElegidas {
  formato: FormatoImagen;
  ppp: 72 | 150 | 300;
  paginas: number[];
}

// The document of a tab, whose key its messages go with.
interface DocumentoConversion {
  clave: string;
  id: DocId;
  ruta: string;
  total: number;
  conCambios: boolean;
}

interface EstadoLibreOffice {
  disponible: boolean;
  puedeDescargar: boolean;
}

export class FlujoConvertir implements Flujo, Conversiones {
  readonly menu = {
    convertirWord: () => void this.desdeMenu("aWord"),
    convertirImagenes: () => void this.desdeMenu("aImagenes"),
    convertirTexto: () => void this.desdeMenu("aTexto"),
    convertirAPdf: () => void this.aPdf(),
  } satisfies MenuDe;

  readonly herramientas = {
    aWord: (clave: string) => void this.enPestana(clave, "aWord", true),
    aImagenes: (clave: string) => void this.enPestana(clave, "aImagenes", true),
    aTexto: (clave: string) => void this.enPestana(clave, "aTexto", true),
  } satisfies HerramientasDe;

  private respuestaOpciones: ((o: OpcionesElegidas | null) => void) | null = null;
  private respuestaLibreOffice: ((si: boolean) => void) | null = null;

  constructor(private readonly c: InterfazConcha) {}

  private get estado(): EstadoConvertir {
    return this.c.estado.convertir;
  }

  private poner(cambio: Partial<EstadoConvertir>): void {
    this.c.aplicar((e) => ({ ...e, convertir: { ...e.convertir, ...cambio } }));
  }

  // --- entries -------------------------------------------------------------------

  // The home cards that export a document: while a conversion runs they only
  // say so, before any PDF is asked for.
  avisarSiOcupado(): boolean {
    if (!this.estado.ocupado) return false;
    this.c.avisar(traducir("convertir.error.Ocupado"));
    return true;
  }

  private desdeMenu(tipo: Exportacion): Promise<void> {
    const p = this.c.activaLista();
    if (p && p.id !== null) return this.enPestana(p.clave, tipo, false);
    return this.c.documentos.herramientaInicio(tipo);
  }

  // An export of a tab's document; from a home card the tab's ribbon first
  // turns to the conversions.
  async enPestana(clave: string, tipo: Exportacion, cambiarCinta: boolean): Promise<void> {
    const p = this.c.pestana(clave);
    if (!p || p.estado !== "lista" || p.id === null || !p.info) return;
    if (cambiarCinta) this.c.cambiarModo(clave, "convertir");
    const doc = { clave, id: p.id, ruta: p.ruta, total: p.info.page_count, conCambios: tieneCambios(p) };
    if (tipo === "aWord") return this.aWord(doc);
    if (tipo === "aTexto") return this.aTexto(doc);
    return this.aImagenes(doc);
  }

  // --- one at a time, its failures, its progress -------------------------------------

  // A failure is told in the tab the conversion started from (`de`, null for
  // the home screen), wherever the user went meanwhile.
  private async exclusivo(de: string | null, flujo: () => Promise<void>): Promise<void> {
    if (this.avisarSiOcupado()) return;
    this.poner({ ocupado: true });
    try {
      await flujo();
    } catch (e) {
      const texto = esCancelacion(e) ? traducir("convertir.cancelada") : traducir("convertir.fallo", { motivo: textoErrorConversion(e) });
      this.c.avisar(texto, undefined, de);
    } finally {
      this.respuestaOpciones?.(null);
      this.respuestaLibreOffice?.(false);
      this.poner(CONVERTIR_INICIAL);
    }
  }

  // Runs a command with the progress dialog open. Messages only record the
  // newest; a timer copies it into the dialog, so however fast they come the
  // dialog changes at most once per interval and shows the newest when it does.
  private async conAvance<T>(titulo: string, unidad: Unidad, texto: string | undefined, orden: (al: AlAvanzar) => Promise<T>): Promise<T> {
    this.c.cerrarAviso();
    this.poner({ progreso: { titulo, unidad, ...(texto !== undefined ? { texto } : {}), avance: null, cancelando: false } });
    let ultimo: Avance | null = null;
    let temporizador: ReturnType<typeof setTimeout> | null = null;
    const alAvanzar = (a: Avance) => {
      ultimo = a;
      if (temporizador !== null) return;
      temporizador = setTimeout(() => {
        temporizador = null;
        const progreso = this.estado.progreso;
        if (progreso) this.poner({ progreso: { ...progreso, avance: ultimo } });
      }, INTERVALO_AVANCE_MS);
    };
    try {
      return await orden(alAvanzar);
    } finally {
      if (temporizador !== null) clearTimeout(temporizador);
      this.poner({ progreso: null });
    }
  }

  // Cancel in the progress dialog (button or Escape); not once pressed, nor
  // while a downloaded LibreOffice is installed.
  cancelar(): void {
    const p = this.estado.progreso;
    if (!p || p.cancelando || vistaAvance(p).instalando) return;
    this.poner({ progreso: { ...p, cancelando: true } });
    this.c.cmd.cancelar_conversion().catch(() => {});
  }

  private async seguirConCambios(doc: DocumentoConversion): Promise<boolean> {
    if (!doc.conCambios) return true;
    return this.c.confirmar({
      titulo: traducir("convertir.cambiosTitulo"),
      texto: traducir("convertir.cambiosTexto"),
      confirmar: traducir("convertir.cambiosSeguir"),
      cancelar: traducir("organizar.cancelar"),
      peligro: false,
    });
  }

  // --- the open document to Word, text and images ---------------------------------------

  aWord(doc: DocumentoConversion): Promise<void> {
    return this.exclusivo(doc.clave, async () => {
      if (!(await this.seguirConCambios(doc))) return;
      const base = baseNombre(doc.ruta);
      const destino = await this.c.pedirDestino(traducir("dialogos.guardarWord"), await this.c.carpetaODocumentos(doc.ruta), `${base}.docx`, "docx", "Word");
      if (destino === null) return;
      await this.conAvance("convertir.titulo.word", "paginas", undefined, (al) => this.c.cmd.convertir_a_word(doc.id, destino, al));
      this.c.avisar(traducir("convertir.guardado", { nombre: nombreArchivo(destino) }), destino, doc.clave);
    });
  }

  aTexto(doc: DocumentoConversion): Promise<void> {
    return this.exclusivo(doc.clave, async () => {
      if (!(await this.seguirConCambios(doc))) return;
      const base = baseNombre(doc.ruta);
      const destino = await this.c.pedirDestino(traducir("dialogos.guardarTexto"), await this.c.carpetaODocumentos(doc.ruta), `${base}.txt`, "txt", traducir("convertir.filtroTexto"));
      if (destino === null) return;
      const escritos = await this.conAvance("convertir.titulo.texto", "paginas", undefined, (al) =>
        this.c.cmd.convertir_a_texto(doc.id, destino, al),
      );
      const texto = escritos === 0 ? traducir("convertir.sinTexto") : traducir("convertir.guardado", { nombre: nombreArchivo(destino) });
      this.c.avisar(texto, destino, doc.clave);
    });
  }

  aImagenes(doc: DocumentoConversion): Promise<void> {
    return this.exclusivo(doc.clave, async () => {
      if (!(await this.seguirConCambios(doc))) return;
      const opciones = await this.pedirOpciones(doc.total);
      if (opciones === null) return;
      const carpeta = await this.c.elegirCarpeta(traducir("dialogos.carpetaImagenes"), await this.c.carpetaODocumentos(doc.ruta));
      if (carpeta === null) return;
      const base = baseNombre(doc.ruta);
      const nombres = nombresImagenes(base, doc.total, opciones.paginas, opciones.formato);
      if (!(await this.reemplazarExistentes(carpeta, nombres))) return;
      const escritas = await this.conAvance("convertir.titulo.imagenes", "paginas", undefined, (al) =>
        this.c.cmd.convertir_a_imagenes(doc.id, { ...opciones, carpeta, base }, al),
      );
      this.c.avisar(traducir("convertir.imagenesGuardadas", { n: escritas.length, carpeta }), escritas[0], doc.clave);
    });
  }

  private pedirOpciones(total: number): Promise<OpcionesElegidas | null> {
    this.respuestaOpciones?.(null);
    return new Promise((resolver) => {
      this.respuestaOpciones = resolver;
      this.poner({ opciones: { total } });
    });
  }

  // The options dialog's answer: the choice, or null for Cancel and Escape.
  responderOpciones(opciones: OpcionesElegidas | null): void {
    const resolver = this.respuestaOpciones;
    this.respuestaOpciones = null;
    this.poner({ opciones: null });
    resolver?.(opciones);
  }

  private async reemplazarExistentes(carpeta: string, nombres: string[]): Promise<boolean> {
    const existen = await this.c.cmd.archivos_existentes(carpeta, nombres);
    if (existen.length === 0) return true;
    const una = existen.length === 1;
    return this.c.confirmar({
      titulo: una
        ? traducir("organizar.reemplazarTitulo", { nombre: existen[0] })
        : traducir("convertir.imagenes.existen", { n: existen.length }),
      texto: una ? traducir("organizar.reemplazarTexto") : traducir("convertir.imagenes.existenTexto", { nombre: existen[0] }),
      confirmar: traducir("convertir.imagenes.reemplazar"),
      cancelar: traducir("convertir.imagenes.cancelar"),
      peligro: true,
    });
  }

  // --- files to PDF -------------------------------------------------------------------------

  aPdf(dadas?: readonly string[]): Promise<void> {
    return this.exclusivo(this.c.estado.pestanas.activa, async () => {
      const rutas = dadas ? [...dadas] : await this.elegirArchivos();
      if (rutas.length === 0) return;
      const plan = planConversion(rutas, rasgos(this.c.d.plataforma).heic);
      if ("error" in plan) {
        this.c.avisar(traducir(`convertir.plan.${plan.error}`, { nombre: plan.nombre ?? "" }));
        return;
      }
      if (plan.tipo === "oficina" && !(await this.libreOfficeListo())) return;
      const primera = plan.tipo === "oficina" ? plan.ruta : plan.rutas[0];
      const destino = await this.c.pedirDestino(traducir("dialogos.guardarPdf"), await this.c.carpetaODocumentos(primera), `${baseNombre(primera)}.pdf`, "pdf", "PDF");
      if (destino === null || !(await this.c.confirmarSobrescribir(destino))) return;
      let respuesta: unknown = null;
      if (plan.tipo === "oficina") {
        const texto = traducir("convertir.progreso.convirtiendo", { nombre: nombreArchivo(plan.ruta) });
        respuesta = await this.conAvance("convertir.titulo.pdf", "indeterminada", texto, (al) => this.c.cmd.convertir_a_pdf([plan.ruta], destino, al));
      } else {
        respuesta = await this.conAvance("convertir.titulo.pdf", "archivos", undefined, (al) => this.c.cmd.convertir_a_pdf(plan.rutas, destino, al));
      }
      // The message speaks of the new PDF: it goes with the PDF's tab. It
      // says which photos were reduced to fit, and to what resolution.
      const abierta = await this.c.documentos.abrirPdf(destino);
      const aviso = avisoGuardadoPdf(nombreArchivo(destino), reducidasDe(respuesta));
      this.c.avisar(traducir(aviso.clave, aviso.valores), destino, abierta);
    });
  }

  private async elegirArchivos(): Promise<string[]> {
    const extensiones = [...IMAGENES, ...(rasgos(this.c.d.plataforma).heic ? HEIC : []), ...OFICINA];
    const elegido = await this.c.d.qel
      .servicio("dialogo_abrir", { titulo: traducir("dialogos.aPdf"), filtros: [{ nombre: traducir("convertir.filtro"), extensiones }], multiple: true })
      .catch(() => null);
    const rutas = Array.isArray(elegido) ? elegido : typeof elegido === "string" ? [elegido] : [];
    return rutas.filter((r): r is string => typeof r === "string" && r !== "");
  }

  // LibreOffice is there, or the user had it downloaded now.
  private async libreOfficeListo(): Promise<boolean> {
    const estado = (await this.c.cmd.estado_libreoffice()) as EstadoLibreOffice;
    if (estado.disponible) return true;
    const bajar = await new Promise<boolean>((resolver) => {
      this.respuestaLibreOffice = resolver;
      this.poner({ libreoffice: { puedeDescargar: estado.puedeDescargar } });
    });
    if (!bajar) return false;
    await this.conAvance("convertir.titulo.descarga", "bytes", undefined, (al) => this.c.cmd.descargar_libreoffice(al));
    return true;
  }

  // The prompt's answer: download (true) or not now (false). Going to the
  // website answers no, so the flow ends while the person installs it.
  responderLibreOffice(bajar: boolean): void {
    const resolver = this.respuestaLibreOffice;
    this.respuestaLibreOffice = null;
    this.poner({ libreoffice: null });
    resolver?.(bajar);
  }

  irAlSitio(): void {
    this.c.d.qel.servicio("abrir_url", { url: SITIO_LIBREOFFICE }).catch(() => {});
    this.responderLibreOffice(false);
  }
}
