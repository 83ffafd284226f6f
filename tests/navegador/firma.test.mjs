// Digital signing and verification as a person meets them, in a real browser
// against the real back end: sign a document with a certificate file from the
// Firmar menu, see the new signature in the panel, then the banner of the
// signed file and its button; and sign visibly, with a hand signature placed
// over an empty signature field, from the Firmar ribbon tab.
//
//   node tests/navegador/firma.test.mjs <qel-pdf-puente> [folder for screenshots]
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { construirPagina, hacerDocumentos, hastaQue, lanzarNavegador, enCaso, tintaAzul } from "./arnes.mjs";

const [ejecutable, salida = join(tmpdir(), "qel-navegador-capturas")] = process.argv.slice(2);
if (!ejecutable) throw new Error("uso: firma.test.mjs <qel-pdf-puente> [carpeta de capturas]");

if (!process.env.QEL_FIXTURES) throw new Error("QEL_FIXTURES no está definida (ctest la define)");
const fixture = (nombre) => resolve(process.env.QEL_FIXTURES, nombre);

// A case's whole bound: several of its waits may each take long on a busy
// machine.
const PLAZO = { timeout: 300_000 };

let navegador;
let dist;
let docs;
let certificado;

// A self-signed certificate with its key in a PKCS#12 file: it signs, and no
// system trusts it.
function hacerCertificado(carpeta, contrasena = "clave", nombre = "yo") {
  const clave = join(carpeta, `${nombre}.key`);
  const cert = join(carpeta, `${nombre}.crt`);
  const p12 = join(carpeta, `${nombre}.p12`);
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", clave, "-out", cert, "-days", "30",
    "-subj", "/CN=Persona de Prueba", "-addext", "keyUsage=critical,digitalSignature,nonRepudiation"], { stdio: "pipe" });
  execFileSync("openssl", ["pkcs12", "-export", "-inkey", clave, "-in", cert, "-passout", `pass:${contrasena}`, "-out", p12], { stdio: "pipe" });
  return p12;
}

before(async () => {
  dist = construirPagina();
  docs = hacerDocumentos();
  certificado = hacerCertificado(docs.carpeta);
  mkdirSync(salida, { recursive: true });
  navegador = await lanzarNavegador();
}, PLAZO);

after(async () => {
  await navegador?.close();
  if (docs) rmSync(docs.carpeta, { recursive: true, force: true });
}, PLAZO);

const conCaso = (opciones, cuerpo) => enCaso(navegador, { puente: ejecutable, dist, ...opciones }, cuerpo);

describe("firmar y verificar contra el back end real", () => {
  test("firmar con un archivo de certificado, ver la firma en el panel y la banda del archivo firmado", PLAZO, async () => {
    const destino = join(docs.carpeta, "informe-firmado.pdf");
    const anotado = join(docs.carpeta, "informe-firmado-anotado.pdf");
    await conCaso({ servicios: { dialogo_abrir: [[docs.informe], [certificado], [anotado]], dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      await pagina.locator(".pagina img").first().waitFor();
      await caso.emitir("menu", "firmaDigital");

      const dialogo = pagina.getByRole("dialog", { name: "Firmar con certificado" });
      await dialogo.waitFor();
      await dialogo.getByText("No se contactará ningún servidor", { exact: false }).waitFor();
      assert.equal(await dialogo.getByRole("radio", { name: /^Visible, en la firma/ }).isDisabled(), true);
      await dialogo.getByRole("button", { name: "Elegir archivo…" }).click();
      await dialogo.getByText("yo.p12", { exact: true }).waitFor();
      await dialogo.getByLabel("Contraseña del certificado").fill("otra");
      await dialogo.getByRole("button", { name: "Firmar y guardar…" }).click();
      await dialogo.getByRole("alert").getByText("La contraseña no es correcta.").waitFor();
      assert.equal(existsSync(destino), false, "una contraseña errónea no escribe nada");
      // The message stands by the password field, which it describes and
      // which takes the keyboard again, not at the foot of the dialog.
      const junto = await pagina.evaluate(() => {
        const campo = document.querySelector('input[type="password"]');
        const alerta = document.querySelector('[role="dialog"] [role="alert"]');
        const botones = document.querySelector('[role="dialog"] .dialogo-botones');
        const [c, a, b] = [campo, alerta, botones].map((e) => e.getBoundingClientRect());
        return {
          describe: campo.getAttribute("aria-describedby") === alerta.id,
          invalido: campo.getAttribute("aria-invalid") === "true",
          foco: document.activeElement === campo,
          distancia: a.top - c.bottom,
          hastaLosBotones: b.top - a.bottom,
        };
      });
      assert.ok(junto.describe && junto.invalido && junto.foco, JSON.stringify(junto));
      assert.ok(junto.distancia >= 0 && junto.distancia < 24 && junto.hastaLosBotones > 100, JSON.stringify(junto));
      await pagina.screenshot({ path: join(salida, "firma-digital-contrasena.png") });

      await dialogo.getByLabel("Contraseña del certificado").fill("clave");
      await dialogo.getByRole("button", { name: "Abrir certificado" }).click();
      await dialogo.getByText("Persona de Prueba · emitido por Persona de Prueba", { exact: false }).waitFor();
      await pagina.screenshot({ path: join(salida, "firma-digital-dialogo.png") });
      await dialogo.getByRole("button", { name: "Firmar y guardar…" }).click();
      await dialogo.waitFor({ state: "detached" });

      await pagina.getByText(`Firma digital guardada en ${destino} (nivel PAdES B-B).`).waitFor();
      const firmar = caso.llamadas.find((l) => l.nombre === "firmar_digital" && "ok" in l);
      assert.deepEqual(firmar.args.origen, { tipo: "p12", ruta: certificado, contrasena: "clave" });
      assert.equal(firmar.args.apariencia, null);
      assert.ok(existsSync(destino));
      const pdfsig = execFileSync("pdfsig", ["-nocert", destino], { encoding: "utf8" });
      assert.match(pdfsig, /Signature is Valid\./);

      const panel = pagina.getByRole("complementary", { name: "Firmas digitales" });
      const entrada = panel.locator(".firma-entrada");
      await entrada.waitFor();
      assert.equal(await entrada.locator(".insignia").innerText(), "Con advertencias");
      for (const texto of [
        "Persona de Prueba",
        "El documento no cambió desde que se firmó.",
        "La firma cubre todo el documento.",
        "Nivel PAdES: B-B",
      ]) {
        await entrada.getByText(texto, { exact: true }).waitFor();
      }
      // OpenSSL's reason, in the program's words.
      await entrada.getByText("El certificado no es de confianza para este equipo (está firmado por sí mismo). Puede ser válido igual: verifique el emisor.", { exact: true }).waitFor();
      await pagina.screenshot({ path: join(salida, "firma-digital-panel.png") });

      await panel.getByRole("button", { name: "Cerrar el panel de firmas" }).click();
      const banda = pagina.locator(".banda-firmas");
      await banda.getByText("Este documento tiene 1 firma digital. La firma tiene advertencias: el certificado no es de confianza para este equipo.").waitFor();
      await banda.getByRole("button", { name: "Ver firmas" }).click();
      await entrada.waitFor();
      assert.equal(caso.llamadas.filter((l) => l.nombre === "verificar_firmas").length, 1, "se verifica una vez por documento");

      // A note added after signing by another program, in an update of the
      // file: the signed version is intact, and the panel never says the
      // document did not change.
      copyFileSync(destino, anotado);
      const guion = join(docs.carpeta, "nota.js");
      writeFileSync(guion, [
        "var doc = new PDFDocument(scriptArgs[0]);",
        "var nota = doc.loadPage(0).createAnnotation('Text');",
        "nota.setRect([20, 20, 40, 40]);",
        "nota.setContents('agregada después');",
        "nota.update();",
        "doc.save(scriptArgs[0], 'incremental');",
      ].join("\n"));
      execFileSync("mutool", ["run", guion, anotado], { stdio: "pipe" });
      assert.ok(readFileSync(anotado).subarray(0, statSync(destino).size).equals(readFileSync(destino)), "mutool reescribió lo firmado");
      await caso.emitir("menu", "abrir");
      const cambiada = panel.locator(".firma-entrada");
      await cambiada.getByText("La versión firmada está intacta.", { exact: true }).waitFor();
      const textos = await cambiada.innerText();
      assert.doesNotMatch(textos, /no cambió/);
      assert.match(textos, /Después de firmarse/);
      assert.equal(await cambiada.locator(".insignia").innerText(), "Con advertencias");
      await pagina.screenshot({ path: join(salida, "firma-digital-panel-cambiada.png") });
    });
  });

  // OpenSSL and other tools export files locked with the empty password:
  // such a file opens with the field left empty, and Enter there signs; on a
  // file that has a password, an empty field says so under it.
  test("un certificado de contraseña vacía se abre con el campo vacío y Entrar firma; en uno con contraseña, el campo vacío lo dice", PLAZO, async () => {
    const vacia = hacerCertificado(docs.carpeta, "", "vacia");
    const destino = join(docs.carpeta, "informe-firmado-vacia.pdf");
    await conCaso({ argumentos: [docs.informe], servicios: { dialogo_abrir: [[certificado], [vacia]], dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.locator(".pagina img").first().waitFor();
      await caso.emitir("menu", "firmaDigital");
      const dialogo = pagina.getByRole("dialog", { name: "Firmar con certificado" });
      const campo = dialogo.getByLabel("Contraseña del certificado");
      await dialogo.getByRole("button", { name: "Elegir archivo…" }).click();
      await dialogo.getByText("yo.p12", { exact: true }).waitFor();
      await campo.press("Enter");
      await dialogo.getByRole("alert").getByText("Este certificado tiene contraseña: escríbala.").waitFor();
      assert.equal(await campo.getAttribute("aria-invalid"), "true");
      assert.equal(existsSync(destino), false);

      await dialogo.getByRole("button", { name: "Elegir archivo…" }).click();
      await dialogo.getByText("vacia.p12", { exact: true }).waitFor();
      assert.equal(await campo.inputValue(), "");
      for (const nombre of ["Abrir certificado", "Firmar y guardar…"]) {
        assert.equal(await dialogo.getByRole("button", { name: nombre }).isEnabled(), true, `${nombre} sigue sin poder pulsarse`);
      }
      await dialogo.getByRole("button", { name: "Abrir certificado" }).click();
      await dialogo.getByText("Persona de Prueba · emitido por Persona de Prueba", { exact: false }).waitFor();
      await pagina.screenshot({ path: join(salida, "firma-digital-contrasena-vacia.png") });
      await campo.press("Enter");
      await dialogo.waitFor({ state: "detached" });
      await pagina.getByText(`Firma digital guardada en ${destino} (nivel PAdES B-B).`).waitFor();
      const firmar = caso.llamadas.find((l) => l.nombre === "firmar_digital" && "ok" in l);
      assert.deepEqual(firmar.args.origen, { tipo: "p12", ruta: vacia, contrasena: "" });
      assert.match(execFileSync("pdfsig", ["-nocert", destino], { encoding: "utf8" }), /Signature is Valid\./);
    });
  });

  // Certificate files that do not open, each told under the password field
  // in the page's language, never in the reader's words (OpenSSL's English,
  // the system's text for a file it cannot read, the back end's Spanish).
  // The back end's rejection is checked too, so that each case draws what it
  // names.
  test("un certificado que no abre se dice bajo la contraseña en el idioma de la página, nunca con el texto de OpenSSL", PLAZO, async () => {
    const carpeta = join(docs.carpeta, "certificados-rotos");
    mkdirSync(carpeta, { recursive: true });
    const buenos = readFileSync(certificado);
    const archivo = (nombre, bytes) => {
      const ruta = join(carpeta, nombre);
      writeFileSync(ruta, bytes);
      return ruta;
    };
    // A file without a MAC or encryption whose outer structure still reads:
    // two bytes changed early in its contents leave OpenSSL's own reason.
    const plano = join(carpeta, "plano.p12");
    execFileSync("openssl", ["pkcs12", "-export", "-inkey", join(docs.carpeta, "yo.key"), "-in", join(docs.carpeta, "yo.crt"),
      "-nomac", "-keypbe", "NONE", "-certpbe", "NONE", "-passout", "pass:", "-out", plano], { stdio: "pipe" });
    const roto = Buffer.from(readFileSync(plano));
    roto[80] ^= 0xff;
    roto[81] ^= 0x5a;
    const casos = [
      { que: "cortado", ruta: archivo("cortado.p12", buenos.subarray(0, 300)), contrasena: "clave", tipo: "Formato", es: "danado" },
      { que: "bytes al azar", ruta: archivo("azar.p12", randomBytes(2000)), contrasena: "clave", tipo: "Formato", es: "danado" },
      { que: "un certificado PEM", ruta: archivo("pem.p12", readFileSync(join(docs.carpeta, "yo.crt"))), contrasena: "clave", tipo: "Formato", es: "danado" },
      { que: "dañado por dentro", ruta: archivo("roto.p12", roto), contrasena: "", tipo: "Formato", detalle: /^PKCS#12: error:/, es: "danado" },
      { que: "que ya no está", ruta: join(carpeta, "no-hay.p12"), contrasena: "clave", tipo: "Formato", es: "ilegible" },
      { que: "contraseña equivocada", ruta: certificado, contrasena: "otra", tipo: "Contrasena", es: "contrasena" },
    ];
    const idiomas = [
      { idioma: "es-ES", dialogo: "Firmar con certificado", elegir: "Elegir archivo…", campo: "Contraseña del certificado", abrir: "Abrir certificado",
        textos: { danado: "El archivo no es un certificado .p12/.pfx, o está dañado.", ilegible: "No se pudo leer el archivo del certificado.",
          contrasena: "La contraseña no es correcta." } },
      { idioma: "en-US", dialogo: "Sign with certificate", elegir: "Choose file…", campo: "Certificate password", abrir: "Open certificate",
        textos: { danado: "The file isn't a .p12/.pfx certificate, or it's damaged.", ilegible: "The certificate file couldn't be read.",
          contrasena: "That password isn't correct." } },
    ];
    for (const c of idiomas) {
      const servicios = { dialogo_abrir: casos.map((k) => [k.ruta]) };
      await conCaso({ argumentos: [docs.informe], idioma: c.idioma, servicios, ventana: { ancho: 960, alto: 640 } }, async (caso) => {
        const { pagina } = caso;
        await pagina.locator(".pagina img").first().waitFor();
        await caso.emitir("menu", "firmaDigital");
        const dialogo = pagina.getByRole("dialog", { name: c.dialogo });
        const campo = dialogo.getByLabel(c.campo);
        for (const k of casos) {
          await dialogo.getByRole("button", { name: c.elegir }).click();
          await dialogo.getByText(basename(k.ruta), { exact: true }).waitFor();
          await campo.fill(k.contrasena);
          const antes = caso.llamadas.length;
          await dialogo.getByRole("button", { name: c.abrir }).click();
          const error = dialogo.locator("#error-digital-contrasena");
          await error.waitFor();
          await hastaQue(() => caso.llamadas.slice(antes).some((l) => l.nombre === "certificado_p12"), () => `${k.que}: sin respuesta del back end`);
          const rechazo = caso.llamadas.slice(antes).find((l) => l.nombre === "certificado_p12").err;
          assert.equal(rechazo?.tipo, k.tipo, `${k.que}: ${JSON.stringify(rechazo)}`);
          if (k.detalle) assert.match(rechazo.detalle, k.detalle, k.que);
          assert.equal(await error.innerText(), c.textos[k.es], `${c.idioma}, ${k.que}`);
          assert.equal(await campo.getAttribute("aria-describedby"), "error-digital-contrasena", k.que);
          // Right under the field.
          const [cajaCampo, cajaError] = [await campo.boundingBox(), await error.boundingBox()];
          assert.ok(cajaError.y >= cajaCampo.y + cajaCampo.height && cajaError.y - (cajaCampo.y + cajaCampo.height) < 40,
            `${k.que}: ${JSON.stringify([cajaCampo, cajaError])}`);
          if (k.que === "dañado por dentro") await pagina.screenshot({ path: join(salida, `firma-digital-certificado-roto-960-${c.idioma}.png`) });
        }
      });
    }
  });

  test("firmar visible desde la cinta: la firma colocada sobre un campo vacío es la apariencia, en ese campo", PLAZO, async () => {
    const origen = fixture("lugares_campos.pdf");
    const destino = join(docs.carpeta, "campos-firmado.pdf");
    const servicios = { dialogo_abrir: [[origen], fixture("firma_azul.png"), [certificado]], dialogo_guardar: [destino] };
    await conCaso({ servicios }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      await pagina.locator(".visor .pagina").first().waitFor();
      await pagina.getByRole("tab", { name: "Firmar" }).click();
      await pagina.locator(".panel-firmas-cabeza").getByRole("button", { name: "Importar" }).click();
      const importar = pagina.getByRole("dialog");
      await importar.getByRole("button", { name: "Guardar" }).and(pagina.locator(":enabled")).waitFor();
      await importar.getByRole("button", { name: "Guardar" }).click();
      await importar.waitFor({ state: "detached" });
      await pagina.locator(".lugar-firma[title=Sobre]").click();
      await pagina.locator(".firma-colocada").waitFor();

      await pagina.getByRole("toolbar").getByRole("button", { name: "Firma digital" }).click();
      const dialogo = pagina.getByRole("dialog", { name: "Firmar con certificado" });
      await dialogo.getByText("Se firmará en el campo «Sobre» del documento.").waitFor();
      assert.equal(await dialogo.getByRole("radio", { name: /^Visible, en la firma/ }).isChecked(), true);
      await dialogo.getByRole("button", { name: "Elegir archivo…" }).click();
      await dialogo.getByLabel("Contraseña del certificado").fill("clave");
      await dialogo.getByRole("button", { name: "Firmar y guardar…" }).click();
      await dialogo.waitFor({ state: "detached" });
      await pagina.getByText(`Firma digital guardada en ${destino} (nivel PAdES B-B).`).waitFor();

      const firmar = caso.llamadas.find((l) => l.nombre === "firmar_digital" && "ok" in l);
      assert.equal(firmar.args.campo, "Sobre");
      const biblioteca = caso.llamadas.find((l) => l.nombre === "firmas_importar" && "ok" in l);
      assert.equal(firmar.args.apariencia.firma, biblioteca.ok.id);
      assert.match(firmar.args.apariencia.lineas[0], /^Firmado digitalmente por Persona de Prueba$/);
      assert.equal(readFileSync(origen).includes("Persona de Prueba"), false, "el original cambió");
      const pdfsig = execFileSync("pdfsig", ["-nocert", destino], { encoding: "utf8" });
      assert.match(pdfsig, /Signature Field Name: Sobre[\s\S]*Signature is Valid\./);
      const tinta = tintaAzul(destino, docs.carpeta);
      assert.ok(tinta.n > 50, "la firma visible no se ve en el archivo");
      // Inside the field's rectangle (top-left points 170,502 to 370,544), widened by the text lines under the image.
      assert.ok(tinta.x0 >= 165 && tinta.x1 <= 375 && tinta.y0 >= 480 && tinta.y1 <= 570, JSON.stringify(tinta));

      // The new file shows its signature with a link to its page; the
      // placement it was drawn from left the original tab.
      const entrada = pagina.getByRole("complementary", { name: "Firmas digitales" }).locator(".firma-entrada", { hasText: "Persona de Prueba" });
      await entrada.getByRole("button", { name: "En la página 1" }).waitFor();
      await pagina.locator(".pestanas .pestana-titulo", { hasText: "lugares_campos.pdf" }).click();
      await pagina.getByRole("tab", { name: "Firmar" }).waitFor();
      assert.equal(await pagina.locator(".firma-colocada").count(), 0);
    });
  });
});
