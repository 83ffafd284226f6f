import { describe, expect, it } from "vitest";
import type { Concha } from "../../src/concha/concha";
import type { BloqueTexto, ElementoEdicion } from "../../src/modelo/edicion";
import type { DocInfo } from "../../src/tipos";
import { diferido, esperar, info } from "../falso";
import { armar, backEnd, conCambios, tabs } from "./armar";

const ESTILO = { familia: "helvetica", negrita: false, cursiva: false, tamano: 12, color: [0, 0, 0], alineacion: "izquierda" } as const;
const tapa = (clave: string, borrar = true): ElementoEdicion => ({
  tipo: "tapa",
  clave,
  pagina: 0,
  rect: { x0: 10, y0: 10, x1: 50, y1: 50 },
  color: [0, 0, 0],
  borrar,
});
const texto = (clave: string, t: string): ElementoEdicion => ({
  tipo: "texto",
  clave,
  pagina: 0,
  x: 10,
  y: 10,
  ancho: 100,
  texto: t,
  estilo: { ...ESTILO, color: [0, 0, 0] },
});
const bloque: BloqueTexto = {
  pagina: 1,
  indice: 0,
  rect: { x0: 72, y0: 100, x1: 300, y1: 114 },
  lineas: [{ rect: { x0: 72, y0: 100, x1: 300, y1: 114 }, base: 111, texto: "Hola" }],
  texto: "Hola",
  fuente: "Helvetica",
  familia: "helvetica",
  negrita: false,
  cursiva: false,
  tamano: 12,
  color: [0, 0, 0],
  interlineado: 14,
  alineacion: "izquierda",
  disponibles: "Hola",
  fondo: [255, 255, 255],
};

function conElementos(concha: Concha, clave: string, elementos: ElementoEdicion[]) {
  concha.cambiarModo(clave, "editar");
  const p = concha.pestana(clave)!;
  concha.pestanas({ tipo: "ediciones", clave, editar: { ...p.editar!, elementos } });
}

async function abierto(cambios: Partial<DocInfo> = {}, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}, servicios = {}) {
  const armado = armar(backEnd({ info_documento: () => info(3, { path: "/docs/informe.pdf", ...cambios }), ...extra }), servicios);
  const clave = await armado.concha.documentos.abrirRuta("/docs/informe.pdf");
  return { ...armado, clave };
}

describe("choosing a tool", () => {
  it("a content tool on a signed document only shows why, and the tab stays reading", async () => {
    const { concha, clave } = await abierto({ firmas_digitales: true });
    concha.menu("tapar");
    expect(concha.pestana(clave)!.modo).toBe("leer");
    expect(concha.estado.edicion.herramienta).toBeNull();
    expect(concha.estado.aviso.texto).toBe(
      "Este PDF tiene firmas digitales: su contenido no se puede cambiar (las firmas dejarían de ser válidas).",
    );
    concha.menu("resaltar");
    expect(concha.pestana(clave)!.modo).toBe("editar");
    expect(concha.estado.edicion.herramienta).toBe("resaltar");
  });

  it("from the ribbon a second choice puts the tool down; from the menu it stays", async () => {
    const { concha } = await abierto();
    concha.edicion.elegir("resaltar", true);
    concha.edicion.elegir("resaltar", true);
    expect(concha.estado.edicion.herramienta).toBeNull();
    concha.menu("resaltar");
    concha.menu("resaltar");
    expect(concha.estado.edicion.herramienta).toBe("resaltar");
  });

  it("the home card Annotate opens the document in edit mode with the highlighter", async () => {
    const { concha } = armar(backEnd(), { dialogo_abrir: () => "/docs/a.pdf" });
    await concha.documentos.herramientaInicio("anotar");
    await esperar();
    expect(tabs(concha)[0].modo).toBe("editar");
    expect(concha.estado.edicion.herramienta).toBe("resaltar");
    expect(concha.estado.aviso.texto).toBe("Arrastre sobre el texto para resaltarlo.");
  });

  it("a document described while the Edit ribbon tab was chosen last opens in edit mode", async () => {
    const { concha } = armar(backEnd(), {}, { guardado: { "qel-pdf.cinta": "editar" } });
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    expect(concha.pestana(clave)!.modo).toBe("editar");
  });

  it("leaving edit mode ends typing: an empty new box goes away", async () => {
    const { concha, clave } = await abierto();
    concha.menu("agregarTexto");
    concha.edicion.agregarTextoEn(clave, 0, [100, 100]);
    expect(concha.pestana(clave)!.editar!.editando).toBe("e1");
    expect(concha.estado.edicion.herramienta).toBeNull();
    concha.menu("cintaInicio");
    expect(concha.pestana(clave)!.modo).toBe("leer");
    expect(concha.pestana(clave)!.editar!.elementos).toEqual([]);
  });
});

describe("the page's text and covers", () => {
  it("reads each page's paragraphs once, and a failure leaves none", async () => {
    let veces = 0;
    const { concha } = await abierto({}, {
      bloques_texto: ({ pagina }) => {
        veces++;
        if (pagina === 2) throw { tipo: "Internal" };
        return [bloque];
      },
    });
    await Promise.all([concha.edicion.cargarBloques(1, 1), concha.edicion.cargarBloques(1, 1)]);
    await concha.edicion.cargarBloques(1, 1);
    await concha.edicion.cargarBloques(1, 2);
    expect(veces).toBe(2);
    expect(concha.estado.edicion.bloques).toEqual({ "1:1": [bloque], "1:2": [] });
  });

  it("a new cover takes the page's colour in the same undo step", async () => {
    const { concha, clave, f } = await abierto({}, { color_fondo: () => [200, 0, 0] });
    concha.menu("tapar");
    await concha.edicion.terminarForma(clave, 0, { herramienta: "tapar", a: [10, 10], b: [60, 40], puntos: [], quads: [] });
    const e = concha.pestana(clave)!.editar!;
    expect(e.elementos).toMatchObject([{ tipo: "tapa", color: [200, 0, 0], borrar: true }]);
    expect(e.pasado).toHaveLength(1);
    expect(f.llamadas.find(([n]) => n === "color_fondo")?.[1]).toEqual({ id: 1, pagina: 0, rect: { x0: 10, y0: 10, x1: 60, y1: 40 } });
    concha.edicion.deshacer();
    expect(concha.pestana(clave)!.editar!.elementos).toEqual([]);
  });

  it("a highlight asks for the text between the two points and is not made over no text", async () => {
    const quads = [[1, 2, 3, 2, 1, 4, 3, 4]];
    let respuesta: unknown = quads;
    const { concha, clave } = await abierto({}, { seleccion_texto: () => respuesta });
    concha.menu("resaltar");
    const forma = { herramienta: "resaltar" as const, a: [1, 1] as [number, number], b: [9, 9] as [number, number], puntos: [], quads: [] };
    await concha.edicion.terminarForma(clave, 0, forma);
    respuesta = [];
    await concha.edicion.terminarForma(clave, 0, forma);
    expect(concha.pestana(clave)!.editar!.elementos).toMatchObject([{ marca: { tipo: "resaltado", quads } }]);
  });
});

describe("saving", () => {
  const guardarCon = async (
    cambios: Partial<DocInfo>,
    elementos: ElementoEdicion[],
    editar: (a: Record<string, unknown>) => unknown = () => ({ modo: "contenido", sustituidas: 0, sin_letra: false, fuera_de_caja: [] }),
  ) => {
    const armado = await abierto(cambios, { editar }, { dialogo_guardar: () => "/docs/salida.pdf" });
    conElementos(armado.concha, armado.clave, elementos);
    return { ...armado, guardado: armado.concha.edicion.guardar() };
  };

  it.each([
    ["a cover that only covers", {}, [tapa("e1", false)], "Algunas tapas solo cubren"],
    ["a signed document", { firmas_digitales: true }, [{ tipo: "marca", clave: "e1", marca: { tipo: "nota", pagina: 0, x: 1, y: 1, texto: "a", color: [1, 1, 1] } } as ElementoEdicion], "Este PDF tiene firmas digitales"],
    ["characters no font has", {}, [texto("e1", "Gőz")], "Algunos caracteres no se pueden escribir"],
  ] as const)("%s asks first, and no writes nothing", async (_caso, cambios, elementos, titulo) => {
    const { concha, f, guardado } = await guardarCon(cambios, [...elementos]);
    await esperar();
    expect(concha.estado.confirmacion?.titulo).toBe(titulo);
    concha.responderConfirmacion(false);
    await guardado;
    expect(f.nombres().filter((n) => n === "editar" || n === "servicio:dialogo_guardar")).toEqual([]);
  });

  it("a paragraph whose new text runs over other text asks first, as the back end lays out what is saved", async () => {
    const reescrito: ElementoEdicion = { tipo: "bloque", clave: "e1", pagina: 1, bloque, texto: "Hola y mucho más", estilo: { ...ESTILO, familia: "original", color: [0, 0, 0] } };
    const pedidos: unknown[] = [];
    const armado = await abierto(
      {},
      {
        disponer_bloque: (a) => {
          pedidos.push(a.bloque);
          return { lineas: [{ texto: "Hola y mucho", x: 72, base: 111, justificada: 0 }, { texto: "más", x: 72, base: 125, justificada: 0 }], fuera: true };
        },
        editar: () => ({ modo: "contenido", sustituidas: 0, sin_letra: false, fuera_de_caja: [{ pagina: 1, indice: 0 }] }),
      },
      { dialogo_guardar: () => "/docs/salida.pdf" },
    );
    conElementos(armado.concha, armado.clave, [reescrito]);
    const guardado = armado.concha.edicion.guardar();
    await esperar();
    expect(pedidos).toEqual([{ pagina: 1, indice: 0, rect: bloque.rect, texto: "Hola y mucho más", estilo: { ...ESTILO, familia: "original" } }]);
    expect(armado.concha.estado.confirmacion?.titulo).toBe("Hay texto que no cabe en su lugar");
    expect(armado.concha.estado.confirmacion?.texto).toContain("El texto nuevo de 1 párrafo no cabe en su lugar");
    armado.concha.responderConfirmacion(true);
    await guardado;
    expect(armado.concha.estado.aviso.texto).toBe(
      "Copia editada guardada en /docs/salida.pdf. El texto de 1 párrafo no cupo en su caja y sale de ella, por debajo o por un lado.",
    );
  });

  it("the missing-characters question names them, separated by spaces", async () => {
    const { concha, guardado } = await guardarCon({}, [texto("e1", "Gőz Ω")]);
    await esperar();
    expect(concha.estado.confirmacion?.texto).toContain(": ő Ω. ");
    concha.responderConfirmacion(false);
    await guardado;
  });

  it("without effective edits says so and asks nothing", async () => {
    const { concha, f, guardado } = await guardarCon({}, [texto("e1", "  ")]);
    await guardado;
    expect(concha.estado.aviso.texto).toBe("Escriba, edite, tape o marque algo antes de guardar.");
    expect(f.nombres()).not.toContain("servicio:dialogo_guardar");
  });

  it("from a tab that never entered edit mode says there is nothing to save", async () => {
    const { concha } = await abierto();
    concha.menu("guardarEditado");
    await esperar();
    expect(concha.estado.aviso.texto).toBe("Escriba, edite, tape o marque algo antes de guardar.");
  });

  it("suggests the edited name in the document's folder, and a cancelled dialog writes nothing", async () => {
    const armado = await abierto({}, {}, { dialogo_guardar: () => null });
    conElementos(armado.concha, armado.clave, [tapa("e1")]);
    await armado.concha.edicion.guardar();
    expect(armado.f.llamadas.find(([n]) => n === "servicio:dialogo_guardar")?.[1]).toMatchObject({ ruta: "/docs/informe-editado.pdf" });
    expect(armado.f.nombres()).not.toContain("editar");
  });

  it("sends one batch, empties the edits, reports and opens the copy", async () => {
    const { concha, clave, f, guardado } = await guardarCon({}, [tapa("e1"), texto("e2", "Hola")], () => ({
      modo: "contenido",
      sustituidas: 2,
      sin_letra: true,
      fuera_de_caja: [],
    }));
    await guardado;
    const [, args] = f.llamadas.find(([n]) => n === "editar")!;
    expect(args).toEqual({
      id: 1,
      ediciones: {
        textos: [{ pagina: 0, rect: { x0: 10, y0: 10, x1: 110, y1: 24.4 }, texto: "Hola", estilo: ESTILO }],
        bloques: [],
        tapas: [{ pagina: 0, rect: { x0: 10, y0: 10, x1: 50, y1: 50 }, color: [0, 0, 0], borrar: true }],
        marcas: [],
      },
      destino: "/docs/salida.pdf",
    });
    expect(concha.pestana(clave)!.editar!.elementos).toEqual([]);
    expect(tabs(concha).map((p) => p.ruta)).toEqual(["/docs/informe.pdf", "/docs/salida.pdf"]);
    // The message goes with the copy's tab, which is the active one.
    expect(concha.estado.aviso).toEqual({
      texto:
        "Copia editada guardada en /docs/salida.pdf. 2 párrafos se escribieron con una letra parecida porque la original no tenía todos los caracteres. Algunos caracteres no estaban en la letra y salieron como «?».",
      ruta: "/docs/salida.pdf",
      pestana: tabs(concha)[1].clave,
    });
    expect(concha.estado.pestanas.activa).toBe(tabs(concha)[1].clave);
  });

  it("names the letters that went out in another font, that font, and why", async () => {
    const enSuLetra = (clave: string, t: string, disponibles: string | null, familia: BloqueTexto["familia"]): ElementoEdicion => ({
      tipo: "bloque",
      clave,
      pagina: 1,
      bloque: { ...bloque, indice: Number(clave.slice(1)), disponibles, familia },
      texto: t,
      estilo: { ...ESTILO, familia: "original", color: [0, 0, 0] },
    });
    const elementos = [
      enSuLetra("e1", "Hola año", "Hola ", "helvetica"),
      enSuLetra("e2", "Hola €", "Hola ", "times"),
      enSuLetra("e3", "Adiós", null, "courier"),
      enSuLetra("e4", "Hola Hola", "Hola ", "helvetica"),
      texto("e5", "Gőz ≠"),
    ];
    // The back end substituted one paragraph more than the page can name (a
    // script whose letters join).
    const { concha, guardado } = await guardarCon({}, elementos, () => ({ modo: "contenido", sustituidas: 4, sin_letra: true, fuera_de_caja: [] }));
    await esperar();
    expect(concha.estado.confirmacion?.titulo).toBe("Algunos caracteres no se pueden escribir");
    concha.responderConfirmacion(true);
    await guardado;
    expect(concha.estado.aviso.texto).toBe(
      "Copia editada guardada en /docs/salida.pdf. 2 párrafos se escribieron con Helvetica, Times porque su letra original no tiene «ñ €»." +
        " 1 párrafo se escribió con Courier porque su letra original no se puede reutilizar." +
        " 1 párrafo se escribió con una letra parecida porque la original no tenía todos los caracteres." +
        " Los caracteres «ő ≠» no están en ninguna letra disponible y salieron como «?».",
    );
  });

  it("a signed document's marks are reported as an incremental update", async () => {
    const nota = { tipo: "marca", clave: "e1", marca: { tipo: "nota", pagina: 0, x: 1, y: 1, texto: "a", color: [1, 1, 1] } } as ElementoEdicion;
    const { concha, guardado } = await guardarCon({ firmas_digitales: true }, [nota], () => ({ modo: "incremental", sustituidas: 0, sin_letra: false, fuera_de_caja: [] }));
    await esperar();
    concha.responderConfirmacion(true);
    await guardado;
    expect(concha.estado.aviso.texto).toBe(
      "Copia guardada en /docs/salida.pdf. Las marcas se agregaron en una actualización del archivo y las firmas digitales se conservan.",
    );
  });

  it.each([
    ["Certificado", "No se pudo guardar la copia editada: El PDF está certificado y su autor no permite agregarle marcas."],
    ["BloqueCambio", "No se pudo guardar la copia editada: El texto de la página cambió desde que se leyó. Cierre y vuelva a abrir el documento e inténtelo de nuevo."],
    ["Internal", "No se pudo guardar la copia editada: Ocurrió un error inesperado. Cierre la pestaña e inténtelo de nuevo."],
  ])("a refusal %s keeps the edits and says why", async (tipo, mensaje) => {
    const { concha, clave, guardado } = await guardarCon({}, [tapa("e1")], () => {
      throw { tipo };
    });
    await guardado;
    expect(concha.estado.aviso.texto).toBe(mensaje);
    expect(concha.pestana(clave)!.editar!.elementos).toHaveLength(1);
  });

  it("saving over its own file reloads the tab instead of opening another", async () => {
    const armado = await abierto({}, { editar: () => ({ modo: "contenido", sustituidas: 0, sin_letra: false, fuera_de_caja: [] }) }, { dialogo_guardar: () => "/docs/informe.pdf" });
    conElementos(armado.concha, armado.clave, [tapa("e1")]);
    await armado.concha.edicion.guardar();
    await esperar();
    expect(tabs(armado.concha)).toHaveLength(1);
    // Read anew, in the mode of the ribbon tab chosen last, with no edits.
    expect(tabs(armado.concha)[0]).toMatchObject({ estado: "lista", modo: "editar", editar: { elementos: [], pasado: [] } });
    expect(armado.f.nombres().filter((n) => n === "abrir_documento")).toHaveLength(2);
  });

  it("saving over its own file with unsaved page changes asks first, and no writes nothing", async () => {
    const armado = await abierto({}, {}, { dialogo_guardar: () => "/docs/informe.pdf" });
    conElementos(armado.concha, armado.clave, [tapa("e1")]);
    conCambios(armado.concha, armado.clave);
    const guardado = armado.concha.edicion.guardar();
    await esperar();
    expect(armado.concha.estado.confirmacion?.texto).toBe(
      "Los cambios de páginas de este documento todavía no se guardaron y se perderán al reemplazar el archivo.",
    );
    armado.concha.responderConfirmacion(false);
    await guardado;
    expect(armado.f.nombres()).not.toContain("editar");
  });

  it("an answer for a tab closed while writing is dropped", async () => {
    const respuesta = diferido<unknown>();
    const { concha, clave, guardado } = await guardarCon({}, [tapa("e1")], () => respuesta.promesa);
    await esperar();
    concha.pestanas({ tipo: "cerrar", clave });
    respuesta.resolver({ modo: "contenido", sustituidas: 0, sin_letra: false, fuera_de_caja: [] });
    await guardado;
    expect(tabs(concha).map((p) => p.ruta)).toEqual(["/docs/salida.pdf"]);
  });
});

describe("unsaved edits", () => {
  it("count as unsaved work: the back end is told, and closing the tab asks first", async () => {
    const { concha, clave, f } = await abierto();
    concha.iniciar();
    conElementos(concha, clave, [texto("e1", "  ")]);
    expect(f.llamadas.filter(([n]) => n === "marcar_cambios").map(([, a]) => a.hay)).toEqual([false]);
    conElementos(concha, clave, [tapa("e1")]);
    expect(f.llamadas.filter(([n]) => n === "marcar_cambios").map(([, a]) => a.hay)).toEqual([false, true]);
    const cierre = concha.documentos.cerrarPestana(clave);
    await esperar();
    expect(concha.estado.confirmacion?.titulo).toBeTruthy();
    concha.responderConfirmacion(false);
    await cierre;
    expect(tabs(concha)).toHaveLength(1);
  });
});

describe("preferences", () => {
  it("are read at start, written back with cover-only off, and kept on every change", async () => {
    const { concha, guardado } = armar(backEnd(), {}, {
      guardado: { "qel-pdf.editar-preferencias": JSON.stringify({ tapa: { color: [1, 2, 3], borrar: false } }) },
    });
    concha.iniciar();
    expect(concha.estado.edicion.preferencias.tapa).toEqual({ color: [1, 2, 3], borrar: true });
    concha.edicion.cambiarPreferencias((p) => ({ ...p, tapa: { color: null, borrar: false } }));
    expect(concha.estado.edicion.preferencias.tapa.borrar).toBe(false);
    expect(JSON.parse(guardado.get("qel-pdf.editar-preferencias")!).tapa).toEqual({ color: null, borrar: true });
  });
});
