import { describe, expect, it } from "vitest";
import { almacenDe } from "../src/almacen";
import { Concha, type ImprimirEnPagina } from "../src/concha/concha";
import type { Pestana } from "../src/modelo/pestanas";
import type { Plataforma } from "../src/plataforma";
import type { DocInfo } from "../src/tipos";
import { diferido, esperar, falso, info, type Falso } from "./falso";


// A back end with numbered documents: "bloqueado" in a path asks for the
// password "clave"; "falta" is not found.
function backEnd(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let siguiente = 0;
  return {
    abrir_documento: ({ ruta }: Record<string, unknown>) => {
      if (String(ruta).includes("falta")) throw { tipo: "NotFound" };
      return { id: ++siguiente, locked: String(ruta).includes("bloqueado") };
    },
    desbloquear: ({ contrasena }: Record<string, unknown>) => contrasena === "clave",
    info_documento: () => info(),
    indice: () => [{ title: "Uno", page: 0, children: [] }],
    archivos_pendientes: () => [],
    ...extra,
  };
}

interface Armado {
  concha: Concha;
  f: Falso;
  guardado: Map<string, string>;
}

function armar(
  comandos: Record<string, (a: Record<string, unknown>) => unknown> = backEnd(),
  servicios: Record<string, (a: Record<string, unknown>) => unknown> = {},
  opciones: { plataforma?: Plataforma; idioma?: "es" | "en"; navegador?: string; imprimir?: ImprimirEnPagina; guardado?: Record<string, string> } = {},
): Armado {
  const f = falso(comandos, servicios);
  const guardado = new Map(Object.entries(opciones.guardado ?? {}));
  const concha = new Concha({
    qel: f.qel,
    almacen: almacenDe({ getItem: (k) => guardado.get(k) ?? null, setItem: (k, v) => void guardado.set(k, v) }),
    plataforma: opciones.plataforma ?? "linux",
    idioma: opciones.idioma ?? "es",
    idiomaNavegador: opciones.navegador ?? "es-ES",
    imprimirEnPagina: opciones.imprimir ?? (async () => {}),
  });
  return { concha, f, guardado };
}

const tabs = (c: Concha) => c.estado.pestanas.pestanas;
const conCambios = (c: Concha, clave: string) =>
  c.aplicar((e) => ({
    ...e,
    pestanas: {
      ...e.pestanas,
      pestanas: e.pestanas.pestanas.map((p): Pestana =>
        p.clave !== clave ? p : { ...p, organizar: { paginas: [], seleccion: [], ancla: null, pasado: [], futuro: [] } },
      ),
    },
  }));

describe("opening documents", () => {
  it("opens, describes and fetches the outline, and remembers the file", async () => {
    const { concha, f, guardado } = armar();
    const clave = await concha.abrirRuta("/docs/a.pdf");
    const documento = f.llamadas.filter(([n]) => n !== "marcar_cambios");
    expect(documento.map(([n]) => n)).toEqual(["abrir_documento", "info_documento", "indice"]);
    expect(documento[1][1]).toEqual({ id: 1 });
    expect(tabs(concha)[0]).toMatchObject({ clave, estado: "lista", id: 1, titulo: "a.pdf" });
    expect(concha.estado.indices[clave]).toHaveLength(1);
    expect(JSON.parse(guardado.get("qel-pdf.recientes")!)).toEqual(["/docs/a.pdf"]);
    expect(concha.fuentes.get(1)).toMatchObject({ titulo: "a.pdf", cifrado: false });
  });

  it("a path already shown activates its tab and asks nothing", async () => {
    const { concha, f } = armar();
    const primera = await concha.abrirRuta("/a.pdf");
    await concha.abrirRuta("/b.pdf");
    const antes = f.llamadas.length;
    expect(await concha.abrirRuta("/a.pdf")).toBe(primera);
    expect(f.llamadas.length).toBe(antes);
    expect(concha.estado.pestanas.activa).toBe(primera);
  });

  it("a path whose tab failed gets a new tab beside it", async () => {
    const { concha } = armar();
    const mala = await concha.abrirRuta("/falta.pdf");
    expect(tabs(concha)[0]).toMatchObject({ estado: "error", error: { tipo: "NotFound" } });
    const nueva = await concha.abrirRuta("/falta.pdf");
    expect(nueva).not.toBe(mala);
    expect(tabs(concha)).toHaveLength(2);
  });

  it("concurrent opens of one path make one tab", async () => {
    const { concha, f } = armar();
    const [a, b] = await Promise.all([concha.abrirRuta("/a.pdf"), concha.abrirRuta("/a.pdf")]);
    expect(a).toBe(b);
    expect(f.nombres().filter((n) => n === "abrir_documento")).toHaveLength(1);
  });

  it("a rejection that is no error object ends as an internal error", async () => {
    const { concha } = armar(backEnd({ info_documento: () => { throw "argumento inválido"; } }));
    await concha.abrirRuta("/a.pdf");
    expect(tabs(concha)[0].error).toEqual({ tipo: "Internal", detalle: "argumento inválido" });
  });

  it("a failed outline leaves the document readable", async () => {
    const { concha } = armar(backEnd({ indice: () => { throw { tipo: "Locked" }; } }));
    const clave = await concha.abrirRuta("/a.pdf");
    expect(tabs(concha)[0].estado).toBe("lista");
    expect(concha.estado.indices[clave]).toBeUndefined();
  });

  it("closing a tab while its document opens closes the document when it arrives", async () => {
    const abierto = diferido<unknown>();
    const { concha, f } = armar(backEnd({ abrir_documento: () => abierto.promesa }));
    const apertura = concha.abrirRuta("/a.pdf");
    await concha.cerrarPestana(tabs(concha)[0].clave);
    abierto.resolver({ id: 7, locked: false });
    await apertura;
    expect(f.llamadas.filter(([n]) => n === "cerrar_documento")).toEqual([["cerrar_documento", { id: 7 }]]);
    expect(f.nombres()).not.toContain("info_documento");
  });

  it("closing a tab while it is being described closes the document once", async () => {
    const descrito = diferido<DocInfo>();
    const { concha, f } = armar(backEnd({ info_documento: () => descrito.promesa }));
    const apertura = concha.abrirRuta("/a.pdf");
    await esperar();
    await concha.cerrarPestana(tabs(concha)[0].clave);
    descrito.resolver(info());
    await apertura;
    expect(f.nombres().filter((n) => n === "cerrar_documento")).toHaveLength(1);
    expect(concha.estado.recientes).toEqual([]);
  });
});

describe("passwords", () => {
  it("a wrong password keeps asking; the right one describes the document", async () => {
    const { concha } = armar();
    const clave = await concha.abrirRuta("/bloqueado.pdf");
    expect(tabs(concha)[0]).toMatchObject({ estado: "bloqueada", id: 1 });
    expect(await concha.desbloquear(clave, "mala")).toBe("incorrecta");
    expect(tabs(concha)[0].estado).toBe("bloqueada");
    expect(await concha.desbloquear(clave, "clave")).toBe("hecho");
    expect(tabs(concha)[0].estado).toBe("lista");
    expect(concha.contrasenaDe(clave)).toBe("clave");
    expect(concha.fuentes.get(1)?.cifrado).toBe(true);
  });

  it("cancelling closes the tab and its document", async () => {
    const { concha, f } = armar();
    const clave = await concha.abrirRuta("/bloqueado.pdf");
    await concha.cerrarPestana(clave);
    expect(tabs(concha)).toEqual([]);
    expect(f.llamadas.filter(([n]) => n === "cerrar_documento")).toEqual([["cerrar_documento", { id: 1 }]]);
  });

  it("a failing unlock ends in the error view", async () => {
    const { concha } = armar(backEnd({ desbloquear: () => { throw { tipo: "NoSuchDoc" }; } }));
    const clave = await concha.abrirRuta("/bloqueado.pdf");
    await concha.desbloquear(clave, "x");
    expect(tabs(concha)[0]).toMatchObject({ estado: "error", error: { tipo: "NoSuchDoc" } });
  });
});

describe("closing and reloading", () => {
  it("closing a tab with unsaved work asks first; cancel keeps it", async () => {
    const { concha, f } = armar();
    const clave = await concha.abrirRuta("/a.pdf");
    conCambios(concha, clave);
    const cierre = concha.cerrarPestana(clave);
    expect(concha.estado.confirmacion).toMatchObject({ peligro: true, texto: "Los cambios en a.pdf no se guardaron. Si cierra, se pierden." });
    concha.responderConfirmacion(false);
    await cierre;
    expect(tabs(concha)).toHaveLength(1);
    expect(f.nombres()).not.toContain("cerrar_documento");
  });

  it("a document is closed only once", async () => {
    const { concha, f } = armar();
    await concha.abrirRuta("/a.pdf");
    concha.soltarDocumentos([1, null, 1]);
    concha.soltarDocumentos([1]);
    expect(f.nombres().filter((n) => n === "cerrar_documento")).toHaveLength(1);
  });

  it("a reload reads the file anew, keeping the zoom and returning to page 0", async () => {
    const { concha, f } = armar();
    const clave = await concha.abrirRuta("/a.pdf");
    concha.acercar();
    concha.irAPagina(clave, 2, true);
    await concha.recargarRuta("/a.pdf");
    expect(f.llamadas.filter(([n]) => n === "cerrar_documento")).toEqual([["cerrar_documento", { id: 1 }]]);
    expect(tabs(concha)[0]).toMatchObject({ clave, estado: "lista", id: 2, zoom: 1.25, pagina: 0 });
  });
});

describe("unsaved work and leaving", () => {
  it("reports the unsaved state once at start and on every change of it", async () => {
    const { concha, f } = armar();
    concha.iniciar();
    const clave = await concha.abrirRuta("/a.pdf");
    conCambios(concha, clave);
    conCambios(concha, clave);
    concha.irAPagina(clave, 1, true);
    expect(f.llamadas.filter(([n]) => n === "marcar_cambios").map(([, a]) => a.hay)).toEqual([false, true]);
  });

  it.each([
    ["quitting, cancelled", "pedir-salir", false, ["marcar_cambios:true"]],
    ["quitting, discarded", "pedir-salir", true, ["marcar_cambios:false", "servicio:ventana_destruir"]],
    ["closing the window, cancelled", "cerrar-ventana", false, []],
    ["closing the window, discarded", "cerrar-ventana", true, ["marcar_cambios:false", "servicio:ventana_destruir"]],
  ] as const)("%s", async (_caso, evento, respuesta, esperado) => {
    const { concha, f } = armar();
    concha.iniciar();
    const clave = await concha.abrirRuta("/a.pdf");
    conCambios(concha, clave);
    const antes = f.llamadas.length;
    f.emitir(evento, null);
    await esperar();
    expect(concha.estado.confirmacion?.texto).toBe("Hay pestañas con cambios sin guardar. Si cierra QEL PDF, se pierden.");
    concha.responderConfirmacion(respuesta);
    await esperar();
    const despues = f.llamadas.slice(antes).map(([n, a]) => (n === "marcar_cambios" ? `${n}:${a.hay}` : n));
    expect(despues).toEqual(esperado);
  });

  it("without unsaved work the window closes at once", async () => {
    const { concha, f } = armar();
    concha.iniciar();
    f.emitir("cerrar-ventana", null);
    await esperar();
    expect(concha.estado.confirmacion).toBeNull();
    expect(f.nombres()).toContain("servicio:ventana_destruir");
  });

  it("a second confirmation answers the pending one with no", async () => {
    const { concha } = armar();
    const primera = concha.confirmar({ titulo: "a", texto: "a", confirmar: "sí", cancelar: "no", peligro: false });
    const segunda = concha.confirmar({ titulo: "b", texto: "b", confirmar: "sí", cancelar: "no", peligro: false });
    expect(await primera).toBe(false);
    expect(concha.estado.confirmacion?.titulo).toBe("b");
    concha.responderConfirmacion(true);
    expect(await segunda).toBe(true);
  });
});

describe("files from outside", () => {
  it("drains the pending files at start and on every announcement", async () => {
    let lotes = [["/uno.pdf", "/dos.pdf"], ["/tres.pdf"]];
    const { concha, f } = armar(backEnd({ archivos_pendientes: () => lotes.shift() ?? [] }));
    concha.iniciar();
    await esperar();
    await esperar();
    f.emitir("abrir-archivos", ["ignorado.pdf"]);
    await esperar();
    await esperar();
    expect(tabs(concha).map((p) => p.ruta)).toEqual(["/uno.pdf", "/dos.pdf", "/tres.pdf"]);
  });

  it.each([
    ["a PDF with images opens only the PDF", ["/foto.png", "/a.pdf"], ["/a.pdf"]],
    ["only text files do nothing", ["/nota.txt"], []],
  ])("drops: %s", async (_caso, rutas, abiertas) => {
    const { concha, f } = armar();
    concha.iniciar();
    f.emitir("arrastre", { tipo: "sobre", rutas: ["/otro.pdf"], x: 1, y: 1 });
    f.emitir("arrastre", { tipo: "soltar", rutas, x: 1, y: 1 });
    await esperar();
    expect(tabs(concha).map((p) => p.ruta)).toEqual(abiertas);
  });

  it("the open dialog opens the chosen files one after another", async () => {
    const { concha, f } = armar(backEnd(), { dialogo_abrir: () => ["/a.pdf", "/b.pdf"] });
    await concha.dialogoAbrir();
    expect(f.llamadas[0]).toEqual(["servicio:dialogo_abrir", { filtros: [{ nombre: "PDF", extensiones: ["pdf"] }], multiple: true }]);
    expect(f.nombres().filter((n) => n !== "marcar_cambios").slice(1)).toEqual(["abrir_documento", "info_documento", "indice", "abrir_documento", "info_documento", "indice"]);
  });

  it("a recent file that is gone is removed with a message", async () => {
    const { concha, guardado } = armar(backEnd({ existe: () => false }), {}, { guardado: { "qel-pdf.recientes": '["/x/viejo.pdf", "/x/otro.pdf"]' } });
    await concha.abrirReciente("/x/viejo.pdf");
    expect(concha.estado.recientes).toEqual(["/x/otro.pdf"]);
    expect(JSON.parse(guardado.get("qel-pdf.recientes")!)).toEqual(["/x/otro.pdf"]);
    expect(concha.estado.aviso.texto).toBe("viejo.pdf ya no está en esa ubicación. Se quitó de recientes.");
    expect(tabs(concha)).toEqual([]);
  });

  it("the print card opens one file and prints it once it is ready", async () => {
    const impresos: number[] = [];
    const { concha } = armar(backEnd(), { dialogo_abrir: () => "/a.pdf" }, { imprimir: async (id) => void impresos.push(id) });
    await concha.herramientaInicio("imprimir");
    await esperar();
    await esperar();
    expect(impresos).toEqual([1]);
  });
});

describe("choosing where to save", () => {
  it.each([
    ["a name with the extension is taken as it is", "/d/Informe.PDF", false, null, "/d/Informe.PDF"],
    ["the extension is added", "/d/informe", false, null, "/d/informe.pdf"],
    ["an existing completed name is confirmed", "/d/informe", true, true, "/d/informe.pdf"],
    ["and declining gives nothing", "/d/informe", true, false, null],
  ] as const)("%s", async (_caso, elegido, existe, respuesta, esperado) => {
    const { concha, f } = armar(backEnd({ existe: () => existe }), { dialogo_guardar: () => elegido });
    const destino = concha.pedirDestino("/d", "informe-organizado.pdf");
    await esperar();
    await esperar();
    if (respuesta !== null) {
      expect(concha.estado.confirmacion?.titulo).toBe("¿Reemplazar «informe.pdf»?");
      concha.responderConfirmacion(respuesta);
    }
    expect(await destino).toBe(esperado);
    expect(f.llamadas[0]).toEqual(["servicio:dialogo_guardar", { filtros: [{ nombre: "PDF", extensiones: ["pdf"] }], ruta: "/d/informe-organizado.pdf" }]);
  });

  it("a cancelled save dialog gives nothing", async () => {
    const { concha } = armar(backEnd(), { dialogo_guardar: () => null });
    expect(await concha.pedirDestino("/d", "x.pdf")).toBeNull();
  });

  it("writing over a file another tab changed asks first", async () => {
    const { concha } = armar();
    const a = await concha.abrirRuta("/d/a.pdf");
    expect(await concha.confirmarSobrescribir("/d/a.pdf")).toBe(true);
    conCambios(concha, a);
    expect(await concha.confirmarSobrescribir("/d/a.pdf", a)).toBe(true);
    const pregunta = concha.confirmarSobrescribir("/d/a.pdf");
    expect(concha.estado.confirmacion?.texto).toBe("a.pdf tiene cambios sin guardar en otra pestaña. Si guarda encima, esos cambios se pierden.");
    concha.responderConfirmacion(false);
    expect(await pregunta).toBe(false);
  });
});

describe("search", () => {
  const hits = [{ page: 2, rects: [{ x0: 0, y0: 0, x1: 1, y1: 1 }, { x0: 2, y0: 2, x1: 3, y1: 3 }] }];

  it("Enter twice searches once and then moves to the second hit", async () => {
    const { concha, f } = armar(backEnd({ buscar: () => hits }));
    const clave = await concha.abrirRuta("/a.pdf");
    concha.abrirBusqueda();
    concha.escribirBusqueda(" hola ");
    await concha.buscar(false);
    await concha.buscar(false);
    expect(f.llamadas.filter(([n]) => n === "buscar")).toEqual([["buscar", { id: 1, texto: "hola" }]]);
    expect(concha.estado.busqueda.actual).toBe(1);
    expect(tabs(concha).find((p) => p.clave === clave)).toMatchObject({ pagina: 2, salto: 2 });
  });

  it("an answer that arrives after the user switched tabs is ignored", async () => {
    const respuesta = diferido<unknown>();
    const { concha } = armar(backEnd({ buscar: () => respuesta.promesa }));
    const a = await concha.abrirRuta("/a.pdf");
    await concha.abrirRuta("/b.pdf");
    concha.activar(a);
    concha.abrirBusqueda();
    concha.escribirBusqueda("hola");
    const busqueda = concha.buscar(false);
    concha.irAInicio();
    respuesta.resolver(hits);
    await busqueda;
    expect(concha.estado.busqueda).toMatchObject({ abierta: false, buscado: null, resultados: [] });
  });

  it("a failed search shows the engine error in the message bar", async () => {
    const { concha } = armar(backEnd({ buscar: () => { throw { tipo: "Locked" }; } }));
    await concha.abrirRuta("/a.pdf");
    concha.abrirBusqueda();
    concha.escribirBusqueda("hola");
    await concha.buscar(false);
    expect(concha.estado.busqueda.buscando).toBe(false);
    expect(concha.estado.aviso.texto).toBe("El PDF pide contraseña.");
  });
});

describe("printing", () => {
  it("in the page: a document that forbids printing is refused", async () => {
    const { concha } = armar(backEnd({ info_documento: () => info(2, { permite_imprimir: false }) }));
    await concha.abrirRuta("/a.pdf");
    await concha.imprimir();
    expect(concha.estado.aviso.texto).toBe("No se pudo imprimir: El autor del PDF no permite imprimirlo.");
  });

  it("in the page: one print at a time, and the message clears before the dialog", async () => {
    const dialogo = diferido<void>();
    const { concha } = armar(backEnd(), {}, {
      imprimir: async (_id, _info, antes) => {
        antes();
        await dialogo.promesa;
      },
    });
    await concha.abrirRuta("/a.pdf");
    const primera = concha.imprimir();
    await esperar();
    expect(concha.estado.aviso.texto).toBe("");
    await concha.imprimir();
    expect(concha.estado.aviso.texto).toBe("No se pudo imprimir: Ya hay una impresión en curso.");
    dialogo.resolver();
    await primera;
  });

  it("in the page: a page that does not decode fails as unreadable", async () => {
    const { concha } = armar(backEnd(), {}, { imprimir: async () => Promise.reject("Ilegible") });
    await concha.abrirRuta("/a.pdf");
    await concha.imprimir();
    expect(concha.estado.aviso.texto).toBe("No se pudo imprimir: El PDF no se pudo leer.");
  });

  it("natively: the remembered password goes along, and odd failures show their code", async () => {
    const { concha, f } = armar(backEnd({ imprimir: () => { throw "Raro"; } }), {}, { plataforma: "macos" });
    const clave = await concha.abrirRuta("/bloqueado.pdf");
    await concha.desbloquear(clave, "clave");
    await concha.imprimir();
    expect(f.llamadas.find(([n]) => n === "imprimir")).toEqual(["imprimir", { id: 1, contrasena: "clave" }]);
    expect(concha.estado.aviso.texto).toBe("No se pudo imprimir: Ocurrió un error inesperado. (Raro)");
  });
});

describe("the message bar", () => {
  it("a text-only message keeps the path of an earlier one; a full one replaces it", () => {
    const { concha } = armar();
    concha.avisar("Listo", "/d/a.pdf");
    concha.avisarTexto("Preparando");
    expect(concha.estado.aviso).toEqual({ texto: "Preparando", ruta: "/d/a.pdf" });
    concha.avisar("Otro");
    expect(concha.estado.aviso).toEqual({ texto: "Otro", ruta: null });
  });
});

describe("language", () => {
  it("choosing the language in effect stores it and asks nothing", async () => {
    const { concha, f, guardado } = armar(backEnd(), {}, { idioma: "es", navegador: "es-AR" });
    await concha.elegirIdioma("sistema");
    expect(guardado.get("qel-pdf.idioma")).toBe("sistema");
    expect(concha.estado.confirmacion).toBeNull();
    expect(f.nombres()).toEqual(["servicio:menu"]);
  });

  it("another language rebuilds the menu with the new mark and offers a restart", async () => {
    const { concha, f, guardado } = armar(backEnd(), {}, { idioma: "es", navegador: "es-AR" });
    const eleccion = concha.elegirIdioma("en");
    expect(guardado.get("qel-pdf.idioma")).toBe("en");
    const menu = f.llamadas.find(([n]) => n === "servicio:menu")![1] as { menus: { items: { items?: { id: string; marcado?: boolean }[] }[] }[] };
    expect(menu.menus[0].items[0].items?.find((i) => i.marcado)?.id).toBe("idiomaEn");
    expect(concha.estado.confirmacion).toMatchObject({ titulo: "Cambiar el idioma", peligro: false });
    concha.responderConfirmacion(true);
    await eleccion;
    expect(f.nombres().slice(-2)).toEqual(["marcar_cambios", "servicio:reiniciar"]);
  });

  it("the restart asks first when work would be lost", async () => {
    const { concha, f } = armar();
    const clave = await concha.abrirRuta("/a.pdf");
    conCambios(concha, clave);
    const reinicio = concha.reiniciar("idioma");
    expect(concha.estado.confirmacion?.titulo).toBe("Reiniciar para cambiar el idioma");
    concha.responderConfirmacion(false);
    expect(await reinicio).toBe(false);
    expect(f.nombres()).not.toContain("servicio:reiniciar");
  });
});
