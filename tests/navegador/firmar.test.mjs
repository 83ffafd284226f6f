// Signing by hand in a real browser against the real back end: draw a
// signature, put it on the place to sign the back end finds, add the date and
// save a signed copy; the copy is then read with poppler and qpdf, which did
// not write it. Also: an image imported with its preview, renamed and
// deleted.
//
//   node tests/navegador/firmar.test.mjs <qel-pdf-puente> [folder for screenshots]
//
// QEL_FIXTURES names the folder of the shared fixtures (CTest sets it).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { construirPagina, esperar, hastaQue, lanzarNavegador, enCaso, tintaAzul } from "./arnes.mjs";

const [ejecutable, salida = join(tmpdir(), "qel-navegador-capturas")] = process.argv.slice(2);
if (!ejecutable) throw new Error("uso: firmar.test.mjs <qel-pdf-puente> [carpeta de capturas]");
if (!process.env.QEL_FIXTURES) throw new Error("QEL_FIXTURES no está definida (ctest la define)");
const fixture = (nombre) => resolve(process.env.QEL_FIXTURES, nombre);

// A case's whole bound: several of its waits may each take long on a busy
// machine.
const PLAZO = { timeout: 300_000 };

let navegador;
let dist;
let carpeta;

before(async () => {
  dist = construirPagina();
  carpeta = mkdtempSync(join(tmpdir(), "qel-navegador-firmar-"));
  mkdirSync(salida, { recursive: true });
  navegador = await lanzarNavegador();
}, PLAZO);

after(async () => {
  await navegador?.close();
  if (carpeta) rmSync(carpeta, { recursive: true, force: true });
}, PLAZO);

const conCaso = (opciones, cuerpo) => enCaso(navegador, { puente: ejecutable, dist, ...opciones }, cuerpo);

const llamadasA = (caso, nombre) => caso.llamadas.filter((l) => l.nombre === nombre);

async function abrirEnModoFirma(caso) {
  const { pagina } = caso;
  await pagina.getByRole("button", { name: "Abrir…" }).click();
  await pagina.locator(".visor .pagina").first().waitFor();
  await pagina.getByRole("tab", { name: "Firmar" }).click();
}

// A one-page PDF with a real detached PKCS#7 signature over the whole file,
// made with openssl and a throwaway self-signed certificate; pdfsig calls it
// valid.
function documentoFirmado() {
  const clave = join(carpeta, "clave.pem");
  const cert = join(carpeta, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", clave, "-out", cert, "-days", "2", "-subj", "/CN=Prueba QEL"], { stdio: "pipe" });
  const contenido = "BT /F1 12 Tf 72 700 Td (Contrato firmado) Tj ET";
  const HUECO = 8192;
  const objetos = [
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [5 0 R] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
    `<< /Length ${contenido.length} >>\nstream\n${contenido}\nendstream`,
    "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Firma1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 6 0 R >>",
    `<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 ${"X".repeat(10)} ${"Y".repeat(10)} ${"Z".repeat(10)}] /Contents <${"0".repeat(HUECO)}> /M (D:20260101000000Z) >>`,
  ];
  let texto = "%PDF-1.7\n";
  const desplazamientos = [];
  objetos.forEach((o, i) => {
    desplazamientos.push(Buffer.byteLength(texto, "latin1"));
    texto += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(texto, "latin1");
  texto += `xref\n0 ${objetos.length + 1}\n0000000000 65535 f \n`;
  texto += desplazamientos.map((d) => `${String(d).padStart(10, "0")} 00000 n \n`).join("");
  texto += `trailer\n<< /Size ${objetos.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  const a = texto.indexOf("/Contents <") + "/Contents ".length;
  const b = a + HUECO + 2;
  const total = Buffer.byteLength(texto, "latin1");
  texto = texto
    .replace("X".repeat(10), String(a).padEnd(10))
    .replace("Y".repeat(10), String(b).padEnd(10))
    .replace("Z".repeat(10), String(total - b).padEnd(10));
  const bytes = Buffer.from(texto, "latin1");
  const cubierto = join(carpeta, "cubierto.bin");
  writeFileSync(cubierto, Buffer.concat([bytes.subarray(0, a), bytes.subarray(b)]));
  const cms = execFileSync("openssl", ["cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256", "-in", cubierto, "-signer", cert, "-inkey", clave]);
  const hex = cms.toString("hex");
  assert.ok(hex.length <= HUECO, "la firma no cabe en su hueco");
  bytes.write(hex, a + 1, "latin1");
  const pdf = join(carpeta, "firmado.pdf");
  writeFileSync(pdf, bytes);
  return pdf;
}

const firmaValida = (pdf) => execFileSync("pdfsig", ["-nocert", pdf]).toString();

describe("firmar a mano contra el back end real", () => {
  test("dibujar, colocar en el lugar detectado, fechar y guardar una copia firmada", PLAZO, async () => {
    const origen = fixture("lugares_regla.pdf");
    const destino = join(carpeta, "contrato-firmado.pdf");
    await conCaso({ servicios: { dialogo_abrir: [[origen]], dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await abrirEnModoFirma(caso);

      // The back end finds the rule under "Firma:" and the page offers it.
      const aqui = pagina.locator(".lugar-firma");
      await aqui.waitFor();
      assert.equal(await aqui.getAttribute("title"), "Firma");
      await pagina.getByText("Página 1: Firma").waitFor();
      assert.deepEqual(llamadasA(caso, "lugares_firma")[0].args, { id: 1, desde: 0, hasta: 1 });

      // With an empty library the place opens the drawing, and the drawing
      // saved goes onto the place.
      await aqui.click();
      const dialogo = pagina.getByRole("dialog", { name: "Dibujar una firma" });
      await dialogo.waitFor();
      await dialogo.getByLabel("Azul").check();
      const lienzo = await dialogo.locator("canvas").boundingBox();
      await pagina.mouse.move(lienzo.x + 60, lienzo.y + 150);
      await pagina.mouse.down();
      for (const [x, y] of [[120, 40], [180, 160], [260, 50], [340, 150], [480, 70]]) {
        await pagina.mouse.move(lienzo.x + x, lienzo.y + y, { steps: 6 });
      }
      await pagina.mouse.up();
      await dialogo.getByLabel("Nombre").fill("Ana");
      await dialogo.getByRole("button", { name: "Guardar" }).click();
      await dialogo.waitFor({ state: "detached" });

      const entrada = llamadasA(caso, "firmas_guardar_dibujo")[0];
      assert.equal(entrada.args.nombre, "Ana");
      assert.deepEqual(entrada.args.png.slice(0, 4), [0x89, 0x50, 0x4e, 0x47]);
      const { ancho, alto } = entrada.ok;
      const colocada = pagina.locator(".firma-colocada");
      await colocada.waitFor();
      assert.equal(await colocada.getAttribute("aria-label"), "Firma «Ana» en la página 1. Flechas para moverla, R para girarla, ⌫ para quitarla.");
      assert.equal(await aqui.count(), 0, "el lugar ocupado sigue ofrecido");

      await pagina.getByLabel("Agregar la fecha").check();
      await pagina.locator(".fecha-firma").waitFor();
      await pagina.screenshot({ path: join(salida, "firmar.png") });

      await pagina.getByRole("button", { name: "Guardar firmado" }).click();
      await pagina.getByText(`Copia firmada guardada en ${destino}.`).waitFor();

      // What was asked: the image on the place (resting on the rule, centred
      // across it) and today's date beside it.
      assert.equal(caso.servicios.find((s) => s.nombre === "dialogo_guardar").args.ruta, fixture("lugares_regla-firmado.pdf"));
      const { args } = llamadasA(caso, "firmar")[0];
      const r = ancho / alto;
      const w = Math.min(200, 60 * r);
      const rect = args.estampas[0].rect;
      for (const [v, esperado] of [[rect.x0, 120 + (200 - w) / 2], [rect.x1, 120 + (200 + w) / 2], [rect.y0, 145 - w / r], [rect.y1, 145]]) {
        assert.ok(Math.abs(v - esperado) < 0.01, JSON.stringify(args.estampas));
      }
      const hoy = new Date();
      const fecha = `${String(hoy.getDate()).padStart(2, "0")}-${String(hoy.getMonth() + 1).padStart(2, "0")}-${hoy.getFullYear()}`;
      assert.equal(args.textos[0].texto, fecha);

      // The copy, read by tools that did not write it.
      execFileSync("qpdf", ["--check", destino]);
      const tinta = tintaAzul(destino, carpeta);
      assert.ok(tinta.n > 100, `poca tinta azul: ${JSON.stringify(tinta)}`);
      for (const [v, min, max] of [[tinta.x0, rect.x0 - 1, rect.x1], [tinta.x1, rect.x0, rect.x1 + 1], [tinta.y0, rect.y0 - 1, rect.y1], [tinta.y1, rect.y0, rect.y1 + 1]]) {
        assert.ok(v >= min && v <= max, `tinta ${JSON.stringify(tinta)} fuera de ${JSON.stringify(rect)}`);
      }
      assert.equal(tintaAzul(origen, carpeta).n, 0);
      assert.match(execFileSync("pdfimages", ["-list", destino]).toString(), /smask/);
      const palabras = execFileSync("pdftotext", ["-bbox", destino, "-"]).toString();
      const m = new RegExp(`<word xMin="([\\d.]+)" yMin="[\\d.]+" xMax="[\\d.]+" yMax="([\\d.]+)">${fecha}</word>`).exec(palabras);
      assert.ok(m, `la fecha no está en el texto de la copia:\n${palabras}`);
      assert.ok(Math.abs(Number(m[1]) - args.textos[0].x) < 1, `fecha en x ${m[1]}, pedida en ${args.textos[0].x}`);

      // The copy opens in a tab of its own; the source tab is clean again.
      await pagina.locator(".pestanas .pestana-nombre", { hasText: "contrato-firmado.pdf" }).waitFor();
      assert.ok(existsSync(destino));
      await hastaQue(
        () => caso.llamadas.some((l) => l.nombre === "abrir_documento" && l.args.ruta === destino),
        () => "la copia no se abrió",
      );
    });
  });

  test("importar una imagen con su vista previa, renombrarla y borrarla", PLAZO, async () => {
    const imagen = fixture("firma_azul.png");
    await conCaso({ servicios: { dialogo_abrir: [[fixture("lugares_regla.pdf")], imagen] } }, async (caso) => {
      const { pagina } = caso;
      await abrirEnModoFirma(caso);
      await pagina.getByRole("button", { name: "Importar", exact: true }).first().click();
      const dialogo = pagina.getByRole("dialog", { name: "Importar una firma o un timbre" });
      await dialogo.waitFor();
      assert.deepEqual(caso.servicios.filter((s) => s.nombre === "dialogo_abrir")[1].args, {
        titulo: "Elegir la imagen de una firma o un sello",
        filtros: [{ nombre: "Imágenes", extensiones: ["png", "jpg", "jpeg"] }],
      });
      assert.equal(await dialogo.getByLabel("Nombre").inputValue(), "firma_azul");
      assert.equal(await dialogo.getByRole("checkbox").isChecked(), false);
      const guardar = dialogo.getByRole("button", { name: "Guardar" });
      await esperar(pagina, () => !document.querySelector(".dialogo-firma .principal").disabled, null, "la vista previa no cargó");
      assert.ok(caso.imagenes.some((i) => i.url.includes("/vista?ruta=") && i.estado === 200), JSON.stringify(caso.imagenes));
      await guardar.click();
      await dialogo.waitFor({ state: "detached" });
      assert.deepEqual(llamadasA(caso, "firmas_importar")[0].args, { ruta: imagen, nombre: "firma_azul", quitarFondo: false });

      const entrada = pagina.locator(".entrada-firma");
      await entrada.waitFor();
      await entrada.getByRole("button", { name: "Renombrar" }).click();
      await pagina.getByLabel("Nuevo nombre de firma_azul").fill("x".repeat(100));
      await pagina.keyboard.press("Enter");
      await entrada.getByText("x".repeat(80), { exact: true }).waitFor();

      await entrada.getByRole("button", { name: "Borrar" }).click();
      await pagina.getByRole("alertdialog").getByRole("button", { name: "Borrar" }).click();
      await pagina.getByText("Todavía no tiene firmas guardadas. Dibuje una o importe una imagen.").waitFor();
      assert.equal(llamadasA(caso, "firmas_borrar").length, 1);
      assert.deepEqual(await caso.puente.orden("firmas_listar"), { ok: [] });

      // An untouched canvas cannot be saved; one dot is kept with its margin
      // of 4 pixels on each side, and nothing more.
      await pagina.locator(".panel-firmas-cabeza").getByRole("button", { name: "Dibujar" }).click();
      const dibujo = pagina.getByRole("dialog", { name: "Dibujar una firma" });
      const guardarDibujo = dibujo.getByRole("button", { name: "Guardar" });
      assert.equal(await guardarDibujo.isDisabled(), true);
      assert.equal(await dibujo.getByRole("button", { name: "Borrar el dibujo" }).isDisabled(), true);
      const lienzo = await dibujo.locator("canvas").boundingBox();
      await pagina.mouse.click(lienzo.x + 280, lienzo.y + 100);
      await guardarDibujo.click();
      await dibujo.waitFor({ state: "detached" });
      const png = Buffer.from(llamadasA(caso, "firmas_guardar_dibujo")[0].args.png);
      const [ancho, alto] = [png.readUInt32BE(16), png.readUInt32BE(20)];
      assert.ok(ancho >= 10 && ancho <= 13 && alto >= 10 && alto <= 13, `un punto recortado a ${ancho}×${alto}`);
    });
  });

  test("un PDF con firma digital avisa antes y la copia conserva la firma válida", PLAZO, async () => {
    const origen = documentoFirmado();
    assert.match(firmaValida(origen), /Signature is Valid/);
    const destino = join(carpeta, "firmado-sellado.pdf");
    const imagen = fixture("firma_azul.png");
    await conCaso({ servicios: { dialogo_abrir: [[origen], imagen], dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await abrirEnModoFirma(caso);
      await pagina.getByText("Para que esas firmas sigan siendo válidas", { exact: false }).first().waitFor();
      await pagina.locator(".panel-firmas-cabeza").getByRole("button", { name: "Importar" }).click();
      const dialogo = pagina.getByRole("dialog", { name: "Importar una firma o un timbre" });
      await esperar(pagina, () => !document.querySelector(".dialogo-firma .principal")?.disabled, null, "la vista previa no cargó");
      await dialogo.getByRole("button", { name: "Guardar" }).click();
      await dialogo.waitFor({ state: "detached" });

      await pagina.getByRole("button", { name: "Colocar", exact: true }).click();
      const hoja = await pagina.locator(".visor .pagina").first().boundingBox();
      await pagina.mouse.click(hoja.x + 300, hoja.y + 300);
      await pagina.locator(".firma-colocada").waitFor();

      await pagina.getByRole("button", { name: "Guardar firmado" }).click();
      const aviso = pagina.getByRole("alertdialog");
      await aviso.getByText("Este PDF tiene firmas digitales").waitFor();
      assert.equal(caso.servicios.filter((s) => s.nombre === "dialogo_guardar").length, 0, "se pidió el destino antes del aviso");
      await aviso.getByRole("button", { name: "Continuar" }).click();
      await pagina.getByText("Las firmas digitales anteriores se conservan.", { exact: false }).waitFor();

      const original = readFileSync(origen);
      const copia = readFileSync(destino);
      assert.ok(copia.length > original.length && copia.subarray(0, original.length).equals(original), "la copia no empieza con el original");
      const informe = firmaValida(destino);
      assert.match(informe, /Signature is Valid/);
      assert.match(informe, /not total document signed/i);
      execFileSync("qpdf", ["--check", destino]);
      assert.ok(tintaAzul(destino, carpeta).n > 50, "el sello no se ve en la copia");
    });
  });

  test("mover, redimensionar y girar con las manijas: cada arrastre es un paso de deshacer", PLAZO, async () => {
    const imagen = fixture("firma_azul.png");
    await conCaso({ servicios: { dialogo_abrir: [[fixture("lugares_regla.pdf")], imagen] } }, async (caso) => {
      const { pagina } = caso;
      await abrirEnModoFirma(caso);
      await pagina.locator(".panel-firmas-cabeza").getByRole("button", { name: "Importar" }).click();
      await esperar(pagina, () => !document.querySelector(".dialogo-firma .principal")?.disabled, null, "la vista previa no cargó");
      await pagina.getByRole("dialog").getByRole("button", { name: "Guardar" }).click();
      await pagina.getByRole("dialog").waitFor({ state: "detached" });

      // Measured after the note of placing by click has moved the pages down.
      await pagina.getByRole("button", { name: "Colocar", exact: true }).click();
      await pagina.getByText("Haga clic en la página donde va la firma. Esc para cancelar.").waitFor();
      const hoja = await pagina.locator(".visor .pagina").first().boundingBox();
      await pagina.mouse.click(hoja.x + 300, hoja.y + 400);
      const firma = pagina.locator(".firma-colocada");
      await firma.waitFor();
      // The box in points, from its style (the layer is at zoom 1).
      const caja = () =>
        firma.evaluate((f) => ["left", "top", "width", "height"].map((k) => Math.round(parseFloat(f.style[k]) * 10) / 10));
      const giro = () => firma.evaluate((f) => f.style.transform);
      const arrastrar = async (selector, dx, dy) => {
        const b = await pagina.locator(selector).boundingBox();
        const [x, y] = [b.x + b.width / 2, b.y + b.height / 2];
        await pagina.mouse.move(x, y);
        await pagina.mouse.down();
        await pagina.mouse.move(x + dx, y + dy, { steps: 8 });
        await pagina.mouse.up();
      };
      assert.deepEqual(await caja(), [225, 362.5, 150, 75]);

      await arrastrar(".firma-colocada", 50, 20);
      assert.deepEqual(await caja(), [275, 382.5, 150, 75]);
      await arrastrar(".firma-escalar", 30, 0);
      assert.deepEqual(await caja(), [275, 382.5, 180, 90]);
      // The rotate handle dragged to the right of the centre: a quarter turn.
      const b = await firma.boundingBox();
      const asa = await pagina.locator(".firma-girar").boundingBox();
      await pagina.mouse.move(asa.x + asa.width / 2, asa.y + asa.height / 2);
      await pagina.mouse.down();
      await pagina.mouse.move(b.x + b.width / 2 + 120, b.y + b.height / 2, { steps: 8 });
      await pagina.mouse.up();
      assert.equal(await giro(), "rotate(90deg)");
      assert.equal(await pagina.getByLabel("Giro en grados (horario)").inputValue(), "90");

      const deshacer = pagina.getByRole("button", { name: "Deshacer" });
      await deshacer.click();
      assert.equal(await giro(), "rotate(0deg)");
      await deshacer.click();
      assert.deepEqual(await caja(), [275, 382.5, 150, 75]);
      await deshacer.click();
      assert.deepEqual(await caja(), [225, 362.5, 150, 75]);
      await deshacer.click();
      assert.equal(await firma.count(), 0);
      assert.equal(await deshacer.isDisabled(), true);
      await pagina.getByRole("button", { name: "Rehacer" }).click();
      await firma.waitFor();

      // Keys: the arrows move the selected signature, R turns it, Delete
      // removes it; none of it while a field has the focus.
      await firma.focus();
      await pagina.keyboard.press("Shift+ArrowRight");
      await pagina.keyboard.press("r");
      assert.deepEqual([await caja(), await giro()], [[235, 362.5, 150, 75], "rotate(90deg)"]);
      await pagina.getByLabel("Giro en grados (horario)").focus();
      await pagina.keyboard.press("Delete");
      assert.equal(await firma.count(), 1);
      await firma.focus();
      await pagina.keyboard.press("Delete");
      assert.equal(await firma.count(), 0);

      // Initials: a range the dialog cannot read is explained, a width out
      // of bounds too; then one placement at the bottom right corner.
      await pagina.getByRole("button", { name: "Iniciales", exact: true }).click();
      const iniciales = pagina.getByRole("dialog", { name: "Iniciales en cada hoja" });
      await iniciales.getByPlaceholder("1-3, 5, 8-").fill("1, x");
      await iniciales.getByText("No se entiende «x». Use números y guiones, por ejemplo 1-3, 5, 8-.").waitFor();
      const colocarIniciales = iniciales.getByRole("button", { name: "Colocar" });
      assert.equal(await colocarIniciales.isDisabled(), true);
      await iniciales.getByPlaceholder("1-3, 5, 8-").fill("1");
      await iniciales.getByLabel("Ancho (mm)").fill("3");
      await iniciales.getByText("Escriba un ancho entre 5 y 200 mm.").waitFor();
      await iniciales.getByLabel("Ancho (mm)").fill("25");
      await iniciales.getByText("Se va a colocar 1 firma.").waitFor();
      await colocarIniciales.click();
      await firma.waitFor();
      const w = (25 * 72) / 25.4;
      const redondo = (v) => Math.round(v * 10) / 10;
      assert.deepEqual(await caja(), [redondo(595 - 28 - w), redondo(842 - 28 - w / 2), redondo(w), redondo(w / 2)]);

      // The menu's undo and redo keys work on the placements in this mode.
      await pagina.locator(".visor").focus();
      await pagina.keyboard.press("Control+z");
      await firma.waitFor({ state: "detached" });
      await pagina.keyboard.press("Control+Shift+z");
      await firma.waitFor();
    });
  });
});
