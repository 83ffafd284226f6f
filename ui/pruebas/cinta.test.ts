import { describe, expect, it } from "vitest";
import { CINTA, cintaDesactivada, cintaElegida, estadosHerramientas, ordenDePlegado, ORDEN_CINTA, type EntornoCinta, type IdCinta, type IdHerramienta } from "../src/modelo/cinta";
import { EDITAR_VACIO } from "../src/modelo/edicion";
import { FIRMAR_VACIO, type FirmaColocada } from "../src/modelo/firmar";
import { reducirPestanas, type AccionPestanas, type ListaPestanas, type Modo, type Pestana } from "../src/modelo/pestanas";
import type { DocInfo } from "../src/tipos";
import { info } from "./falso";

// A ready tab as the tab reducer makes it, with the changes a case needs.
const abierta = [
  { tipo: "abrir", clave: "p1", ruta: "/a/uno.pdf" },
  { tipo: "lista", clave: "p1", id: 1, info: info(3) },
] satisfies AccionPestanas[];
const base = abierta.reduce(reducirPestanas, { pestanas: [], activa: null } as ListaPestanas).pestanas[0];
const lista = (cambios: Partial<Pestana> = {}): Pestana => ({ ...base, ...cambios });
const composicion = lista({ id: null, info: undefined, modo: "organizar", organizar: { paginas: [], seleccion: [], ancla: null, pasado: [], futuro: [] } });
const QUIETO: EntornoCinta = { lateral: false, colocando: false, mostrarLugares: false, panelFirmas: false, convirtiendo: false, herramientaEditar: null };
const colocada: FirmaColocada = { clave: "c1", firma: "f1", pagina: 0, caja: { x: 0, y: 0, ancho: 10, alto: 5 }, fecha: false, rotacion: 0 };
const conInfo = (c: Partial<DocInfo>) => lista({ info: info(3, c) });
const organizado = (paginas: number, seleccion: number[], pasado = 0) =>
  lista({
    modo: "organizar",
    organizar: {
      paginas: Array.from({ length: paginas }, (_, page) => ({ doc: 1, page, rotacion: 0 })),
      seleccion,
      ancla: seleccion[0] ?? null,
      pasado: Array.from({ length: pasado }, () => []),
      futuro: [],
    },
  });

describe("the ribbon tab shown", () => {
  it.each<[Modo, IdCinta, IdCinta]>([
    ["leer", "inicio", "inicio"],
    ["leer", "convertir", "convertir"],
    ["leer", "firmar", "inicio"],
    ["organizar", "convertir", "organizar"],
    ["firmar", "inicio", "firmar"],
    ["editar", "convertir", "editar"],
  ])("a tab in mode %s with %s chosen last shows %s", (modo, elegida, esperada) => {
    expect(cintaElegida(lista({ modo }), elegida)).toBe(esperada);
  });

  it("a composition enables only the organizer's tab; a document every tab", () => {
    expect(ORDEN_CINTA.filter((id) => !cintaDesactivada(composicion, id))).toEqual(["organizar"]);
    expect(ORDEN_CINTA.filter((id) => !cintaDesactivada(lista(), id))).toEqual(ORDEN_CINTA);
  });
});

describe("the ribbon's tools", () => {
  it.each<[string, Pestana, Partial<EntornoCinta>, IdHerramienta, { desactivada?: boolean; pulsada?: boolean }]>([
    ["thumbnails pressed while the side panel shows", lista(), { lateral: true }, "miniaturas", { pulsada: true }],
    ["no search in a composition", composicion, {}, "buscar", { desactivada: true }],
    ["rotating needs a selected page", organizado(3, []), {}, "rotarIzq", { desactivada: true }],
    ["extracting a selected page", organizado(3, [1]), {}, "extraer", { desactivada: false }],
    ["splitting an empty list", organizado(0, []), {}, "separar", { desactivada: true }],
    ["saving an empty list", organizado(0, []), {}, "guardar", { desactivada: true }],
    ["undo with an earlier state", organizado(3, [], 1), {}, "deshacer", { desactivada: false }],
    ["redo without a later state", organizado(3, [], 1), {}, "rehacer", { desactivada: true }],
    ["placing mode pressed", lista({ modo: "firmar", firmar: FIRMAR_VACIO }), { colocando: true }, "colocar", { pulsada: true }],
    ["detected places pressed", lista({ modo: "firmar", firmar: FIRMAR_VACIO }), { mostrarLugares: true }, "lugares", { pulsada: true }],
    ["nothing placed, nothing to save", lista({ modo: "firmar", firmar: FIRMAR_VACIO }), {}, "guardarFirmado", { desactivada: true }],
    ["a placed signature can be removed", lista({ modo: "firmar", firmar: { ...FIRMAR_VACIO, colocadas: [colocada] } }), {}, "quitarTodas", { desactivada: false }],
    ["verification pressed while its panel is open", lista({ modo: "firmar" }), { panelFirmas: true }, "verificarFirmas", { pulsada: true }],
    ["signing digitally needs a document", composicion, {}, "firmaDigital", { desactivada: true }],
    ["signing digitally a document", lista({ modo: "firmar" }), {}, "firmaDigital", { desactivada: false }],
    ["no export while a conversion runs", lista(), { convirtiendo: true }, "aWord", { desactivada: true }],
    ["no export of a composition", composicion, {}, "aTexto", { desactivada: true }],
    ["files to PDF waits for a conversion", lista(), { convirtiendo: true }, "aPdf", { desactivada: true }],
    ["editing text of a digitally signed document", conInfo({ firmas_digitales: true }), {}, "editarTexto", { desactivada: true }],
    ["highlighting a digitally signed document", conInfo({ firmas_digitales: true }), {}, "resaltar", { desactivada: false }],
    ["covering a certified document", conInfo({ docmdp: 3 }), {}, "tapar", { desactivada: true }],
    ["annotating a document certified at level 2", conInfo({ docmdp: 2 }), {}, "nota", { desactivada: true }],
    ["annotating at level 3", conInfo({ docmdp: 3 }), {}, "nota", { desactivada: false }],
    ["adding text where editing is not permitted", conInfo({ permite_editar: false }), {}, "agregarTexto", { desactivada: true }],
    ["drawing where annotating is not permitted", conInfo({ permite_anotar: false }), {}, "lapiz", { desactivada: true }],
    ["no editing tool before the document is described", lista({ info: undefined }), {}, "flecha", { desactivada: true }],
    ["the current editing tool is pressed", lista({ modo: "editar" }), { herramientaEditar: "subrayar" }, "subrayar", { desactivada: false, pulsada: true }],
    ["no edits, nothing to save", lista({ modo: "editar", editar: EDITAR_VACIO }), {}, "guardarEditado", { desactivada: true }],
  ])("%s", (_caso, p, entorno, herramienta, esperado) => {
    expect(estadosHerramientas(p, { ...QUIETO, ...entorno })[herramienta] ?? {}).toMatchObject(esperado);
  });
});

describe("the ribbon as the window narrows", () => {
  it.each([
    ["inicio", [3, 2, 1, 0]],
    ["organizar", [2, 1, 0, 3]],
    ["firmar", [3, 2, 1, 0, 4]],
    ["editar", [3, 2, 1, 0, 4]],
    ["convertir", [0, 1]],
  ] as const)("%s folds undo and redo first, the main action last, the rest from the right", (id, orden) => {
    expect(ordenDePlegado(CINTA[id])).toEqual(orden);
  });
});
