// Editing a PDF in a real browser against the real back end: the page's
// paragraphs offered for rewriting where poppler sees their words, one
// rewritten in place, a cover that takes the colour of the page under it, a
// highlight over the words between two points, undo and redo from the
// keyboard, saving (the copy read back with pdftotext and qpdf), and the tools
// a restricted or certified document allows.
//
//   node tests/navegador/edicion.test.mjs <qel-pdf-puente> [folder for screenshots]
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { construirPagina, esperar, lanzarNavegador, palabrasSegunPoppler, enCaso } from "./arnes.mjs";

const [ejecutable, salida = join(tmpdir(), "qel-navegador-capturas")] = process.argv.slice(2);
if (!ejecutable) throw new Error("uso: edicion.test.mjs <qel-pdf-puente> [carpeta de capturas]");
if (!process.env.QEL_FIXTURES) throw new Error("QEL_FIXTURES no está definida (ctest la define)");

// A case's whole bound: several of its waits may each take long on a busy
// machine.
const PLAZO = { timeout: 300_000 };

let navegador;
let dist;
let carpeta;
let documento;
let restringido;

// One letter-size page: a paragraph to rewrite, a word on a red band to
// cover, and a line with a word to highlight.
function hacerDocumentos() {
  const dir = mkdtempSync(join(tmpdir(), "qel-navegador-editar-"));
  const contenido = [
    "%%MediaBox 0 0 612 792",
    "%%Font Helv Helvetica",
    "BT /Helv 14 Tf 72 700 Td (Presupuesto anual de la empresa) Tj ET",
    "0.78431373 0 0 rg 60 580 300 40 re f",
    "0 0 0 rg BT /Helv 12 Tf 72 595 Td (Clave secreta 1234) Tj ET",
    "BT /Helv 12 Tf 72 500 Td (Texto para resaltar aqui) Tj ET",
  ].join("\n");
  writeFileSync(join(dir, "p.txt"), contenido + "\n");
  const pdf = join(dir, "editar.pdf");
  execFileSync("mutool", ["create", "-o", pdf, join(dir, "p.txt")]);
  const sinCambios = join(dir, "restringido.pdf");
  execFileSync("qpdf", ["--encrypt", "", "dueno", "256", "--modify=annotate", "--", pdf, sinCambios]);
  return { dir, pdf, sinCambios };
}

before(async () => {
  dist = construirPagina();
  ({ dir: carpeta, pdf: documento, sinCambios: restringido } = hacerDocumentos());
  mkdirSync(salida, { recursive: true });
  navegador = await lanzarNavegador();
}, PLAZO);

after(async () => {
  await navegador?.close();
  if (carpeta) rmSync(carpeta, { recursive: true, force: true });
}, PLAZO);

const conCaso = (opciones, cuerpo) => enCaso(navegador, { puente: ejecutable, dist, ...opciones }, cuerpo);

// --- the page -----------------------------------------------------------------

async function esperarPagina(caso) {
  await esperar(
    caso.pagina,
    () => {
      const c = document.querySelector(".visor .pagina");
      return c && !c.classList.contains("pagina-cargando") && c.querySelector("img").naturalWidth > 0;
    },
    null,
    "la primera página no cargó",
  );
}

async function entrarEnEdicion(caso, pestana = "Editar") {
  await esperarPagina(caso);
  await caso.pagina.locator(".cinta-pestana", { hasText: pestana }).click();
  await caso.pagina.waitForSelector(".capa-editar");
}

// A page point on the screen (the tab's zoom is 1 unless changed).
async function enPantalla(caso, x, y) {
  const caja = await caso.pagina.locator(".visor .pagina").first().boundingBox();
  return { x: caja.x + x, y: caja.y + y };
}

async function arrastrar(caso, desde, hasta) {
  const a = await enPantalla(caso, ...desde);
  const b = await enPantalla(caso, ...hasta);
  const raton = caso.pagina.mouse;
  await raton.move(a.x, a.y);
  await raton.down();
  await raton.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 4 });
  await raton.move(b.x, b.y, { steps: 4 });
  await raton.up();
}

function herramienta(caso, nombre) {
  return caso.pagina.locator(".cinta-herramienta", { hasText: nombre });
}

// Boxes of an element of the layer in page points, relative to the page.
function cajasEnPagina(caso, selector) {
  return caso.pagina.$$eval(selector, (els) => {
    const pagina = document.querySelector(".visor .pagina").getBoundingClientRect();
    return els.map((el) => {
      const r = el.getBoundingClientRect();
      return { x0: r.left - pagina.left, y0: r.top - pagina.top, x1: r.right - pagina.left, y1: r.bottom - pagina.top };
    });
  });
}

const contiene = (fuera, dentro, tol) =>
  fuera.x0 <= dentro.x0 + tol && fuera.y0 <= dentro.y0 + tol && fuera.x1 >= dentro.x1 - tol && fuera.y1 >= dentro.y1 - tol;

// --- cases ---------------------------------------------------------------------

describe("editing in the page", () => {
  test("rewrite a paragraph, cover a word, highlight another, undo and redo, save", PLAZO, async () => {
    const destino = join(carpeta, "editado.pdf");
    await conCaso({ argumentos: [documento], servicios: { dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await entrarEnEdicion(caso);
      assert.match(await pagina.locator(".propiedades").innerText(), /Elija una herramienta en la cinta/);

      // The paragraphs offered are where poppler sees their words.
      await esperar(pagina, () => document.querySelectorAll(".ed-pista").length >= 3, null, "no aparecieron los párrafos de la página");
      const pistas = await cajasEnPagina(caso, ".ed-pista");
      for (const palabra of ["Presupuesto", "secreta", "resaltar"]) {
        const [p] = palabrasSegunPoppler(documento, palabra);
        assert.ok(pistas.some((c) => contiene(c, p, 1.5)), `${palabra} ${JSON.stringify(p)} fuera de ${JSON.stringify(pistas)}`);
      }

      // Rewrite the first paragraph in place.
      const [presupuesto] = palabrasSegunPoppler(documento, "Presupuesto");
      const sobre = await enPantalla(caso, presupuesto.x0 + 5, (presupuesto.y0 + presupuesto.y1) / 2);
      await pagina.mouse.dblclick(sobre.x, sobre.y);
      const area = pagina.locator("textarea.capa-texto");
      await area.waitFor();
      assert.equal(await area.inputValue(), "Presupuesto anual de la empresa");
      assert.equal(await area.evaluate((a) => a === document.activeElement && a.selectionStart === a.value.length), true);
      await area.fill("Presupuesto mensual de la empresa");
      await pagina.keyboard.press("Escape");
      await area.waitFor({ state: "detached" });
      assert.equal(await pagina.locator(".capa-texto.ed-bloque").innerText(), "Presupuesto mensual de la empresa");
      assert.equal(await herramienta(caso, "Guardar").isDisabled(), false);

      // A removing cover over "secreta" takes the red of the band.
      await herramienta(caso, "Tapar").click();
      const [secreta] = palabrasSegunPoppler(documento, "secreta");
      await arrastrar(caso, [secreta.x0 - 2, secreta.y0 - 2], [secreta.x1 + 2, secreta.y1 + 2]);
      await esperar(
        pagina,
        () => document.querySelector(".ed-tapa")?.style.background === "rgb(200, 0, 0)",
        null,
        "la tapa no tomó el color del fondo",
        () => pagina.$eval(".ed-tapa", (t) => t.style.background).catch(() => "sin tapa"),
      );

      // Keys move and remove the new cover, which is selected; undo brings
      // it back where it was.
      const [puesta] = await cajasEnPagina(caso, ".ed-tapa");
      await pagina.keyboard.press("Shift+ArrowRight");
      const [movida] = await cajasEnPagina(caso, ".ed-tapa");
      assert.ok(Math.abs(movida.x0 - puesta.x0 - 10) < 0.5, JSON.stringify([puesta, movida]));
      await pagina.keyboard.press("Delete");
      await pagina.waitForSelector(".ed-tapa", { state: "detached" });
      await pagina.keyboard.press("Control+z");
      await pagina.keyboard.press("Control+z");
      await pagina.waitForSelector(".ed-tapa");
      assert.deepEqual(await cajasEnPagina(caso, ".ed-tapa"), [puesta]);

      // A highlight dragged across "resaltar" covers that word only.
      await herramienta(caso, "Resaltar").click();
      const [resaltar] = palabrasSegunPoppler(documento, "resaltar");
      const medio = (resaltar.y0 + resaltar.y1) / 2;
      await arrastrar(caso, [resaltar.x0 + 1, medio], [resaltar.x1 - 1, medio]);
      await pagina.waitForSelector(".ed-marcas polygon");
      const [resaltado] = await cajasEnPagina(caso, ".ed-marcas polygon");
      assert.ok(Math.abs(resaltado.x0 - resaltar.x0) < 2 && Math.abs(resaltado.x1 - resaltar.x1) < 2, JSON.stringify([resaltado, resaltar]));
      await pagina.screenshot({ path: join(salida, "edicion.png") });

      // Undo and redo from the keyboard, with the viewer focused.
      await pagina.keyboard.press("Control+z");
      await pagina.waitForSelector(".ed-marcas polygon", { state: "detached" });
      await pagina.keyboard.press("Control+Shift+Z");
      await pagina.waitForSelector(".ed-marcas polygon");

      // Save, and read the copy with poppler and qpdf.
      await herramienta(caso, "Guardar").click();
      await esperar(pagina, () => document.querySelector(".aviso-texto")?.textContent.startsWith("Copia editada guardada"), null, "no se guardó la copia");
      const texto = execFileSync("pdftotext", [destino, "-"]).toString();
      assert.match(texto, /mensual/);
      assert.doesNotMatch(texto, /anual/);
      assert.doesNotMatch(texto, /secreta/);
      assert.match(texto, /1234/);
      execFileSync("qpdf", ["--check", destino]);
    });
  });

  test("a paragraph of a TeX subset font rewritten with letters the subset lacks: the saved result names them, the font they went out in, and why", PLAZO, async () => {
    const fuente = resolve(process.env.QEL_FIXTURES, "esc_xelatex.pdf");
    const destino = join(carpeta, "xelatex-editado.pdf");
    await conCaso({ argumentos: [fuente], servicios: { dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await entrarEnEdicion(caso);
      const [look] = palabrasSegunPoppler(fuente, "look.");
      const sobre = await enPantalla(caso, (look.x0 + look.x1) / 2, (look.y0 + look.y1) / 2);
      await pagina.mouse.dblclick(sobre.x, sobre.y);
      const area = pagina.locator("textarea.capa-texto");
      await area.waitFor();
      const nuevo = (await area.inputValue()).replace("have a look.", "have a look, Zoë.");
      await area.fill(nuevo);
      await pagina.keyboard.press("Escape");
      await area.waitFor({ state: "detached" });
      await herramienta(caso, "Guardar").click();
      await esperar(pagina, () => document.querySelector(".aviso-texto")?.textContent.startsWith("Copia editada guardada"), null, "no se guardó la copia");
      const aviso = await pagina.locator(".aviso-texto").innerText();
      assert.match(aviso, /1 párrafo se escribió con \S+ porque su letra original no tiene «Z ë»\./, aviso);
      // The whole message shows: nothing cut at the bar's edge.
      assert.equal(await pagina.locator(".aviso-texto").evaluate((t) => t.scrollWidth <= t.clientWidth + 1 && t.scrollHeight <= t.clientHeight + 1), true);
      await pagina.screenshot({ path: join(salida, "edicion-letras.png") });
      assert.match(execFileSync("pdftotext", [destino, "-"]).toString(), /have a look, Zoë\./);
      execFileSync("qpdf", ["--check", destino]);
    });
  });

  test("a paragraph given many letters its font lacks names the first and counts the rest, whole in the style bar at 960×640, in Spanish and in English", PLAZO, async () => {
    const fuente = resolve(process.env.QEL_FIXTURES, "esc_xelatex.pdf");
    // Latin-1 letters: the standard fonts have them all, a TeX subset few.
    const letras = Array.from({ length: 0xff - 0xc0 + 1 }, (_, i) => String.fromCodePoint(0xc0 + i)).filter((l) => /\p{L}/u.test(l)).join("");
    for (const c of [
      { idioma: "es-ES", pestana: "Editar", cuenta: /no tiene «(\S \S( \S){10})» y (\d+) más: el párrafo se escribirá con /u },
      { idioma: "en-US", pestana: "Edit", cuenta: /doesn't include “(\S \S( \S){10})” and (\d+) more, so the paragraph will be set in /u },
    ]) {
      await conCaso({ argumentos: [fuente], idioma: c.idioma, ventana: { ancho: 960, alto: 640 } }, async (caso) => {
        const { pagina } = caso;
        await entrarEnEdicion(caso, c.pestana);
        const [look] = palabrasSegunPoppler(fuente, "look.");
        const sobre = await enPantalla(caso, (look.x0 + look.x1) / 2, (look.y0 + look.y1) / 2);
        await pagina.mouse.dblclick(sobre.x, sobre.y);
        const area = pagina.locator("textarea.capa-texto");
        await area.waitFor();
        await area.fill(`${await area.inputValue()} ${letras}`);
        const aviso = pagina.locator(".propiedades-aviso");
        await aviso.waitFor();
        const leido = await aviso.evaluate((a) => ({ texto: a.textContent, entero: a.scrollWidth <= a.clientWidth + 1 && a.scrollHeight <= a.clientHeight + 1 }));
        const m = c.cuenta.exec(leido.texto);
        assert.ok(m && leido.entero, JSON.stringify(leido));
        assert.ok(Number(m[3]) > 20 && Number(m[3]) < letras.length, leido.texto);
        await pagina.screenshot({ path: join(salida, `edicion-letras-960-${c.idioma}.png`) });
      });
    }
  });

  test("a cover dragged inside a cell of a LibreOffice table at 150 % keeps every border of the table", PLAZO, async () => {
    const tabla = resolve(process.env.QEL_FIXTURES, "productor_tabla.pdf");
    const destino = join(carpeta, "tabla.pdf");
    const trazos = (pdf) =>
      execFileSync("mutool", ["draw", "-F", "trace", "-o", "-", pdf, "1"]).toString().match(/<stroke_path[^>]*>/g);
    await conCaso({ argumentos: [tabla], servicios: { dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await entrarEnEdicion(caso);
      await pagina.keyboard.press("Control+=");
      await pagina.keyboard.press("Control+=");
      await esperar(pagina, () => document.querySelector(".visor .pagina").getBoundingClientRect().width > 850, null, "no se acercó");
      const caja = await pagina.locator(".visor .pagina").first().boundingBox();
      const zoom = caja.width / 595.304;
      await herramienta(caso, "Tapar").click();
      // Inside the cell of "Standing desks", clear of its rules by its padding.
      const [celda] = palabrasSegunPoppler(tabla, "Standing");
      const raton = pagina.mouse;
      await raton.move(caja.x + (celda.x0 - 1) * zoom, caja.y + (celda.y0 - 1) * zoom);
      await raton.down();
      await raton.move(caja.x + (celda.x1 + 1) * zoom, caja.y + (celda.y1 + 1) * zoom, { steps: 6 });
      await raton.up();
      await pagina.waitForSelector(".ed-tapa");
      await herramienta(caso, "Guardar").click();
      await esperar(pagina, () => document.querySelector(".aviso-texto")?.textContent.startsWith("Copia editada guardada"), null, "no se guardó la copia");
      const [lote] = caso.llamadas.filter((l) => l.nombre === "editar");
      const [tapa] = lote.args.ediciones.tapas;
      assert.ok(Math.abs(tapa.rect.x0 - (celda.x0 - 1)) < 1 && Math.abs(tapa.rect.y1 - (celda.y1 + 1)) < 1, JSON.stringify(tapa));
      assert.deepEqual(trazos(destino), trazos(tabla));
      assert.doesNotMatch(execFileSync("pdftotext", [destino, "-"]).toString(), /Standing/);
    });
  });

  // A word whose line changes its horizontal scaling after it: taking the
  // word out would move the rest of the line, so the cover is refused, with
  // what to do instead, in the page's language; nothing is written.
  test("a cover that cannot remove exactly what it covers says why and what to try, in Spanish and in English", PLAZO, async () => {
    const dir = mkdtempSync(join(tmpdir(), "qel-navegador-inexacta-"));
    writeFileSync(
      join(dir, "p.txt"),
      ["%%MediaBox 0 0 400 300", "%%Font Helv Helvetica", "BT /Helv 12 Tf 50 200 Td 80 Tz (Secret) Tj 130 Tz (Keep) Tj ET"].join("\n") + "\n",
    );
    const pdf = join(dir, "escala.pdf");
    execFileSync("mutool", ["create", "-o", pdf, join(dir, "p.txt")]);
    const casos = [
      { idioma: "es-ES", pestana: "Editar", tapar: "Tapar", guardar: "Guardar editado",
        texto: "El archivo no está dañado, pero esta parte de la página no se puede quitar exactamente sin cambiar lo que la rodea. Pruebe con una tapa que cubra la línea o la imagen entera." },
      { idioma: "en-US", pestana: "Edit", tapar: "Redact", guardar: "Save edited",
        texto: "The file isn't damaged, but this part of the page can't be removed exactly without changing what lies around it. Try a cover over the whole line or image." },
    ];
    try {
      for (const c of casos) {
        const destino = join(dir, `tapada-${c.idioma}.pdf`);
        await conCaso({ argumentos: [pdf], idioma: c.idioma, servicios: { dialogo_guardar: [destino] } }, async (caso) => {
          const { pagina } = caso;
          await entrarEnEdicion(caso, c.pestana);
          await herramienta(caso, c.tapar).click();
          const [secreto] = palabrasSegunPoppler(pdf, "SecretKeep");
          await arrastrar(caso, [secreto.x0 - 2, secreto.y0 - 2], [secreto.x0 + 30, secreto.y1 + 2]);
          await pagina.waitForSelector(".ed-tapa");
          await herramienta(caso, c.guardar).click();
          await esperar(pagina, (t) => document.querySelector(".aviso-texto")?.textContent.includes(t), c.texto,
            "el rechazo no dijo qué hacer", () => pagina.locator(".aviso-texto").innerText().catch(() => "sin aviso"));
          await pagina.screenshot({ path: join(salida, `edicion-inexacta-${c.idioma}.png`) });
          assert.equal(existsSync(destino), false);
        });
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a document certified with no changes allowed offers no tool, and its menu entries say why", PLAZO, async () => {
    const certificado = resolve(process.env.QEL_FIXTURES, "docmdp_1.pdf");
    await conCaso({ argumentos: [certificado] }, async (caso) => {
      await entrarEnEdicion(caso);
      const activas = await caso.pagina.$$eval(".cinta-herramienta", (bs) =>
        bs.filter((b) => !b.disabled).map((b) => b.textContent.trim()),
      );
      assert.deepEqual(activas, []);
      const aviso = "Este PDF tiene firmas digitales y está certificado sin admitir cambios";
      assert.match(await caso.pagina.locator(".nota-modo").first().innerText(), new RegExp(aviso));
      // The accelerator of "Add text" reaches the menu's entry, which refuses.
      await caso.pagina.keyboard.press("Control+Alt+T");
      await esperar(caso.pagina, (t) => document.querySelector(".aviso-texto")?.textContent.startsWith(t), aviso, "el atajo no explicó el rechazo");
    });
  });

  test("a document that forbids changes offers only the marks, and says why", PLAZO, async () => {
    await conCaso({ argumentos: [restringido] }, async (caso) => {
      await entrarEnEdicion(caso);
      const estados = {};
      for (const nombre of ["Agregar texto", "Editar texto", "Tapar", "Resaltar", "Lápiz", "Nota"]) {
        estados[nombre] = await herramienta(caso, nombre).isDisabled();
      }
      assert.deepEqual(estados, { "Agregar texto": true, "Editar texto": true, Tapar: true, Resaltar: false, "Lápiz": false, Nota: false });
      assert.match(await caso.pagina.locator(".nota-modo").first().innerText(), /no permite modificar su contenido/);
      assert.equal(await caso.pagina.locator(".ed-pista").count(), 0);
      assert.equal(caso.llamadas.filter((l) => l.nombre === "bloques_texto").length, 0);
    });
  });
});
