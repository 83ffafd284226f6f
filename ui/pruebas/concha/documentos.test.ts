import { describe, expect, it } from "vitest";
import type { DocInfo } from "../../src/tipos";
import { diferido, esperar, info } from "../falso";
import { armar, backEnd, conCambios, tabs } from "./armar";

describe("opening documents", () => {
  it("opens, describes and fetches the outline, and remembers the file", async () => {
    const { concha, f, guardado } = armar();
    const clave = await concha.documentos.abrirRuta("/docs/a.pdf");
    // The window menu, sent again as the tab comes, is the shell's, not the document's.
    const documento = f.llamadas.filter(([n]) => n !== "marcar_cambios" && n !== "servicio:menu");
    expect(documento.map(([n]) => n)).toEqual(["abrir_documento", "info_documento", "indice"]);
    expect(documento[1][1]).toEqual({ id: 1 });
    expect(tabs(concha)[0]).toMatchObject({ clave, estado: "lista", id: 1, titulo: "a.pdf" });
    expect(concha.estado.indices[clave]).toHaveLength(1);
    expect(JSON.parse(guardado.get("qel-pdf.recientes")!)).toEqual(["/docs/a.pdf"]);
    expect(concha.documentos.fuentes.get(1)).toMatchObject({ ruta: "/docs/a.pdf", titulo: "a.pdf", cifrado: false });
  });

  it("a path already shown activates its tab and asks nothing", async () => {
    const { concha, f } = armar();
    const primera = await concha.documentos.abrirRuta("/a.pdf");
    await concha.documentos.abrirRuta("/b.pdf");
    const antes = f.llamadas.length;
    expect(await concha.documentos.abrirRuta("/a.pdf")).toBe(primera);
    expect(f.llamadas.length).toBe(antes);
    expect(concha.estado.pestanas.activa).toBe(primera);
  });

  it("a path whose tab failed gets a new tab beside it", async () => {
    const { concha } = armar();
    const mala = await concha.documentos.abrirRuta("/falta.pdf");
    expect(tabs(concha)[0]).toMatchObject({ estado: "error", error: { tipo: "NotFound" } });
    const nueva = await concha.documentos.abrirRuta("/falta.pdf");
    expect(nueva).not.toBe(mala);
    expect(tabs(concha)).toHaveLength(2);
  });

  it("concurrent opens of one path make one tab", async () => {
    const { concha, f } = armar();
    const [a, b] = await Promise.all([concha.documentos.abrirRuta("/a.pdf"), concha.documentos.abrirRuta("/a.pdf")]);
    expect(a).toBe(b);
    expect(f.nombres().filter((n) => n === "abrir_documento")).toHaveLength(1);
  });

  it("a rejection that is no error object ends as an internal error", async () => {
    const { concha } = armar(backEnd({ info_documento: () => { throw "argumento inválido"; } }));
    await concha.documentos.abrirRuta("/a.pdf");
    expect(tabs(concha)[0].error).toEqual({ tipo: "Internal", detalle: "argumento inválido" });
  });

  it("a failed outline leaves the document readable", async () => {
    const { concha } = armar(backEnd({ indice: () => { throw { tipo: "Locked" }; } }));
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    expect(tabs(concha)[0].estado).toBe("lista");
    expect(concha.estado.indices[clave]).toBeUndefined();
  });

  it("closing a tab while its document opens closes the document when it arrives", async () => {
    const abierto = diferido<unknown>();
    const { concha, f } = armar(backEnd({ abrir_documento: () => abierto.promesa }));
    const apertura = concha.documentos.abrirRuta("/a.pdf");
    await concha.documentos.cerrarPestana(tabs(concha)[0].clave);
    abierto.resolver({ id: 7, locked: false });
    await apertura;
    expect(f.llamadas.filter(([n]) => n === "cerrar_documento")).toEqual([["cerrar_documento", { id: 7 }]]);
    expect(f.nombres()).not.toContain("info_documento");
  });

  it("closing a tab while it is being described closes the document once", async () => {
    const descrito = diferido<DocInfo>();
    const { concha, f } = armar(backEnd({ info_documento: () => descrito.promesa }));
    const apertura = concha.documentos.abrirRuta("/a.pdf");
    await esperar();
    await concha.documentos.cerrarPestana(tabs(concha)[0].clave);
    descrito.resolver(info());
    await apertura;
    expect(f.nombres().filter((n) => n === "cerrar_documento")).toHaveLength(1);
    expect(concha.estado.recientes).toEqual([]);
  });
});

describe("passwords", () => {
  it("a wrong password keeps asking; the right one describes the document", async () => {
    const { concha } = armar();
    const clave = await concha.documentos.abrirRuta("/bloqueado.pdf");
    expect(tabs(concha)[0]).toMatchObject({ estado: "bloqueada", id: 1 });
    expect(await concha.documentos.desbloquear(clave, "mala")).toBe("incorrecta");
    expect(tabs(concha)[0].estado).toBe("bloqueada");
    expect(await concha.documentos.desbloquear(clave, "clave")).toBe("hecho");
    expect(tabs(concha)[0].estado).toBe("lista");
    expect(concha.documentos.contrasenaDe(clave)).toBe("clave");
    expect(concha.documentos.fuentes.get(1)?.cifrado).toBe(true);
  });

  it("cancelling closes the tab and its document", async () => {
    const { concha, f } = armar();
    const clave = await concha.documentos.abrirRuta("/bloqueado.pdf");
    await concha.documentos.cerrarPestana(clave);
    expect(tabs(concha)).toEqual([]);
    expect(f.llamadas.filter(([n]) => n === "cerrar_documento")).toEqual([["cerrar_documento", { id: 1 }]]);
  });

  it("a failing unlock ends in the error view", async () => {
    const { concha } = armar(backEnd({ desbloquear: () => { throw { tipo: "NoSuchDoc" }; } }));
    const clave = await concha.documentos.abrirRuta("/bloqueado.pdf");
    await concha.documentos.desbloquear(clave, "x");
    expect(tabs(concha)[0]).toMatchObject({ estado: "error", error: { tipo: "NoSuchDoc" } });
  });
});

describe("closing and reloading", () => {
  it("closing a tab with unsaved work asks first; cancel keeps it", async () => {
    const { concha, f } = armar();
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    conCambios(concha, clave);
    const cierre = concha.documentos.cerrarPestana(clave);
    expect(concha.estado.confirmacion).toMatchObject({ peligro: true, texto: "Los cambios en a.pdf no se guardaron. Si cierra, se pierden." });
    concha.responderConfirmacion(false);
    await cierre;
    expect(tabs(concha)).toHaveLength(1);
    expect(f.nombres()).not.toContain("cerrar_documento");
  });

  it("a document is closed only once", async () => {
    const { concha, f } = armar();
    await concha.documentos.abrirRuta("/a.pdf");
    concha.documentos.soltarDocumentos([1, null, 1]);
    concha.documentos.soltarDocumentos([1]);
    expect(f.nombres().filter((n) => n === "cerrar_documento")).toHaveLength(1);
  });

  it("a reload reads the file anew, keeping the zoom and returning to page 0", async () => {
    const { concha, f } = armar();
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    concha.lector.acercar();
    concha.lector.irAPagina(clave, 2, true);
    await concha.documentos.recargarRuta("/a.pdf");
    expect(f.llamadas.filter(([n]) => n === "cerrar_documento")).toEqual([["cerrar_documento", { id: 1 }]]);
    expect(tabs(concha)[0]).toMatchObject({ clave, estado: "lista", id: 2, zoom: 1.25, pagina: 0 });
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
    await concha.documentos.dialogoAbrir();
    expect(f.llamadas[0]).toEqual(["servicio:dialogo_abrir", { titulo: "Abrir PDF", filtros: [{ nombre: "PDF", extensiones: ["pdf"] }], multiple: true }]);
    expect(f.nombres().filter((n) => n !== "marcar_cambios" && n !== "servicio:menu").slice(1)).toEqual(["abrir_documento", "info_documento", "indice", "abrir_documento", "info_documento", "indice"]);
  });

  it("a recent file that is gone is removed with a message", async () => {
    const { concha, guardado } = armar(backEnd({ existe: () => false }), {}, { guardado: { "qel-pdf.recientes": '["/x/viejo.pdf", "/x/otro.pdf"]' } });
    await concha.documentos.abrirReciente("/x/viejo.pdf");
    expect(concha.estado.recientes).toEqual(["/x/otro.pdf"]);
    expect(JSON.parse(guardado.get("qel-pdf.recientes")!)).toEqual(["/x/otro.pdf"]);
    expect(concha.estado.aviso.texto).toBe("viejo.pdf ya no está en esa ubicación. Se quitó de recientes.");
    expect(tabs(concha)).toEqual([]);
  });

  it("the print card opens one file and prints it once it is ready", async () => {
    const impresos: number[] = [];
    const { concha } = armar(backEnd({ imprimir: ({ id }) => void impresos.push(Number(id)) }), { dialogo_abrir: () => "/a.pdf" });
    await concha.documentos.herramientaInicio("imprimir");
    await esperar();
    await esperar();
    expect(impresos).toEqual([1]);
  });
});
