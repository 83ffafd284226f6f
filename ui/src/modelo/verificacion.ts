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

export type Confianza = { estado: "confiable" } | { estado: "no_confiable"; detalle: string } | { estado: "no_comprobada" };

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
}

export type Clase = "valida" | "advertencia" | "ilegible" | "invalida";

export type Resultado = EstadoFirma[] | "error";

// Window-wide: whether the panel is open, and the results by document id.
export interface EstadoVerificacion {
  panel: boolean;
  resultados: Record<DocId, Resultado>;
}

export const VERIFICACION_INICIAL: EstadoVerificacion = { panel: false, resultados: {} };

// A revoked signer or a broken rule makes a signature as invalid as a change
// to its bytes.
export function clasificar(e: EstadoFirma): Clase {
  if (e.integridad === "alterada" || e.revocado !== null || e.incumplida !== null) return "invalida";
  if (e.integridad === "ilegible") return "ilegible";
  const advertencia =
    e.confianza.estado !== "confiable" ||
    e.otros_cambios_despues > 0 ||
    e.cambios_sin_comprobar ||
    e.sello_valido === false ||
    e.sello_confiable === false ||
    e.uso_indebido !== null;
  return advertencia ? "advertencia" : "valida";
}

const GRAVEDAD: Clase[] = ["invalida", "ilegible", "advertencia"];

export function peor(firmas: readonly EstadoFirma[]): Clase {
  const clases = new Set(firmas.map(clasificar));
  return GRAVEDAD.find((c) => clases.has(c)) ?? "valida";
}

const TEXTO_BANDA: Record<Clase, string> = {
  valida: "digital.bandaValidas",
  advertencia: "digital.bandaAdvertencia",
  ilegible: "digital.bandaIlegible",
  invalida: "digital.bandaInvalida",
};

// The banner's text and the class it is styled by (none before the results).
export function banda(resultado: Resultado | undefined): { texto: string; clase: Clase | "error" | null } {
  const n = Array.isArray(resultado) ? resultado.length : 1;
  const inicio = traducir("digital.banda", { n });
  if (resultado === undefined) return { texto: `${inicio} ${traducir("digital.verificando")}`, clase: null };
  if (resultado === "error") return { texto: `${inicio} ${traducir("digital.errorVerificar")}`, clase: "error" };
  const clase = peor(resultado);
  // Invalid only because a signer was revoked: the document did not change.
  const soloRevocadas =
    clase === "invalida" && resultado.every((e) => e.integridad !== "alterada" && e.incumplida === null);
  return { texto: `${inicio} ${traducir(soloRevocadas ? "digital.bandaRevocada" : TEXTO_BANDA[clase])}`, clase };
}

// 2026-03-05T14:07:00Z is shown 2026-03-05 14:07:00 UTC; no time is "—".
export function horaMostrada(iso: string | null): string {
  if (iso === null) return "—";
  const conEspacio = iso.replace("T", " ");
  return fechaSinCortes(conEspacio.endsWith("Z") ? conEspacio.slice(0, -1) + " UTC" : conEspacio);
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

function confianza(c: Confianza): Linea {
  if (c.estado === "confiable") return { texto: traducir("digital.confiable"), marca: null };
  if (c.estado === "no_confiable") return { texto: traducir("digital.noConfiable", { detalle: c.detalle }), marca: "aviso" };
  return { texto: traducir("digital.noComprobada"), marca: "aviso" };
}

export function entrada(e: EstadoFirma): Entrada {
  const clase = clasificar(e);
  const lineas: Linea[] = [];
  const linea = (texto: string, marca: Marca = null) => lineas.push({ texto, marca });
  if (e.firmante) linea(`${traducir("digital.emisor")}: ${e.firmante.emisor}`);
  if (!e.sello_documento) linea(`${traducir("digital.horaDeclarada")}: ${horaMostrada(e.hora_declarada)}`);
  if (e.hora_sello !== null) linea(`${traducir("digital.horaSello")}: ${horaMostrada(e.hora_sello)}`);
  if (e.sello_valido === false) linea(traducir("digital.selloInvalido"), "mal");
  else if (e.sello_valido === true && e.sello_confiable === false) linea(traducir("digital.selloNoConfiable"), "aviso");
  if (e.varios_firmantes) linea(traducir("digital.variosFirmantes"), "mal");
  else if (e.no_soportada && e.integridad === "ilegible") linea(traducir("digital.noSoportada", { tipo: e.sub_filter || "?" }), "mal");
  else linea(traducir(`digital.${e.integridad}`), e.integridad === "intacta" ? null : "mal");
  if (e.revocado !== null) linea(traducir("digital.revocado", { nombre: e.revocado }), "mal");
  if (e.uso_indebido !== null) linea(traducir("digital.usoIndebido", { detalle: e.uso_indebido }), "aviso");
  if (e.certificacion !== null) linea(traducir("digital.certifica", { permitido: permitido(e.certificacion) }));
  if (e.incumplida?.regla === "certificacion")
    linea(traducir("digital.certificacionIncumplida", { permitido: permitido(e.certificacion ?? 1) }), "mal");
  if (e.incumplida?.regla === "bloqueo") linea(traducir("digital.bloqueoIncumplido", { campos: e.incumplida.campos.join(", ") }), "mal");
  if (e.cubre_todo) linea(traducir("digital.cubreTodo"));
  if (e.firmas_despues > 0) linea(traducir("digital.firmasDespues", { n: e.firmas_despues }));
  if (e.validacion_despues > 0) linea(traducir("digital.validacionDespues"));
  if (e.otros_cambios_despues > 0) linea(traducir("digital.otrosCambios", { n: e.otros_cambios_despues }), "aviso");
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
