import { describe, expect, it } from "vitest";
import {
  arrastrar,
  borrar,
  cadaN,
  columnas,
  deshacer,
  desplazarAFila,
  escalaCelda,
  estadoFresco,
  filasCreadas,
  HISTORIA,
  insertar,
  leerRangos,
  mover,
  moverUnLugar,
  objetivoArrastre,
  rehacer,
  rotar,
  seleccionar,
  seleccionarTodo,
  type EstadoOrganizador,
} from "../src/modelo/organizador";
import { reducirPestanas, SIN_PESTANAS, tieneCambios } from "../src/modelo/pestanas";
import type { PaginaRef } from "../src/tipos";
import { info } from "./falso";

const lista = (n: number, doc = 1): PaginaRef[] => Array.from({ length: n }, (_, page) => ({ doc, page, rotacion: 0 }));
const orden = (e: EstadoOrganizador) => e.paginas.map((p) => p.page);
const con = (n: number, seleccion: number[], ancla: number | null = seleccion[0] ?? null): EstadoOrganizador => ({
  ...estadoFresco(lista(n)),
  seleccion,
  ancla,
});

describe("moving the selection", () => {
  it.each([
    ["{0, 2} to 4", con(5, [0, 2]), 4, [1, 3, 0, 2, 4], [2, 3]],
    ["{3} to the start", con(5, [3]), 0, [3, 0, 1, 2, 4], [0]],
    ["{1} past the end clamps to the end", con(5, [1]), 99, [0, 2, 3, 4, 1], [4]],
    ["{0, 4} to 2", con(5, [0, 4]), 2, [1, 0, 4, 2, 3], [1, 2]],
  ])("%s", (_caso, e, t, esperado, seleccion) => {
    const r = mover(e, t);
    expect(orden(r)).toEqual(esperado);
    expect(r.seleccion).toEqual(seleccion);
    expect(r.ancla).toBe(seleccion[0]);
    expect(r.pasado).toEqual([e.paginas]);
  });

  it.each([
    ["a move onto itself", con(5, [1, 2]), 2],
    ["a move without a selection", con(5, []), 3],
  ])("%s changes nothing", (_caso, e, t) => {
    expect(mover(e, t)).toBe(e);
  });

  it.each([
    ["Alt+Left with 1 and 3", con(5, [1, 3]), false, [1, 3, 0, 2, 4]],
    ["Alt+Right with 1", con(5, [1]), true, [0, 2, 1, 3, 4]],
  ])("%s", (_caso, e, derecha, esperado) => {
    expect(orden(moverUnLugar(e, derecha))).toEqual(esperado);
  });

  it.each([
    ["Alt+Right with the last page", con(5, [4]), true],
    ["Alt+Left with the first page", con(5, [0, 2]), false],
  ])("%s does nothing", (_caso, e, derecha) => {
    expect(moverUnLugar(e, derecha)).toBe(e);
  });

  it("dragging an unselected page takes the selection with it", () => {
    const r = arrastrar(con(5, [0]), 3, 0);
    expect(orden(r)).toEqual([0, 3, 1, 2, 4]);
    expect(r.seleccion).toEqual([0, 1]);
  });

  it("a drag that moves nothing leaves even the selection as it was", () => {
    const e = con(5, [0]);
    expect(arrastrar(e, 3, 4)).not.toBe(e);
    expect(arrastrar(e, 1, 2)).toBe(e);
    expect(arrastrar(con(5, [2]), 2, 3)).toEqual(con(5, [2]));
  });
});

describe("selecting", () => {
  it.each([
    ["solo", con(5, [1, 2], 1), 3, "solo", [3], 3],
    ["alternar adds, sorted", con(5, [3], 3), 1, "alternar", [1, 3], 1],
    ["alternar removes", con(5, [1, 3], 1), 3, "alternar", [1], 3],
    ["rango from the anchor, either way", con(5, [3], 3), 1, "rango", [1, 2, 3], 3],
    ["rango without an anchor selects alone", con(5, [], null), 2, "rango", [2], 2],
  ] as const)("%s", (_caso, e, p, como, seleccion, ancla) => {
    const r = seleccionar(e, p, como);
    expect(r.seleccion).toEqual(seleccion);
    expect(r.ancla).toBe(ancla);
    expect(r.pasado).toEqual([]);
  });

  it.each([-1, 5, 1.5])("position %s is ignored", (p) => {
    const e = con(5, [1]);
    expect(seleccionar(e, p, "solo")).toBe(e);
  });

  it("select all keeps the anchor, and again changes nothing", () => {
    const r = seleccionarTodo(con(3, [1], 1));
    expect(r.seleccion).toEqual([0, 1, 2]);
    expect(r.ancla).toBe(1);
    expect(seleccionarTodo(r)).toBe(r);
  });
});

describe("rotating, deleting, inserting", () => {
  it.each([
    [[90], 90],
    [[-90], 270],
    [[90, 90, 90, 90], 0],
    [[-90, -90, -90], 90],
  ])("turns of %j give %i", (giros, esperado) => {
    let e = con(2, [1]);
    for (const g of giros) e = rotar(e, g);
    expect(e.paginas[1].rotacion).toBe(esperado);
    expect(e.paginas[0].rotacion).toBe(0);
    expect(e.seleccion).toEqual([1]);
  });

  it("undo after a rotation restores the list and empties the selection; redo brings it back", () => {
    const girada = rotar(con(3, [0, 2]), 90);
    const atras = deshacer(girada);
    expect(atras.paginas).toEqual(lista(3));
    expect(atras.seleccion).toEqual([]);
    expect(atras.ancla).toBeNull();
    const adelante = rehacer(atras);
    expect(adelante.paginas).toEqual(girada.paginas);
    expect(rehacer(adelante)).toBe(adelante);
  });

  it("deleting every page leaves an empty list and no selection", () => {
    const r = borrar(con(3, [0, 1, 2]));
    expect(r.paginas).toEqual([]);
    expect(r.seleccion).toEqual([]);
    expect(borrar(r)).toBe(r);
  });

  it("inserted pages land at the position, selected; none changes nothing", () => {
    const e = con(3, [0]);
    const r = insertar(e, 1, lista(2, 7));
    expect(r.paginas.map((p) => `${p.doc}:${p.page}`)).toEqual(["1:0", "7:0", "7:1", "1:1", "1:2"]);
    expect(r.seleccion).toEqual([1, 2]);
    expect(insertar(e, 1, [])).toBe(e);
  });

  it(`keeps ${HISTORIA} undo steps`, () => {
    let e = con(2, [0]);
    const despuesDeLaPrimera = rotar(e, 90).paginas;
    for (let i = 0; i < HISTORIA + 1; i++) e = rotar(e, 90);
    expect(e.pasado).toHaveLength(HISTORIA);
    for (let i = 0; i < HISTORIA; i++) e = deshacer(e);
    expect(e.paginas).toEqual(despuesDeLaPrimera);
    expect(deshacer(e)).toBe(e);
    expect(e.futuro).toHaveLength(HISTORIA);
  });

  it("a new change after undo drops what could be redone", () => {
    const e = deshacer(rotar(con(2, [0]), 90));
    expect(e.futuro).toHaveLength(1);
    expect(borrar(seleccionar(e, 1, "solo")).futuro).toEqual([]);
  });
});

describe("the grid's geometry", () => {
  it.each([
    [100, 1],
    [188, 1],
    [360, 2],
    [1000, 5],
  ])("a grid %i px wide has %i columns", (ancho, n) => expect(columnas(ancho)).toBe(n));

  it.each([
    // x, y, columns, count -> target, row, slot
    [10, 10, 4, 10, 0, 0, 0],
    [8 + 100, 10, 4, 10, 1, 0, 1],
    [8 + 172 + 50, 8 + 198 + 5, 4, 10, 5, 1, 1],
    [8 + 3 * 172 + 120, 10, 4, 10, 4, 0, 4],
    [9999, 10, 4, 10, 4, 0, 4],
    [8 + 172 + 100, 8 + 2 * 198 + 10, 4, 10, 10, 2, 2],
    [500, 5000, 4, 10, 10, 2, 2],
    [-50, -50, 4, 10, 0, 0, 0],
    [300, 300, 4, 0, 0, 0, 0],
  ])("a drop at (%i, %i) with %i columns and %i pages goes to %i (row %i, slot %i)", (x, y, cols, n, destino, fila, hueco) => {
    expect(objetivoArrastre(x, y, cols, n)).toEqual({ destino, fila, hueco });
  });

  it("creates the rows in view and one on each side", () => {
    expect(filasCreadas(0, 600)).toEqual([0, 5]);
    expect(filasCreadas(1000, 400)).toEqual([4, 9]);
  });

  it("a page turned a quarter fits by its other side", () => {
    expect(escalaCelda(612, 792, 0)).toBeCloseTo(140 / 792);
    expect(escalaCelda(1584, 612, 90)).toBeCloseTo(140 / 1584);
    expect(escalaCelda(1584, 612, 0)).toBeCloseTo(140 / 1584);
    expect(escalaCelda(612, 1584, 270)).toBeCloseTo(140 / 1584);
    expect(escalaCelda(0, 0, 0)).toBe(140);
  });

  it("scrolls the focus row into view with a margin", () => {
    expect(desplazarAFila(0, 100, 400)).toBe(0);
    expect(desplazarAFila(1, 0, 500)).toBeNull();
    expect(desplazarAFila(3, 0, 400)).toBe(8 + 4 * 198 - 400 + 8);
  });
});

describe("splitting", () => {
  it.each([
    ["8-", 10, [[7, 8, 9]]],
    ["1, 1", 10, [[0], [0]]],
    ["1–3", 10, [[0, 1, 2]]],
    ["2 - 4; 6", 10, [[1, 2, 3], [5]]],
    ["1-3, 5, 8-", 10, [[0, 1, 2], [4], [7, 8, 9]]],
  ])("%j on %i pages", (texto, total, grupos) => {
    expect(leerRangos(texto, total)).toEqual({ grupos });
  });

  it.each([
    ["3-1", { clave: "separar.formato", detalle: "3-1" }],
    [" 1, x-2 ", { clave: "separar.formato", detalle: "x-2" }],
    ["1-2-3", { clave: "separar.formato", detalle: "1-2-3" }],
    ["0-2", { clave: "separar.fuera", detalle: "0-2", total: 10 }],
    ["5-11", { clave: "separar.fuera", detalle: "5-11", total: 10 }],
    ["  ", { clave: "separar.vacio" }],
    ["1,,2", { clave: "separar.formato", detalle: "" }],
  ])("%j is refused", (texto, error) => {
    expect(leerRangos(texto, 10)).toEqual({ error });
  });

  it("every 10 of 25 pages gives 10, 10 and 5", () => {
    const r = cadaN("10", 25);
    expect("grupos" in r && r.grupos.map((g) => [g[0], g.length])).toEqual([
      [0, 10],
      [10, 10],
      [20, 5],
    ]);
  });

  it.each(["0", "-3", "2.5", "x", ""])("every %j pages is refused", (n) => {
    expect(cadaN(n, 25)).toEqual({ error: { clave: "separar.nInvalido" } });
  });
});

describe("the organizer in the tab record", () => {
  const abierta = () =>
    reducirPestanas(reducirPestanas(SIN_PESTANAS, { tipo: "abrir", clave: "p1", ruta: "/d/a.pdf" }), {
      tipo: "lista",
      clave: "p1",
      id: 4,
      info: info(3),
    });

  it("entering makes a fresh list once, and leaving keeps it as unsaved work", () => {
    let l = reducirPestanas(abierta(), { tipo: "organizar", clave: "p1" });
    const p = l.pestanas[0];
    expect(p.modo).toBe("organizar");
    expect(p.organizar?.paginas).toEqual(lista(3, 4));
    expect(tieneCambios(p)).toBe(false);
    l = reducirPestanas(l, { tipo: "receta", clave: "p1", organizar: rotar({ ...p.organizar!, seleccion: [0] }, 90) });
    l = reducirPestanas(l, { tipo: "leer", clave: "p1" });
    expect(l.pestanas[0].modo).toBe("leer");
    expect(tieneCambios(l.pestanas[0])).toBe(true);
    const otra = reducirPestanas(l, { tipo: "organizar", clave: "p1" });
    expect(otra.pestanas[0].organizar).toBe(l.pestanas[0].organizar);
    const guardada = reducirPestanas(reducirPestanas(otra, { tipo: "extras", clave: "p1", id: 9 }), { tipo: "guardado", clave: "p1" });
    expect(guardada.pestanas[0]).toMatchObject({ organizar: null, modo: "leer", extras: [] });
  });

  it("a tab that is not ready does not enter", () => {
    const l = reducirPestanas(SIN_PESTANAS, { tipo: "abrir", clave: "p1", ruta: "/d/a.pdf" });
    expect(reducirPestanas(l, { tipo: "organizar", clave: "p1" })).toBe(l);
  });

  it("a composition is born ready, organizing, and unsaved", () => {
    const l = reducirPestanas(abierta(), {
      tipo: "composicion",
      clave: "p2",
      titulo: "Sin título",
      organizar: estadoFresco(lista(2, 5)),
      extras: [5],
    });
    expect(l.activa).toBe("p2");
    expect(l.pestanas[1]).toMatchObject({ ruta: "", id: null, estado: "lista", modo: "organizar", extras: [5] });
    expect(tieneCambios(l.pestanas[1])).toBe(true);
    expect(reducirPestanas(l, { tipo: "leer", clave: "p2" })).toBe(l);
  });
});
