import { describe, expect, it } from "vitest";
import {
  agregar,
  agregarVarias,
  cajaEnLugar,
  cajaEnPunto,
  cajaIniciales,
  conTramo,
  deshacer,
  FIRMAR_VACIO,
  fijarAjusteFecha,
  fijarCaja,
  fijarGiro,
  giroDelPuntero,
  HISTORIA_MAXIMA,
  leerPreferencias,
  leerRangos,
  mantenerDentro,
  mover,
  nombreFirmado,
  normalizarGiro,
  pedidoFirmar,
  posicionFecha,
  PREFERENCIAS_FIRMA,
  purgar,
  quitar,
  quitarTodas,
  redimensionar,
  rehacer,
  seleccionar,
  siguienteTramo,
  textoFecha,
  type Caja,
  type EstadoFirmar,
  type FirmaColocada,
  type LugaresPorPagina,
} from "../src/modelo/firmar";

const CARTA = { width: 612, height: 792, rotacion: 0 };
const colocada = (clave: string, caja: Caja = { x: 100, y: 100, ancho: 100, alto: 50 }, extra: Partial<FirmaColocada> = {}) =>
  ({ clave, firma: "a", pagina: 0, caja, fecha: false, rotacion: 0, ...extra }) as FirmaColocada;

describe("geometry of placements", () => {
  it("rotations are stored as whole degrees 0..359", () => {
    const casos: [number, number][] = [
      [-90, 270],
      [359.6, 0],
      [359.4, 359],
      [12.5, 13],
      [720, 0],
      [Number.NaN, 0],
      [Number.POSITIVE_INFINITY, 0],
      [-0.04, 0],
    ];
    for (const [g, r] of casos) expect(normalizarGiro(g), String(g)).toBe(r);
  });

  it("keeps the rotated outline on the page", () => {
    const casos: [string, Caja, number, Caja][] = [
      // 90°: outline 50 wide, 100 tall about the same centre; pushed left.
      ["90 at the right edge", { x: 550, y: 100, ancho: 100, alto: 50 }, 90, { x: 537, y: 100, ancho: 100, alto: 50 }],
      ["0 at the right edge", { x: 550, y: 100, ancho: 100, alto: 50 }, 0, { x: 512, y: 100, ancho: 100, alto: 50 }],
      ["above the top", { x: 10, y: -20, ancho: 100, alto: 50 }, 0, { x: 10, y: 0, ancho: 100, alto: 50 }],
      ["270 at the bottom", { x: 10, y: 760, ancho: 100, alto: 50 }, 270, { x: 10, y: 717, ancho: 100, alto: 50 }],
      ["larger than the page rests at the left", { x: 50, y: 0, ancho: 700, alto: 50 }, 0, { x: 0, y: 0, ancho: 700, alto: 50 }],
    ];
    for (const [nombre, caja, giro, esperada] of casos) expect(mantenerDentro(caja, CARTA, giro), nombre).toEqual(esperada);
    // 45°: the outline is (100+50)·cos45 square.
    const lado = 150 * Math.SQRT1_2;
    const r = mantenerDentro({ x: 0, y: 0, ancho: 100, alto: 50 }, CARTA, 45);
    expect(r.x + 50 - lado / 2).toBeCloseTo(0, 6);
    expect(r.y + 25 - lado / 2).toBeCloseTo(0, 6);
  });

  it("resizing keeps the ratio between 20 points and the widest box the page takes", () => {
    const caja = { x: 100, y: 100, ancho: 100, alto: 50 };
    const casos: [number, number][] = [
      [5, 20],
      [300, 300],
      [5000, 612],
    ];
    for (const [pedido, ancho] of casos) {
      const r = redimensionar(caja, pedido, CARTA, 0);
      expect([r.ancho, r.ancho / r.alto], String(pedido)).toEqual([ancho, 2]);
      expect(r.x + r.ancho).toBeLessThanOrEqual(612);
    }
    // A tall image: the page height limits the width.
    const alta = redimensionar({ x: 0, y: 0, ancho: 10, alto: 100 }, 500, CARTA, 0);
    expect(alta).toEqual({ x: 0, y: 0, ancho: 79.2, alto: 792 });
  });

  it("a move is clamped and a resize drag follows the box's own axis", () => {
    expect(mover({ x: 500, y: 10, ancho: 100, alto: 50 }, 50, -30, CARTA, 0)).toEqual({ x: 512, y: 0, ancho: 100, alto: 50 });
    expect(giroDelPuntero(0, 0, 0, -10, false)).toBe(0);
    expect(giroDelPuntero(0, 0, 10, 0, false)).toBe(90);
    expect(giroDelPuntero(0, 0, -10, 0, false)).toBe(270);
    expect(giroDelPuntero(0, 0, 10, -9, true)).toBe(45);
  });

  it("a detected place takes the image on its bottom edge, centred; a click near a corner is pulled in", () => {
    expect(cajaEnLugar({ x0: 100, y0: 100, x1: 400, y1: 140 }, 2)).toEqual({ x: 210, y: 100, ancho: 80, alto: 40 });
    expect(cajaEnLugar({ x0: 100, y0: 100, x1: 140, y1: 200 }, 2)).toEqual({ x: 100, y: 180, ancho: 40, alto: 20 });
    expect(cajaEnPunto(605, 790, 3, 150, CARTA)).toEqual({ x: 462, y: 742, ancho: 150, alto: 50 });
    expect(cajaEnPunto(300, 300, 0.1, 150, CARTA)).toEqual({ x: 300 - 39.6, y: 0, ancho: 79.2, alto: 792 });
  });

  it("initials sit at the corner, with a smaller margin on small pages and narrowed to fit", () => {
    const a5 = { width: 200, height: 260, rotacion: 0 };
    const casos: [string, typeof a5, Parameters<typeof cajaIniciales>[2], number, Caja][] = [
      ["letter bottom right", CARTA, "abajoDerecha", 70, { x: 612 - 28 - 70, y: 792 - 28 - 35, ancho: 70, alto: 35 }],
      ["letter top left", CARTA, "arribaIzquierda", 70, { x: 28, y: 28, ancho: 70, alto: 35 }],
      ["small page: a tenth of the smaller side", a5, "abajoIzquierda", 70, { x: 20, y: 260 - 20 - 35, ancho: 70, alto: 35 }],
      ["too wide: between the margins", a5, "arribaDerecha", 500, { x: 20, y: 20, ancho: 160, alto: 80 }],
    ];
    for (const [nombre, pagina, esquina, ancho, esperada] of casos) expect(cajaIniciales(pagina, 2, esquina, ancho), nombre).toEqual(esperada);
  });
});

describe("the date beside a signature", () => {
  it("writes the three formats in both languages, on the local calendar", () => {
    const dia = new Date(2026, 2, 5, 23, 59);
    const casos: [Parameters<typeof textoFecha>[1], "es" | "en", string][] = [
      ["dd-mm-aaaa", "es", "05-03-2026"],
      ["aaaa-mm-dd", "en", "2026-03-05"],
      ["d de mes de aaaa", "es", "5 de marzo de 2026"],
      ["d de mes de aaaa", "en", "March 5, 2026"],
    ];
    for (const [formato, idioma, texto] of casos) expect(textoFecha(dia, formato, idioma)).toBe(texto);
    expect(textoFecha(new Date(2025, 11, 31), "d de mes de aaaa", "es")).toBe("31 de diciembre de 2025");
  });

  it("goes right of the box when it fits before the edge, else below its left edge", () => {
    const texto = "05-03-2026";
    const cerca = { x: 480, y: 100, ancho: 100, alto: 50 };
    expect(posicionFecha({ x: 100, y: 100, ancho: 100, alto: 50 }, 0, 9, "derecha", texto, CARTA)).toEqual({ x: 206, y: 148 });
    expect(posicionFecha(cerca, 0, 9, "derecha", texto, CARTA)).toEqual({ x: 480, y: 159 });
    expect(posicionFecha({ x: 100, y: 100, ancho: 100, alto: 50 }, 0, 9, "debajo", texto, CARTA)).toEqual({ x: 100, y: 159 });
    // Rotated by 90 the outline is 50 wide and 100 tall about the same centre.
    expect(posicionFecha({ x: 100, y: 100, ancho: 100, alto: 50 }, 90, 9, "debajo", texto, CARTA)).toEqual({ x: 125, y: 184 });
  });

  it("reads stored preferences member by member", () => {
    const casos: [string | null, object][] = [
      [null, PREFERENCIAS_FIRMA],
      ["{roto", PREFERENCIAS_FIRMA],
      ["[1]", { ...PREFERENCIAS_FIRMA }],
      ['{"ancho":600,"fecha":true,"formato":"aaaa-mm-dd","lado":"debajo"}', { ancho: 600, fecha: true, formato: "aaaa-mm-dd", lado: "debajo" }],
      ['{"ancho":19,"fecha":"si","formato":"dd/mm","lado":"izquierda"}', PREFERENCIAS_FIRMA],
      ['{"ancho":"150","fecha":1}', PREFERENCIAS_FIRMA],
    ];
    for (const [texto, esperado] of casos) expect(leerPreferencias(texto), String(texto)).toEqual(esperado);
  });
});

describe("undo of placements", () => {
  const uno = agregar(FIRMAR_VACIO, colocada("f1"));

  it("a whole drag is one step, and another change starts a new one", () => {
    let e = seleccionar(uno, "f1");
    for (const x of [110, 120, 130]) e = fijarCaja(e, "f1", { x, y: 100, ancho: 100, alto: 50 }, "arrastre-1");
    expect(e.pasado).toHaveLength(2);
    e = fijarCaja(e, "f1", { x: 140, y: 100, ancho: 100, alto: 50 }, "arrastre-2");
    expect(e.pasado).toHaveLength(3);
    e = deshacer(e);
    expect(e.colocadas[0].caja.x).toBe(130);
    e = deshacer(e);
    expect(e.colocadas[0].caja.x).toBe(100);
    e = rehacer(rehacer(e));
    expect(e.colocadas[0].caja.x).toBe(140);
    expect(rehacer(e)).toBe(e);
  });

  it("arrow moves of one placement coalesce until the selection changes", () => {
    let e = fijarCaja(uno, "f1", { x: 101, y: 100, ancho: 100, alto: 50 }, "teclas-f1");
    e = fijarCaja(e, "f1", { x: 102, y: 100, ancho: 100, alto: 50 }, "teclas-f1");
    expect(e.pasado).toHaveLength(2);
    e = seleccionar(e, null);
    e = fijarCaja(e, "f1", { x: 103, y: 100, ancho: 100, alto: 50 }, "teclas-f1");
    expect(e.pasado).toHaveLength(3);
  });

  it("no change makes no step; redo is lost after a new change; history keeps the last 100", () => {
    expect(fijarCaja(uno, "f1", uno.colocadas[0].caja)).toBe(uno);
    expect(fijarGiro(uno, "f1", 360)).toBe(uno);
    expect(quitarTodas(FIRMAR_VACIO)).toBe(FIRMAR_VACIO);
    expect(agregarVarias(uno, [])).toBe(uno);
    expect(deshacer(FIRMAR_VACIO)).toBe(FIRMAR_VACIO);
    const e = fijarGiro(deshacer(fijarGiro(uno, "f1", 90)), "f1", 180);
    expect(e.futuro).toEqual([]);
    let largo: EstadoFirmar = FIRMAR_VACIO;
    for (let i = 0; i < HISTORIA_MAXIMA + 5; i++) largo = agregar(largo, colocada(`f${i}`));
    expect(largo.pasado).toHaveLength(HISTORIA_MAXIMA);
    expect(largo.pasado[0].colocadas).toHaveLength(5);
  });

  it("many placements are one step and undo keeps the selection only if it still exists", () => {
    const e = agregarVarias(uno, [colocada("f2"), colocada("f3")]);
    expect([e.seleccion, e.pasado.length]).toEqual(["f2", 2]);
    expect(deshacer(e)).toMatchObject({ seleccion: null, colocadas: [colocada("f1")] });
    expect(quitar(seleccionar(e, "f3"), "f2").seleccion).toBe("f3");
  });

  it("the document's date setting brings back the preferences' values on undo", () => {
    const p = { ...PREFERENCIAS_FIRMA, formato: "aaaa-mm-dd" as const };
    const e = fijarAjusteFecha(uno, { formato: "d de mes de aaaa", lado: "debajo" }, p);
    expect(e.fecha).toEqual({ formato: "d de mes de aaaa", lado: "debajo" });
    expect(deshacer(e).fecha).toEqual({ formato: "aaaa-mm-dd", lado: "derecha" });
  });

  it("purging a library entry leaves it nowhere, not even in the history", () => {
    let e = agregar(uno, colocada("f2", undefined, { firma: "b" }));
    e = deshacer(agregar(e, colocada("f3", undefined, { firma: "b" })));
    e = purgar(seleccionar(e, "f2"), "b");
    expect(e.colocadas.map((c) => c.clave)).toEqual(["f1"]);
    expect(e.seleccion).toBeNull();
    const todas = [...e.pasado, ...e.futuro].flatMap((s) => s.colocadas.map((c) => c.firma));
    expect(todas.every((f) => f === "a")).toBe(true);
  });
});

describe("the search for places to sign", () => {
  const recorrido = (n: number, p: number) => {
    let porPagina: LugaresPorPagina = Array.from({ length: n }, () => undefined);
    const tramos: [number, number][] = [];
    for (let t = siguienteTramo(porPagina, p); t; t = siguienteTramo(porPagina, p)) {
      tramos.push(t);
      porPagina = conTramo(porPagina, t[0], t[1], []);
    }
    return tramos;
  };

  it("asks for the pages in view first, then runs of 8 wrapping to the start", () => {
    expect(recorrido(30, 9)).toEqual([
      [8, 12],
      [12, 20],
      [20, 28],
      [28, 30],
      [0, 8],
    ]);
    expect(recorrido(3, 0)).toEqual([[0, 3]]);
    expect(recorrido(1, 0)).toEqual([[0, 1]]);
  });

  it("a run stops at a page already scanned, and places outside the range are dropped", () => {
    const lugar = (pagina: number) => ({ pagina, rect: { x0: 0, y0: 0, x1: 1, y1: 1 }, tipo: "linea" as const, etiqueta: "", campo: null });
    const porPagina = conTramo(Array.from({ length: 10 }, () => undefined), 5, 6, [lugar(5), lugar(7)]);
    expect(porPagina[5]).toEqual([lugar(5)]);
    expect(porPagina[7]).toBeUndefined();
    expect(siguienteTramo(porPagina, 9)).toEqual([8, 10]);
    expect(siguienteTramo(conTramo(porPagina, 8, 10, []), 9)).toEqual([0, 5]);
  });
});

describe("page ranges of the initials", () => {
  it("reads ranges and names what is wrong", () => {
    const casos: [string, object][] = [
      ["1-3, 5, 8-", { paginas: [0, 1, 2, 4, 7, 8, 9] }],
      ["2\u20134; 3", { paginas: [1, 2, 3] }],
      [" 1 0 ", { paginas: [9] }],
      ["  ", { error: "vacio" }],
      ["1-3, a", { error: "formato", detalle: "a" }],
      ["4-2", { error: "formato", detalle: "4-2" }],
      ["0", { error: "fuera", detalle: "0" }],
      ["9-11", { error: "fuera", detalle: "9-11" }],
    ];
    for (const [texto, esperado] of casos) expect(leerRangos(texto, 10), texto).toEqual(esperado);
  });
});

describe("the signing request", () => {
  it("sends every placement in order and a date for those that carry one", () => {
    let e = agregar(FIRMAR_VACIO, colocada("f1", { x: 10, y: 20, ancho: 100, alto: 50 }, { firma: "x", rotacion: 0 }));
    e = agregar(e, colocada("f2", { x: 100, y: 100, ancho: 100, alto: 50 }, { pagina: 1, fecha: true, rotacion: 90 }));
    const r = pedidoFirmar(e, [CARTA, CARTA], PREFERENCIAS_FIRMA, new Date(2026, 0, 9), "es");
    expect(r).toEqual({
      estampas: [
        { pagina: 0, firma: "x", rect: { x0: 10, y0: 20, x1: 110, y1: 70 }, rotacion: 0 },
        { pagina: 1, firma: "a", rect: { x0: 100, y0: 100, x1: 200, y1: 150 }, rotacion: 90 },
      ],
      textos: [{ pagina: 1, x: 181, y: 173, tamano: 9, texto: "09-01-2026" }],
    });
    expect(nombreFirmado("contrato.PDF", "firmado")).toBe("contrato-firmado.pdf");
    expect(nombreFirmado("acta", "signed")).toBe("acta-signed.pdf");
  });
});

describe("the import dialog's presets", () => {
  it("a JPEG removes the background by default; the name drops the extension", async () => {
    const { preajusteImportar } = await import("../src/firmar/Dialogos");
    const casos: [string, object][] = [
      ["/f/firma.JPEG", { nombre: "firma", quitarFondo: true }],
      ["C:\\f\\sello.png", { nombre: "sello", quitarFondo: false }],
      ["/f/escaneo.Jpg", { nombre: "escaneo", quitarFondo: true }],
      ["/f/raro.png.gif", { nombre: "raro.png.gif", quitarFondo: false }],
    ];
    for (const [ruta, esperado] of casos) expect(preajusteImportar(ruta), ruta).toEqual(esperado);
  });
});
