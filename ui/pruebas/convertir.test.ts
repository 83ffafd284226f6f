import { describe, expect, it } from "vitest";
import { tablaDe } from "../src/i18n/catalogo";
import { en } from "../src/i18n/en";
import { es } from "../src/i18n/es";
import { traducirCon } from "../src/i18n/texto";
import {
  avisoGuardadoPdf,
  baseNombre,
  leerRangos,
  nombresImagenes,
  paginasDeRangos,
  planConversion,
  reducidasDe,
  vistaAvance,
  type DialogoAvance,
} from "../src/modelo/convertir";

describe("conversions to PDF: the plan", () => {
  it.each([
    ["photos keep their order", ["/f/b.JPG", "/f/a.png", "/f/c.tiff"], true, { tipo: "imagenes", rutas: ["/f/b.JPG", "/f/a.png", "/f/c.tiff"] }],
    ["one office document", ["C:\\docs\\Informe.DOCX"], true, { tipo: "oficina", ruta: "C:\\docs\\Informe.DOCX" }],
    ["nothing chosen", [], true, { error: "noAdmitido" }],
    ["a text file among photos is named", ["/a.png", "/notas.txt"], true, { error: "noAdmitido", nombre: "notas.txt" }],
    ["a name that is only an extension has none", ["/f/.png"], true, { error: "noAdmitido", nombre: ".png" }],
    ["photos and an office document", ["/a.docx", "/b.png"], true, { error: "mezcla" }],
    ["two office documents", ["/a.docx", "/b.odt"], true, { error: "variasOficina" }],
    ["HEIC where the system reads it", ["/a.heic"], true, { tipo: "imagenes", rutas: ["/a.heic"] }],
    ["HEIC where it cannot, before anything else", ["/x.txt", "/IMG.HEIF"], false, { error: "heic", nombre: "IMG.HEIF" }],
    ["where HEIC is not read, what is not admitted is said without it", ["/a.png", "/notas.txt"], false, { error: "noAdmitidoSinHeic", nombre: "notas.txt" }],
  ])("%s", (_caso, rutas, heic, plan) => {
    expect(planConversion(rutas, heic)).toEqual(plan);
  });

  it.each([
    ["/docs/contrato.pdf", "contrato"],
    ["/docs/informe.v2.docx", "informe.v2"],
    ["/docs/.oculto", ".oculto"],
    ["sin-extension", "sin-extension"],
  ])("the base name of %s is %s", (ruta, base) => {
    expect(baseNombre(ruta)).toBe(base);
  });
});

describe("image export: names and pages", () => {
  it.each([
    ["page 7 of 120", "contrato", 120, [6], "png", ["contrato-007.png"]],
    ["9 pages use one digit", "a", 9, [8], "jpg", ["a-9.jpg"]],
    ["10 pages use two", "a", 10, [0], "jpg", ["a-01.jpg"]],
    ["one page, one digit", "a", 1, [], "png", ["a-1.png"]],
    ["all pages when none is chosen", "a", 3, [], "png", ["a-1.png", "a-2.png", "a-3.png"]],
  ] as const)("%s", (_caso, base, total, paginas, formato, nombres) => {
    expect(nombresImagenes(base, total, [...paginas], formato)).toEqual(nombres);
  });

  it.each([
    ["1-3, 5, 8-", 10, { ok: true, rangos: [[1, 3], [5, 5], [8, 10]] }],
    ["1–3; 2", 5, { ok: true, rangos: [[1, 3], [2, 2]] }],
    ["  ", 5, { ok: false, error: "vacio" }],
    ["3-1", 5, { ok: false, error: "formato", detalle: "3-1" }],
    ["1, x ", 5, { ok: false, error: "formato", detalle: "x" }],
    ["0-2", 5, { ok: false, error: "fuera", detalle: "0-2" }],
    ["4-6", 5, { ok: false, error: "fuera", detalle: "4-6" }],
  ] as const)("ranges %j on %d pages", (texto, total, lectura) => {
    expect(leerRangos(texto, total)).toEqual(lectura);
  });

  it("pages of overlapping ranges are distinct and ascending, zero-based", () => {
    expect(paginasDeRangos([[5, 6], [1, 2], [2, 3]])).toEqual([0, 1, 2, 4, 5]);
  });
});

describe("the progress dialog", () => {
  const d = (unidad: DialogoAvance["unidad"], avance: DialogoAvance["avance"], texto?: string): DialogoAvance => ({
    titulo: "t",
    unidad,
    avance,
    cancelando: false,
    ...(texto !== undefined ? { texto } : {}),
  });
  it.each([
    ["3 of 7 pages: page 4, 42 %", d("paginas", { hecho: 3, total: 7 }), { clave: "convertir.progreso.paginas", valores: { hecho: 4, total: 7 } }, 42, false],
    ["all files done stays on the last", d("archivos", { hecho: 2, total: 2 }), { clave: "convertir.progreso.archivos", valores: { hecho: 2, total: 2 } }, 100, false],
    ["nothing yet", d("paginas", null), { clave: "convertir.progreso.preparando" }, null, false],
    ["a total of 0", d("paginas", { hecho: 0, total: 0 }), { clave: "convertir.progreso.preparando" }, null, false],
    ["bytes in megabytes", d("bytes", { hecho: 1_499_999, total: 301_500_000 }), { clave: "convertir.progreso.mb", valores: { hecho: 1, total: 302 } }, 0, false],
    ["every byte arrived: installing", d("bytes", { hecho: 10, total: 10 }), { clave: "convertir.progreso.instalando" }, null, true],
    ["an office document says its own text", d("indeterminada", { hecho: 0, total: 1 }, "Convirtiendo a.docx…"), { texto: "Convirtiendo a.docx…" }, null, false],
  ])("%s", (_caso, dialogo, estado, porcentaje, instalando) => {
    expect(vistaAvance(dialogo)).toEqual({ estado, porcentaje, instalando });
  });
});

describe("conversions to PDF: the message after saving", () => {
  const foto = { pagina: 2, archivo: "foto.png", ppp: 212, pppFuente: 300, ancho: 5000, alto: 3000 };
  it.each([
    ["nothing reduced (null)", null, "es", "Se guardó a.pdf."],
    ["nothing reduced (an empty list)", { reducidas: [] }, "en", "Saved a.pdf."],
    ["one page, in Spanish", { reducidas: [foto] }, "es", "Se guardó a.pdf. La página 2 (foto.png) no cabía entera en la memoria y se redujo a 212 ppp (tenía 300 ppp)."],
    ["one page, in English", { reducidas: [foto] }, "en", "Saved a.pdf. Page 2 (foto.png) was too large to fit in memory whole and was reduced to 212 dpi (it had 300 dpi)."],
    [
      "three pages: the lowest resolution",
      { reducidas: [foto, { ...foto, pagina: 3, ppp: 180 }, { ...foto, pagina: 7, ppp: 250 }] },
      "en",
      "Saved a.pdf. 3 pages were too large to fit in memory whole and were reduced, down to 180 dpi: pages 2, 3, 7.",
    ],
    ["an entry that is not a page is left out", { reducidas: [{ pagina: "2" }, foto] }, "es", "Se guardó a.pdf. La página 2 (foto.png) no cabía entera en la memoria y se redujo a 212 ppp (tenía 300 ppp)."],
    ["an answer of another shape", { reducidas: 3 }, "es", "Se guardó a.pdf."],
  ] as const)("%s", (_caso, respuesta, idioma, texto) => {
    const aviso = avisoGuardadoPdf("a.pdf", reducidasDe(respuesta));
    expect(traducirCon(tablaDe(idioma, es, en), "linux", aviso.clave, aviso.valores)).toBe(texto);
  });
});
