// The signatures of a document as verification reports them, how each is
// classified, and the texts of the banner and of each entry of the panel.
import { traducir } from "../i18n/texto";
import { fechaSinCortes } from "./fechas";
import type { DocId } from "../tipos";

export interface InfoCertificado {
  nombre: string;
  emisor: string;
  identificador: string | null;
  serie: string;
  desde: string;
  hasta: string;
  huella: string;
  uso_firma: boolean;
}

// `motivo` names why the platform refused the chain, from a closed list the
// page words in its own language; an unknown or missing one is left out, as
// is any library text a back end may still send as `detalle`.
export type Confianza =
  | { estado: "confiable" }
  | { estado: "no_confiable"; motivo?: string; detalle?: string }
  | { estado: "no_comprobada" };

export interface EstadoFirma {
  campo: string;
  firmante: InfoCertificado | null;
  nombre_declarado: string | null;
  hora_declarada: string | null;
  hora_sello: string | null;
  sello_valido: boolean | null;
  sello_confiable: boolean | null;
  integridad: "intacta" | "alterada" | "ilegible";
  cubre_todo: boolean;
  firmas_despues: number;
  validacion_despues: number;
  otros_cambios_despues: number;
  confianza: Confianza;
  nivel: string | null;
  sub_filter: string;
  pagina: number | null;
  visible: boolean;
  sello_documento: boolean;
  // The P of a certification signature: what it allows after it.
  certificacion: number | null;
  // A rule of the signature that a later change broke.
  incumplida: { regla: "certificacion" | "bloqueo"; campos: string[] } | null;
  // A certificate of the signer's chain revoked before the signature was made.
  revocado: string | null;
  // Why the certificate may not sign documents.
  uso_indebido: string | null;
  // A sub-filter that is not verified.
  no_soportada: boolean;
  // The CMS names several signers, so it is not verified.
  varios_firmantes: boolean;
  // What later revisions changed could not be analysed.
  cambios_sin_comprobar: boolean;
  // Later signatures whose widgets draw on a page.
  firmas_visibles_despues: number;
  // What later revisions did, as the drawing comparison and the closed list
  // of allowed changes tell it. A back end may not send them yet: absent
  // reads as nothing found.
  // What a page shows, prints or copies changed beyond what is allowed.
  contenido_cambiado?: boolean;
  // Where (one-based); empty when the change is not tied to a page.
  paginas_cambiadas?: number[];
  // A later signature or time stamp paints over what the signed page inked.
  cubierto_despues?: boolean;
  // Later revisions that only add or change annotations, and those that only
  // fill form fields; both are counted in `otros_cambios_despues` too.
  anotaciones_despues?: number;
  formularios_despues?: number;
}

export type Clase = "valida" | "advertencia" | "ilegible" | "invalida";

export type Resultado = EstadoFirma[] | "error";

// Window-wide: whether the panel is open, and the results by document id.
export interface EstadoVerificacion {
  panel: boolean;
  resultados: Record<DocId, Resultado>;
}

export const VERIFICACION_INICIAL: EstadoVerificacion = { panel: false, resultados: {} };

// What later revisions did, with the findings a back end did not send read
// as nothing found.
interface Despues {
  contenido: boolean;
  paginas: number[];
  cubierto: boolean;
  anotaciones: number;
  formularios: number;
  // Changes that are neither annotations nor form filling.
  resto: number;
}

function despues(e: EstadoFirma): Despues {
  const anotaciones = e.anotaciones_despues ?? 0;
  const formularios = e.formularios_despues ?? 0;
  return {
    contenido: e.contenido_cambiado ?? false,
    paginas: e.paginas_cambiadas ?? [],
    cubierto: e.cubierto_despues ?? false,
    anotaciones,
    formularios,
    resto: Math.max(0, e.otros_cambios_despues - anotaciones - formularios),
  };
}

// Why a signature is only a warning, worst first: what was changed after
// signing comes before who signed, since it is what the reader asks first
// of a signed document.
type Motivo =
  | "contenido"
  | "cubierto"
  | "sinComprobar"
  | "cambios"
  | "anotaciones"
  | "formularios"
  | "selloInvalido"
  | "usoIndebido"
  | "noConfiable"
  | "noComprobada"
  | "selloNoConfiable";

const MOTIVOS: readonly Motivo[] = [
  "contenido",
  "cubierto",
  "sinComprobar",
  "cambios",
  "anotaciones",
  "formularios",
  "selloInvalido",
  "usoIndebido",
  "noConfiable",
  "noComprobada",
  "selloNoConfiable",
];

function motivos(e: EstadoFirma): Set<Motivo> {
  const d = despues(e);
  const m = new Set<Motivo>();
  if (d.contenido) m.add("contenido");
  if (d.cubierto) m.add("cubierto");
  if (e.cambios_sin_comprobar) m.add("sinComprobar");
  if (e.otros_cambios_despues > 0) {
    // Named by kind only when every later change is of that one kind.
    if (d.resto > 0 || (d.anotaciones > 0 && d.formularios > 0)) m.add("cambios");
    else m.add(d.anotaciones > 0 ? "anotaciones" : "formularios");
  }
  if (e.sello_valido === false) m.add("selloInvalido");
  if (e.uso_indebido !== null) m.add("usoIndebido");
  if (e.confianza.estado === "no_confiable") m.add("noConfiable");
  if (e.confianza.estado === "no_comprobada") m.add("noComprobada");
  if (e.sello_confiable === false) m.add("selloNoConfiable");
  return m;
}

// A revoked signer or a broken rule makes a signature as invalid as a change
// to its bytes.
export function clasificar(e: EstadoFirma): Clase {
  if (e.integridad === "alterada" || e.revocado !== null || e.incumplida !== null) return "invalida";
  if (e.integridad === "ilegible") return "ilegible";
  return motivos(e).size > 0 ? "advertencia" : "valida";
}

const GRAVEDAD: Clase[] = ["invalida", "ilegible", "advertencia"];

export function peor(firmas: readonly EstadoFirma[]): Clase {
  const clases = new Set(firmas.map(clasificar));
  return GRAVEDAD.find((c) => clases.has(c)) ?? "valida";
}

// The worst reason any signature with warnings has.
function peorMotivo(firmas: readonly EstadoFirma[]): Motivo {
  const todos = new Set(firmas.filter((e) => clasificar(e) === "advertencia").flatMap((e) => [...motivos(e)]));
  return MOTIVOS.find((m) => todos.has(m)) ?? "cambios";
}

// The state's words agree in number with the document's signatures.
function textoBanda(firmas: readonly EstadoFirma[]): string {
  const n = firmas.length;
  const clase = peor(firmas);
  if (clase === "valida") return traducir("digital.bandaValidas", { n });
  if (clase === "ilegible") return traducir("digital.bandaIlegible", { n });
  if (clase === "advertencia")
    return traducir("digital.bandaAdvertencia", { n, motivo: traducir(`digital.motivos.${peorMotivo(firmas)}`, { n }) });
  // Invalid only because a signer was revoked: the document did not change.
  const soloRevocadas = firmas.every((e) => e.integridad !== "alterada" && e.incumplida === null);
  return traducir(soloRevocadas ? "digital.bandaRevocada" : "digital.bandaInvalida", { n });
}

// The banner's text and the class it is styled by (none before the results).
export function banda(resultado: Resultado | undefined): { texto: string; clase: Clase | "error" | null } {
  const n = Array.isArray(resultado) ? resultado.length : 1;
  const inicio = traducir("digital.banda", { n });
  if (resultado === undefined) return { texto: `${inicio} ${traducir("digital.verificando")}`, clase: null };
  if (resultado === "error") return { texto: `${inicio} ${traducir("digital.errorVerificar")}`, clase: "error" };
  return { texto: `${inicio} ${textoBanda(resultado)}`, clase: peor(resultado) };
}

// 2026-03-05T14:07:00Z is shown 2026-03-05 14:07:00 UTC; no time is "—".
export function horaMostrada(iso: string | null): string {
  if (iso === null) return "—";
  const conEspacio = iso.replace("T", " ");
  return fechaSinCortes(conEspacio.endsWith("Z") ? conEspacio.slice(0, -1) + " UTC" : conEspacio);
}

// Page numbers as a reader writes them: "2", "2 y 5", "2, 5 y 7"; past
// `MAX_PAGINAS` the rest is counted ("… y 12 más").
const MAX_PAGINAS = 8;

export function listaPaginas(paginas: readonly number[]): string {
  if (paginas.length > MAX_PAGINAS)
    return traducir("digital.yMas", { a: paginas.slice(0, MAX_PAGINAS).join(", "), n: paginas.length - MAX_PAGINAS });
  if (paginas.length < 2) return paginas.join("");
  return traducir("digital.listaY", { a: paginas.slice(0, -1).join(", "), b: paginas[paginas.length - 1] });
}

export type Marca = "mal" | "aviso" | null;

export interface Linea {
  texto: string;
  marca: Marca;
}

export interface Entrada {
  clase: Clase;
  insignia: string;
  titulo: string;
  lineas: Linea[];
  // The one-based page of a visible signature, to jump to.
  pagina: number | null;
}

function titulo(e: EstadoFirma): string {
  if (e.sello_documento) return traducir("digital.selloDocumento");
  return e.firmante?.nombre ?? e.nombre_declarado ?? traducir("digital.desconocido");
}

const PERMITE: Record<number, string> = { 1: "digital.permite1", 2: "digital.permite2", 3: "digital.permite3" };

function permitido(p: number): string {
  return traducir(PERMITE[p] ?? "digital.permite1");
}

// The ETSI sub-filters are PAdES's, whether or not a level could be told.
function tipoDeFirma(e: EstadoFirma): string {
  if (e.nivel !== null) return traducir("digital.nivel", { nivel: e.nivel });
  if (e.sub_filter.startsWith("ETSI.")) return traducir("digital.padesSinNivel", { tipo: e.sub_filter });
  return traducir("digital.noPades", { tipo: e.sub_filter || "?" });
}

// The reasons the back end names, in the page's words.
const MOTIVOS_CONFIANZA = new Set([
  "autofirmado",
  "raiz_desconocida",
  "emisor_desconocido",
  "vencido",
  "aun_no_valido",
  "firma_cadena",
  "cadena_invalida",
]);

function confianza(c: Confianza): Linea {
  if (c.estado === "confiable") return { texto: traducir("digital.confiable"), marca: null };
  if (c.estado === "no_confiable") {
    const conocido = c.motivo !== undefined && MOTIVOS_CONFIANZA.has(c.motivo);
    const texto = conocido
      ? traducir("digital.noConfiable", { detalle: traducir(`digital.motivoConfianza.${c.motivo}`) })
      : traducir("digital.noConfiableSinDetalle");
    return { texto, marca: "aviso" };
  }
  return { texto: traducir("digital.noComprobada"), marca: "aviso" };
}

// "The document hasn't changed" is said only of a signature that covers the
// whole file: anything added after it, however allowed, is a change, and the
// signature then vouches for the version it signed.
function integridad(e: EstadoFirma): Linea {
  if (e.integridad !== "intacta") return { texto: traducir(`digital.${e.integridad}`), marca: "mal" };
  const nada =
    e.cubre_todo &&
    e.firmas_despues === 0 &&
    e.validacion_despues === 0 &&
    e.otros_cambios_despues === 0 &&
    !e.cambios_sin_comprobar &&
    !despues(e).contenido;
  return { texto: traducir(nada ? "digital.intacta" : "digital.versionIntacta"), marca: null };
}

// Later changes by kind. Without the kinds (a back end that does not tell
// them) the one count keeps its own line; annotations and form filling that
// a certification allows are said to be allowed, and are not marked.
function cambiosDespues(e: EstadoFirma, linea: (texto: string, marca?: Marca) => void): void {
  const d = despues(e);
  if (d.anotaciones === 0 && d.formularios === 0) {
    if (e.otros_cambios_despues > 0) linea(traducir("digital.otrosCambios", { n: e.otros_cambios_despues }), "aviso");
    return;
  }
  const anotacionesPermitidas = e.certificacion === 3;
  const formulariosPermitidos = e.certificacion === 2 || e.certificacion === 3;
  if (d.anotaciones > 0)
    linea(
      traducir(anotacionesPermitidas ? "digital.anotacionesPermitidas" : "digital.anotacionesDespues", { n: d.anotaciones }),
      anotacionesPermitidas ? null : "aviso",
    );
  if (d.formularios > 0)
    linea(
      traducir(formulariosPermitidos ? "digital.formulariosPermitidos" : "digital.formulariosDespues", { n: d.formularios }),
      formulariosPermitidos ? null : "aviso",
    );
  if (d.resto > 0) linea(traducir("digital.otrosCambiosMas", { n: d.resto }), "aviso");
}

export function entrada(e: EstadoFirma): Entrada {
  const clase = clasificar(e);
  const d = despues(e);
  const lineas: Linea[] = [];
  const linea = (texto: string, marca: Marca = null) => lineas.push({ texto, marca });
  if (e.firmante) linea(`${traducir("digital.emisor")}: ${e.firmante.emisor}`);
  if (!e.sello_documento) linea(`${traducir("digital.horaDeclarada")}: ${horaMostrada(e.hora_declarada)}`);
  if (e.hora_sello !== null) linea(`${traducir("digital.horaSello")}: ${horaMostrada(e.hora_sello)}`);
  if (e.sello_valido === false) linea(traducir("digital.selloInvalido"), "mal");
  else if (e.sello_valido === true && e.sello_confiable === false) linea(traducir("digital.selloNoConfiable"), "aviso");
  if (e.varios_firmantes) linea(traducir("digital.variosFirmantes"), "mal");
  else if (e.no_soportada && e.integridad === "ilegible") linea(traducir("digital.noSoportada", { tipo: e.sub_filter || "?" }), "mal");
  else lineas.push(integridad(e));
  if (e.revocado !== null) linea(traducir("digital.revocado", { nombre: e.revocado }), "mal");
  if (e.uso_indebido !== null) linea(traducir("digital.usoIndebido", { detalle: e.uso_indebido }), "aviso");
  if (e.certificacion !== null) linea(traducir("digital.certifica", { permitido: permitido(e.certificacion) }));
  if (e.incumplida?.regla === "certificacion")
    linea(traducir("digital.certificacionIncumplida", { permitido: permitido(e.certificacion ?? 1) }), "mal");
  if (e.incumplida?.regla === "bloqueo") linea(traducir("digital.bloqueoIncumplido", { campos: e.incumplida.campos.join(", ") }), "mal");
  // What the pages show changed: said first among what happened later, in
  // those words, apart from what the lists below count.
  if (d.contenido)
    linea(
      d.paginas.length > 0
        ? traducir("digital.contenidoCambiado", { n: d.paginas.length, paginas: listaPaginas(d.paginas) })
        : traducir("digital.contenidoCambiadoSinPagina"),
      "mal",
    );
  if (d.cubierto) linea(traducir("digital.cubiertoDespues"), "aviso");
  if (e.cubre_todo) linea(traducir("digital.cubreTodo"));
  if (e.firmas_despues > 0) linea(traducir("digital.firmasDespues", { n: e.firmas_despues }));
  if (e.validacion_despues > 0) linea(traducir("digital.validacionDespues"));
  cambiosDespues(e, linea);
  if (e.cambios_sin_comprobar) linea(traducir("digital.sinComprobar"), "aviso");
  // A certified document allows later signatures; one that draws over the
  // page is named, so that what it covers can be looked at.
  if (e.certificacion !== null && e.firmas_visibles_despues > 0)
    linea(traducir("digital.firmasVisibles", { n: e.firmas_visibles_despues }), "aviso");
  lineas.push(confianza(e.confianza));
  linea(tipoDeFirma(e));
  return {
    clase,
    insignia: traducir(clase === "ilegible" ? "digital.ilegibleResumen" : `digital.${clase}`),
    titulo: titulo(e),
    lineas,
    pagina: e.pagina !== null && e.visible ? e.pagina + 1 : null,
  };
}
