// What a person does with the reader, in a real browser, against the real back
// end: open documents (dialog, command line), unlock one, search, follow the
// outline, zoom, close tabs, quit, and see failures explained.
//
//   node tests/navegador/pagina.test.mjs <qel-pdf-puente> [folder for screenshots]
//
// QEL_FIXTURES names the folder of the shared fixtures (CTest sets it).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { construirPagina, ESPERA_MS, esperar, hacerDocumentos, hastaQue, lanzarNavegador, palabrasSegunPoppler, enCaso } from "./arnes.mjs";

const [ejecutable, salida = join(tmpdir(), "qel-navegador-capturas")] = process.argv.slice(2);
if (!ejecutable) throw new Error("uso: pagina.test.mjs <qel-pdf-puente> [carpeta de capturas]");
if (!process.env.QEL_FIXTURES) throw new Error("QEL_FIXTURES no está definida (ctest la define)");
const indicePdf = resolve(process.env.QEL_FIXTURES, "indice.pdf");

// Every wait inside a case is bounded; this bounds a case as a whole.
// A case's whole bound: several of its waits may each take long on a busy
// machine.
const PLAZO = { timeout: 300_000 };

let navegador;
let dist;
let docs;

before(async () => {
  dist = construirPagina();
  docs = hacerDocumentos();
  mkdirSync(salida, { recursive: true });
  navegador = await lanzarNavegador();
}, PLAZO);

after(async () => {
  await navegador?.close();
  if (docs) rmSync(docs.carpeta, { recursive: true, force: true });
}, PLAZO);

// A case runs `cuerpo` on a fresh page and back end and always ends both; a
// fault of the ending (page errors, a sanitizer report) fails the case too,
// and is added to the message of a fault of the body.
const conCaso = (opciones, cuerpo) => enCaso(navegador, { puente: ejecutable, dist, ...opciones }, cuerpo);

// --- what the page shows ---------------------------------------------------------

// The page boxes of the viewer, with the page index read from the image address.
function paginasDelVisor(pagina) {
  return pagina.$$eval(".visor .pagina", (cajas) =>
    cajas.map((c) => {
      const img = c.querySelector("img");
      const m = /\/pagina\/(\d+)\/(\d+)\?escala=([\d.]+)$/.exec(img.getAttribute("src"));
      return {
        doc: Number(m[1]),
        indice: Number(m[2]),
        escala: m[3],
        arriba: parseFloat(c.style.top),
        ancho: c.getBoundingClientRect().width,
        cargando: c.classList.contains("pagina-cargando"),
        completa: img.complete,
        naturalAncho: img.naturalWidth,
        naturalAlto: img.naturalHeight,
      };
    }),
  );
}

// Every page box of the viewer shows its loaded image.
async function esperarPaginas(caso) {
  await esperar(
    caso.pagina,
    () => {
      const cajas = [...document.querySelectorAll(".visor .pagina")];
      const cargada = (c) => !c.classList.contains("pagina-cargando") && c.querySelector("img").naturalWidth > 0;
      return cajas.length > 0 && cajas.every(cargada);
    },
    null,
    "las páginas del visor no cargaron su imagen",
    async () => JSON.stringify({ cajas: await paginasDelVisor(caso.pagina), respuestas: caso.imagenes.slice(-6) }),
  );
  return paginasDelVisor(caso.pagina);
}

function visor(pagina) {
  return pagina.$eval(".visor", (v) => ({ arriba: v.scrollTop, ancho: v.clientWidth }));
}

function campoPagina(pagina) {
  return pagina.locator(".cinta-pagina input").inputValue();
}

// The ribbon's page field shows page `n` (counted from 1).
function esperarCampoPagina(pagina, n, descripcion) {
  return esperar(
    pagina,
    (texto) => document.querySelector(".cinta-pagina input")?.value === texto,
    String(n),
    descripcion,
    () => campoPagina(pagina),
  );
}

function esperarPestanas(pagina, n) {
  return esperar(
    pagina,
    (cuantas) => document.querySelectorAll(".pestanas .pestana-nombre").length === cuantas,
    n,
    `no quedaron ${n} pestañas`,
    async () => JSON.stringify(await pestanasAbiertas(pagina)),
  );
}

function pestanaDocumento(pagina, titulo) {
  return pagina.locator(".pestanas .pestana-nombre", { hasText: titulo });
}

async function pestanasAbiertas(pagina) {
  return pagina.$$eval(".pestanas .pestana-nombre", (ps) =>
    ps.map((p) => ({ titulo: p.textContent, activa: p.getAttribute("aria-selected") === "true" })),
  );
}

// The image of a page has the size the back end renders at that scale.
function assertTamanoRender(caja, anchoPt, altoPt, escala) {
  const mensaje = `imagen de la página ${caja.indice} (escala ${escala}): ${caja.naturalAncho}×${caja.naturalAlto}`;
  assert.ok(Math.abs(caja.naturalAncho - anchoPt * escala) <= 1, mensaje);
  assert.ok(Math.abs(caja.naturalAlto - altoPt * escala) <= 1, mensaje);
}

const idDe = (caso, ruta) => caso.llamadas.find((l) => l.nombre === "abrir_documento" && l.args.ruta === ruta)?.ok?.id;

describe("la página contra el back end real", () => {
  test("abrir con el diálogo muestra las páginas que rinde el back end, solo las cercanas", PLAZO, async () => {
    await conCaso({ servicios: { dialogo_abrir: [[docs.informe]] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      const cajas = await esperarPaginas(caso);

      assert.deepEqual(caso.servicios.find((s) => s.nombre === "dialogo_abrir").args, {
        titulo: "Abrir PDF",
        filtros: [{ nombre: "PDF", extensiones: ["pdf"] }],
        multiple: true,
      });
      assert.deepEqual(await pestanasAbiertas(pagina), [{ titulo: "informe.pdf", activa: true }]);
      assert.ok(caso.servicios.some((s) => s.nombre === "menu" && Array.isArray(s.args.menus)), "la página no puso su menú");
      await pagina.getByText("de 6", { exact: true }).waitFor();
      // A letter page is taller than the viewer: the first page and one of
      // overscan exist, the other four do not.
      assert.deepEqual(
        cajas.map((c) => c.indice),
        [0, 1],
      );
      for (const c of cajas) assertTamanoRender(c, 612, 792, 1);

      // The first page's thumbnail: the others load in their own time.
      await esperar(pagina, () => document.querySelector(".miniatura img")?.naturalWidth > 0, null, "la primera miniatura no cargó");
      const miniatura = await pagina.$eval(".miniatura img", (i) => [i.naturalWidth, i.getAttribute("src")]);
      assert.match(miniatura[1], /\?escala=0\.20$/);
      assert.ok(Math.abs(miniatura[0] - 612 * 0.2) <= 1, `miniatura de ${miniatura[0]} px`);

      // Scrolling down creates the pages that come into view (the fourth is
      // landscape) and drops those left behind.
      const desplazamientos = [
        { arriba: 16 + 3 * (792 + 12), campo: "4", estan: [2, 3, 4], no: [0] },
        { arriba: 1e6, campo: "6", estan: [4, 5], no: [0, 1, 2] },
      ];
      for (const { arriba, campo, estan, no } of desplazamientos) {
        await pagina.$eval(".visor", (v, y) => (v.scrollTop = y), arriba);
        await esperarCampoPagina(pagina, campo, `el desplazamiento no llevó a la página ${campo}`);
        const vistas = await esperarPaginas(caso);
        const indices = vistas.map((c) => c.indice);
        assert.ok(
          estan.every((i) => indices.includes(i)) && !no.some((i) => indices.includes(i)),
          `en la página ${campo} el visor tiene las páginas ${indices}`,
        );
        for (const c of vistas) assertTamanoRender(c, c.indice === 3 ? 792 : 612, c.indice === 3 ? 612 : 792, 1);
      }

      assert.ok(caso.imagenes.length > 0);
      for (const r of caso.imagenes) assert.deepEqual([r.estado, r.tipo], [200, "image/png"], r.url);
    });
  });

  test("los archivos de la línea de órdenes se abren al empezar, cada uno en su pestaña", PLAZO, async () => {
    await conCaso({ argumentos: [docs.informe, "notas.txt", indicePdf] }, async (caso) => {
      const { pagina } = caso;
      await esperarPestanas(pagina, 2);
      assert.deepEqual(await pestanasAbiertas(pagina), [
        { titulo: "informe.pdf", activa: false },
        { titulo: "indice.pdf", activa: true },
      ]);
      for (const c of await esperarPaginas(caso)) assertTamanoRender(c, 300, 300, 1);
      await pestanaDocumento(pagina, "informe.pdf").click();
      for (const c of await esperarPaginas(caso)) assertTamanoRender(c, 612, 792, 1);
      assert.deepEqual(
        caso.llamadas.filter((l) => l.nombre === "archivos_pendientes").map((l) => l.ok),
        [[docs.informe, indicePdf]],
      );
    });
  });

  test("una contraseña equivocada se rechaza en el diálogo y la correcta abre el documento", PLAZO, async () => {
    await conCaso({ servicios: { dialogo_abrir: [[docs.protegido]] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      const campo = pagina.getByLabel("Contraseña", { exact: true });
      await campo.waitFor();
      await pagina.getByText("Escriba la contraseña para abrir protegido.pdf.").waitFor();
      assert.equal(await pagina.locator(".visor").count(), 0);

      await campo.fill("oso");
      await campo.press("Enter");
      await pagina.getByRole("alert").filter({ hasText: "La contraseña no es correcta. Inténtelo de nuevo." }).waitFor();
      assert.equal(await campo.inputValue(), "");
      assert.equal(await campo.getAttribute("aria-invalid"), "true");
      assert.ok(await campo.evaluate((c) => c === document.activeElement), "el campo no recuperó el foco");

      await campo.fill("abeja");
      await campo.press("Enter");
      for (const c of await esperarPaginas(caso)) assertTamanoRender(c, 612, 792, 1);
      assert.equal(await pagina.locator("input[type=password]").count(), 0);
      assert.deepEqual(
        caso.llamadas.filter((l) => l.nombre === "desbloquear").map((l) => [l.args.contrasena, l.ok]),
        [
          ["oso", false],
          ["abeja", true],
        ],
      );
    });
  });

  test("buscar marca los aciertos donde están las palabras y Enter y Mayús+Enter los recorren", PLAZO, async () => {
    await conCaso({ servicios: { dialogo_abrir: [[docs.informe]] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      await esperarPaginas(caso);
      const palabras = palabrasSegunPoppler(docs.informe, "presupuesto");
      assert.equal(palabras.length, 4, "el documento de prueba tiene cuatro veces la palabra");

      await pagina.keyboard.press("Control+f");
      const campo = pagina.getByRole("searchbox", { name: "Buscar en el documento" });
      assert.ok(await campo.evaluate((c) => c === document.activeElement), "Ctrl+F no llevó el foco al campo");
      await pagina.keyboard.type("presupuesto");

      // Each key moves to the hit it names; hits are in document order.
      const pasos = [
        { tecla: "Enter", acierto: 0 },
        { tecla: "Enter", acierto: 1 },
        { tecla: "Enter", acierto: 2 },
        { tecla: "Shift+Enter", acierto: 1 },
        { tecla: "Shift+Enter", acierto: 0 },
        { tecla: "Shift+Enter", acierto: 3 },
        { tecla: "Enter", acierto: 0 },
      ];
      for (const { tecla, acierto } of pasos) {
        const esperado = palabras[acierto];
        await campo.press(tecla);
        await pagina.getByRole("status").filter({ hasText: `${acierto + 1} de 4` }).waitFor();
        const n = esperado.pagina + 1;
        await esperarCampoPagina(pagina, n, `tras ${tecla} la vista no fue a la página ${n}`);
        const marca = await pagina.$eval(".resaltado-actual", (m) => {
          const caja = m.parentElement.getBoundingClientRect();
          const r = m.getBoundingClientRect();
          return {
            pagina: Number(/\/pagina\/\d+\/(\d+)/.exec(m.parentElement.querySelector("img").getAttribute("src"))[1]),
            x0: r.left - caja.left,
            y0: r.top - caja.top,
            x1: r.right - caja.left,
            y1: r.bottom - caja.top,
            enLaPagina: m.parentElement.querySelectorAll(".resaltado").length,
          };
        });
        const donde = `acierto ${acierto + 1}: marca ${JSON.stringify(marca)}, palabra ${JSON.stringify(esperado)}`;
        assert.equal(marca.pagina, esperado.pagina, donde);
        assert.equal(marca.enLaPagina, palabras.filter((p) => p.pagina === esperado.pagina).length, donde);
        assert.ok(Math.abs(marca.x0 - esperado.x0) <= 1 && Math.abs(marca.x1 - esperado.x1) <= 1, donde);
        const centro = (esperado.y0 + esperado.y1) / 2;
        assert.ok(marca.y0 <= centro && centro <= marca.y1, donde);
        // The current hit itself lies inside the view.
        const vista = await pagina.$eval(".resaltado-actual", (m) => {
          const v = document.querySelector(".visor");
          const rv = v.getBoundingClientRect();
          const r = m.getBoundingClientRect();
          return r.top >= rv.top && r.bottom <= rv.top + v.clientHeight && r.left >= rv.left && r.right <= rv.left + v.clientWidth;
        });
        assert.ok(vista, `${donde}: el acierto queda fuera de la vista`);
      }
      await pagina.screenshot({ path: join(salida, "lector-busqueda.png") });

      await campo.fill("zanahoria");
      await campo.press("Enter");
      await pagina.getByRole("status").filter({ hasText: "Sin resultados" }).waitFor();
      assert.equal(await pagina.locator(".resaltado").count(), 0);

      await campo.press("Escape");
      await pagina.locator(".busqueda").waitFor({ state: "detached" });
      assert.equal(await pagina.locator(".resaltado").count(), 0);
      assert.ok(await pagina.locator(".visor").evaluate((v) => v === document.activeElement), "el foco no volvió al visor");
    });
  });

  test("una entrada del índice lleva la vista a su página; una sin destino no se puede pulsar", PLAZO, async () => {
    await conCaso({ servicios: { dialogo_abrir: [[indicePdf]] } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      await esperarPaginas(caso);
      // At 300 % every page can reach the top of the view.
      for (let i = 0; i < 4; i++) await pagina.keyboard.press("Control+=");
      await pagina.locator(".cinta-zoom", { hasText: "300 %" }).waitFor();
      await pagina.getByRole("tab", { name: "Índice" }).click();
      const entrada = (titulo) => pagina.getByRole("button", { name: titulo, exact: true });

      // Entries of each kind of destination; children show once the parent is
      // expanded from the keyboard.
      const saltos = [
        { titulo: "Capítulo 1", destino: 1 },
        { titulo: "Capítulo 2 (página 1)", destino: 0 },
        { titulo: "Sección 1.1 (nombrada)", destino: 2, abrir: ["Capítulo 1"] },
        { titulo: "Apartado hondo", destino: 3, abrir: ["Sección 1.1 (nombrada)"] },
      ];
      for (const { titulo, destino, abrir = [] } of saltos) {
        for (const padre of abrir) {
          await entrada(padre).focus();
          await pagina.keyboard.press("ArrowRight");
        }
        await entrada(titulo).click();
        await esperarCampoPagina(pagina, destino + 1, `«${titulo}» no llevó a la página ${destino + 1}`);
        const { arriba } = await visor(pagina);
        const caja = (await paginasDelVisor(pagina)).find((c) => c.indice === destino);
        assert.ok(caja, `la página ${destino} no está en el visor tras «${titulo}»`);
        const donde = `«${titulo}»: desplazamiento ${arriba}, página en ${caja.arriba}`;
        assert.ok(Math.abs(arriba - (caja.arriba - 16)) <= 1, donde);
      }
      for (const titulo of ["Sin destino", "Sitio web", "Sección 1.2 sin destino"]) {
        assert.ok(await entrada(titulo).isDisabled(), `«${titulo}» no tiene página y se puede pulsar`);
      }
      await pagina.screenshot({ path: join(salida, "lector-indice.png") });
    });
  });

  test("lo desplegado en el índice de un documento no se ve desplegado en el de otro", PLAZO, async () => {
    const copia = join(docs.carpeta, "indice-copia.pdf");
    copyFileSync(indicePdf, copia);
    await conCaso({ argumentos: [indicePdf, copia] }, async (caso) => {
      const { pagina } = caso;
      await esperarPestanas(pagina, 2);
      await esperarPaginas(caso);
      await pagina.getByRole("tab", { name: "Índice" }).click();
      const hija = pagina.getByRole("button", { name: "Sección 1.1 (nombrada)", exact: true });
      await pagina.getByRole("button", { name: "Capítulo 1", exact: true }).focus();
      await pagina.keyboard.press("ArrowRight");
      await hija.waitFor();

      await pestanaDocumento(pagina, "indice.pdf").click();
      await esperarPaginas(caso);
      await pagina.getByRole("button", { name: "Capítulo 1", exact: true }).waitFor();
      assert.equal(await hija.count(), 0, "el otro documento muestra su índice desplegado");
    });
  });

  test("acercar, alejar y ajustar cambian el tamaño y la nitidez y dejan arriba la misma página", PLAZO, async () => {
    await conCaso({ servicios: { dialogo_abrir: [[docs.informe]] }, ventana: { razon: 2 } }, async (caso) => {
      const { pagina } = caso;
      await pagina.getByRole("button", { name: "Abrir…" }).click();
      await esperarPaginas(caso);
      const boton = (nombre) => () => pagina.getByRole("button", { name: nombre, exact: true }).click();
      const tecla = (t) => () => pagina.keyboard.press(t);

      // The second page at the top of the view; every zoom keeps it there.
      await pagina.$eval(".visor", (v) => (v.scrollTop = 792 + 12));
      await esperarCampoPagina(pagina, 2, "el desplazamiento no llevó a la página 2");

      const { ancho } = await visor(pagina);
      const ajustado = (ancho - 24) / 612;
      const pasos = [
        { hacer: boton("Acercar"), zoom: 1.25 },
        { hacer: tecla("Control+="), zoom: 1.5 },
        { hacer: boton("Alejar"), zoom: 1.25 },
        { hacer: tecla("Control+-"), zoom: 1 },
        { hacer: tecla("Control+-"), zoom: 0.75 },
        { hacer: boton("Ajustar"), zoom: ajustado },
        { hacer: tecla("Control+-"), zoom: 1.5 },
        { hacer: tecla("Control+0"), zoom: ajustado },
      ];
      for (const [n, { hacer, zoom }] of pasos.entries()) {
        await hacer();
        const texto = `${Math.round(zoom * 100)} %`;
        await pagina.locator(".cinta-zoom", { hasText: texto }).waitFor();
        const escala = Math.round(zoom * 2 * 100) / 100;
        await esperar(
          pagina,
          (e) => [...document.querySelectorAll(".visor .pagina img")].every((i) => i.getAttribute("src").endsWith(`escala=${e}`)),
          escala.toFixed(2),
          `paso ${n + 1}: las imágenes no piden la escala ${escala.toFixed(2)}`,
        );
        const cajas = await esperarPaginas(caso);
        const segunda = cajas.find((c) => c.indice === 1);
        const donde = `paso ${n + 1} (zoom ${zoom}): ${JSON.stringify(segunda)}`;
        assert.ok(Math.abs(segunda.ancho - 612 * zoom) <= 1, donde);
        assertTamanoRender(segunda, 612, 792, escala);
        const v = await visor(pagina);
        assert.ok(Math.abs(v.arriba - (segunda.arriba - 16)) <= 1, `${donde}; desplazamiento ${v.arriba}`);
        assert.equal(await campoPagina(pagina), "2", donde);
      }
    });
  });

  test("cerrar pestañas cierra sus documentos en el back end y vuelve al inicio", PLAZO, async () => {
    await conCaso({ argumentos: [docs.informe, indicePdf] }, async (caso) => {
      const { pagina } = caso;
      await esperarPestanas(pagina, 2);
      await esperarPaginas(caso);
      await caso.imagenesServidas();

      // The active tab (the second) by its × button: its left neighbour shows.
      await pagina.locator(".pestana", { hasText: "indice.pdf" }).getByRole("button", { name: "Cerrar pestaña" }).click();
      await esperarPestanas(pagina, 1);
      assert.deepEqual(await pestanasAbiertas(pagina), [{ titulo: "informe.pdf", activa: true }]);
      await esperarPaginas(caso);
      await caso.imagenesServidas();

      // The last one with the menu's shortcut: the home view shows.
      await pagina.keyboard.press("Control+w");
      await pagina.locator(".inicio").waitFor();
      assert.equal(await pagina.locator(".pestanas").count(), 0);
      const recientes = await pagina.$$eval(".inicio-abrir-reciente", (bs) => bs.map((b) => b.title));
      assert.deepEqual([...recientes].sort(), [docs.informe, indicePdf].sort());

      const ids = [idDe(caso, docs.informe), idDe(caso, indicePdf)];
      assert.ok(ids.every((id) => Number.isInteger(id)), JSON.stringify(ids));
      for (const id of ids) {
        assert.deepEqual(await caso.puente.orden("info_documento", { id }), { err: { tipo: "NoSuchDoc" } }, `documento ${id}`);
        const imagen = await caso.puente.url(`qelpdf://localhost/pagina/${id}/0?escala=1.00`);
        assert.equal(imagen.estado, 404, `imagen del documento ${id} cerrado`);
      }
    });
  });

  test("la contraseña de una pestaña deja usar las demás pestañas; Esc la cancela aunque se pulse el velo", PLAZO, async () => {
    await conCaso({ argumentos: [docs.informe, docs.protegido] }, async (caso) => {
      const { pagina } = caso;
      await esperarPestanas(pagina, 2);
      const campo = pagina.getByLabel("Contraseña", { exact: true });
      await campo.waitFor();

      // The other tab is reached with the mouse while the password is asked.
      await pestanaDocumento(pagina, "informe.pdf").click();
      await esperarPaginas(caso);
      await pestanaDocumento(pagina, "protegido.pdf").click();
      await campo.waitFor();
      assert.ok(await campo.evaluate((c) => c === document.activeElement), "el campo no tomó el foco");

      // A click on the veil leaves the focus in the dialog, so Escape cancels.
      const caja = await pagina.locator(".dialogo").boundingBox();
      await pagina.mouse.click(caja.x + caja.width / 2, caja.y + caja.height + 40);
      assert.ok(await campo.evaluate((c) => c === document.activeElement), "el velo se llevó el foco");
      await pagina.keyboard.press("Escape");
      await esperarPestanas(pagina, 1);
      // The tab goes at once; its document's close runs on a worker of the
      // back end, so it is awaited.
      const id = idDe(caso, docs.protegido);
      let respuesta;
      for (const fin = Date.now() + ESPERA_MS; Date.now() < fin; await new Promise((r) => setTimeout(r, 50))) {
        respuesta = await caso.puente.orden("info_documento", { id });
        if (respuesta.err?.tipo === "NoSuchDoc") break;
      }
      assert.deepEqual(respuesta, { err: { tipo: "NoSuchDoc" } });
    });
  });

  test("la confirmación retiene Tab y al cerrarse devuelve el foco a donde estaba", PLAZO, async () => {
    await conCaso({ argumentos: [docs.informe] }, async (caso) => {
      const { pagina } = caso;
      await esperarPaginas(caso);
      await pagina.locator(".visor").focus();
      await caso.emitir("menu", "idiomaEn");
      const dialogo = pagina.getByRole("alertdialog", { name: "Cambiar el idioma" });
      await dialogo.waitFor();
      const foco = () => pagina.evaluate(() => document.activeElement?.textContent ?? "");
      assert.equal(await foco(), "Más tarde");
      for (const [tecla, boton] of [
        ["Tab", "Reiniciar ahora"],
        ["Tab", "Más tarde"],
        ["Shift+Tab", "Reiniciar ahora"],
      ]) {
        await pagina.keyboard.press(tecla);
        assert.equal(await foco(), boton, `tras ${tecla}`);
      }
      await pagina.keyboard.press("Escape");
      await dialogo.waitFor({ state: "detached" });
      assert.ok(await pagina.locator(".visor").evaluate((v) => v === document.activeElement), "el foco no volvió al visor");
      assert.equal(await pagina.evaluate(() => localStorage.getItem("qel-pdf.idioma")), "en");
      assert.ok(!caso.servicios.some((s) => s.nombre === "reiniciar"), "se reinició sin pedirlo");
    });
  });

  // A copy of a fixture under a long name without spaces.
  function conNombreLargo(origen, n) {
    const ruta = join(docs.carpeta, `Informe_trimestral_de_resultados_financieros_consolidados_del_ejercicio_2025_para_la_asamblea_general_de_accionistas_version_${n}.pdf`);
    copyFileSync(origen, ruta);
    return ruta;
  }

  // Where an element lies, and whether its text fits its box.
  function caja(localizador) {
    return localizador.evaluate((e) => {
      const r = e.getBoundingClientRect();
      return { izquierda: r.left, derecha: r.right, ancho: r.width, cabe: e.scrollWidth <= e.clientWidth };
    });
  }

  test("en una ventana estrecha las pestañas no se pisan, la activa se ve y los nombres largos caben", PLAZO, async () => {
    const copias = [1, 2, 3, 4].map((n) => conNombreLargo(docs.informe, n));
    const rota = conNombreLargo(docs.roto, "rota");
    const protegida = conNombreLargo(docs.protegido, "protegida");
    await conCaso({ argumentos: [...copias, rota, protegida], ventana: { ancho: 760, alto: 600 } }, async (caso) => {
      const { pagina } = caso;
      await esperarPestanas(pagina, 6);
      const dialogo = pagina.locator(".dialogo");
      await dialogo.waitFor();

      const tira = await caja(pagina.locator(".pestanas"));
      const inicio = await caja(pagina.locator(".pestana-inicio"));
      const primera = await caja(pagina.locator(".pestana:not(.pestana-inicio)").first());
      assert.ok(inicio.cabe && inicio.derecha <= primera.izquierda, `la pestaña de inicio se pisa: ${JSON.stringify([inicio, primera])}`);
      const activa = await caja(pagina.locator(".pestana-activa"));
      assert.ok(activa.izquierda >= tira.izquierda && activa.derecha <= tira.derecha, `la pestaña activa no se ve: ${JSON.stringify([activa, tira])}`);

      const ventana = await caja(dialogo);
      const texto = await caja(pagina.locator("#texto-contrasena"));
      assert.ok(ventana.ancho <= 380, `el diálogo mide ${ventana.ancho} px`);
      assert.ok(texto.cabe && texto.derecha <= ventana.derecha, `el texto sale del diálogo: ${JSON.stringify([texto, ventana])}`);
      await pagina.screenshot({ path: join(salida, "ventana-estrecha.png") });

      await pestanaDocumento(pagina, "version_rota").click();
      const error = pagina.getByRole("alert");
      await error.getByRole("heading").waitFor();
      const cuerpo = await caja(pagina.locator(".cuerpo"));
      const titulo = await caja(error.getByRole("heading"));
      assert.ok(titulo.cabe && titulo.derecha <= cuerpo.derecha, `el título sale de la vista: ${JSON.stringify([titulo, cuerpo])}`);
    });
  });

  // What each document tab shows of its title, and whether it is drawn whole
  // within the title's room.
  function titulosVistos(pagina) {
    return pagina.$$eval(".pestanas .pestana-titulo", (titulos) =>
      titulos.map((t) => ({
        titulo: t.textContent,
        visto: t.dataset.visto,
        entero: parseFloat(getComputedStyle(t, "::after").width) <= t.clientWidth + 0.5,
      })),
    );
  }

  test("con 12 pestañas a 960×640 los títulos parecidos se distinguen y cada pestaña y su × se alcanzan con un clic en su centro", PLAZO, async () => {
    const carpeta = join(docs.carpeta, "doce");
    mkdirSync(carpeta, { recursive: true });
    const nombres = [
      "contrato-firmado.pdf",
      "contrato-digital-firmado.pdf",
      "veinte-signed.pdf",
      "veinte-signed-signed.pdf",
      "escalas.pdf",
      "escaneo.pdf",
      "informe anual enero final.pdf",
      "informe anual marzo final.pdf",
      "acta-2026-12-17.pdf",
      "acta-2026-12-18.pdf",
      "presupuesto.pdf",
      "anexo.pdf",
    ];
    const rutas = nombres.map((n) => join(carpeta, n));
    for (const r of rutas) copyFileSync(docs.informe, r);
    // Scroll bars drawn as in a window: the strip's must not take the room
    // or the clicks of the tabs.
    const conBarras = await lanzarNavegador({ conBarras: true });
    try {
      await enCaso(conBarras, { puente: ejecutable, dist, argumentos: rutas, ventana: { ancho: 960, alto: 640 } }, async (caso) => {
        const { pagina } = caso;
        await esperarPestanas(pagina, 12);
        await pagina.locator(".cinta").waitFor();
        const vistos = await titulosVistos(pagina);
        await pagina.locator(".pestanas").screenshot({ path: join(salida, "pestanas-960.png") });
        const de = (n) => vistos.find((v) => v.titulo === n)?.visto;
        for (const [a, b] of [
          ["contrato-firmado.pdf", "contrato-digital-firmado.pdf"],
          ["veinte-signed.pdf", "veinte-signed-signed.pdf"],
          ["informe anual enero final.pdf", "informe anual marzo final.pdf"],
        ]) {
          assert.ok(de(a) && de(b) && de(a) !== de(b), `se leen igual: ${JSON.stringify([de(a), de(b)])}`);
        }
        assert.equal(new Set(vistos.map((v) => v.visto)).size, 12, JSON.stringify(vistos));
        assert.ok(vistos.some((v) => v.visto !== v.titulo), `ningún título se acortó: ${JSON.stringify(vistos)}`);
        assert.ok(vistos.every((v) => v.entero && !/ …|… /.test(v.visto)), `un título se sale o deja un hueco: ${JSON.stringify(vistos)}`);

        const tira = pagina.locator(".pestanas-tira");
        const alto = await tira.evaluate((t) => ({ caja: t.offsetHeight, dentro: t.clientHeight }));
        assert.equal(alto.caja, alto.dentro, `la barra de la tira ocupa sitio: ${JSON.stringify(alto)}`);
        const cinta = async () => (await pagina.locator(".cinta").boundingBox()).y;
        const cintaAntes = await cinta();

        // Each tab in turn: brought into sight with the arrows if it is out
        // of it, activated by a click at its centre, closed by one at the
        // centre of its ×.
        const anteriores = pagina.getByRole("button", { name: "Pestañas anteriores" });
        const siguientes = pagina.getByRole("button", { name: "Pestañas siguientes" });
        for (const [i, nombre] of nombres.entries()) {
          const pestana = pagina.locator(`.pestanas .pestana:has(> .pestana-nombre[title="${rutas[i]}"])`);
          for (let n = 0; n < 12; n++) {
            const [p, t] = await Promise.all([pestana.boundingBox(), tira.boundingBox()]);
            if (p.x >= t.x && p.x + p.width <= t.x + t.width) break;
            await (p.x < t.x ? anteriores : siguientes).click();
            await pagina.waitForTimeout(400);
          }
          const centro = async (l) => {
            const c = await l.boundingBox();
            return [c.x + c.width / 2, c.y + c.height / 2];
          };
          await pagina.mouse.click(...(await centro(pestana.locator(".pestana-nombre"))));
          await esperar(pagina, (r) => document.querySelector(".pestana-activa .pestana-nombre")?.title === r, rutas[i], `un clic en el centro de ${nombre} no la activó`);
          if (i === 0) await pagina.screenshot({ path: join(salida, "pestanas-960-comienzo.png") });
          await pagina.mouse.click(...(await centro(pestana.locator(".pestana-cerrar"))));
          await esperarPestanas(pagina, 11 - i);
          assert.equal(await pestana.count(), 0, `${nombre} sigue abierta`);
          if (i === 10) assert.equal(await cinta(), cintaAntes, "la cinta se movió al dejar de desbordarse la tira");
        }
      });
    } finally {
      await conBarras.close();
    }
  });

  test("un mensaje que aparece, corto o largo, no mueve la cinta a 960×640 ni a 1280×800", PLAZO, async () => {
    const largo = join(docs.carpeta, `${"resultado_del_ejercicio_con_todas_sus_notas_y_anexos_".repeat(3)}final.txt`);
    for (const [ancho, alto, destino] of [
      [960, 640, join(docs.carpeta, "corto.txt")],
      [960, 640, largo],
      [1280, 800, largo],
    ]) {
      await conCaso({ argumentos: [docs.informe], servicios: { dialogo_guardar: [destino] }, ventana: { ancho, alto } }, async (caso) => {
        const { pagina } = caso;
        await esperarPaginas(caso);
        await pagina.getByRole("tab", { name: "Convertir" }).click();
        const boton = pagina.getByRole("button", { name: "A texto" });
        const antes = await boton.boundingBox();
        await boton.click();
        const aviso = pagina.getByRole("status").filter({ hasText: "Se guardó" });
        await aviso.waitFor();
        const despues = await boton.boundingBox();
        assert.deepEqual(despues, antes, `a ${ancho}×${alto} el mensaje movió la cinta`);
        // The whole message is read in its box, or scrolled there with its
        // text whole in the tooltip.
        const texto = await aviso.locator(".aviso-texto").evaluate((t) => ({
          entero: t.scrollHeight <= t.clientHeight + 1,
          recorte: t.hasAttribute("data-recorte"),
          abajo: t.getBoundingClientRect().bottom,
          barra: document.querySelector(".barra").getBoundingClientRect().bottom,
        }));
        assert.ok(texto.recorte && texto.abajo <= texto.barra, JSON.stringify(texto));
        if (destino !== largo) assert.ok(texto.entero, JSON.stringify(texto));
        if (ancho === 960 && destino === largo) await pagina.screenshot({ path: join(salida, "aviso-largo-960.png") });
      });
      unlinkSync(destino);
    }
  });

  test("un reciente de nombre largo que ya no está se avisa sin tapar el botón de cerrar el aviso", PLAZO, async () => {
    const copia = conNombreLargo(docs.informe, "borrada");
    await conCaso({ argumentos: [copia], ventana: { ancho: 760, alto: 600 } }, async (caso) => {
      const { pagina } = caso;
      await esperarPaginas(caso);
      await caso.imagenesServidas();
      await pagina.keyboard.press("Control+w");
      await pagina.locator(".inicio").waitFor();
      unlinkSync(copia);
      await pagina.locator(".inicio-abrir-reciente").click();
      const aviso = pagina.getByRole("status").filter({ hasText: "ya no está en esa ubicación" });
      await aviso.waitFor();
      const barra = await caja(aviso);
      const cerrar = await caja(aviso.getByRole("button", { name: "Cancelar" }));
      assert.ok(cerrar.derecha <= barra.derecha, `el botón de cerrar sale de la barra: ${JSON.stringify([cerrar, barra])}`);
      await aviso.getByRole("button", { name: "Cancelar" }).click();
      await aviso.waitFor({ state: "detached" });
      assert.equal(await pagina.locator(".inicio-abrir-reciente").count(), 0);
    });
  });

  // Every way out of the application, with the back end holding the quit as
  // if work were unsaved: the page has none, so it lets go and closes.
  const salidas = [
    {
      como: "el back end pide salir",
      hacer: async (caso) => {
        assert.equal(await caso.puente.salir(), true, "el back end no retuvo la salida");
        assert.deepEqual(caso.eventos, [{ evento: "pedir-salir", carga: null }]);
      },
    },
    { como: "el menú Salir (Ctrl+Q)", hacer: (caso) => caso.pagina.keyboard.press("Control+q") },
    { como: "el shell pide cerrar la ventana", hacer: (caso) => caso.emitir("cerrar-ventana") },
  ];
  for (const { como, hacer } of salidas) {
    test(`salir sin trabajo sin guardar: ${como}`, PLAZO, async () => {
      await conCaso({ argumentos: [docs.informe] }, async (caso) => {
        await esperarPaginas(caso);
        assert.deepEqual(await caso.puente.orden("marcar_cambios", { hay: true }), { ok: null });
        await hacer(caso);
        await hastaQue(
          () => caso.servicios.some((s) => s.nombre === "ventana_destruir"),
          () => `la página no cerró la ventana; servicios: ${caso.servicios.map((s) => s.nombre).join(", ")}`,
        );
        const marcas = caso.llamadas.filter((l) => l.nombre === "marcar_cambios").map((l) => l.args.hay);
        assert.equal(marcas.at(-1), false, `marcar_cambios: ${JSON.stringify(marcas)}`);
        assert.equal(await caso.puente.salir(), false, "el back end siguió reteniendo la salida");
      });
    });
  }

  const fallos = [
    { doc: "falta", archivo: "falta.pdf", texto: "El archivo ya no está en esa ubicación. Revise si se movió o se borró." },
    { doc: "roto", archivo: "roto.pdf", texto: "El archivo está dañado y no se puede leer. Pruebe con otra copia." },
  ];
  for (const { doc, archivo, texto } of fallos) {
    test(`un archivo que no se puede abrir muestra la vista de error: ${archivo}`, PLAZO, async () => {
      await conCaso({ servicios: { dialogo_abrir: [[docs[doc]]] } }, async (caso) => {
        const { pagina } = caso;
        await pagina.getByRole("button", { name: "Abrir…" }).click();
        const vista = pagina.getByRole("alert");
        await vista.getByRole("heading", { name: `No se pudo abrir ${archivo}` }).waitFor();
        await vista.getByText(texto, { exact: true }).waitFor();
        assert.equal(await pagina.locator(".pestana-error").count(), 1);
        assert.equal(await pagina.locator(".cinta").count(), 0);
        await vista.getByRole("button", { name: "Cerrar pestaña" }).click();
        await pagina.locator(".inicio").waitFor();
        assert.equal(await pagina.locator(".inicio-abrir-reciente").count(), 0, "un archivo que no abrió quedó en recientes");
      });
    });
  }
  // Exports and conversions, end to end: the files written by the back end
  // are checked with poppler's own tools.
  test("exportar a texto desde la cinta Convertir escribe el texto de cada página", PLAZO, async () => {
    const destino = join(docs.carpeta, "informe-exportado.txt");
    await conCaso({ argumentos: [docs.informe], servicios: { dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await esperarPaginas(caso);
      await pagina.getByRole("tab", { name: "Convertir" }).click();
      await pagina.getByRole("button", { name: "A texto" }).click();
      await pagina.getByRole("status").filter({ hasText: "Se guardó informe-exportado.txt." }).waitFor();
      assert.deepEqual(caso.servicios.find((s) => s.nombre === "dialogo_guardar").args, {
        titulo: "Guardar como texto",
        filtros: [{ nombre: "Texto", extensiones: ["txt"] }],
        ruta: join(docs.carpeta, "informe.txt"),
      });
      const paginas = readFileSync(destino, "utf8").split("\f");
      assert.equal(paginas.length, 6);
      const segunPoppler = (n) => execFileSync("pdftotext", ["-f", String(n), "-l", String(n), docs.informe, "-"]).toString();
      for (let n = 1; n <= 6; n++) {
        const palabras = (t) => t.split(/\s+/).filter(Boolean);
        assert.deepEqual(palabras(paginas[n - 1]), palabras(segunPoppler(n)), `página ${n}`);
      }
      const llamada = caso.llamadas.find((l) => l.nombre === "convertir_a_texto");
      assert.ok(llamada.ok > 0, JSON.stringify(llamada));
      // The ribbon remembers the Convert tab, and the tools are back once it ended.
      assert.equal(await pagina.getByRole("button", { name: "A texto" }).isEnabled(), true);
      assert.equal(await pagina.evaluate(() => localStorage.getItem("qel-pdf.cinta")), "convertir");
    });
    unlinkSync(destino);
  });

  test("exportar a imágenes pregunta antes de reemplazar y, si se rechaza, no escribe", PLAZO, async () => {
    const carpeta = join(docs.carpeta, "imagenes");
    mkdirSync(carpeta, { recursive: true });
    writeFileSync(join(carpeta, "informe-2.png"), "anterior");
    await conCaso({ argumentos: [docs.informe], servicios: { dialogo_abrir: [carpeta, carpeta] } }, async (caso) => {
      const { pagina } = caso;
      await esperarPaginas(caso);
      await pagina.getByRole("tab", { name: "Convertir" }).click();
      const exportar = async () => {
        await pagina.getByRole("button", { name: "A imágenes" }).click();
        const dialogo = pagina.getByRole("dialog", { name: "Convertir a imágenes" });
        await dialogo.getByRole("radio", { name: "72 ppp (pantalla)" }).check();
        await dialogo.getByRole("textbox").fill("2-3");
        await dialogo.getByText("Se van a crear 2 imágenes.").waitFor();
        await dialogo.getByRole("button", { name: "Elegir carpeta y convertir…" }).click();
      };
      await exportar();
      const pregunta = pagina.getByRole("alertdialog", { name: "¿Reemplazar «informe-2.png»?" });
      await pregunta.getByRole("button", { name: "Cancelar" }).click();
      await pregunta.waitFor({ state: "detached" });
      assert.deepEqual(readdirSync(carpeta), ["informe-2.png"]);
      assert.equal(caso.llamadas.some((l) => l.nombre === "convertir_a_imagenes"), false);

      await exportar();
      await pagina.getByRole("alertdialog").getByRole("button", { name: "Reemplazar" }).click();
      await pagina.getByRole("status").filter({ hasText: "Se guardaron 2 imágenes" }).waitFor();
      assert.deepEqual(readdirSync(carpeta).sort(), ["informe-2.png", "informe-3.png"]);
      const tamano = execFileSync("identify", ["-format", "%wx%h", join(carpeta, "informe-2.png")]).toString();
      assert.equal(tamano, "612x792");
    });
    rmSync(carpeta, { recursive: true, force: true });
  });

  test("fotos soltadas en la ventana hacen un PDF que se abre; con un documento de oficina, el aviso de mezcla", PLAZO, async () => {
    const fotos = [join(docs.carpeta, "uno.png"), join(docs.carpeta, "dos.jpg")];
    execFileSync("convert", ["-size", "300x200", "xc:orange", fotos[0]]);
    execFileSync("convert", ["-size", "200x300", "xc:navy", fotos[1]]);
    const destino = join(docs.carpeta, "uno.pdf");
    await conCaso({ servicios: { dialogo_guardar: [destino] } }, async (caso) => {
      const { pagina } = caso;
      await caso.emitir("arrastre", { tipo: "soltar", rutas: [fotos[0], join(docs.carpeta, "carta.docx")], x: 5, y: 5 });
      await pagina.getByRole("status").filter({ hasText: "No se pueden mezclar imágenes y documentos de oficina" }).waitFor();
      assert.equal(caso.llamadas.some((l) => l.nombre === "convertir_a_pdf"), false);

      await caso.emitir("arrastre", { tipo: "soltar", rutas: fotos, x: 5, y: 5 });
      await pestanaDocumento(pagina, "uno.pdf").waitFor();
      await esperarPaginas(caso);
      await pagina.getByText("de 2", { exact: true }).waitFor();
      const info = execFileSync("pdfinfo", [destino]).toString();
      assert.match(info, /Pages:\s+2\n/);
      const avances = caso.llamadas.find((l) => l.nombre === "convertir_a_pdf");
      assert.deepEqual(avances.args.rutas, fotos);
      assert.deepEqual(avances.ok, null);
    });
    for (const f of [...fotos, destino]) rmSync(f, { force: true });
  });
});
