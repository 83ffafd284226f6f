// Looks at the built page in Debian's Chromium with a small stand-in for the
// shell's bridge, and writes screenshots of its main states to a folder.
// Page images are real renders of a PDF made here with mutool.
//
//   npm run build && node herramientas/mirar.mjs /tmp/capturas
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { chromium } from "playwright-core";

const salida = process.argv[2] ?? "capturas";
mkdirSync(salida, { recursive: true });
const dist = new URL("../dist/", import.meta.url).pathname;
const trabajo = mkdtempSync(join(tmpdir(), "qel-mirar-"));

function hacerPdf() {
  const paginas = [];
  for (let i = 1; i <= 6; i++) {
    const ancho = i === 4 ? 792 : 612;
    const alto = i === 4 ? 612 : 792;
    paginas.push(
      `%%MediaBox 0 0 ${ancho} ${alto}\n%%Font Helv Helvetica\nBT /Helv 28 Tf 72 ${alto - 100} Td (Capitulo ${i}) Tj ET\n` +
        `BT /Helv 12 Tf 72 ${alto - 140} Td (El informe anual resume el trabajo del equipo.) Tj ET\n` +
        `0.8 0.2 0.2 rg 72 ${alto - 200} ${ancho - 144} 8 re f\n`,
    );
  }
  const fuentes = paginas.map((p, i) => {
    const f = join(trabajo, `p${i}.txt`);
    writeFileSync(f, p);
    return f;
  });
  const pdf = join(trabajo, "informe anual.pdf");
  execFileSync("mutool", ["create", "-o", pdf, ...fuentes]);
  return pdf;
}

const pdf = hacerPdf();
const tamanos = [1, 2, 3, 4, 5, 6].map((i) => (i === 4 ? { width: 792, height: 612, rotacion: 0 } : { width: 612, height: 792, rotacion: 0 }));
const info = {
  page_count: 6,
  pages: tamanos,
  title: "Informe anual",
  path: pdf,
  firmado: false,
  anotaciones: false,
  cifrado: false,
  firmas_digitales: false,
  permite_editar: true,
  permite_anotar: true,
  permite_imprimir: true,
  docmdp: null,
};

function render(url) {
  const m = /^qelpdf:\/\/localhost\/pagina\/(\d+)\/(\d+)\?escala=([\d.]+)$/.exec(url);
  if (!m) return null;
  return execFileSync("mutool", ["draw", "-q", "-r", String(72 * Number(m[3])), "-F", "png", "-o", "-", pdf, String(Number(m[2]) + 1)]);
}

const CSP = "default-src 'self'; img-src 'self' qelpdf: data:; style-src 'self' 'unsafe-inline'";
const TIPOS = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// launch() gives every run a fresh temporary profile of its own.
const navegador = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});

async function abrirPagina({ esquema = "dark", ancho = 1280, alto = 860, idioma = "es-ES", guardado = {} } = {}) {
  const ctx = await navegador.newContext({ viewport: { width: ancho, height: alto }, colorScheme: esquema, locale: idioma });
  await ctx.route(/.*/, async (ruta) => {
    const url = ruta.request().url();
    if (url.startsWith("qelpdf:")) {
      const png = render(url);
      return png ? ruta.fulfill({ status: 200, contentType: "image/png", body: png }) : ruta.fulfill({ status: 404, body: "" });
    }
    const camino = new URL(url).pathname === "/" ? "/index.html" : new URL(url).pathname;
    try {
      const cuerpo = readFileSync(join(dist, camino));
      return ruta.fulfill({ status: 200, contentType: TIPOS[extname(camino)] ?? "application/octet-stream", headers: { "Content-Security-Policy": CSP }, body: cuerpo });
    } catch {
      return ruta.fulfill({ status: 404, body: "" });
    }
  });
  const pagina = await ctx.newPage();
  const llamadas = [];
  pagina.on("console", (m) => m.type() === "error" && console.log("consola:", m.text()));
  pagina.on("pageerror", (e) => console.log("error de la página:", e.message));
  await pagina.exposeBinding("__mirarInvocar", async (_f, nombre, args) => {
    llamadas.push([nombre, args]);
    switch (nombre) {
      case "plataforma":
        return { ok: true, valor: "linux" };
      case "archivos_pendientes":
        return { ok: true, valor: [] };
      case "abrir_documento":
        return args.ruta.includes("protegido") ? { ok: true, valor: { id: 2, locked: true } } : args.ruta.includes("roto") ? { ok: false, valor: { tipo: "Corrupt", detalle: "xref" } } : { ok: true, valor: { id: 1, locked: false } };
      case "desbloquear":
        return { ok: true, valor: false };
      case "info_documento":
        return { ok: true, valor: info };
      case "indice":
        return { ok: true, valor: [{ title: "Resumen", page: 0, children: [] }, { title: "Resultados", page: 2, children: [{ title: "Ventas", page: 3, children: [] }] }, { title: "Anexo sin página", page: null, children: [] }] };
      case "buscar":
        return { ok: true, valor: [{ page: 0, rects: [{ x0: 100, y0: 128, x1: 160, y1: 142 }] }, { page: 1, rects: [{ x0: 100, y0: 128, x1: 160, y1: 142 }] }] };
      case "existe":
        return { ok: true, valor: true };
      default:
        return { ok: true, valor: null };
    }
  });
  await pagina.exposeBinding("__mirarServicio", async (_f, nombre, args) => {
    llamadas.push(["servicio:" + nombre, args]);
    if (nombre === "dialogo_abrir") return [pdf];
    return null;
  });
  await pagina.addInitScript((guardado) => {
    // The print dialog stays "open" until the look-around sends afterprint.
    window.print = () => {
      window.__mirarImprimiendo = true;
    };
    for (const [k, v] of Object.entries(guardado)) localStorage.setItem(k, v);
    const oyentes = {};
    window.__mirarEmitir = (evento, carga) => (oyentes[evento] ?? []).forEach((f) => f(carga));
    window.__qel = {
      invoke: (nombre, args) => window.__mirarInvocar(nombre, args ?? {}).then((r) => (r.ok ? r.valor : Promise.reject(r.valor))),
      servicio: (nombre, args) => window.__mirarServicio(nombre, args ?? {}),
      listen: (evento, f) => {
        (oyentes[evento] ??= []).push(f);
        return () => (oyentes[evento] = oyentes[evento].filter((g) => g !== f));
      },
      canal: () => ({ __canal: 1 }),
    };
  }, guardado);
  await pagina.goto("http://qel.test/");
  await pagina.waitForSelector(".app");
  return { pagina, ctx, llamadas };
}

async function foto(pagina, nombre) {
  await pagina.waitForTimeout(400);
  await pagina.screenshot({ path: join(salida, `${nombre}.png`) });
  console.log("captura", nombre);
}

// Prints the active document through the page's own print element, saves what
// the print rules show as a PDF, and checks that the element goes away after.
async function imprimir(pagina, nombre) {
  await pagina.getByRole("button", { name: "Imprimir" }).first().click();
  await pagina.waitForFunction(() => window.__mirarImprimiendo === true, null, { timeout: 60000 });
  const imagenes = await pagina.evaluate(() => [...document.querySelectorAll(".impresion img")].map((i) => [i.naturalWidth, i.naturalHeight]));
  console.log("imágenes para imprimir", JSON.stringify(imagenes));
  const archivo = join(salida, `${nombre}.pdf`);
  await pagina.pdf({ path: archivo, format: "Letter" });
  console.log(execFileSync("pdfinfo", [archivo]).toString().split("\n").find((l) => l.startsWith("Pages")));
  execFileSync("pdftoppm", ["-r", "30", "-png", archivo, join(salida, nombre)]);
  await pagina.evaluate(() => window.dispatchEvent(new Event("afterprint")));
  await pagina.waitForFunction(() => !document.querySelector(".impresion"));
  console.log("el elemento de impresión se quitó");
}

const recientes = JSON.stringify(["/home/ana/Documentos/contrato de alquiler.pdf", "/home/ana/Descargas/factura-0423.pdf", "/srv/compartido/manual.pdf"]);

{
  const { pagina, llamadas } = await abrirPagina({ guardado: { "qel-pdf.recientes": recientes } });
  await foto(pagina, "01-inicio-oscuro");
  const menu = llamadas.find(([n]) => n === "servicio:menu");
  writeFileSync(join(salida, "menu.json"), JSON.stringify(menu?.[1], null, 1));
  await pagina.getByRole("button", { name: "Abrir…" }).click();
  await pagina.waitForSelector(".pagina:not(.pagina-cargando)");
  await foto(pagina, "02-documento");
  await pagina.locator(".visor").evaluate((v) => (v.scrollTop = 2000));
  await pagina.waitForTimeout(200);
  await pagina.getByRole("tab", { name: "Inicio" }).first().click();
  await pagina.getByRole("tab", { name: "informe anual.pdf" }).click();
  await foto(pagina, "02b-de-vuelta-en-la-pagina-3");
  await pagina.keyboard.press("Control+f");
  await pagina.keyboard.type("informe");
  await pagina.keyboard.press("Enter");
  await foto(pagina, "03-busqueda");
  await pagina.keyboard.press("Escape");
  await pagina.getByRole("tab", { name: "Índice" }).click();
  await pagina.getByRole("button", { name: "Resultados" }).focus();
  await pagina.keyboard.press("ArrowRight");
  await pagina.keyboard.press("Control+=");
  await foto(pagina, "04-indice-y-zoom");
  await pagina.evaluate(() => window.__mirarEmitir("arrastre", { tipo: "soltar", rutas: ["/home/ana/protegido.pdf", "/home/ana/foto.png"] }));
  await pagina.waitForSelector("input[type=password]");
  await pagina.keyboard.type("secreta");
  await pagina.keyboard.press("Enter");
  await foto(pagina, "05-contrasena-incorrecta");
  await pagina.getByRole("button", { name: "Cancelar" }).click();
  await imprimir(pagina, "10-impresion");
}
{
  const { pagina } = await abrirPagina({ esquema: "light", idioma: "en-GB", guardado: { "qel-pdf.recientes": recientes } });
  await foto(pagina, "06-inicio-claro-ingles");
  await pagina.evaluate(() => window.__mirarEmitir("abrir-archivos", null));
  await pagina.evaluate(() => window.__mirarEmitir("arrastre", { tipo: "soltar", rutas: ["/home/ana/roto.pdf"] }));
  await foto(pagina, "07-error-claro");
}
{
  const { pagina } = await abrirPagina({ ancho: 760, alto: 600, guardado: { "qel-pdf.recientes": recientes } });
  await foto(pagina, "08-estrecha");
  await pagina.evaluate(() => window.__mirarEmitir("menu", "idiomaEn"));
  await foto(pagina, "08b-confirmar-idioma");
  await pagina.emulateMedia({ media: "print" });
  await foto(pagina, "09-medio-impresion-sin-impresion");
}
await navegador.close();
