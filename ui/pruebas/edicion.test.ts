import { describe, expect, it } from "vitest";
import {
  accionDeTecla,
  cajaTextoPantalla,
  conPuntoLapiz,
  elementoDeForma,
  nombreFamiliaPdf,
  numeroEscrito,
  pilaFuentes,
  puntaFlecha,
  puntoDePagina,
  segmentoDeQuad,
  textoNuevo,
  type FormaPendiente,
} from "../src/modelo/capaEditar";
import {
  agregar,
  caracteresSinLetra,
  construirLote,
  deshacer,
  EDITAR_VACIO,
  editarBloque,
  empezarEscritura,
  estiloCambiado,
  hayEdiciones,
  letrasQueFaltan,
  mover,
  moverDesde,
  ponerMarca,
  ponerTapa,
  ponerTexto,
  quitar,
  redimensionar,
  rehacer,
  seleccionar,
  sinLetraDelLote,
  terminarEdicion,
  type BloqueTexto,
  type ElementoEdicion,
  type EstadoEditar,
  type EstiloTexto,
} from "../src/modelo/edicion";
import {
  avisoHerramienta,
  escribirPreferencias,
  leerPreferencias,
  notasDelModo,
  PREFERENCIAS_PREDETERMINADAS,
  restricciones,
} from "../src/modelo/herramientasEditar";
import { avisoLetras } from "../src/edicion/BarraEdicion";
import { info } from "./falso";

const ESTILO: EstiloTexto = { familia: "helvetica", negrita: false, cursiva: false, tamano: 12, color: [0, 0, 0], alineacion: "izquierda" };
const PAGINA = { width: 612, height: 792 };

function bloque(cambios: Partial<BloqueTexto> = {}): BloqueTexto {
  return {
    pagina: 0,
    indice: 2,
    rect: { x0: 72, y0: 100, x1: 300, y1: 130 },
    lineas: [{ rect: { x0: 72, y0: 100, x1: 300, y1: 114 }, base: 111, texto: "Hola mundo" }],
    texto: "Hola mundo",
    fuente: "Helvetica-Bold",
    familia: "helvetica",
    negrita: true,
    cursiva: false,
    tamano: 10,
    color: [10, 20, 30],
    interlineado: 12,
    alineacion: "izquierda",
    disponibles: "Hol amund",
    fondo: [255, 255, 255],
    ...cambios,
  };
}

const caja = (clave: string, texto = "", x = 10): Extract<ElementoEdicion, { tipo: "texto" }> => ({ tipo: "texto", clave, pagina: 0, x, y: 20, ancho: 100, texto, estilo: ESTILO });
const tapa = (clave: string, borrar = true): ElementoEdicion => ({
  tipo: "tapa",
  clave,
  pagina: 1,
  rect: { x0: 5, y0: 6, x1: 50, y1: 60 },
  color: [255, 255, 255],
  borrar,
});
const nota = (clave: string, texto: string): ElementoEdicion => ({
  tipo: "marca",
  clave,
  marca: { tipo: "nota", pagina: 0, x: 1, y: 2, texto, color: [255, 196, 0] },
});
const claves = (e: EstadoEditar) => e.elementos.map((el) => el.clave);

describe("undo steps", () => {
  it("typing into a new box is one step with its creation, and undo takes both away", () => {
    let e = agregar(EDITAR_VACIO, caja("e1"), { escribir: true });
    e = ponerTexto(e, "e1", "H");
    e = ponerTexto(e, "e1", "Ho");
    expect(e.pasado).toHaveLength(1);
    expect(e.editando).toBe("e1");
    e = deshacer(e);
    expect(e.elementos).toEqual([]);
    e = rehacer(e);
    expect(e.elementos).toMatchObject([{ clave: "e1", texto: "Ho" }]);
  });

  it("a box typed and left empty goes away and leaves no step", () => {
    const antes = agregar(EDITAR_VACIO, tapa("e1"));
    let e = agregar(antes, caja("e2"), { escribir: true });
    e = ponerTexto(e, "e2", "x");
    e = ponerTexto(e, "e2", "  ");
    e = terminarEdicion(e);
    expect(claves(e)).toEqual(["e1"]);
    expect(e.pasado).toEqual(antes.pasado);
    expect(e.editando).toBeNull();
  });

  it("a paragraph opened and left as it was goes away", () => {
    let e = editarBloque(EDITAR_VACIO, bloque(), "e1");
    expect(e.editando).toBe("e1");
    e = terminarEdicion(e);
    expect(e).toMatchObject({ elementos: [], pasado: [], editando: null, seleccion: null });
  });

  it("a changed element stays selected after typing, and the next typing is a new step", () => {
    let e = agregar(EDITAR_VACIO, caja("e1"), { escribir: true });
    e = ponerTexto(e, "e1", "uno");
    e = seleccionar(e, null);
    expect(e).toMatchObject({ editando: null, grupo: null });
    e = empezarEscritura(e, "e1");
    e = ponerTexto(e, "e1", "uno dos");
    expect(e.pasado).toHaveLength(2);
  });

  it("editing a paragraph already edited starts typing in its element", () => {
    let e = editarBloque(EDITAR_VACIO, bloque(), "e1");
    e = ponerTexto(e, "e1", "Adiós");
    e = seleccionar(e, null);
    e = editarBloque(e, bloque(), "e9");
    expect(claves(e)).toEqual(["e1"]);
    expect(e.editando).toBe("e1");
  });

  it("moves by keys coalesce per element; a drag coalesces under its own group", () => {
    let e = agregar(EDITAR_VACIO, tapa("e1"));
    e = mover(e, "e1", 1, 0, PAGINA);
    e = mover(e, "e1", 1, 0, PAGINA);
    expect(e.pasado).toHaveLength(2);
    const original = e.elementos[0];
    e = moverDesde(e, original, 5, 5, PAGINA, "arrastre-1");
    e = moverDesde(e, original, 9, 9, PAGINA, "arrastre-1");
    expect(e.pasado).toHaveLength(3);
    expect(e.elementos[0]).toMatchObject({ rect: { x0: 16, y0: 15 } });
  });

  it("a change that changes nothing is the same state", () => {
    const e = agregar(EDITAR_VACIO, tapa("e1"));
    expect(ponerTapa(e, "e1", { color: [255, 255, 255] }, null)).toBe(e);
    expect(mover(e, "e1", -100, -100, PAGINA).elementos[0]).toMatchObject({ rect: { x0: 0, y0: 0 } });
    expect(quitar(e, "nada")).toBe(e);
    expect(deshacer(EDITAR_VACIO)).toBe(EDITAR_VACIO);
  });

  it("keeps only the last 100 earlier states", () => {
    let e = EDITAR_VACIO;
    for (let i = 1; i <= 105; i++) e = agregar(e, tapa(`e${i}`));
    expect(e.pasado).toHaveLength(100);
    expect(e.pasado[0]).toHaveLength(5);
  });

  it("undo keeps the selection only while its element exists, and redo is emptied by a new change", () => {
    let e = agregar(EDITAR_VACIO, tapa("e1"));
    e = agregar(e, tapa("e2"));
    e = deshacer(e);
    expect(e.seleccion).toBeNull();
    expect(e.futuro).toHaveLength(1);
    e = agregar(e, tapa("e3"));
    expect(e.futuro).toEqual([]);
  });

  it("a cover and its sampled colour are one step", () => {
    let e = agregar(EDITAR_VACIO, tapa("e1"), { grupo: "crear-e1" });
    e = ponerTapa(e, "e1", { color: [200, 0, 0] }, "crear-e1");
    expect(e.pasado).toHaveLength(1);
    expect(deshacer(e).elementos).toEqual([]);
  });
});

describe("styles", () => {
  const parrafo = (): ElementoEdicion => ({ tipo: "bloque", clave: "e1", pagina: 0, bloque: bloque(), texto: "x", estilo: { ...ESTILO, familia: "times", interlineado: 12, tamano: 10 } });
  it.each([
    ["a size change scales the line spacing", parrafo(), { tamano: 12 }, { tamano: 12, interlineado: 14.4 }],
    ["a size change with its own spacing keeps it", parrafo(), { tamano: 12, interlineado: 20 }, { interlineado: 20 }],
    ["the original font brings back the paragraph's bold and italic", { ...parrafo(), estilo: { ...ESTILO, negrita: false, cursiva: true } }, { familia: "original" as const }, { familia: "original", negrita: true, cursiva: false }],
    ["a text box never takes the original font", caja("e1"), { familia: "original" as const }, { familia: "helvetica" }],
  ])("%s", (_caso, el, parche, esperado) => {
    expect(estiloCambiado(el, parche)).toMatchObject(esperado);
  });

  it("a box without line spacing gets none from a size change", () => {
    expect(estiloCambiado(caja("e1"), { tamano: 30 })).toEqual({ ...ESTILO, tamano: 30 });
  });

  it("set mark copies only members the mark has", () => {
    let e = agregar(EDITAR_VACIO, nota("e1", "hola"));
    e = ponerMarca(e, "e1", { color: [1, 2, 3], grosor: 5, opacidad: 0.5 }, null);
    expect((e.elementos[0] as { marca: unknown }).marca).toEqual({ tipo: "nota", pagina: 0, x: 1, y: 2, texto: "hola", color: [1, 2, 3] });
  });

  it.each([
    ["a text box keeps a width of 20", caja("e1"), { x0: 5, y0: 6, x1: 10, y1: 7 }, { x: 5, y: 6, ancho: 20 }],
    ["a cover keeps 3 by 3", tapa("e1"), { x0: 5, y0: 6, x1: 6, y1: 100 }, { rect: { x0: 5, y0: 6, x1: 8, y1: 100 } }],
  ])("resize: %s", (_caso, el, r, esperado) => {
    expect(redimensionar(agregar(EDITAR_VACIO, el), "e1", r, "arrastre-1").elementos[0]).toMatchObject(esperado);
  });

  it.each([
    ["inside", 10, 10, [20, 30]],
    ["past the right and bottom edges", 1000, 1000, [512, 777.6]],
    ["past the left edge", -50, 0, [0, 20]],
  ])("a text box moved %s stays on the page", (_caso, dx, dy, [x, y]) => {
    const e = mover(agregar(EDITAR_VACIO, caja("e1", "uno")), "e1", dx as number, dy as number, PAGINA);
    expect(e.elementos[0]).toMatchObject({ x, y });
  });
});

describe("the batch", () => {
  it("carries each kind with the record keys the back end reads, in element order", () => {
    let e = agregar(EDITAR_VACIO, caja("e1", "Uno\nDos"));
    e = agregar(e, caja("e2", "   "));
    e = agregar(e, { tipo: "bloque", clave: "e3", pagina: 0, bloque: bloque(), texto: "Adiós mundo", estilo: { familia: "original", negrita: true, cursiva: false, tamano: 10, color: [10, 20, 30], alineacion: "izquierda", interlineado: 12 } });
    e = agregar(e, editarBloque(EDITAR_VACIO, bloque({ indice: 5 }), "e4").elementos[0]);
    e = agregar(e, tapa("e5", false));
    e = agregar(e, nota("e6", " "));
    e = agregar(e, nota("e7", "ojo"));
    expect(JSON.stringify(construirLote(e))).toBe(
      JSON.stringify({
        textos: [{ pagina: 0, rect: { x0: 10, y0: 20, x1: 110, y1: 48.8 }, texto: "Uno\nDos", estilo: ESTILO }],
        bloques: [
          {
            pagina: 0,
            indice: 2,
            rect: { x0: 72, y0: 100, x1: 300, y1: 130 },
            texto: "Adiós mundo",
            estilo: { familia: "original", negrita: true, cursiva: false, tamano: 10, color: [10, 20, 30], alineacion: "izquierda", interlineado: 12 },
          },
        ],
        tapas: [{ pagina: 1, rect: { x0: 5, y0: 6, x1: 50, y1: 60 }, color: [255, 255, 255], borrar: false }],
        marcas: [{ tipo: "nota", pagina: 0, x: 1, y: 2, texto: "ojo", color: [255, 196, 0] }],
      }),
    );
  });

  it.each([
    ["nothing", [], false],
    ["an empty box", [caja("e1", " ")], false],
    ["an empty note", [nota("e1", "")], false],
    ["a cover", [tapa("e1")], true],
    ["a typed note", [nota("e1", "x")], true],
  ])("with %s there are unsaved edits: %s", (_caso, elementos, hay) => {
    expect(hayEdiciones({ ...EDITAR_VACIO, elementos })).toBe(hay);
  });
});

describe("font checks", () => {
  it.each([
    ["ő is outside the standard fonts", "Gőz", "helvetica", null, ["ő"]],
    ["the euro sign and the em dash are in them", "10 € — ok", "times", null, []],
    ["line breaks and tabs are ignored", "a\n\tb\r", "courier", null, []],
    ["the original font that has them all", "Hola", "original", "Hola", []],
    ["the original font lacking one: the standard fonts' check", "Hola ő", "original", "Hola", ["ő"]],
    ["an original font that cannot be reused", "Ωmega", "original", null, ["Ω"]],
    ["each character once, in order", "ŁőŁ", "notosans", null, ["Ł", "ő"]],
  ] as const)("%s", (_caso, texto, familia, disponibles, esperado) => {
    expect(caracteresSinLetra(texto, familia, disponibles)).toEqual(esperado);
  });

  it.each([
    ["letters the paragraph's font lacks", "Hola ő z", "Hola", ["ő", "z"]],
    ["none missing", "Hola", "Hola", []],
    ["a font that cannot be reused", "x", null, null],
  ] as const)("%s", (_caso, texto, disponibles, esperado) => {
    expect(letrasQueFaltan(texto, disponibles)).toEqual(esperado);
  });

  it("the batch's missing characters join boxes and changed paragraphs only", () => {
    let e = agregar(EDITAR_VACIO, caja("e1", "ő"));
    e = agregar(e, editarBloque(EDITAR_VACIO, bloque({ texto: "Ω" }), "e2").elementos[0]);
    e = agregar(e, { ...caja("e3", "Ωő"), estilo: { ...ESTILO, familia: "notoserif" } });
    expect(sinLetraDelLote(e)).toEqual(["ő", "Ω"]);
  });
});

describe("what a document allows", () => {
  it.each([
    ["an ordinary document", {}, null, null, []],
    ["a signed one", { firmas_digitales: true }, "editar.avisoFirmadoBreve", null, ["editar.avisoFirmado"]],
    ["one certified at level 3", { docmdp: 3 }, "editar.avisoFirmadoBreve", null, ["editar.avisoFirmado"]],
    ["one certified at level 2", { docmdp: 2 }, "editar.avisoFirmadoSinMarcas", "editar.avisoFirmadoSinMarcas", ["editar.avisoFirmadoSinMarcas"]],
    ["one that forbids changes", { permite_editar: false }, "editar.avisoRestringido", null, ["editar.avisoRestringido"]],
    ["one that forbids marks", { permite_anotar: false }, null, "editar.avisoSinAnotar", ["editar.avisoSinAnotar"]],
    ["a signed one that forbids marks", { firmas_digitales: true, permite_anotar: false }, "editar.avisoFirmadoBreve", "editar.avisoSinAnotar", ["editar.avisoFirmadoBreve", "editar.avisoSinAnotar"]],
  ])("%s", (_caso, cambios, contenido, marcas, notas) => {
    const r = restricciones(info(1, cambios));
    expect(avisoHerramienta("tapar", r)).toBe(contenido);
    expect(avisoHerramienta("lapiz", r)).toBe(marcas);
    expect(notasDelModo(r, false)).toEqual(notas);
  });

  it("an encrypted document adds its note", () => {
    expect(notasDelModo(restricciones(info(1)), true)).toEqual(["editar.cifrado"]);
  });
});

describe("preferences", () => {
  it.each([
    ["nothing stored", null, PREFERENCIAS_PREDETERMINADAS],
    ["not JSON", "{", PREFERENCIAS_PREDETERMINADAS],
    ["a list", "[]", PREFERENCIAS_PREDETERMINADAS],
  ])("%s gives the defaults", (_caso, guardado, esperado) => {
    expect(leerPreferencias(guardado)).toEqual(esperado);
  });

  it.each([
    ["a size out of range drops the whole style", { familia: "times", tamano: 201, negrita: true }, PREFERENCIAS_PREDETERMINADAS.estilo],
    ["the original font drops the whole style", { familia: "original", tamano: 12 }, PREFERENCIAS_PREDETERMINADAS.estilo],
    [
      "a good family and size keep the rest member by member",
      { familia: "times", tamano: 9, negrita: "yes", cursiva: true, color: [1, 2, 300], alineacion: "derecha", interlineado: 30 },
      { familia: "times", negrita: false, cursiva: true, tamano: 9, color: [0, 0, 0], alineacion: "derecha" },
    ],
  ])("style: %s", (_caso, estilo, esperado) => {
    expect(leerPreferencias(JSON.stringify({ estilo })).estilo).toEqual(esperado);
  });

  it("marks fall back member by member, and cover-only is not kept", () => {
    const p = leerPreferencias(
      JSON.stringify({ tapa: { color: [1, 2, 3], borrar: false }, marcas: { lapiz: { color: [9, 9, 9], grosor: 25, opacidad: 0.05 }, nota: { grosor: 0.5 } } }),
    );
    expect(p.tapa).toEqual({ color: [1, 2, 3], borrar: true });
    expect(p.marcas.lapiz).toEqual({ color: [9, 9, 9], grosor: 2, opacidad: 1 });
    expect(p.marcas.nota).toEqual({ color: [255, 196, 0], grosor: 0.5, opacidad: 1 });
    const escrito = JSON.parse(escribirPreferencias({ ...p, tapa: { color: null, borrar: false } }));
    expect(escrito.tapa).toEqual({ color: null, borrar: true });
  });
});

describe("the editing layer", () => {
  const forma = (herramienta: FormaPendiente["herramienta"], a: [number, number], b: [number, number], extra: Partial<FormaPendiente> = {}): FormaPendiente => ({
    herramienta,
    a,
    b,
    puntos: [a],
    quads: [],
    ...extra,
  });
  const quad = [10, 20, 50, 20, 10, 34, 50, 34];

  it.each([
    ["a cover under 3 points high makes nothing", forma("tapar", [10, 10], [100, 12.9]), null],
    ["a cover from right to left is normalised", forma("tapar", [100, 50], [10, 10]), { tipo: "tapa", rect: { x0: 10, y0: 10, x1: 100, y1: 50 }, color: [255, 255, 255], borrar: true }],
    ["a highlight over no text makes nothing", forma("resaltar", [0, 0], [100, 100]), null],
    ["a highlight keeps its quads", forma("resaltar", [0, 0], [1, 1], { quads: [quad] }), { marca: { tipo: "resaltado", quads: [quad], color: [255, 221, 0], opacidad: 1 } }],
    ["a rectangle under 3 points wide makes nothing", forma("rectangulo", [10, 10], [12, 100]), null],
    ["a line under 3 points makes nothing", forma("linea", [10, 10], [12, 12]), null],
    ["an arrow from right to left keeps its head at the release", forma("flecha", [100, 10], [10, 10]), { marca: { tipo: "linea", a: [100, 10], b: [10, 10], flecha: true, grosor: 2 } }],
    ["a single click of the pencil is a dot of two equal points", forma("lapiz", [5, 5], [5, 5]), { marca: { tipo: "trazo", trazos: [[[5, 5], [5, 5]]] } }],
  ])("%s", (_caso, f, esperado) => {
    const el = elementoDeForma(f, 0, "e1", PREFERENCIAS_PREDETERMINADAS);
    if (esperado === null) expect(el).toBeNull();
    else expect(el).toMatchObject(esperado);
  });

  it("the pencil keeps only points at least 0.75 apart", () => {
    let puntos: [number, number][] = [[0, 0]];
    for (const p of [[0.5, 0], [0.75, 0], [1, 0], [2, 0]] as [number, number][]) puntos = conPuntoLapiz(puntos, p);
    expect(puntos).toEqual([[0, 0], [0.75, 0], [2, 0]]);
  });

  it.each([
    ["near the right edge", [600, 100], PAGINA, { x: 412, y: 92.8, ancho: 200 }],
    ["on a page narrower than 200 points", [100, 3], { width: 150, height: 200 }, { x: 0, y: 0, ancho: 150 }],
  ] as const)("a new text box clicked %s", (_caso, p, tam, esperado) => {
    expect(textoNuevo([p[0], p[1]], tam, ESTILO, 0, "e1")).toMatchObject(esperado);
  });

  it("pointer positions become page points inside the page, to two decimals", () => {
    expect(puntoDePagina(150.333, -4, 1.5, PAGINA)).toEqual([100.22, 0]);
    expect(puntoDePagina(5000, 5000, 2, PAGINA)).toEqual([612, 792]);
  });

  it("underline and strike-through sit on the quad", () => {
    expect(segmentoDeQuad(quad, "subrayado")).toEqual({ a: [10, 33], b: [50, 33], grosor: 1 });
    expect(segmentoDeQuad(quad, "tachado")).toEqual({ a: [10, 27], b: [50, 27], grosor: 1 });
  });

  it("an arrow head points at the end of the line", () => {
    const [punta, l1, l2] = puntaFlecha([0, 0], [100, 0], 2);
    expect(punta).toEqual([100, 0]);
    expect(l1[0]).toBeCloseTo(100 - 8 * Math.cos(0.45));
    expect(l1[1]).toBeCloseTo(-8 * Math.sin(0.45));
    expect(l2[1]).toBeCloseTo(8 * Math.sin(0.45));
  });

  it.each([
    ["ABCDEF+ArialMT", "Arial"],
    ["TimesNewRomanPSMT", "TimesNewRoman"],
    ["Helvetica-Bold", "Helvetica"],
    ['Raro"\\,Bold', "Raro"],
    ["abcdef+Lower", "abcdef+Lower"],
  ])("the PDF font %s is shown as the family %s", (fuente, familia) => {
    expect(nombreFamiliaPdf(fuente)).toBe(familia);
  });

  it("a paragraph in its own reusable font is shown in it first", () => {
    const b = bloque({ fuente: "QFWAHU+NotoSerif-Bold", familia: "notoserif" });
    expect(pilaFuentes({ ...ESTILO, familia: "original" }, b)).toBe('"NotoSerif", "Noto Serif", "Times New Roman", Times, serif');
    expect(pilaFuentes({ ...ESTILO, familia: "original" }, { ...b, disponibles: null })).toBe('"Noto Serif", "Times New Roman", Times, serif');
  });

  it("a paragraph's text starts on its first baseline", () => {
    const el: ElementoEdicion = { tipo: "bloque", clave: "e1", pagina: 0, bloque: bloque(), texto: "a\nb", estilo: { ...ESTILO, tamano: 10, interlineado: 12 } };
    expect(cajaTextoPantalla(el, { ascenso: 0.8, descenso: 0.2 })).toEqual({ x: 72, y: 111 - (1 + 8), ancho: 229, alto: 24 });
  });

  it.each([
    ["12,5", 12.5],
    [" 7 ", 7],
    ["3", null],
    ["", null],
    ["12pt", null],
    ["1e2", null],
  ])("a typed size %j reads %j", (texto, esperado) => {
    expect(numeroEscrito(texto, 4, 200)).toBe(esperado);
  });

  const tecla = (key: string, mas: Partial<{ shiftKey: boolean; ctrlKey: boolean }> = {}) => ({ key, shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, ...mas });
  it.each([
    ["Escape with a selection deselects", tecla("Escape"), "e1", null, true, { tipo: "deseleccionar" }],
    ["Escape with nothing puts the tool down", tecla("Escape"), null, null, true, { tipo: "soltarHerramienta" }],
    ["Delete removes the selection", tecla("Delete"), "e1", null, true, { tipo: "quitar" }],
    ["Backspace while typing does nothing here", tecla("Backspace"), "e1", "e1", true, null],
    ["Enter starts typing", tecla("Enter"), "e1", null, true, { tipo: "escribir" }],
    ["Shift+Right moves 10 points", tecla("ArrowRight", { shiftKey: true }), "e1", null, true, { tipo: "mover", dx: 10, dy: 0 }],
    ["Up moves 1 point", tecla("ArrowUp"), "e1", null, true, { tipo: "mover", dx: 0, dy: -1 }],
    ["Ctrl with an arrow is not ours", tecla("ArrowUp", { ctrlKey: true }), "e1", null, true, null],
    ["keys elsewhere than the page are not ours", tecla("Delete"), "e1", null, false, null],
    ["without a selection arrows do nothing", tecla("ArrowUp"), null, null, true, null],
  ])("%s", (_caso, t, seleccion, editando, enLaPagina, esperado) => {
    expect(accionDeTecla(t, { seleccion, editando }, enLaPagina)).toEqual(esperado);
  });
});

describe("the style bar's warning about letters", () => {
  const parrafo = (disponibles: string | null, texto: string, familia: EstiloTexto["familia"] = "original"): Extract<ElementoEdicion, { tipo: "bloque" }> => ({
    tipo: "bloque",
    clave: "e1",
    pagina: 0,
    bloque: bloque({ disponibles, familia: "times" }),
    texto,
    estilo: { ...ESTILO, familia },
  });
  it.each([
    ["an original font that cannot be reused says so at once", parrafo(null, "Hola mundo"), "La letra original no se puede reutilizar: el párrafo se escribirá con Times."],
    [
      "a letter the original lacks, and outside the standard fonts",
      parrafo("Hola", "Hola ő"),
      "La letra original no tiene «ő»: el párrafo se escribirá con Times. Estos caracteres no están en la letra y saldrán «?»: ő.",
    ],
    ["letters the original lacks but the standard fonts have", parrafo("Hola", "Hola zé"), "La letra original no tiene «z é»: el párrafo se escribirá con Times."],
    [
      "a long list of letters names the first twelve and counts the rest",
      parrafo("Hola", "Hola abcdefghijklmnopqrstuvwxyzñçáéíóúü"),
      "La letra original no tiene «b c d e f g h i j k m n» y 19 más: el párrafo se escribirá con Times.",
    ],
    ["twelve letters are all named", parrafo("Hola ", "Hola bcdefgijkmnp"), "La letra original no tiene «b c d e f g i j k m n p»: el párrafo se escribirá con Times."],
    ["nothing missing", parrafo("Hola", "Hola"), null],
    ["a standard family only checks its encoding", parrafo(null, "Ω€", "courier"), "Estos caracteres no están en la letra y saldrán «?»: Ω."],
  ])("%s", (_caso, el, esperado) => {
    expect(avisoLetras(el)).toBe(esperado);
  });
});
