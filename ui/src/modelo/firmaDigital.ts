// The digital-signing dialog: its state, the records the back end exchanges
// with it, and the pure rules of the dialog (when signing is possible, the
// certificate line, the network note, the appearance and the target field).
import { traducir } from "../i18n/texto";
import type { PageSize, RectPt } from "../tipos";
import { fechaSinCortes } from "./fechas";
import { nombreFirmado as nombreConSufijo, type EstadoFirmar } from "./firmar";
import type { InfoCertificado } from "./verificacion";

export type OrigenFirma = "p12" | "llavero" | "token";
export type ModoApariencia = "invisible" | "visible" | "texto";

export interface IdentidadLlavero {
  huella: string;
  info: InfoCertificado;
}

export interface TokenPkcs11 {
  ranura: number;
  nombre: string;
}

export interface CertToken {
  ranura: number;
  token: string;
  id: string;
  info: InfoCertificado;
}

export interface AjustesFirma {
  tsa: string;
  ltv: boolean;
  pkcs11: string;
}

export const AJUSTES_POR_DEFECTO: AjustesFirma = { tsa: "", ltv: false, pkcs11: "" };

export type Aviso =
  | { tipo: "TsaFallo"; detalle: string }
  | { tipo: "LtvSinSello" }
  | { tipo: "LtvIncompleto"; detalle: string[] }
  | { tipo: "Revocado"; detalle: string[] };

export interface ResultadoFirma {
  nivel: string;
  avisos: Aviso[];
  firmante: InfoCertificado;
}

// A hand-signature placement of the signing mode, in page points (top left
// origin), with the size of its page.
export interface Colocada {
  clave: string;
  pagina: number;
  x: number;
  y: number;
  ancho: number;
  alto: number;
  firma: string;
  altoPagina: number;
}

// A detected place to sign (only empty signature fields matter here).
export interface LugarDetectado {
  pagina: number;
  tipo: string;
  rect: RectPt;
  campo: string | null;
  etiqueta: string;
}

export interface Eleccion {
  colocada: Colocada | null;
  varias: boolean;
  campo: string | null;
}

export const SIN_COLOCADA: Eleccion = { colocada: null, varias: false, campo: null };

// The placement the dialog uses (the selected one, or the only one) and the
// empty field whose rectangle holds its centre, edges included.
export function elegirColocada(colocadas: readonly Colocada[], seleccion: number | null, lugares: readonly LugarDetectado[]): Eleccion {
  const colocada = seleccion !== null ? (colocadas[seleccion] ?? null) : colocadas.length === 1 ? colocadas[0] : null;
  const varias = colocadas.length > 1;
  if (!colocada) return { colocada: null, varias, campo: null };
  const cx = colocada.x + colocada.ancho / 2;
  const cy = colocada.y + colocada.alto / 2;
  const lugar = lugares.find(
    (l) => l.tipo === "campo" && l.pagina === colocada.pagina && l.rect.x0 <= cx && cx <= l.rect.x1 && l.rect.y0 <= cy && cy <= l.rect.y1,
  );
  return { colocada, varias, campo: lugar ? (lugar.campo ?? lugar.etiqueta) : null };
}

// The signing mode's placements of a tab as the dialog sees them.
export function eleccionDeFirmar(e: EstadoFirmar, paginas: readonly PageSize[], lugares: readonly LugarDetectado[]): Eleccion {
  const colocadas = e.colocadas.map(
    (c): Colocada => ({ clave: c.clave, pagina: c.pagina, ...c.caja, firma: c.firma, altoPagina: paginas[c.pagina]?.height ?? 0 }),
  );
  const i = colocadas.findIndex((c) => c.clave === e.seleccion);
  return elegirColocada(colocadas, i < 0 ? null : i, lugares);
}

// Where the dialog's error shows: beside the field it is about (the
// certificate file's password, the token's PIN), or above the buttons.
export type LugarError = "contrasena" | "pin" | "dialogo";

// A failure of signing, by its kind: a wrong password or PIN is told at its
// field, where the person types it again; only a field the dialog shows for
// the chosen source can hold it.
export function lugarDelError(valor: unknown, origen: OrigenFirma): LugarError {
  const tipo = typeof valor === "object" && valor !== null ? (valor as { tipo?: unknown }).tipo : undefined;
  if (tipo === "Contrasena" && origen === "p12") return "contrasena";
  if ((tipo === "Pin" || tipo === "PinBloqueado") && origen === "token") return "pin";
  return "dialogo";
}

export interface DialogoDigital {
  clave: string;
  origen: OrigenFirma;
  archivo: string | null;
  contrasena: string;
  certificado: InfoCertificado | null;
  identidades: IdentidadLlavero[] | null;
  llaveroCargando: boolean;
  huella: string | null;
  bibliotecas: string[];
  modulo: string;
  tokens: TokenPkcs11[] | null;
  ranura: number | null;
  pin: string;
  certificados: CertToken[] | null;
  certToken: string | null;
  apariencia: ModoApariencia;
  eleccion: Eleccion;
  guardados: AjustesFirma | null;
  ajustes: AjustesFirma;
  estadoAjustes: string;
  error: string;
  errorEn: LugarError;
  ocupado: boolean;
}

export function dialogoNuevo(clave: string, eleccion: Eleccion): DialogoDigital {
  return {
    clave,
    origen: "p12",
    archivo: null,
    contrasena: "",
    certificado: null,
    identidades: null,
    llaveroCargando: false,
    huella: null,
    bibliotecas: [],
    modulo: "",
    tokens: null,
    ranura: null,
    pin: "",
    certificados: null,
    certToken: null,
    apariencia: eleccion.colocada ? "visible" : "invisible",
    eleccion,
    guardados: null,
    ajustes: AJUSTES_POR_DEFECTO,
    estadoAjustes: "",
    error: "",
    errorEn: "dialogo",
    ocupado: false,
  };
}

export const claveCertToken = (c: CertToken) => `${c.ranura}:${c.id}`;

export function certTokenElegido(d: DialogoDigital): CertToken | null {
  return d.certificados?.find((c) => claveCertToken(c) === d.certToken) ?? null;
}

export function identidadElegida(d: DialogoDigital): IdentidadLlavero | null {
  return d.identidades?.find((i) => i.huella === d.huella) ?? null;
}

export function puedeFirmar(d: DialogoDigital): boolean {
  if (d.ocupado) return false;
  switch (d.origen) {
    case "p12":
      // An empty password is a password: OpenSSL and other tools export
      // files locked with it.
      return d.archivo !== null;
    case "llavero":
      return identidadElegida(d) !== null;
    case "token":
      return certTokenElegido(d) !== null && d.pin !== "";
  }
}

export function lineaCertificado(info: InfoCertificado): string {
  return traducir("digital.certificado", { nombre: info.nombre, emisor: info.emisor, hasta: fechaSinCortes(info.hasta.slice(0, 10)) });
}

// Valid now: `desde` ≤ now ≤ `hasta`, compared as ISO 8601 UTC texts.
export function vigente(info: InfoCertificado, ahora: Date): boolean {
  const texto = ahora.toISOString().slice(0, 19) + "Z";
  return info.desde <= texto && texto <= info.hasta;
}

// The network note, from the saved settings; `red` says whether it uses the network.
export function notaRed(guardados: AjustesFirma | null): { texto: string; red: boolean } {
  const tsa = guardados?.tsa.trim() ?? "";
  const ltv = guardados?.ltv ?? false;
  if (tsa === "") return ltv ? { texto: traducir("digital.redLtv"), red: true } : { texto: traducir("digital.redNinguna"), red: false };
  return { texto: traducir(ltv ? "digital.redTsaLtv" : "digital.redTsa", { url: tsa }), red: true };
}

const dos = (n: number) => String(n).padStart(2, "0");

// 2026-03-05 14:07 -03:00, in local time with its offset.
export function fechaLocal(d: Date): string {
  const desfase = -d.getTimezoneOffset();
  const signo = desfase < 0 ? "-" : "+";
  const abs = Math.abs(desfase);
  return (
    `${d.getFullYear()}-${dos(d.getMonth() + 1)}-${dos(d.getDate())} ${dos(d.getHours())}:${dos(d.getMinutes())} ` +
    `${signo}${dos(Math.floor(abs / 60))}:${dos(abs % 60)}`
  );
}

export interface AparienciaUi {
  pagina: number;
  rect: RectPt;
  firma: string | null;
  lineas: string[];
}

const ALTO_TEXTO = 8 * 2 + 4;

// The appearance of a visible signature: the placement's box with room for
// the two text lines below it, moved up when the page ends first.
export function apariencia(d: DialogoDigital, nombre: string, ahora: Date): AparienciaUi | null {
  const colocada = d.eleccion.colocada;
  if (!colocada || d.apariencia === "invisible") return null;
  const alto = colocada.alto + ALTO_TEXTO;
  const y0 = Math.max(0, Math.min(colocada.y, colocada.altoPagina - alto));
  return {
    pagina: colocada.pagina,
    rect: { x0: colocada.x, y0, x1: colocada.x + colocada.ancho, y1: y0 + alto },
    firma: d.apariencia === "visible" ? colocada.firma : null,
    lineas: [`${traducir("digital.firmadoPor")} ${nombre}`, fechaLocal(ahora)],
  };
}

// The name proposed for the signed file: "contrato.pdf" gives "contrato-firmado.pdf".
export function nombreFirmado(titulo: string): string {
  return nombreConSufijo(titulo, traducir("digital.sufijo"));
}

function nombres(valor: unknown): string {
  return Array.isArray(valor) ? valor.map(String).join(", ") : String(valor ?? "");
}

export function textoAviso(a: Aviso): string {
  switch (a.tipo) {
    case "TsaFallo":
      return traducir("digital.avisoTsaFallo", { detalle: a.detalle });
    case "LtvSinSello":
      return traducir("digital.avisoLtvSinSello");
    case "LtvIncompleto":
      return traducir("digital.avisoLtvIncompleto", { nombres: nombres(a.detalle) });
    default:
      return traducir("digital.avisoRevocado", { nombres: nombres((a as { detalle?: unknown }).detalle) });
  }
}

export function textoGuardado(ruta: string, r: ResultadoFirma): string {
  return [traducir("digital.guardado", { ruta, nivel: r.nivel }), ...r.avisos.map(textoAviso)].join(" ");
}
