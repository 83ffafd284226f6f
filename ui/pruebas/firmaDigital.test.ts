import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { fijarPlataforma } from "../src/i18n/texto";
import {
  lugarDelError,
  apariencia,
  dialogoNuevo,
  elegirColocada,
  fechaLocal,
  nombreFirmado,
  notaRed,
  puedeFirmar,
  textoGuardado,
  vigente,
  type Colocada,
  type DialogoDigital,
  type LugarDetectado,
} from "../src/modelo/firmaDigital";
import { certificado } from "./firmas";

beforeAll(() => fijarPlataforma("linux"));
afterEach(() => vi.restoreAllMocks());

const colocada = (cambios: Partial<Colocada> = {}): Colocada => ({ clave: "c1", pagina: 0, x: 100, y: 600, ancho: 120, alto: 40, firma: "f1", altoPagina: 792, ...cambios });
const campo = (cambios: Partial<LugarDetectado> = {}): LugarDetectado => ({
  pagina: 0,
  tipo: "campo",
  rect: { x0: 90, y0: 590, x1: 160, y1: 620 },
  campo: "Firma1",
  etiqueta: "Firma del cliente",
  ...cambios,
});

describe("the placement and the field a signature goes to", () => {
  it.each<[string, Colocada[], number | null, LugarDetectado[], { indice: number | null; varias: boolean; campo: string | null }]>([
    ["nothing placed", [], null, [campo()], { indice: null, varias: false, campo: null }],
    ["the only one, over a field", [colocada()], null, [campo()], { indice: 0, varias: false, campo: "Firma1" }],
    ["a field without a name gives its label", [colocada()], null, [campo({ campo: null })], { indice: 0, varias: false, campo: "Firma del cliente" }],
    ["the centre on the field's edge counts", [colocada({ x: 100, ancho: 120 })], null, [campo({ rect: { x0: 160, y0: 590, x1: 200, y1: 620 } })], { indice: 0, varias: false, campo: "Firma1" }],
    ["moved off the field", [colocada({ x: 300 })], null, [campo()], { indice: 0, varias: false, campo: null }],
    ["a place that is a line, not a field", [colocada()], null, [campo({ tipo: "linea" })], { indice: 0, varias: false, campo: null }],
    ["a field on another page", [colocada()], null, [campo({ pagina: 1 })], { indice: 0, varias: false, campo: null }],
    ["three and none selected", [colocada(), colocada(), colocada()], null, [campo()], { indice: null, varias: true, campo: null }],
    ["three, the second selected", [colocada({ x: 0 }), colocada(), colocada({ x: 0 })], 1, [campo()], { indice: 1, varias: true, campo: "Firma1" }],
  ])("%s", (_caso, colocadas, seleccion, lugares, esperado) => {
    const e = elegirColocada(colocadas, seleccion, lugares);
    expect({ indice: e.colocada ? colocadas.indexOf(e.colocada) : null, varias: e.varias, campo: e.campo }).toEqual(esperado);
  });
});

const dialogo = (cambios: Partial<DialogoDigital> = {}): DialogoDigital => ({ ...dialogoNuevo("p1", { colocada: colocada(), varias: false, campo: null }), ...cambios });

describe("the appearance sent", () => {
  it("adds 20 points below the box for the two lines, moved up when the page ends first", () => {
    vi.spyOn(Date.prototype, "getTimezoneOffset").mockReturnValue(180);
    const ahora = new Date(2026, 2, 5, 14, 7);
    expect(apariencia(dialogo({ eleccion: { colocada: colocada({ y: 742 }), varias: false, campo: null } }), "Ana", ahora)).toEqual({
      pagina: 0,
      rect: { x0: 100, y0: 732, x1: 220, y1: 792 },
      firma: "f1",
      lineas: ["Firmado digitalmente por Ana", "2026-03-05 14:07 -03:00"],
    });
    const d = dialogo({ apariencia: "texto" });
    expect(apariencia(d, "Ana", ahora)).toMatchObject({ rect: { y0: 600, y1: 660 }, firma: null });
    expect(apariencia(dialogo({ apariencia: "invisible" }), "Ana", ahora)).toBeNull();
    expect(apariencia(dialogo({ eleccion: { colocada: colocada({ alto: 900 }), varias: false, campo: null } }), "Ana", ahora)?.rect.y0).toBe(0);
  });

  it.each([
    [0, "+00:00"],
    [-330, "+05:30"],
    [60, "-01:00"],
  ])("writes an offset of %i minutes west as %s", (minutos, texto) => {
    vi.spyOn(Date.prototype, "getTimezoneOffset").mockReturnValue(minutos);
    expect(fechaLocal(new Date(2026, 0, 9, 8, 5))).toBe(`2026-01-09 08:05 ${texto}`);
  });
});

describe("where a failure is told", () => {
  it.each([
    [{ tipo: "Contrasena" }, "p12", "contrasena"],
    [{ tipo: "Pin" }, "token", "pin"],
    [{ tipo: "PinBloqueado" }, "token", "pin"],
    // A field the chosen source does not show cannot hold the message.
    [{ tipo: "Contrasena" }, "token", "dialogo"],
    [{ tipo: "Pin" }, "p12", "dialogo"],
    [{ tipo: "Red", detalle: "tiempo agotado" }, "p12", "dialogo"],
    ["invalid args", "p12", "dialogo"],
  ] as const)("%j from %s: %s", (error, origen, lugar) => {
    expect(lugarDelError(error, origen)).toBe(lugar);
  });
});

describe("the dialog's rules", () => {
  const cert = { ranura: 3, token: "T", id: "0a", info: certificado() };
  it.each<[string, Partial<DialogoDigital>, boolean]>([
    ["a file and its password", { archivo: "/c.p12", contrasena: "x" }, true],
    ["a file with the empty password", { archivo: "/c.p12" }, true],
    ["no file", { contrasena: "x" }, false],
    ["busy", { archivo: "/c.p12", contrasena: "x", ocupado: true }, false],
    ["an identity chosen", { origen: "llavero", identidades: [{ huella: "h", info: certificado() }], huella: "h" }, true],
    ["no identity chosen", { origen: "llavero", identidades: [{ huella: "h", info: certificado() }] }, false],
    ["a token certificate and a PIN", { origen: "token", certificados: [cert], certToken: "3:0a", pin: "1234" }, true],
    ["a token certificate without a PIN", { origen: "token", certificados: [cert], certToken: "3:0a" }, false],
  ])("signing with %s: %s", (_caso, cambios, puede) => {
    expect(puedeFirmar(dialogo(cambios))).toBe(puede);
  });

  it.each<[string, { tsa: string; ltv: boolean; pkcs11: string } | null, string, boolean]>([
    ["while the settings load", null, "No se contactará ningún servidor: la firma se hace solo en esta computadora (sin sello de tiempo).", false],
    ["only LTV", { tsa: "  ", ltv: true, pkcs11: "" }, "Se contactarán los servidores de revocación (OCSP/CRL) de su certificado. Sin sello de tiempo, la firma queda en nivel básico.", true],
    ["a TSA", { tsa: " https://t.example ", ltv: false, pkcs11: "" }, "Se contactará https://t.example para el sello de tiempo (solo se envía un resumen de la firma, nunca el documento).", true],
    ["a TSA and LTV", { tsa: "http://t", ltv: true, pkcs11: "" }, "Se contactará http://t para el sello de tiempo y los servidores de revocación (OCSP/CRL) de su certificado.", true],
  ])("the network note %s", (_caso, guardados, texto, red) => {
    expect(notaRed(guardados)).toEqual({ texto, red });
  });

  it.each([
    ["2026-06-01T00:00:00Z", true],
    ["2025-12-31T23:59:59Z", false],
    ["2099-01-01T00:00:01Z", false],
  ])("a certificate is valid at %s: %s", (ahora, valido) => {
    expect(vigente(certificado(), new Date(ahora))).toBe(valido);
  });

  it.each([
    ["contrato.pdf", "contrato-firmado.pdf"],
    ["Informe.PDF", "Informe-firmado.pdf"],
    ["notas", "notas-firmado.pdf"],
  ])("names the signed copy of %s %s", (titulo, nombre) => {
    expect(nombreFirmado(titulo)).toBe(nombre);
  });

  it("reports the level and every warning in order", () => {
    const texto = textoGuardado("/d/a-firmado.pdf", {
      nivel: "B-B",
      firmante: certificado(),
      avisos: [
        { tipo: "TsaFallo", detalle: "tiempo agotado" },
        { tipo: "LtvSinSello" },
        { tipo: "LtvIncompleto", detalle: ["CA Uno", "Raíz"] },
        { tipo: "Revocado", detalle: ["Ana"] },
      ],
    });
    expect(texto).toBe(
      "Firma digital guardada en /d/a-firmado.pdf (nivel PAdES B-B). " +
        "No se pudo obtener el sello de tiempo (tiempo agotado): la firma quedó sin sello. " +
        "Se agregó la información de revocación, pero sin sello de tiempo la firma queda en nivel B-B. " +
        "No se consiguió la información de revocación de: CA Uno, Raíz. La firma queda sin LTV completo. " +
        "¡Atención! El servidor de revocación indica que este certificado está revocado: Ana.",
    );
  });
});
