// The organizer in a real browser against the real back end: reorder, rotate
// and delete from the keyboard, save, and read the written file back with
// poppler; merge two files (one with a password); split into ranges.
//
//   node tests/navegador/organizador.test.mjs <qel-pdf-puente> [folder for screenshots]
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { construirPagina, esperar, hacerDocumentos, lanzarNavegador, enCaso } from "./arnes.mjs";

const [ejecutable, salida = join(tmpdir(), "qel-navegador-capturas")] = process.argv.slice(2);
if (!ejecutable) throw new Error("uso: organizador.test.mjs <qel-pdf-puente> [carpeta de capturas]");

// A case's whole bound: several of its waits may each take long on a busy
// machine.
const PLAZO = { timeout: 300_000 };

let navegador;
let dist;
let docs;
let escritos;

before(async () => {
  dist = construirPagina();
  docs = hacerDocumentos();
  escritos = mkdtempSync(join(tmpdir(), "qel-navegador-escritos-"));
  mkdirSync(salida, { recursive: true });
  navegador = await lanzarNavegador();
}, PLAZO);

after(async () => {
  await navegador?.close();
  if (docs) rmSync(docs.carpeta, { recursive: true, force: true });
  if (escritos) rmSync(escritos, { recursive: true, force: true });
}, PLAZO);

const conCaso = (opciones, cuerpo) => enCaso(navegador, { puente: ejecutable, dist, ...opciones }, cuerpo);

// The chapter printed on each page of a file, by poppler.
function capitulos(pdf) {
  const texto = execFileSync("pdftotext", ["-layout", pdf, "-"]).toString();
  return texto
    .split("\f")
    .filter((p) => p.trim() !== "")
    .map((p) => Number(/Capitulo (\d+)/.exec(p)?.[1]));
}

function giros(pdf) {
  const texto = execFileSync("pdfinfo", ["-f", "1", "-l", "99", pdf]).toString();
  return [...texto.matchAll(/^Page\s+\d+ rot:\s+(\d+)/gm)].map((m) => Number(m[1]));
}

function celdas(pagina) {
  return pagina.$$eval(".organizador .org-celda", (cs) =>
    cs.map((c) => ({
      n: Number(c.querySelector(".org-numero").textContent),
      src: c.querySelector("img").getAttribute("src"),
      seleccionada: c.getAttribute("aria-selected") === "true",
      cargada: c.querySelector("img").naturalWidth > 0,
    })),
  );
}

async function esperarCeldas(caso, n) {
  await esperar(
    caso.pagina,
    (cuantas) => {
      const imgs = [...document.querySelectorAll(".organizador .org-celda img")];
      return imgs.length === cuantas && imgs.every((i) => i.complete && i.naturalWidth > 0);
    },
    n,
    `la cuadrícula no mostró ${n} páginas con su imagen`,
    async () => JSON.stringify(await celdas(caso.pagina)),
  );
}

function mensaje(pagina) {
  return pagina.locator(".aviso").first();
}

describe("el organizador contra el back end real", () => {
  test("reordenar, girar y borrar con el teclado, guardar y releer el archivo", PLAZO, async () => {
    const destino = join(escritos, "ordenado.pdf");
    await conCaso({ servicios: { dialogo_abrir: [[docs.informe], [destino]], dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      await pagina.getByText("de 6", { exact: true }).waitFor();
      await pagina.getByRole("tab", { name: "Organizar" }).click();
      await esperarCeldas(caso, 6);
      const cuadricula = pagina.getByRole("listbox");
      assert.equal(await cuadricula.evaluate((c) => c === document.activeElement), true, "la cuadrícula no tomó el foco");

      // The first page two places right, turned; the last one deleted.
      for (const t of ["Space", "Alt+ArrowRight", "Alt+ArrowRight", "r", "End", "Space", "Delete"]) await pagina.keyboard.press(t);
      await pagina.getByText("5 páginas", { exact: true }).waitFor();
      await pagina.screenshot({ path: join(salida, "organizador.png") });

      await pagina.getByRole("button", { name: "Guardar", exact: true }).click();
      await mensaje(pagina).getByText(`Guardado en ${destino}`).waitFor();
      assert.deepEqual(caso.servicios.find((s) => s.nombre === "dialogo_guardar").args.ruta, join(docs.carpeta, "informe-organizado.pdf"));
      execFileSync("qpdf", ["--check", destino]);
      assert.deepEqual(capitulos(destino), [2, 3, 1, 4, 5]);
      assert.deepEqual(giros(destino), [0, 0, 90, 0, 0]);
      assert.deepEqual(capitulos(docs.informe), [1, 2, 3, 4, 5, 6], "el original cambió");

      // The tab went back to reading with nothing unsaved; the written file
      // opens with its five pages, in the organizer, the ribbon tab last chosen.
      await pagina.getByText("de 6", { exact: true }).waitFor();
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      await pagina.getByRole("tab", { name: "ordenado.pdf" }).waitFor();
      await esperarCeldas(caso, 5);
      await pagina.getByText("5 páginas", { exact: true }).waitFor();
    });
  });

  test("arrastrar una página deja la barra donde cae y la mueve allí; deshacer la devuelve", PLAZO, async () => {
    await conCaso({ servicios: { dialogo_abrir: [[docs.informe]] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      await pagina.getByText("de 6", { exact: true }).waitFor();
      await pagina.getByRole("tab", { name: "Organizar" }).click();
      await esperarCeldas(caso, 6);
      const caja = async (n) => pagina.locator(`#org-${n}`).boundingBox();
      const desde = await caja(0);
      const hasta = await caja(2);
      await pagina.mouse.move(desde.x + desde.width / 2, desde.y + desde.height / 2);
      await pagina.mouse.down();
      // Past the middle of the third cell: the page goes after it.
      await pagina.mouse.move(hasta.x + hasta.width * 0.75, hasta.y + hasta.height / 2, { steps: 8 });
      const barra = await pagina.locator(".org-barra").boundingBox();
      assert.ok(Math.abs(barra.x + 2 - (hasta.x + hasta.width)) <= 1, `barra en ${barra.x}, celda hasta ${hasta.x + hasta.width}`);
      await pagina.mouse.up();
      const orden = () => pagina.$$eval(".org-celda", (cs) => cs.map((c) => c.getAttribute("aria-label")));
      await esperar(pagina, () => !document.querySelector(".org-barra"), null, "la barra no se fue al soltar");
      assert.deepEqual((await orden()).map((t) => Number(/página (\d+)/.exec(t)[1])), [2, 3, 1, 4, 5, 6]);
      assert.deepEqual(await pagina.$$eval(".org-seleccionada", (cs) => cs.map((c) => c.id)), ["org-2"]);
      await pagina.keyboard.press("Control+z");
      await esperar(pagina, () => document.querySelectorAll(".org-seleccionada").length === 0, null, "deshacer no vació la selección");
      assert.deepEqual((await orden()).map((t) => Number(/página (\d+)/.exec(t)[1])), [1, 2, 3, 4, 5, 6]);
    });
  });

  test("juntar dos archivos, uno con contraseña, en uno nuevo", PLAZO, async () => {
    const destino = join(escritos, "juntos.pdf");
    await conCaso({ servicios: { dialogo_abrir: [[docs.protegido, docs.informe]], dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Juntar PDF…" }).click();
      const clave = pagina.getByLabel("Contraseña");
      await clave.fill("abeja");
      await clave.press("Enter");
      await esperarCeldas(caso, 12);
      assert.deepEqual(
        await pagina.$$eval(".pestanas .pestana-nombre", (ps) => ps.map((p) => p.textContent)),
        ["Sin título"],
      );
      const ids = new Set((await celdas(pagina)).map((c) => /\/pagina\/(\d+)\//.exec(c.src)[1]));
      assert.equal(ids.size, 2);
      // A composition has no document of its own: only its organizer tab.
      const cinta = pagina.locator(".cinta-pestanas");
      assert.equal(await cinta.getByRole("tab", { name: "Inicio" }).isDisabled(), true);
      assert.equal(await cinta.getByRole("tab", { name: "Organizar" }).isDisabled(), false);

      await pagina.getByRole("button", { name: "Guardar", exact: true }).click();
      const aviso = pagina.getByRole("alertdialog", { name: "Antes de guardar" });
      await aviso.getByText(/contraseña o restricciones/).waitFor();
      await aviso.getByRole("button", { name: "Continuar" }).click();
      await mensaje(pagina).getByText(`Guardado en ${destino}`).waitFor();
      execFileSync("qpdf", ["--check", destino]);
      assert.deepEqual(capitulos(destino), [1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6]);
      assert.match(execFileSync("qpdf", ["--show-encryption", destino]).toString(), /File is not encrypted/);
      await pagina.getByText("de 12", { exact: true }).waitFor();
      assert.deepEqual(
        await pagina.$$eval(".pestanas .pestana-nombre", (ps) => ps.map((p) => p.textContent)),
        ["juntos.pdf"],
      );
      assert.deepEqual(caso.servicios.find((s) => s.nombre === "dialogo_guardar").args.ruta, join(caso.datos, "combinado.pdf"));
    });
  });

  test("separar en rangos, con el error mientras se escribe", PLAZO, async () => {
    const carpeta = mkdtempSync(join(escritos, "partes-"));
    await conCaso({ servicios: { dialogo_abrir: [[docs.informe], carpeta] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      await pagina.getByText("de 6", { exact: true }).waitFor();
      await pagina.getByRole("tab", { name: "Organizar" }).click();
      await esperarCeldas(caso, 6);
      await pagina.getByRole("button", { name: "Separar", exact: true }).click();
      const dialogo = pagina.getByRole("dialog", { name: "Separar en varios PDF" });
      const rangos = dialogo.getByRole("textbox", { name: "Un archivo por rango" });
      await rangos.fill("3-1");
      await dialogo.getByRole("alert").getByText("No se entiende «3-1».", { exact: false }).waitFor();
      const enviar = dialogo.getByRole("button", { name: "Elegir carpeta y separar…" });
      assert.equal(await enviar.isDisabled(), true);
      await rangos.fill("1-2, 4-");
      await dialogo.getByText("Se van a crear 2 archivos.").waitFor();
      await enviar.click();
      await mensaje(pagina).getByText(`Se guardaron 2 archivos en ${carpeta}.`).waitFor();
      const partes = readdirSync(carpeta).sort();
      assert.equal(partes.length, 2, partes.join(", "));
      assert.deepEqual(
        partes.map((p) => capitulos(join(carpeta, p))),
        [
          [1, 2],
          [4, 5, 6],
        ],
      );
      assert.ok(partes.every((p) => p.startsWith("informe")), partes.join(", "));
    });
  });
});
