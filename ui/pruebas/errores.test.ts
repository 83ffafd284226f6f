import { describe, expect, it } from "vitest";
import {
  aErrorMotor,
  esCancelacion,
  textoErrorActualizar,
  textoErrorCertificado,
  textoErrorConversion,
  textoErrorFirma,
  textoErrorImpresion,
  textoErrorMotor,
} from "../src/errores";

const largo = "x".repeat(250);

describe("error texts", () => {
  it.each([
    ["an error object is kept", { tipo: "NotFound" }, { tipo: "NotFound" }],
    ["a string becomes an internal error", "argumento inválido", { tipo: "Internal", detalle: "argumento inválido" }],
    ["an object without a type too", { mensaje: "x" }, { tipo: "Internal", detalle: '{"mensaje":"x"}' }],
    ["null too", null, { tipo: "Internal", detalle: "null" }],
  ])("aErrorMotor: %s", (_caso, valor, esperado) => {
    expect(aErrorMotor(valor)).toEqual(esperado);
  });

  const escritura = "No se pudo escribir el archivo. Revise que la carpeta exista y que tenga permiso.";
  it.each([
    ["a plain variant", { tipo: "NotAPdf" }, "El archivo no es un PDF. Elija otro."],
    ["a write failure shows its detail", { tipo: "Escritura", detalle: "disco lleno" }, `${escritura} (disco lleno)`],
    ["a write failure without detail", { tipo: "Escritura", detalle: "" }, escritura],
    ["other variants hide their detail", { tipo: "Corrupt", detalle: "xref" }, "El archivo está dañado y no se puede leer. Pruebe con otra copia."],
    ["a cover over part of a repeating pattern is no damage",
      { tipo: "FormatoNoAdmitido", detalle: "una tapa cubre parte de un relleno de patrón que repite texto o imágenes: x" },
      "Una tapa cubre parte de un relleno que repite un mismo dibujo con texto o imágenes. El programa no puede quitar solo las copias que quedan bajo la tapa sin cambiar las demás. El archivo no está dañado: cubra el relleno entero o déjelo fuera de la tapa."],
    ["nor over part of a soft mask drawing images",
      { tipo: "FormatoNoAdmitido", detalle: "una tapa cubre parte de una máscara suave que dibuja imágenes: x" },
      "Una tapa cubre parte de una transparencia hecha con imágenes. El programa no puede quitarlas solo bajo la tapa. El archivo no está dañado: cubra la zona entera o déjela fuera de la tapa."],
    ["nor a part of a page that cannot be removed exactly",
      { tipo: "FormatoNoAdmitido", detalle: "esta parte de la página no se puede quitar exactamente: bajo la tapa quedaría el texto «1»" },
      "El archivo no está dañado, pero esta parte de la página no se puede quitar exactamente sin cambiar lo que la rodea. Pruebe con una tapa que cubra la línea o la imagen entera."],
    ["another unsupported format keeps its text", { tipo: "FormatoNoAdmitido", detalle: "heic" }, "El archivo no es de un formato que se pueda convertir."],
  ])("textoErrorMotor: %s", (_caso, error, texto) => {
    expect(textoErrorMotor(error)).toBe(texto);
  });

  it.each([
    ["a rejection that is no object", "roto", "Ocurrió un error inesperado. Cierre la pestaña e inténtelo de nuevo."],
    ["an engine error refusing copies", { tipo: "Motor", detalle: { tipo: "Restringido" } }, "El autor del PDF no permite copiar su contenido: no se puede convertir a Word ni a texto."],
    ["another engine error", { tipo: "Motor", detalle: { tipo: "Escritura", detalle: "sin permiso" } }, `${escritura} (sin permiso)`],
    ["a variant of its own", { tipo: "Ocupado" }, "Ya hay una conversión en curso. Espere a que termine."],
    ["with a trimmed detail", { tipo: "LibreOffice", detalle: "  falló la fuente \n" }, "LibreOffice no pudo convertir el documento. (falló la fuente)"],
    ["with a blank detail", { tipo: "Descarga", detalle: "   " }, "No se pudo bajar LibreOffice. Revise la conexión a internet e inténtelo de nuevo."],
    ["with a long detail cut to 200 characters", { tipo: "LibreOffice", detalle: largo }, `LibreOffice no pudo convertir el documento. (${"x".repeat(200)}…)`],
    ["with exactly 200 characters, uncut", { tipo: "LibreOffice", detalle: "y".repeat(200) }, `LibreOffice no pudo convertir el documento. (${"y".repeat(200)})`],
  ])("textoErrorConversion: %s", (_caso, valor, texto) => {
    expect(textoErrorConversion(valor)).toBe(texto);
  });

  // The updater's reasons reach the person in the window's language; a
  // library's own text (curl's) is only the detail.
  it.each([
    ["curl's text as the detail", { tipo: "Red", detalle: "Could not resolve host: qel.example" },
      "no se pudo conectar con el servidor de actualizaciones (Could not resolve host: qel.example)"],
    ["a reason without detail", { tipo: "Gestor", detalle: "" }, "esta copia vino con el sistema; actualícela con el gestor de paquetes"],
    ["a long detail cut to 200 characters", { tipo: "Instalacion", detalle: largo }, `no se pudo escribir el programa nuevo (${"x".repeat(200)}…)`],
    ["a reason this page does not know", { tipo: "Otro", detalle: "x" }, "ocurrió un error interno (x)"],
    ["a rejection that is a string", "se cayó el puente", "ocurrió un error interno (se cayó el puente)"],
  ])("textoErrorActualizar: %s", (_caso, valor, texto) => {
    expect(textoErrorActualizar(valor)).toBe(texto);
  });

  it.each([
    [{ tipo: "Cancelado" }, true],
    [{ tipo: "Motor", detalle: { tipo: "Cancelado" } }, true],
    [{ tipo: "Motor", detalle: { tipo: "Internal" } }, false],
    ["Cancelado", false],
    [null, false],
  ])("esCancelacion(%j) is %s", (valor, es) => {
    expect(esCancelacion(valor)).toBe(es);
  });

  it.each([
    ["a bare string is internal, with its text", "se cortó", "Error interno (se cortó)"],
    ["an engine error inside", { tipo: "Motor", detalle: { tipo: "ReservaChica" } }, "La firma no cupo en el espacio reservado en el archivo."],
    ["revoked names are listed", { tipo: "Revocado", detalle: ["Ana", "CA Raíz"] }, "El certificado está revocado (Ana, CA Raíz): no se firmó el documento."],
    ["network errors show their detail", { tipo: "Red", detalle: "tiempo agotado" }, "No se pudo conectar (tiempo agotado)"],
    ["a wrong PIN has no detail", { tipo: "Pin" }, "El PIN no es correcto."],
    ["a device error shows its detail", { tipo: "Dispositivo", detalle: "CKR_DEVICE_ERROR" }, "Error del token o del Llavero (CKR_DEVICE_ERROR)"],
  ])("textoErrorFirma: %s", (_caso, valor, texto) => {
    expect(textoErrorFirma(valor)).toBe(texto);
  });

  // What the PKCS#12 reader and the file read give back, as the dialog
  // tells it under the password field: never the reader's own text.
  const danado = "El archivo no es un certificado .p12/.pfx, o está dañado.";
  it.each([
    ["not a PKCS#12 file", { tipo: "Formato", detalle: "no es un archivo .p12/.pfx" }, danado],
    ["OpenSSL's reason inside", { tipo: "Formato", detalle: "PKCS#12: error:0680007B:asn1 encoding routines::header too long" }, danado],
    ["OpenSSL's queue empty", { tipo: "Formato", detalle: "PKCS#12" }, danado],
    ["its certificate does not decode", { tipo: "Formato", detalle: "certificado ilegible: bytes de más tras él" }, danado],
    ["the file cannot be read", { tipo: "Formato", detalle: "No such file or directory" }, "No se pudo leer el archivo del certificado."],
    ["the file cannot be read, in the system's Spanish", { tipo: "Formato", detalle: "Permiso denegado" }, "No se pudo leer el archivo del certificado."],
    ["its encryption", { tipo: "Algoritmo", detalle: "cifrado del .p12" }, "El archivo está cifrado con un método que este programa no admite."],
    ["its key's algorithm", { tipo: "Algoritmo", detalle: "1.3.101.112" }, "El certificado usa un algoritmo que este programa no admite."],
    ["a wrong password", { tipo: "Contrasena" }, "La contraseña no es correcta."],
    ["no key", { tipo: "SinClave" }, "El archivo no trae una clave privada con su certificado."],
  ])("textoErrorCertificado: %s", (_caso, valor, texto) => {
    expect(textoErrorCertificado(valor)).toBe(texto);
  });

  it.each([
    ["Restringido", "El autor del PDF no permite imprimirlo."],
    ["NoDisponible", "Imprimir todavía no está disponible en este sistema."],
    ["Raro", "Ocurrió un error inesperado. (Raro)"],
    [null, "Ocurrió un error inesperado."],
    [undefined, "Ocurrió un error inesperado."],
    ["", "Ocurrió un error inesperado."],
    [{ tipo: "Ocupado" }, 'Ocurrió un error inesperado. ({"tipo":"Ocupado"})'],
  ])("textoErrorImpresion(%j)", (valor, texto) => {
    expect(textoErrorImpresion(valor)).toBe(texto);
  });
});
