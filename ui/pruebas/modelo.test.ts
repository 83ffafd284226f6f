import { describe, expect, it } from "vitest";
import { arribaDialogo, MARGEN_DIALOGO } from "../src/modelo/dialogo";
import { listaPropia } from "../src/modelo/organizador";
import { hayCambios, reducirPestanas, tieneCambios, type AccionPestanas, type ListaPestanas, type Pestana } from "../src/modelo/pestanas";
import { agregarReciente, leerRecientes, quitarReciente } from "../src/modelo/recientes";
import { carpetaParaMostrar, clasificar, nombreArchivo, planSoltar } from "../src/modelo/rutas";
import { info } from "./falso";


function con(...acciones: AccionPestanas[]): ListaPestanas {
  return acciones.reduce(reducirPestanas, { pestanas: [], activa: null } as ListaPestanas);
}

const tres = con(
  { tipo: "abrir", clave: "p1", ruta: "/a/uno.pdf" },
  { tipo: "abrir", clave: "p2", ruta: "/a/dos.pdf" },
  { tipo: "abrir", clave: "p3", ruta: "/a/tres.pdf" },
);

describe("the tab reducer", () => {
  it("opens tabs active, loading, titled after the file", () => {
    const l = con({ tipo: "abrir", clave: "p1", ruta: "C:\\docs\\uno.pdf" });
    expect(l.activa).toBe("p1");
    expect(l.pestanas[0]).toMatchObject({ titulo: "uno.pdf", estado: "cargando", id: null, pagina: 0, zoom: 1, salto: 0, modo: "leer" });
  });

  it.each([
    ["closing the active middle tab activates its left neighbour", reducirPestanas(tres, { tipo: "activar", clave: "p2" }), "p2", ["p1", "p3"], "p1"],
    ["closing the active first tab activates the next one", reducirPestanas(tres, { tipo: "activar", clave: "p1" }), "p1", ["p2", "p3"], "p2"],
    ["closing the last remaining tab shows the home view", con({ tipo: "abrir", clave: "p1", ruta: "/x.pdf" }), "p1", [], null],
    ["closing a tab that is not active keeps the active one", tres, "p1", ["p2", "p3"], "p3"],
    ["closing a tab that is gone changes nothing", tres, "p9", ["p1", "p2", "p3"], "p3"],
  ] as const)("%s", (_caso, lista, clave, quedan, activa) => {
    const l = reducirPestanas(lista, { tipo: "cerrar", clave });
    expect(l.pestanas.map((p) => p.clave)).toEqual(quedan);
    expect(l.activa).toBe(activa);
  });

  it("moves a tab through locked, ready and error", () => {
    let l = reducirPestanas(tres, { tipo: "bloqueada", clave: "p2", id: 7 });
    expect(l.pestanas[1]).toMatchObject({ estado: "bloqueada", id: 7 });
    l = reducirPestanas(l, { tipo: "error", clave: "p2", error: { tipo: "Corrupt" } });
    expect(l.pestanas[1]).toMatchObject({ estado: "error", error: { tipo: "Corrupt" } });
    l = reducirPestanas(l, { tipo: "lista", clave: "p2", id: 7, info: info(3) });
    expect(l.pestanas[1].estado).toBe("lista");
    expect(l.pestanas[1]).not.toHaveProperty("error");
  });

  it("leaves the list untouched for unknown tabs and needless changes", () => {
    expect(reducirPestanas(tres, { tipo: "activar", clave: "p9" })).toBe(tres);
    expect(reducirPestanas(tres, { tipo: "activar", clave: "p3" })).toBe(tres);
    expect(reducirPestanas(tres, { tipo: "zoom", clave: "p9", zoom: 2 })).toBe(tres);
    expect(reducirPestanas(tres, { tipo: "lista", clave: "p9", id: 1, info: info(1) })).toBe(tres);
  });

  it("goes home without touching the tabs", () => {
    const l = reducirPestanas(tres, { tipo: "inicio" });
    expect(l.activa).toBeNull();
    expect(l.pestanas).toBe(tres.pestanas);
  });

  const lista5 = reducirPestanas(tres, { tipo: "lista", clave: "p3", id: 3, info: info(5) });
  it.each([
    ["a page inside the document", lista5, 2.4, false, 2, 0],
    ["past the last page", lista5, 99, false, 4, 0],
    ["before the first page", lista5, -3, false, 0, 0],
    ["an explicit jump raises the counter", lista5, 3, true, 3, 1],
    ["a jump to the current page still scrolls", lista5, 0, true, 0, 1],
    ["without a description only page 0 exists", tres, 5, true, 0, 1],
  ] as const)("goes to %s", (_caso, lista, pagina, saltar, esperada, salto) => {
    const p = reducirPestanas(lista, { tipo: "irAPagina", clave: "p3", pagina, saltar }).pestanas[2];
    expect(p.pagina).toBe(esperada);
    expect(p.salto).toBe(salto);
  });

  it("a reload keeps the zoom and returns to page 0 in reading mode", () => {
    let l = reducirPestanas(lista5, { tipo: "zoom", clave: "p3", zoom: 1.5 });
    l = reducirPestanas(l, { tipo: "irAPagina", clave: "p3", pagina: 4, saltar: true });
    const p = reducirPestanas(l, { tipo: "recargar", clave: "p3" }).pestanas[2];
    expect(p).toMatchObject({ estado: "cargando", id: null, pagina: 0, salto: 0, zoom: 1.5, modo: "leer", ruta: "/a/tres.pdf" });
    expect(p.info).toBeUndefined();
  });
});

describe("unsaved changes", () => {
  const base = reducirPestanas(tres, { tipo: "lista", clave: "p1", id: 4, info: info(3) }).pestanas[0];
  const organizado = (p: Pestana, paginas: [number, number, number][]): Pestana => ({
    ...p,
    organizar: { paginas: paginas.map(([doc, page, rotacion]) => ({ doc, page, rotacion })), seleccion: [], ancla: null, pasado: [], futuro: [] },
  });
  it.each([
    ["no organizer state", base, false],
    ["the document's own pages in order", organizado(base, [[4, 0, 0], [4, 1, 0], [4, 2, 0]]), false],
    ["a full turn counts as no rotation", organizado(base, [[4, 0, 360], [4, 1, -720], [4, 2, 0]]), false],
    ["a rotated page", organizado(base, [[4, 0, 90], [4, 1, 0], [4, 2, 0]]), true],
    ["a page removed", organizado(base, [[4, 0, 0], [4, 1, 0]]), true],
    ["two pages swapped", organizado(base, [[4, 1, 0], [4, 0, 0], [4, 2, 0]]), true],
    ["a page of another document", organizado(base, [[4, 0, 0], [9, 1, 0], [4, 2, 0]]), true],
    ["a composition with pages", organizado({ ...base, id: null, info: undefined }, [[4, 0, 0]]), true],
    ["an emptied composition", organizado({ ...base, id: null, info: undefined }, []), false],
  ] as const)("%s → %s", (_caso, p, esperado) => {
    expect(tieneCambios(p)).toBe(esperado);
    expect(hayCambios({ pestanas: [tres.pestanas[1], p], activa: null })).toBe(esperado);
  });

  it("the own list is every page in order, unrotated", () => {
    expect(listaPropia(2, info(2))).toEqual([
      { doc: 2, page: 0, rotacion: 0 },
      { doc: 2, page: 1, rotacion: 0 },
    ]);
  });
});

describe("recent files", () => {
  const ocho = ["1", "2", "3", "4", "5", "6", "7", "8"].map((n) => `/d/${n}.pdf`);
  it.each([
    ["a new path goes first", ["/a.pdf"], "/b.pdf", ["/b.pdf", "/a.pdf"]],
    ["a known path moves to the front once", ["/a.pdf", "/b.pdf", "/c.pdf"], "/c.pdf", ["/c.pdf", "/a.pdf", "/b.pdf"]],
    ["the ninth drops the oldest", ocho, "/n.pdf", ["/n.pdf", ...ocho.slice(0, 7)]],
  ])("%s", (_caso, lista, ruta, esperada) => {
    expect(agregarReciente(lista, ruta)).toEqual(esperada);
  });

  it("removing drops every occurrence", () => {
    expect(quitarReciente(["/a.pdf", "/b.pdf", "/a.pdf"], "/a.pdf")).toEqual(["/b.pdf"]);
  });

  it.each([
    [null, []],
    ["no es json", []],
    ['{"a": 1}', []],
    ['"/a.pdf"', []],
    ['["/a.pdf", "", 3, null, "/b.pdf"]', ["/a.pdf", "/b.pdf"]],
    ['["/a.pdf", "/a.pdf"]', ["/a.pdf"]],
    [JSON.stringify([...ocho, "/9.pdf"]), ocho],
  ])("reads %j as %j", (guardado, esperada) => {
    expect(leerRecientes(guardado)).toEqual(esperada);
  });
});

describe("paths", () => {
  it.each([
    ["/home/ana/informe.pdf", "informe.pdf"],
    ["C:\\Users\\ana\\factura.PDF", "factura.PDF"],
    ["relativo.pdf", "relativo.pdf"],
    ["/carpeta/", "/carpeta/"],
    ["/home/ana/factura\u202Efdp.exe", "facturafdp.exe"],
    ["/home/ana/\u2067a\u2069\u202Ab\u202C.pdf", "ab.pdf"],
  ])("the name of %s is %s", (ruta, nombre) => {
    expect(nombreArchivo(ruta)).toBe(nombre);
  });

  it.each([
    ["/home/ana/Documentos/x.pdf", "~/Documentos"],
    ["/home/ana/x.pdf", "~"],
    ["/Users/ana/Desktop/x.pdf", "~/Desktop"],
    ["/root/x.pdf", "~"],
    ["/homeless/ana/x.pdf", "/homeless/ana"],
    ["/srv/compartido/x.pdf", "/srv/compartido"],
    ["/x.pdf", "/"],
  ])("the folder of %s shows as %s", (ruta, carpeta) => {
    expect(carpetaParaMostrar(ruta)).toBe(carpeta);
  });

  it.each([
    ["/a/b.pdf", "pdf"],
    ["/a/B.PDF", "pdf"],
    ["/a/.pdf", "otra"],
    ["/a.pdf/sin-extension", "otra"],
    ["C:\\fotos\\playa.JPEG", "imagen"],
    ["/a/escaneo.tiff", "imagen"],
    ["/a/foto.heic", "imagen"],
    ["/a/hoja.xlsx", "oficina"],
    ["/a/carta.rtf", "oficina"],
    ["/a/notas.txt", "otra"],
  ])("%s is of the kind %s", (ruta, clase) => {
    expect(clasificar(ruta)).toBe(clase);
  });

  it.each([
    ["a PDF with images opens only the PDF", ["/f.png", "/a.pdf", "/b.docx", "/c.PDF"], { tipo: "abrir", rutas: ["/a.pdf", "/c.PDF"] }],
    ["images and office files go to the conversion whole", ["/f.png", "/b.docx", "/n.txt"], { tipo: "convertir", rutas: ["/f.png", "/b.docx", "/n.txt"] }],
    ["only text files do nothing", ["/n.txt", "/m.txt"], null],
    ["nothing dropped does nothing", [], null],
  ])("%s", (_caso, rutas, plan) => {
    expect(planSoltar(rutas)).toEqual(plan);
  });
});

describe("a dialog's place on its veil", () => {
  it.each([
    ["shown: centred", 200, 800, null, 300],
    ["grown by 20 px: the same top", 220, 800, 300, 300],
    ["shrunk by 20 px: the same top", 180, 800, 300, 300],
    ["grown past the bottom: raised just enough", 600, 800, 300, 184],
    ["taller than the veil: at the margin", 900, 800, 300, MARGEN_DIALOGO],
    ["shown taller than the veil: at the margin", 900, 800, null, MARGEN_DIALOGO],
  ] as const)("%s", (_caso, alto, espacio, previo, esperado) => {
    expect(arribaDialogo(alto, espacio, previo)).toBe(esperado);
  });
});
