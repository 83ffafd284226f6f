// The harness of the page's browser tests: the shipping page bundle in Debian's
// Chromium, with `window.__qel` defined as the shell defines it and every
// command and page image answered by a real qel-pdf-puente process.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const raizProyecto = fileURLToPath(new URL("../../", import.meta.url));
export const carpetaUi = join(raizProyecto, "ui");
const { chromium } = createRequire(join(carpetaUi, "package.json"))("playwright-core");

// Every wait is bounded, so a page or a back end that hangs fails the case
// with a message instead of stalling the run. Each wait ends as soon as what
// it waits for comes: the bound is reached only by a hang, so it is generous
// enough for a back end under sanitizers on a machine busy with other builds.
export const ESPERA_MS = 60_000;

// The page is served from this origin; localhost names are secure contexts,
// like the application's own scheme.
export const ORIGEN = "http://qelapp.localhost";
export const POLITICA =
  "default-src 'self'; img-src 'self' qelpdf: data:; style-src 'self' 'unsafe-inline'; connect-src 'self'";

const TIPOS = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".ttf": "font/ttf" };

function conPlazo(promesa, ms, descripcion) {
  let reloj;
  const plazo = new Promise((_, rechazar) => {
    reloj = setTimeout(() => rechazar(new Error(`${descripcion}: no llegó en ${ms} ms`)), ms);
  });
  return Promise.race([promesa, plazo]).finally(() => clearTimeout(reloj));
}

// --- the page bundle --------------------------------------------------------

// The page exactly as it ships. Under CTest the build already made it (the
// same files the executable embeds, named by QEL_PAGINA_DIST); by hand it is
// built here (type check, then the bundle in ui/dist).
export function construirPagina() {
  const hecha = process.env.QEL_PAGINA_DIST;
  if (hecha && existsSync(join(hecha, "index.html"))) return hecha;
  try {
    execFileSync("npm", ["run", "build"], { cwd: carpetaUi, stdio: "pipe" });
  } catch (e) {
    throw new Error(`npm run build falló:\n${e.stdout ?? ""}${e.stderr ?? ""}`);
  }
  return join(carpetaUi, "dist");
}

// --- the back end -------------------------------------------------------------

// One qel-pdf-puente process speaking JSON lines; see tests/README.md.
export class Puente {
  constructor(ejecutable, args, datos) {
    this.proceso = spawn(resolve(ejecutable), args, {
      cwd: datos,
      env: { ...process.env, XDG_DATA_HOME: datos },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.siguiente = 1;
    this.esperando = new Map();
    this.extranas = [];
    this.stderr = "";
    this.alEvento = () => {};
    this.proceso.stderr.on("data", (d) => (this.stderr += d));
    this.proceso.stdin.on("error", () => {});
    this.fin = new Promise((resolver) => {
      const terminado = (codigo, senal) => {
        const error = new Error(`el puente terminó (${codigo ?? senal})\n${this.stderr}`);
        for (const { rechazar } of this.esperando.values()) rechazar(error);
        this.esperando.clear();
        resolver({ codigo, senal });
      };
      this.proceso.on("exit", terminado);
      this.proceso.on("error", (e) => terminado(null, `no arrancó: ${e.message}`));
    });
    createInterface({ input: this.proceso.stdout }).on("line", (l) => this.linea(l));
  }

  linea(texto) {
    let m;
    try {
      m = JSON.parse(texto);
    } catch {
      this.extranas.push(texto);
      return;
    }
    if ("evento" in m) {
      this.alEvento(m.evento, m.carga);
      return;
    }
    const espera = this.esperando.get(m.id);
    if (!espera) {
      this.extranas.push(texto);
    } else if ("avance" in m) {
      espera.alAvanzar?.(m.avance);
    } else {
      this.esperando.delete(m.id);
      espera.resolver(m);
    }
  }

  enviar(cuerpo, alAvanzar) {
    const id = this.siguiente++;
    const respuesta = new Promise((resolver, rechazar) => this.esperando.set(id, { resolver, rechazar, alAvanzar }));
    this.proceso.stdin.write(JSON.stringify({ id, ...cuerpo }) + "\n");
    return conPlazo(respuesta, ESPERA_MS, `respuesta del puente a ${JSON.stringify(cuerpo)}`);
  }

  // {ok} or {err}, as the command produced it.
  async orden(nombre, args = {}, alAvanzar) {
    const { id: _id, ...r } = await this.enviar({ nombre, args }, alAvanzar);
    return r;
  }

  url(url) {
    return this.enviar({ url });
  }

  async salir() {
    return (await this.enviar({ salir: true })).retenida;
  }

  // Ends the input and waits for the program; a sanitizer report makes the
  // exit status non-zero.
  async terminar() {
    this.proceso.stdin.end();
    try {
      return await conPlazo(this.fin, ESPERA_MS, "fin del puente");
    } catch (e) {
      this.proceso.kill("SIGKILL");
      await this.fin;
      throw e;
    }
  }
}

// --- the browser ---------------------------------------------------------------

// `conBarras`: scroll bars drawn and taking their room, as in a window
// (headless Chromium hides them otherwise), for cases about what they cover.
export function lanzarNavegador({ conBarras = false } = {}) {
  // launch() gives the browser a fresh temporary profile and removes it after.
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    ignoreDefaultArgs: conBarras ? ["--hide-scrollbars"] : [],
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Runs in the page before the bundle: the bridge as the shell defines it.
// Commands and services go to the harness through exposed bindings; events
// and progress messages come back through `__arnes`.
function puenteDelShell() {
  const oyentes = new Map();
  const canales = new Map();
  const canalesDeLlamada = new Map();
  let siguienteCanal = 1;
  let siguienteLlamada = 1;
  Object.defineProperty(window, "__arnes", {
    value: Object.freeze({
      emitir(evento, carga) {
        for (const f of [...(oyentes.get(evento) ?? [])]) f(carga);
      },
      avance(llamada, mensaje) {
        for (const c of canalesDeLlamada.get(llamada) ?? []) canales.get(c)?.(mensaje);
      },
    }),
  });
  document.addEventListener("securitypolicyviolation", (e) =>
    console.error(`violación de la política: ${e.violatedDirective} ${e.blockedURI}`),
  );
  const canalesEn = (args) =>
    Object.values(args).filter((v) => v && typeof v === "object" && typeof v.__canal === "number").map((v) => v.__canal);
  const resultado = (r) => ("ok" in r ? r.ok : Promise.reject(r.err));
  window.__qel = Object.freeze({
    async invoke(nombre, args) {
      const llamada = siguienteLlamada++;
      canalesDeLlamada.set(llamada, canalesEn(args ?? {}));
      try {
        return await resultado(await window.__arnesInvocar(llamada, nombre, args ?? {}));
      } finally {
        canalesDeLlamada.delete(llamada);
      }
    },
    servicio: (nombre, args) => window.__arnesServicio(nombre, args ?? {}).then(resultado),
    listen(evento, manejador) {
      if (!oyentes.has(evento)) oyentes.set(evento, new Set());
      oyentes.get(evento).add(manejador);
      return () => oyentes.get(evento).delete(manejador);
    },
    canal(alRecibir) {
      const n = siguienteCanal++;
      canales.set(n, alRecibir);
      return { __canal: n };
    },
  });
}

// Shell services a case does not answer itself. Dialogs given as a list answer
// one call each, in order; once the list is used up they answer null
// (cancelled).
function serviciosPorDefecto(datos) {
  return {
    dialogo_abrir: null,
    dialogo_guardar: null,
    revelar: null,
    abrir_url: null,
    documentos: datos,
    idioma: null,
    version: "0.2.1",
    reiniciar: null,
    ventana_destruir: null,
    menu: null,
    actualizacion_buscar: null,
    actualizacion_cerrar: null,
  };
}

// One case: a fresh back end with its own data folder and a fresh browser
// context with the page loaded and its first render done.
export async function abrirCaso(navegador, opciones) {
  const { puente: ejecutable, dist, argumentos = [], servicios = {}, ventana = {}, permitidos = [] } = opciones;
  const datos = mkdtempSync(join(tmpdir(), "qel-navegador-"));
  const puente = new Puente(ejecutable, argumentos, datos);
  const tabla = { ...serviciosPorDefecto(datos) };
  for (const [nombre, v] of Object.entries(servicios)) tabla[nombre] = Array.isArray(v) ? [...v] : v;
  let cerrado = false;
  const caso = {
    puente,
    datos,
    llamadas: [],
    servicios: [],
    eventos: [],
    imagenes: [],
    // Page images asked of the back end and not yet answered.
    enCurso: 0,
    ajenas: [],
    errores: [],
  };

  const contexto = await navegador.newContext({
    viewport: { width: ventana.ancho ?? 1280, height: ventana.alto ?? 800 },
    deviceScaleFactor: ventana.razon ?? 1,
    locale: opciones.idioma ?? "es-ES",
    colorScheme: "light",
  });
  contexto.setDefaultTimeout(ESPERA_MS);
  caso.contexto = contexto;

  await contexto.route("**/*", async (ruta) => {
    const url = ruta.request().url();
    try {
      if (url.startsWith("qelpdf:")) {
        caso.enCurso += 1;
        try {
          const r = await puente.url(url);
          caso.imagenes.push({ url, estado: r.estado, tipo: r.tipo });
          await ruta.fulfill({ status: r.estado, contentType: r.tipo, body: Buffer.from(r.cuerpo, "base64") });
        } finally {
          caso.enCurso -= 1;
        }
      } else if (url.startsWith(ORIGEN + "/")) {
        const camino = new URL(url).pathname === "/" ? "/index.html" : new URL(url).pathname;
        const archivo = normalize(join(dist, camino));
        if (!archivo.startsWith(dist)) throw new Error("fuera de la página");
        await ruta.fulfill({
          status: 200,
          contentType: TIPOS[extname(archivo)] ?? "application/octet-stream",
          headers: { "Content-Security-Policy": POLITICA },
          body: readFileSync(archivo),
        });
      } else {
        caso.ajenas.push(url);
        await ruta.abort();
      }
    } catch (e) {
      if (!cerrado) caso.errores.push(`petición ${url}: ${e.message}`);
      await ruta.abort().catch(() => {});
    }
  });

  await contexto.exposeBinding("__arnesInvocar", async ({ page }, llamada, nombre, args) => {
    const avances = [];
    const r = await puente.orden(nombre, args, (mensaje) =>
      avances.push(page.evaluate(([l, m]) => window.__arnes.avance(l, m), [llamada, mensaje])),
    );
    await Promise.all(avances);
    caso.llamadas.push({ nombre, args, ...r });
    return r;
  });

  await contexto.exposeBinding("__arnesServicio", async (_fuente, nombre, args) => {
    caso.servicios.push({ nombre, args });
    if (!(nombre in tabla)) return { err: `servicio ${nombre} desconocido` };
    const v = tabla[nombre];
    if (Array.isArray(v) && nombre.startsWith("dialogo_")) return { ok: v.length ? v.shift() : null };
    return { ok: typeof v === "function" ? v(args) : v };
  });
  await contexto.addInitScript(puenteDelShell);

  const pagina = await contexto.newPage();
  caso.pagina = pagina;
  pagina.on("console", (m) => {
    if (m.type() === "error") caso.errores.push(`consola: ${m.text()}`);
  });
  pagina.on("pageerror", (e) => caso.errores.push(`error de la página: ${e.message}`));
  puente.alEvento = (evento, carga) => {
    caso.eventos.push({ evento, carga });
    pagina.evaluate(([e, c]) => window.__arnes.emitir(e, c), [evento, carga]).catch(() => {});
  };

  // Waits until every page image asked for has its answer. An image still on
  // its way when its document closes is answered "not found", which the
  // browser reports as an error: a case that closes a document waits first.
  caso.imagenesServidas = async () => {
    const hasta = Date.now() + ESPERA_MS;
    while (caso.enCurso > 0) {
      if (Date.now() > hasta) throw new Error(`${caso.enCurso} imágenes de página sin respuesta`);
      await new Promise((listo) => setTimeout(listo, 20));
    }
  };

  // Lets the shell emit one of its own events to the page.
  caso.emitir = (evento, carga = null) => pagina.evaluate(([e, c]) => window.__arnes.emitir(e, c), [evento, carga]);

  // Ends the case. Faults seen on the way (script errors, policy violations,
  // requests leaving the app, a back end that did not end cleanly) fail it.
  caso.cerrar = async () => {
    cerrado = true;
    await contexto.close();
    let fin;
    try {
      fin = await puente.terminar();
    } finally {
      rmSync(datos, { recursive: true, force: true });
    }
    const inesperados = caso.errores.filter((e) => !permitidos.some((p) => p.test(e)));
    const fallos = [];
    if (inesperados.length) fallos.push(`errores en la página:\n  ${inesperados.join("\n  ")}`);
    if (caso.ajenas.length) fallos.push(`peticiones fuera de la aplicación: ${caso.ajenas.join(", ")}`);
    if (puente.extranas.length) fallos.push(`líneas del puente sin destino: ${puente.extranas.join(" | ")}`);
    if (fin.codigo !== 0) fallos.push(`el puente terminó con ${fin.codigo ?? fin.senal}:\n${puente.stderr}`);
    if (fallos.length) throw new Error(fallos.join("\n"));
  };

  await pagina.goto(ORIGEN + "/");
  // The page's own header has buttons; the frame index.html shows while the
  // script loads has none, and nothing listens to the bridge's events yet.
  await pagina.waitForSelector(".barra button");
  return caso;
}

// Waits for a condition in the page; on timeout the message says what was
// awaited and what the page showed instead.
export async function esperar(pagina, condicion, arg, descripcion, estado) {
  try {
    await pagina.waitForFunction(condicion, arg, { timeout: ESPERA_MS, polling: 50 });
  } catch (e) {
    const visto = estado ? await estado().catch((x) => `(no se pudo leer: ${x.message})`) : "";
    throw new Error(`${descripcion}${visto ? `; en su lugar: ${visto}` : ""}\n${e.message.split("\n")[0]}`);
  }
}

// Waits for a condition of the harness's own records (calls, services).
export async function hastaQue(condicion, descripcion) {
  const plazo = Date.now() + ESPERA_MS;
  while (!condicion()) {
    if (Date.now() > plazo) throw new Error(descripcion());
    await new Promise((r) => setTimeout(r, 50));
  }
}

// --- fixtures ----------------------------------------------------------------

// Small PDFs made here with mutool and qpdf. "informe.pdf" has six pages (the
// fourth landscape) and the word "presupuesto" four times on pages 2, 3 (twice)
// and 5; "protegido.pdf" is the same under the user password "abeja";
// "roto.pdf" starts like a PDF and is not one.
export function hacerDocumentos() {
  const carpeta = mkdtempSync(join(tmpdir(), "qel-navegador-docs-"));
  const lineas = {
    2: "BT /Helv 12 Tf 72 632 Td (El presupuesto anual) Tj ET",
    3: "BT /Helv 12 Tf 72 632 Td (presupuesto y mas presupuesto) Tj ET",
    5: "BT /Helv 12 Tf 300 200 Td (Anexo del presupuesto) Tj ET",
  };
  const fuentes = [1, 2, 3, 4, 5, 6].map((n) => {
    const [ancho, alto] = n === 4 ? [792, 612] : [612, 792];
    const contenido = [
      `%%MediaBox 0 0 ${ancho} ${alto}`,
      "%%Font Helv Helvetica",
      `BT /Helv 28 Tf 72 ${alto - 100} Td (Capitulo ${n}) Tj ET`,
      `q 0.2 0.4 0.8 rg 72 ${alto - 130} ${ancho - 144} 6 re f Q`,
      lineas[n] ?? "",
    ].join("\n");
    const f = join(carpeta, `p${n}.txt`);
    writeFileSync(f, contenido + "\n");
    return f;
  });
  const informe = join(carpeta, "informe.pdf");
  execFileSync("mutool", ["create", "-o", informe, ...fuentes]);
  const protegido = join(carpeta, "protegido.pdf");
  execFileSync("qpdf", ["--encrypt", "abeja", "dueno", "256", "--", informe, protegido]);
  const roto = join(carpeta, "roto.pdf");
  writeFileSync(roto, "%PDF-1.7\n" + "esto no es un documento\n".repeat(50));
  return { carpeta, informe, protegido, roto, falta: join(carpeta, "falta.pdf") };
}

// Where each word sits on its page, from poppler (pdftotext -bbox): a check of
// the hit boxes that does not come from our own reader.
// Blue pixels of page 1 rendered at 72 dpi (one pixel per point): the ink of
// a signature drawn in blue, as poppler sees the file. The rendering goes
// through `carpeta` and is removed.
export function tintaAzul(pdf, carpeta) {
  const base = join(carpeta, `render-${Date.now()}`);
  execFileSync("pdftoppm", ["-r", "72", "-f", "1", "-l", "1", pdf, base]);
  const ppm = readFileSync(`${base}-1.ppm`);
  rmSync(`${base}-1.ppm`);
  const cabecera = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.toString("latin1", 0, 40));
  const [ancho, alto] = [Number(cabecera[1]), Number(cabecera[2])];
  let datos = cabecera[0].length;
  const caja = { x0: Infinity, y0: Infinity, x1: -1, y1: -1, n: 0 };
  for (let y = 0; y < alto; y++) {
    for (let x = 0; x < ancho; x++, datos += 3) {
      const [r, g, b] = [ppm[datos], ppm[datos + 1], ppm[datos + 2]];
      if (b < 120 || r > 110 || g > 140 || b - r < 40) continue;
      caja.n++;
      caja.x0 = Math.min(caja.x0, x);
      caja.y0 = Math.min(caja.y0, y);
      caja.x1 = Math.max(caja.x1, x + 1);
      caja.y1 = Math.max(caja.y1, y + 1);
    }
  }
  return caja;
}

export function palabrasSegunPoppler(pdf, palabra) {
  const xml = execFileSync("pdftotext", ["-bbox", pdf, "-"]).toString();
  const r = [];
  let pagina = -1;
  for (const linea of xml.split("\n")) {
    if (linea.includes("<page ")) pagina++;
    const m = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/.exec(linea);
    if (m && m[5] === palabra) r.push({ pagina, x0: +m[1], y0: +m[2], x1: +m[3], y1: +m[4] });
  }
  return r;
}

// Runs one case in its own page and bridge and always closes them; a failure
// while closing is added to the case's own failure instead of hiding it.
export async function enCaso(navegador, opciones, cuerpo) {
  const caso = await abrirCaso(navegador, opciones);
  let fallo = null;
  try {
    await cuerpo(caso);
  } catch (e) {
    fallo = e;
  }
  try {
    await caso.cerrar();
  } catch (e) {
    if (!fallo) throw e;
    fallo.message += `\nal terminar el caso: ${e.message}`;
  }
  if (fallo) throw fallo;
}
