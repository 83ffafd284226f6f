// Rejections of commands turned into texts of the catalogue. The back end's own
// messages never reach the user directly: the page names each variant itself.
import { traducir } from "./i18n/texto";
import type { ErrorComando } from "./tipos";

function esObjetoConTipo(valor: unknown): valor is ErrorComando {
  return typeof valor === "object" && valor !== null && typeof (valor as { tipo?: unknown }).tipo === "string";
}

function comoTexto(valor: unknown): string {
  if (typeof valor === "string") return valor;
  if (valor === undefined) return "undefined";
  try {
    return typeof valor === "object" ? JSON.stringify(valor) : String(valor);
  } catch {
    return String(valor);
  }
}

function conDetalle(texto: string, detalle: unknown): string {
  return typeof detalle === "string" && detalle !== "" ? `${texto} (${detalle})` : texto;
}

// A rejection that is not an error object (say, an argument the shell refused)
// is shown as an internal error.
export function aErrorMotor(valor: unknown): ErrorComando {
  return esObjetoConTipo(valor) ? valor : { tipo: "Internal", detalle: comoTexto(valor) };
}

// Covers the back end refuses because it cannot remove exactly what lies under
// them: the file is sound, and the person is told what to cover instead. The
// detail's first words name the case.
const TAPAS_INEXACTAS: [string, string][] = [
  ["una tapa cubre parte de un relleno de patrón", "errores.tapaPatron"],
  ["una tapa cubre parte de una máscara suave", "errores.tapaMascara"],
  ["esta parte de la página no se puede quitar exactamente", "errores.tapaInexacta"],
];

export function textoErrorMotor(error: ErrorComando): string {
  if (error.tipo === "FormatoNoAdmitido" && typeof error.detalle === "string") {
    const detalle = error.detalle;
    const tapa = TAPAS_INEXACTAS.find(([inicio]) => detalle.startsWith(inicio));
    if (tapa) return traducir(tapa[1]);
  }
  const texto = traducir(`errores.${error.tipo}`);
  return error.tipo === "Escritura" ? conDetalle(texto, error.detalle) : texto;
}

const LARGO_DETALLE = 200;

// A detail of at most `LARGO_DETALLE` characters, blank ones dropped.
function recortar(detalle: unknown): string {
  const texto = typeof detalle === "string" ? detalle.trim() : "";
  const puntos = [...texto];
  return puntos.length > LARGO_DETALLE ? puntos.slice(0, LARGO_DETALLE).join("") + "…" : texto;
}

export function textoErrorConversion(valor: unknown): string {
  if (!esObjetoConTipo(valor)) return textoErrorMotor(aErrorMotor(valor));
  if (valor.tipo === "Motor") {
    const motor = aErrorMotor(valor.detalle);
    return motor.tipo === "Restringido" ? traducir("convertir.error.Restringido") : textoErrorMotor(motor);
  }
  return conDetalle(traducir(`convertir.error.${valor.tipo}`), recortar(valor.detalle));
}

export function esCancelacion(valor: unknown): boolean {
  if (!esObjetoConTipo(valor)) return false;
  if (valor.tipo === "Cancelado") return true;
  return valor.tipo === "Motor" && esObjetoConTipo(valor.detalle) && valor.detalle.tipo === "Cancelado";
}

const FIRMA_CON_DETALLE = ["Formato", "Algoritmo", "Dispositivo", "Red", "SelloInvalido", "Interno", "UsoCertificado"];

export function textoErrorFirma(valor: unknown): string {
  const error: ErrorComando = esObjetoConTipo(valor) ? valor : { tipo: "Interno", detalle: comoTexto(valor) };
  if (error.tipo === "Motor") return textoErrorMotor(aErrorMotor(error.detalle));
  if (error.tipo === "Revocado" && Array.isArray(error.detalle)) {
    return traducir("errorFirma.Revocado", { nombres: error.detalle.map(comoTexto).join(", ") });
  }
  const texto = traducir(`errorFirma.${error.tipo}`);
  return FIRMA_CON_DETALLE.includes(error.tipo) ? conDetalle(texto, error.detalle) : texto;
}

// The updater's reasons, named in the person's language; the detail (curl's or
// the system's own text, an address, a version) follows as it came, cut short.
const MOTIVOS_ACTUALIZAR = [
  "SinDirecciones",
  "NoHttps",
  "Red",
  "Grande",
  "Firma",
  "Version",
  "Anuncio",
  "SinPaquete",
  "Gestor",
  "Instalacion",
  "Cancelado",
  "SinOferta",
];

export function textoErrorActualizar(valor: unknown): string {
  const error: ErrorComando = esObjetoConTipo(valor) ? valor : { tipo: "Interno", detalle: comoTexto(valor) };
  const tipo = MOTIVOS_ACTUALIZAR.includes(error.tipo) ? error.tipo : "Interno";
  return conDetalle(traducir(`actualizar.motivos.${tipo}`), recortar(error.detalle));
}

const CODIGOS_IMPRESION = ["Ilegible", "Contrasena", "Restringido", "Ocupado", "NoDisponible", "Documento"];

export function textoErrorImpresion(valor: unknown): string {
  if (typeof valor === "string" && CODIGOS_IMPRESION.includes(valor)) return traducir(`imprimir.errores.${valor}`);
  const texto = traducir("imprimir.errores.Interno");
  if (valor === null || valor === undefined) return texto;
  const comoCadena = comoTexto(valor);
  return comoCadena === "" ? texto : `${texto} (${comoCadena})`;
}

// The PKCS#12 reader's own details that mean the file is not one, or is
// damaged: its fixed words, OpenSSL's text after "PKCS#12", and a certificate
// or key inside that does not decode.
const CERTIFICADO_DANADO = [/^no es un archivo \.p12\/\.pfx$/, /^PKCS#12\b/, /ilegible/, /^firma ECDSA$/];

// Why a certificate file did not open, in the page's words under its
// password field. The back end's detail (OpenSSL's English, the system's
// text for a file it could not read) never reaches the person: a format
// failure is a damaged file or one not read at all (the system's reason is
// the only other detail the reader gives), an unsupported algorithm in the
// encryption of the file is told apart from one of its key.
export function textoErrorCertificado(valor: unknown): string {
  if (!esObjetoConTipo(valor)) return textoErrorFirma(valor);
  const detalle = typeof valor.detalle === "string" ? valor.detalle : "";
  if (valor.tipo === "Formato") {
    const danado = CERTIFICADO_DANADO.some((r) => r.test(detalle));
    return traducir(danado ? "digital.archivoDanado" : "digital.archivoIlegible");
  }
  if (valor.tipo === "Algoritmo") {
    return traducir(detalle === "cifrado del .p12" ? "digital.archivoCifrado" : "digital.archivoAlgoritmo");
  }
  return textoErrorFirma(valor);
}
