import { describe, expect, it } from "vitest";
import { urlPagina, urlVista, baseEsquema } from "../src/esquema";
import { aplanarAciertos, BUSQUEDA_CERRADA, conResultados, pasoBusqueda, situacion, type EstadoBusqueda } from "../src/modelo/busqueda";
import { elegirPpp, orientacion, reglaPagina } from "../src/modelo/impresion";
import {
  acercar,
  ajustarAncho,
  alejar,
  columnaVisor,
  desplazamientoParaVer,
  escalaRender,
  MARGEN_DESTINO,
  paginaArriba,
  porcentaje,
  rangoVisible,
  ultimaPaginaSobre,
} from "../src/modelo/visor";
import type { PageSize } from "../src/tipos";

const carta: PageSize = { width: 612, height: 792, rotacion: 0 };
const apaisada: PageSize = { width: 792, height: 612, rotacion: 0 };

describe("zoom", () => {
  it.each([
    [1, 1.25],
    [4, 4],
    [0.3, 0.5],
    [1.1, 1.25],
    [3.9999999, 4],
  ])("zoom in from %s gives %s", (z, e) => expect(acercar(z)).toBe(e));

  it.each([
    [0.5, 0.5],
    [0.6, 0.5],
    [1.1, 1],
    [1.0000001, 0.75],
    [0.25, 0.5],
    [9, 4],
  ])("zoom out from %s gives %s", (z, e) => expect(alejar(z)).toBe(e));

  it.each([
    [824, 400, 2],
    [824, 8000, 0.25],
    [100, 10, 4],
  ])("fit to width of a %s px viewer with a %s pt page gives %s", (visor, pagina, z) => {
    expect(ajustarAncho(visor, pagina)).toBe(z);
  });

  it.each([
    [1.25, 2, "2.50"],
    [1, undefined, "1.00"],
    [0.333, 1, "0.33"],
    [0.2, 1.5, "0.30"],
  ])("zoom %s at pixel ratio %s requests the scale %s", (zoom, razon, texto) => {
    expect(urlPagina(3, 7, escalaRender(zoom, razon))).toBe(`qelpdf://localhost/pagina/3/7?escala=${texto}`);
  });

  it("shows the zoom as a whole percentage", () => {
    expect(porcentaje(1.256)).toBe("126 %");
  });
});

describe("scheme addresses", () => {
  it("Windows web views reach the scheme over plain HTTP on localhost", () => {
    expect(baseEsquema("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")).toBe("http://qelpdf.localhost");
    expect(baseEsquema("Mozilla/5.0 (X11; Linux x86_64)")).toBe("qelpdf://localhost");
  });

  it("encodes the path of an image preview", () => {
    expect(urlVista("/home/ana/mi firma & sello.png", true)).toBe(
      "qelpdf://localhost/vista?ruta=%2Fhome%2Fana%2Fmi%20firma%20%26%20sello.png&fondo=1",
    );
  });
});

describe("visible range", () => {
  const diez = Array(10).fill(100);
  it.each([
    ["the top of a column", diez, 10, 0, 250, 1, [0, 3]],
    ["the middle", diez, 10, 550, 200, 1, [4, 7]],
    ["an offset inside a gap", diez, 10, 105, 50, 0, [1, 1]],
    ["a bigger overscan", diez, 10, 550, 200, 2, [3, 8]],
    ["an overscan clipped at the end", diez, 10, 900, 200, 2, [6, 9]],
    ["scrolled past the end", diez, 10, 5000, 200, 1, [8, 9]],
    ["a viewport above the first item", diez, 10, -500, 100, 1, [0, 1]],
    ["a single item", [100], 0, 0, 600, 1, [0, 0]],
  ] as const)("%s", (_caso, altos, hueco, desde, alto, margen, esperado) => {
    expect(rangoVisible(altos, hueco, desde, alto, margen)).toEqual(esperado);
  });

  it("an empty list renders nothing", () => {
    expect(rangoVisible([], 10, 0, 500, 1)).toBeNull();
  });

  it("a thousand-page column creates only the pages near the view", () => {
    const c = columnaVisor(Array(1000).fill(carta), 1);
    const r = rangoVisible(c.altos, 12, 500_000 - 16, 800, 1);
    expect(r).not.toBeNull();
    expect(r![1] - r![0]).toBeLessThan(6);
  });

  it("stacks pages from 16 px with 12 px between them", () => {
    const c = columnaVisor([carta, apaisada], 0.5);
    expect(c.arribas).toEqual([16, 16 + 396 + 12]);
    expect(c.alto).toBe(16 + 396 + 12 + 306 + 16);
    expect(c.ancho).toBe(396 + 32);
    expect(ultimaPaginaSobre(c.arribas, 424)).toBe(1);
    expect(ultimaPaginaSobre(c.arribas, 423)).toBe(0);
  });
});

describe("the page at the top", () => {
  // A4 pages: at 125 % each is 1052.36 px tall, so page 50's top edge lies
  // at 16 + 49 × 1064.36 px, between two whole pixels.
  const a4: PageSize = { width: 595.28, height: 841.89, rotacion: 0 };
  const c = columnaVisor(Array(117).fill(a4), 1.25);
  const salto = c.arribas[49] - 16;

  it.each([
    ["a jump's offset as asked", salto, 49],
    ["the offset a view rounds it down to", Math.floor(salto), 49],
    ["rounded up", Math.ceil(salto), 49],
    ["half a device pixel down at a ratio of 2", Math.floor(salto * 2) / 2, 49],
    ["a whole pixel above a jump: the page above still shows its foot", Math.floor(salto) - 1, 48],
    ["the first page, at the column's start", 0, 0],
    ["just before the next page reaches the top", c.arribas[50] - 18, 49],
  ] as const)("%s", (_caso, desplazamiento, esperada) => {
    expect(paginaArriba(c.arribas, desplazamiento)).toBe(esperada);
  });

  it("every page a jump brings to the top counts as the top page, at every zoom", () => {
    for (const zoom of [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 0.37]) {
      const col = columnaVisor(Array(117).fill(a4), zoom);
      for (let n = 0; n < 117; n++) {
        const pedido = col.arribas[n] - 16;
        expect(paginaArriba(col.arribas, Math.floor(pedido)), `página ${n} a ${zoom}`).toBe(n);
        expect(paginaArriba(col.arribas, Math.round(pedido)), `página ${n} a ${zoom}`).toBe(n);
      }
    }
  });
});

describe("bringing a search hit into view", () => {
  // Three letter pages at 200 %: each 1224 × 1584 px, the second from 1612 px.
  const c = columnaVisor([carta, carta, carta], 2);
  const vista = { arriba: 0, izquierda: 0, ancho: 800, alto: 600 };
  const palabra = (x: number, y: number) => ({ x0: x, y0: y, x1: x + 40, y1: y + 12 });
  it.each([
    // A word at the bottom of the second page: centred vertically, and the
    // view moved sideways to the word's column.
    ["low on a page, far right", 1, palabra(520, 760), vista, { arriba: 1612 + 1520 + 12 - 300, izquierda: 16 + 1080 - 400 }],
    ["already in view: nothing moves", 0, palabra(100, 100), vista, { arriba: 0, izquierda: 0 }],
    ["the top of the first page: never above the column", 0, palabra(20, 2), { ...vista, arriba: 3000 }, { arriba: 0, izquierda: 0 }],
    ["a box taller than the view: its top with a margin", 2, { x0: 10, y0: 10, x1: 50, y1: 500 }, vista,
      { arriba: c.arribas[2] + 20 - MARGEN_DESTINO, izquierda: 0 }],
    ["a box given with its corners swapped", 1, { x0: 560, y0: 772, x1: 520, y1: 760 }, vista,
      { arriba: 1612 + 1520 + 12 - 300, izquierda: 16 + 1080 - 400 }],
  ] as const)("%s", (_caso, pagina, caja, v, esperado) => {
    expect(desplazamientoParaVer(c, pagina, caja, 2, 16, v)).toEqual(esperado);
  });

  it("the box lies inside the view it leads to, at every zoom", () => {
    for (const zoom of [0.5, 1, 1.5, 2, 3, 4]) {
      const col = columnaVisor([carta, carta], zoom);
      const caja = palabra(540, 770);
      const d = desplazamientoParaVer(col, 1, caja, zoom, 16, vista);
      const top = col.arribas[1] + caja.y0 * zoom - d.arriba;
      const left = 16 + caja.x0 * zoom - d.izquierda;
      expect(top).toBeGreaterThanOrEqual(0);
      expect(top + 12 * zoom).toBeLessThanOrEqual(vista.alto);
      expect(left).toBeGreaterThanOrEqual(0);
      expect(left + 40 * zoom).toBeLessThanOrEqual(vista.ancho);
    }
  });
});

describe("in-page printing", () => {
  it.each([
    [1, 200],
    [66, 200],
    [67, 150],
    [118, 150],
    [119, 120],
    [185, 120],
    [186, 100],
    [267, 100],
    [268, 72],
    [5000, 72],
  ])("%s letter pages print at %s dpi", (n, ppp) => {
    expect(elegirPpp(Array(n).fill(carta))).toBe(ppp);
  });

  it.each([
    ["all portrait", [carta, carta], "portrait", "@page { size: portrait; }"],
    ["all landscape", [apaisada, apaisada], "landscape", "@page { size: landscape; }"],
    ["mixed", [carta, apaisada], null, ""],
    ["square pages count as portrait", [{ width: 500, height: 500, rotacion: 0 }], "portrait", "@page { size: portrait; }"],
  ] as const)("%s pages: %s", (_caso, paginas, o, regla) => {
    expect(orientacion(paginas)).toBe(o);
    expect(reglaPagina(paginas)).toBe(regla);
  });
});

describe("search", () => {
  const rect = { x0: 1, y0: 2, x1: 3, y1: 4 };
  const abierta: EstadoBusqueda = { ...BUSQUEDA_CERRADA, abierta: true, texto: "  hola " };
  const hechos = conResultados(abierta, "hola", aplanarAciertos([{ page: 1, rects: [rect, rect] }, { page: 4, rects: [rect] }]));

  it("flattens the answer to one hit per rectangle, in order", () => {
    expect(hechos.resultados.map((r) => r.pagina)).toEqual([1, 1, 4]);
    expect(hechos.actual).toBe(0);
  });

  it.each([
    ["a blank field", { ...abierta, texto: "   " }, false, { tipo: "nada" }],
    ["a new query", abierta, false, { tipo: "buscar", texto: "hola" }],
    ["a new query while one runs", { ...abierta, buscando: true }, false, { tipo: "nada" }],
    ["the same query without hits", conResultados(abierta, "hola", []), false, { tipo: "nada" }],
  ] as const)("%s", (_caso, estado, atras, paso) => {
    expect(pasoBusqueda(estado, atras)).toEqual(paso);
  });

  it.each([
    ["forward", false, 1, 1],
    ["backward wraps to the last", true, 2, 4],
  ])("Enter on the finished query steps %s", (_caso, atras, actual, pagina) => {
    const paso = pasoBusqueda(hechos, atras);
    expect(paso).toMatchObject({ tipo: "mover", pagina });
    if (paso.tipo === "mover") expect(paso.estado.actual).toBe(actual);
  });

  it.each([
    ["nothing before a search", abierta, null],
    ["running", { ...abierta, buscando: true }, { tipo: "buscando" }],
    ["hits", hechos, { tipo: "contador", actual: 1, total: 3 }],
    ["no hits", conResultados(abierta, "hola", []), { tipo: "ninguno" }],
    ["the field changed since", { ...hechos, texto: "hol" }, null],
  ] as const)("status: %s", (_caso, estado, esperado) => {
    expect(situacion(estado)).toEqual(esperado);
  });
});
