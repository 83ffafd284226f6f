import { beforeAll, describe, expect, it } from "vitest";
import { fijarPlataforma } from "../../src/i18n/texto";
import { agregarVarias, deshacer, seleccionar, type FirmaColocada } from "../../src/modelo/firmar";
import { esperar } from "../falso";
import { certificado } from "../firmas";
import { armar, backEnd, conCambios, tabs } from "./armar";

beforeAll(() => fijarPlataforma("linux"));

type Manejadores = Record<string, (a: Record<string, unknown>) => unknown>;

const INFO = certificado({ nombre: "Firmante RSA" });
const RESULTADO = { nivel: "B-B", avisos: [], firmante: INFO };

// A back end with the certificate file "/c/yo.p12" whose password is "clave".
function firmas(extra: Manejadores = {}): Manejadores {
  return backEnd({
    firma_ajustes: () => ({ tsa: "", ltv: false, pkcs11: "/usr/lib/guardado.so" }),
    certificado_p12: ({ contrasena }) => {
      if (contrasena !== "clave") throw { tipo: "Contrasena" };
      return INFO;
    },
    firmar_digital: () => RESULTADO,
    verificar_firmas: () => [],
    ...extra,
  });
}

async function conDialogo(comandos: Manejadores, servicios: Manejadores = {}) {
  const armado = armar(comandos, { dialogo_abrir: () => ["/c/yo.p12"], dialogo_guardar: () => "/docs/a-firmado.pdf", ...servicios });
  const clave = await armado.concha.documentos.abrirRuta("/docs/a.pdf");
  await armado.concha.firmaDigital.abrir(clave);
  return { ...armado, clave };
}

const firmadas = (f: { llamadas: [string, Record<string, unknown>][] }) => f.llamadas.filter(([n]) => n === "firmar_digital").map(([, a]) => a);

describe("the digital-signing dialog", () => {
  it("starts from the saved settings, with the last token module chosen", async () => {
    const { concha } = await conDialogo(firmas());
    expect(concha.estado.firmaDigital).toMatchObject({
      origen: "p12",
      apariencia: "invisible",
      modulo: "/usr/lib/guardado.so",
      guardados: { pkcs11: "/usr/lib/guardado.so" },
      ajustes: { pkcs11: "/usr/lib/guardado.so" },
    });
    expect(concha.firmaDigital.origenes()).toEqual(["p12", "llavero", "token"]);
  });

  it.each([
    ["a wrong password", "otra", "La contraseña no es correcta."],
    ["an empty field for a file that has a password", "", "Este certificado tiene contraseña: escríbala."],
  ])("%s stays in the dialog with its text, beside the password field, and nothing is signed", async (_caso, contrasena, error) => {
    const { concha, f } = await conDialogo(firmas());
    await concha.firmaDigital.elegirArchivo();
    concha.firmaDigital.escribirContrasena(contrasena);
    await concha.firmaDigital.firmar();
    expect(concha.estado.firmaDigital).toMatchObject({ error, errorEn: "contrasena", ocupado: false, archivo: "/c/yo.p12" });
    expect(f.nombres()).not.toContain("servicio:dialogo_guardar");
    expect(firmadas(f)).toEqual([]);
  });

  it("a file locked with the empty password opens and signs with the field left empty", async () => {
    const { concha, f } = await conDialogo(
      firmas({
        certificado_p12: ({ contrasena }) => {
          if (contrasena !== "") throw { tipo: "Contrasena" };
          return INFO;
        },
      }),
    );
    await concha.firmaDigital.elegirArchivo();
    expect(await concha.firmaDigital.abrirCertificado()).toEqual(INFO);
    await concha.firmaDigital.firmar();
    expect(firmadas(f)).toMatchObject([{ origen: { tipo: "p12", ruta: "/c/yo.p12", contrasena: "" } }]);
  });

  it("signs into the chosen file, reports the level, opens it and shows its signatures", async () => {
    const { concha, f } = await conDialogo(firmas());
    await concha.firmaDigital.elegirArchivo();
    concha.firmaDigital.escribirContrasena("clave");
    await concha.firmaDigital.firmar();
    expect(f.llamadas.find(([n]) => n === "servicio:dialogo_guardar")?.[1]).toMatchObject({ ruta: "/docs/a-firmado.pdf" });
    expect(firmadas(f)).toEqual([
      { id: 1, origen: { tipo: "p12", ruta: "/c/yo.p12", contrasena: "clave" }, campo: null, apariencia: null, destino: "/docs/a-firmado.pdf" },
    ]);
    expect(concha.estado.firmaDigital).toBeNull();
    expect(concha.estado.aviso).toEqual({
      texto: "Firma digital guardada en /docs/a-firmado.pdf (nivel PAdES B-B).",
      ruta: "/docs/a-firmado.pdf",
      pestana: concha.activa()?.clave,
    });
    expect(tabs(concha).map((p) => p.ruta)).toEqual(["/docs/a.pdf", "/docs/a-firmado.pdf"]);
    expect(concha.activa()?.ruta).toBe("/docs/a-firmado.pdf");
    expect(concha.estado.verificacion.panel).toBe(true);
  });

  it.each<[string, Manejadores, string]>([
    ["a certified document", { firmar_digital: () => { throw { tipo: "Motor", detalle: { tipo: "Certificado" } }; } },
      "Este documento está certificado por su autor y no admite más cambios: firmarlo invalidaría la certificación."],
    ["a revoked certificate", { firmar_digital: () => { throw { tipo: "Revocado", detalle: ["Ana", "CA Uno"] }; } },
      "El certificado está revocado (Ana, CA Uno): no se firmó el documento."],
    ["a network failure", { firmar_digital: () => { throw { tipo: "Red", detalle: "tiempo agotado" }; } }, "No se pudo conectar (tiempo agotado)"],
    ["a refusal that is no error object", { firmar_digital: () => { throw "invalid args"; } }, "Error interno (invalid args)"],
  ])("a failure to sign (%s) keeps the dialog open with its text", async (_caso, extra, texto) => {
    const { concha } = await conDialogo(firmas(extra));
    await concha.firmaDigital.elegirArchivo();
    concha.firmaDigital.escribirContrasena("clave");
    await concha.firmaDigital.firmar();
    expect(concha.estado.firmaDigital).toMatchObject({ error: texto, errorEn: "dialogo", ocupado: false });
    expect(tabs(concha)).toHaveLength(1);
  });

  it("no destination, or a refused loss of unsaved pages, returns to the dialog without signing", async () => {
    const { concha, f, clave } = await conDialogo(firmas(), { dialogo_guardar: () => null });
    await concha.firmaDigital.elegirArchivo();
    concha.firmaDigital.escribirContrasena("clave");
    await concha.firmaDigital.firmar();
    expect(concha.estado.firmaDigital).toMatchObject({ error: "", ocupado: false });

    const propio = await conDialogo(firmas(), { dialogo_guardar: () => "/docs/a.pdf" });
    conCambios(propio.concha, propio.clave);
    await propio.concha.firmaDigital.elegirArchivo();
    propio.concha.firmaDigital.escribirContrasena("clave");
    const firma = propio.concha.firmaDigital.firmar();
    await esperar();
    await esperar();
    expect(propio.concha.estado.confirmacion?.texto).toBe(
      "Los cambios de páginas de este documento todavía no se guardaron y se perderán al reemplazar el archivo.",
    );
    propio.concha.responderConfirmacion(false);
    await firma;
    expect(propio.concha.estado.firmaDigital).toMatchObject({ error: "", ocupado: false });
    expect([...firmadas(f), ...firmadas(propio.f)]).toEqual([]);
    expect(clave).toBe(propio.clave);
  });

  it("cancel closes the dialog and writes nothing; not while signing", async () => {
    const { concha, f } = await conDialogo(firmas());
    concha.firmaDigital.cancelar();
    expect(concha.estado.firmaDigital).toBeNull();
    expect(firmadas(f)).toEqual([]);
    await concha.firmaDigital.abrirParaActiva();
    concha.firmaDigital.elegirOrigen("llavero");
    concha.aplicar((e) => ({ ...e, firmaDigital: { ...e.firmaDigital!, ocupado: true } }));
    concha.firmaDigital.cancelar();
    expect(concha.estado.firmaDigital).not.toBeNull();
  });

  it("lists a token's certificates, remembers the module and signs with the token", async () => {
    const cert = { ranura: 7, token: "Prueba QEL", id: "0a", info: INFO };
    const { concha, f } = await conDialogo(
      firmas({
        firma_ajustes: () => ({ tsa: "", ltv: false, pkcs11: "" }),
        pkcs11_bibliotecas: () => ["/usr/lib/opensc-pkcs11.so", "/usr/lib/otro.so"],
        pkcs11_tokens: () => [{ ranura: 7, nombre: "Prueba QEL" }],
        pkcs11_certificados: ({ pin }) => {
          if (pin !== "1234") throw { tipo: "Pin" };
          return [cert];
        },
        firma_guardar_ajustes: ({ nuevos }) => nuevos,
      }),
    );
    concha.firmaDigital.elegirOrigen("token");
    await esperar();
    expect(concha.estado.firmaDigital?.modulo).toBe("/usr/lib/opensc-pkcs11.so");
    await concha.firmaDigital.buscarTokens();
    concha.firmaDigital.escribirPin("9");
    await concha.firmaDigital.buscarCertificados();
    expect(concha.estado.firmaDigital).toMatchObject({ ranura: 7, error: "El PIN no es correcto.", errorEn: "pin", certificados: null });
    concha.firmaDigital.escribirPin("1234");
    await concha.firmaDigital.buscarCertificados();
    await esperar();
    expect(concha.estado.firmaDigital).toMatchObject({ certToken: "7:0a", error: "", guardados: { pkcs11: "/usr/lib/opensc-pkcs11.so" } });
    expect(f.llamadas.filter(([n]) => n === "firma_guardar_ajustes")).toEqual([
      ["firma_guardar_ajustes", { nuevos: { tsa: "", ltv: false, pkcs11: "/usr/lib/opensc-pkcs11.so" } }],
    ]);
    await concha.firmaDigital.firmar();
    expect(firmadas(f)[0].origen).toEqual({ tipo: "token", modulo: "/usr/lib/opensc-pkcs11.so", ranura: 7, id: "0a", pin: "1234" });
  });

  it("a failed listing of identities leaves an empty list and its text", async () => {
    const { concha } = await conDialogo(firmas({ llavero_identidades: () => { throw { tipo: "Dispositivo", detalle: "base dañada" }; } }));
    concha.firmaDigital.elegirOrigen("llavero");
    await esperar();
    expect(concha.estado.firmaDigital).toMatchObject({ identidades: [], llaveroCargando: false, error: "Error del token (base dañada)" });
  });

  it.each<[string, unknown, Record<string, unknown>]>([
    ["saved", { tsa: "https://t", ltv: true, pkcs11: "" }, { guardados: { tsa: "https://t", ltv: true }, estadoAjustes: "Ajustes guardados." }],
    ["refused", { __error: { tipo: "Red", detalle: "dirección no válida: ftp://t" } },
      { guardados: { tsa: "", ltv: false }, estadoAjustes: "No se pudo conectar (dirección no válida: ftp://t)" }],
  ])("the settings %s", async (_caso, respuesta, esperado) => {
    const { concha } = await conDialogo(
      firmas({
        firma_guardar_ajustes: () => {
          const r = respuesta as { __error?: unknown };
          if (r.__error) throw r.__error;
          return respuesta;
        },
      }),
    );
    concha.firmaDigital.editarAjustes({ tsa: " https://t", ltv: true });
    await concha.firmaDigital.guardarAjustes();
    expect(concha.estado.firmaDigital).toMatchObject(esperado);
  });

  it("a placement of the signing mode is the visible appearance, signs into the field under it and then leaves the page", async () => {
    const campo = { pagina: 0, tipo: "campo", rect: { x0: 90, y0: 700, x1: 260, y1: 790 }, campo: "Firma1", etiqueta: "Cliente" };
    const armado = armar(
      firmas({ lugares_firma: ({ desde }) => (desde === 0 ? [campo] : []), firmas_listar: () => [] }),
      { dialogo_abrir: () => ["/c/yo.p12"], dialogo_guardar: () => "/docs/a-firmado.pdf" },
    );
    const { concha, f } = armado;
    const clave = await concha.documentos.abrirRuta("/docs/a.pdf");
    concha.cambiarModo(clave, "firmar");
    await esperar();
    await esperar();
    const colocada = (c: string, x: number, y: number): FirmaColocada =>
      ({ clave: c, firma: "f1", pagina: 0, caja: { x, y, ancho: 120, alto: 40 }, fecha: false, rotacion: 0 });
    concha.firmar.firmas(clave, (e) => seleccionar(agregarVarias(e, [colocada("lejos", 300, 100), colocada("sobre", 110, 750)]), "sobre"));

    await concha.firmaDigital.abrir(clave);
    expect(concha.estado.firmaDigital).toMatchObject({ apariencia: "visible", eleccion: { varias: true, campo: "Firma1" } });
    await concha.firmaDigital.elegirArchivo();
    concha.firmaDigital.escribirContrasena("clave");
    await concha.firmaDigital.firmar();

    // Two lines of text under the image: 20 points more, moved up to stay on the page.
    expect(firmadas(f)[0]).toMatchObject({
      campo: "Firma1",
      apariencia: { pagina: 0, rect: { x0: 110, y0: 732, x1: 230, y1: 792 }, firma: "f1", lineas: ["Firmado digitalmente por Firmante RSA", expect.any(String)] },
    });
    const firmar = tabs(concha).find((p) => p.clave === clave)!.firmar!;
    expect(firmar.colocadas.map((c) => c.clave)).toEqual(["lejos"]);
    expect(deshacer(firmar).colocadas.map((c) => c.clave)).toEqual(["lejos", "sobre"]);
  });

  it("with several placements and none selected only an invisible signature is offered", async () => {
    const { concha, clave } = await conDialogo(firmas({ lugares_firma: () => [], firmas_listar: () => [] }));
    concha.firmaDigital.cancelar();
    concha.cambiarModo(clave, "firmar");
    const colocada = (c: string): FirmaColocada => ({ clave: c, firma: "f1", pagina: 0, caja: { x: 10, y: 10, ancho: 120, alto: 40 }, fecha: false, rotacion: 0 });
    concha.firmar.firmas(clave, (e) => seleccionar(agregarVarias(e, [colocada("a"), colocada("b")]), null));
    await concha.firmaDigital.abrir(clave);
    concha.firmaDigital.elegirApariencia("visible");
    expect(concha.estado.firmaDigital).toMatchObject({ apariencia: "invisible", eleccion: { colocada: null, varias: true, campo: null } });
  });

  it("the home card opens a PDF in signing mode with the dialog over it", async () => {
    const { concha } = armar(firmas({ firmas_listar: () => [], lugares_firma: () => [] }), { dialogo_abrir: () => "/docs/x.pdf" });
    concha.iniciar();
    await concha.documentos.herramientaInicio("firmaDigital");
    await esperar();
    expect([tabs(concha)[0].modo, concha.estado.firmaDigital?.clave]).toEqual(["firmar", tabs(concha)[0].clave]);
  });
});
