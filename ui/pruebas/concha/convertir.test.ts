import { afterEach, describe, expect, it, vi } from "vitest";
import type { Concha } from "../../src/concha/concha";
import { diferido, esperar, info } from "../falso";
import { armar, backEnd, conCambios } from "./armar";

// Lets the flow run until `listo` holds (a dialog shows, a command went out).
async function hasta(listo: () => boolean): Promise<void> {
  for (let i = 0; i < 50 && !listo(); i++) await esperar();
  expect(listo()).toBe(true);
}

const confirmacion = (c: Concha) => c.estado.confirmacion;
// The commands sent, without the shell's services and the start's own.
// The commands a flow sent, without those every page sends at start.
const AL_EMPEZAR = ["marcar_cambios", "archivos_pendientes", "firmas_listar"];
const ordenes = (nombres: string[]) => nombres.filter((n) => !n.startsWith("servicio:") && !AL_EMPEZAR.includes(n));

afterEach(() => {
  vi.useRealTimers();
});

describe("exports of the open document", () => {
  it.each([
    ["Word", "convertirWord", "convertir_a_word", null, "/docs/contrato.docx", "Se guardó contrato.docx.", "docx", "Word", "Guardar como documento de Word"],
    ["text", "convertirTexto", "convertir_a_texto", 120, "/docs/contrato.txt", "Se guardó contrato.txt.", "txt", "Texto", "Guardar como texto"],
    ["text of a scan", "convertirTexto", "convertir_a_texto", 0, "/docs/contrato.txt", "El PDF no tiene texto que se pueda copiar (puede ser un escaneo).", "txt", "Texto", "Guardar como texto"],
  ])("to %s: proposes the name, runs with progress and reports", async (_caso, menu, orden, respuesta, destino, aviso, ext, filtro, titulo) => {
    const { concha, f } = armar(backEnd({ [orden]: () => respuesta }), { dialogo_guardar: () => destino });
    await concha.documentos.abrirRuta("/docs/contrato.pdf");
    concha.menu(menu);
    await hasta(() => concha.estado.aviso.texto !== "");
    expect(f.llamadas.find(([n]) => n === "servicio:dialogo_guardar")?.[1]).toEqual({
      titulo,
      filtros: [{ nombre: filtro, extensiones: [ext] }],
      ruta: `/docs/contrato.${ext}`,
    });
    expect(f.llamadas.find(([n]) => n === orden)?.[1]).toMatchObject({ id: 1, destino, avance: { __canal: 1 } });
    expect(concha.estado.aviso).toEqual({ texto: aviso, ruta: destino, pestana: "p1" });
    expect(concha.estado.convertir).toMatchObject({ ocupado: false, progreso: null });
  });

  it("asks first about unsaved changes; refusing sends nothing", async () => {
    const { concha, f } = armar(backEnd(), { dialogo_guardar: () => "/docs/a.docx" });
    const clave = await concha.documentos.abrirRuta("/docs/a.pdf");
    conCambios(concha, clave);
    const flujo = concha.convertir.enPestana(clave, "aWord", false);
    await hasta(() => confirmacion(concha) !== null);
    expect(confirmacion(concha)).toMatchObject({ titulo: "Hay cambios sin guardar", confirmar: "Convertir igual", peligro: false });
    concha.responderConfirmacion(false);
    await flujo;
    expect(f.nombres()).not.toContain("servicio:dialogo_guardar");
    expect(f.nombres()).not.toContain("convertir_a_word");
    expect(concha.estado.aviso.texto).toBe("");
  });

  it.each([
    ["an engine refusal", { tipo: "Motor", detalle: { tipo: "Restringido" } }, "No se pudo convertir. El autor del PDF no permite copiar su contenido: no se puede convertir a Word ni a texto."],
    ["a busy back end", { tipo: "Ocupado" }, "No se pudo convertir. Ya hay una conversión en curso. Espere a que termine."],
    ["a cancel", { tipo: "Cancelado" }, "Se canceló la conversión."],
    ["a cancel inside an engine error", { tipo: "Motor", detalle: { tipo: "Cancelado" } }, "Se canceló la conversión."],
  ])("a failure: %s", async (_caso, rechazo, aviso) => {
    const { concha } = armar(backEnd({ convertir_a_texto: () => { throw rechazo; } }), { dialogo_guardar: () => "/a.txt" });
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    await concha.convertir.enPestana(clave, "aTexto", false);
    expect(concha.estado.aviso.texto).toBe(aviso);
    expect(concha.estado.convertir.ocupado).toBe(false);
  });

  it("one at a time: a second conversion only says so, and the tools wait", async () => {
    const word = diferido<null>();
    const { concha, f } = armar(backEnd({ convertir_a_word: () => word.promesa }), { dialogo_guardar: () => "/a.docx" });
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    const primera = concha.convertir.enPestana(clave, "aWord", false);
    await hasta(() => f.nombres().includes("convertir_a_word"));
    expect(concha.estado.convertir.ocupado).toBe(true);
    await concha.convertir.aPdf(["/foto.png"]);
    await concha.documentos.herramientaInicio("aTexto");
    expect(concha.estado.aviso.texto).toBe("Ya hay una conversión en curso. Espere a que termine.");
    expect(f.nombres().filter((n) => n === "servicio:dialogo_abrir")).toEqual([]);
    word.resolver(null);
    await primera;
    expect(concha.estado.convertir.ocupado).toBe(false);
  });

  it("progress reaches the dialog at most every 100 ms, the newest first", async () => {
    vi.useFakeTimers();
    const word = diferido<null>();
    const { concha, f } = armar(backEnd({ convertir_a_word: () => word.promesa }), { dialogo_guardar: () => "/a.docx" });
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    const flujo = concha.convertir.enPestana(clave, "aWord", false);
    await vi.waitFor(() => expect(f.nombres()).toContain("convertir_a_word"));
    const canal = f.llamadas.find(([n]) => n === "convertir_a_word")![1].avance;
    expect(concha.estado.convertir.progreso).toMatchObject({ titulo: "convertir.titulo.word", unidad: "paginas", avance: null });
    for (let hecho = 0; hecho < 3; hecho++) f.avisar(canal, { hecho, total: 7 });
    expect(concha.estado.convertir.progreso?.avance).toBeNull();
    vi.advanceTimersByTime(100);
    expect(concha.estado.convertir.progreso?.avance).toEqual({ hecho: 2, total: 7 });
    f.avisar(canal, { hecho: 3, total: 7 });
    vi.advanceTimersByTime(99);
    expect(concha.estado.convertir.progreso?.avance).toEqual({ hecho: 2, total: 7 });
    vi.advanceTimersByTime(1);
    expect(concha.estado.convertir.progreso?.avance).toEqual({ hecho: 3, total: 7 });
    word.resolver(null);
    await flujo;
    expect(concha.estado.convertir.progreso).toBeNull();
  });

  it("cancel asks the back end once and marks the dialog", async () => {
    const word = diferido<null>();
    const { concha, f } = armar(backEnd({ convertir_a_word: () => word.promesa }), { dialogo_guardar: () => "/a.docx" });
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    const flujo = concha.convertir.enPestana(clave, "aWord", false);
    await hasta(() => f.nombres().includes("convertir_a_word"));
    concha.convertir.cancelar();
    concha.convertir.cancelar();
    expect(concha.estado.convertir.progreso?.cancelando).toBe(true);
    expect(f.nombres().filter((n) => n === "cancelar_conversion")).toHaveLength(1);
    word.rechazar({ tipo: "Cancelado" });
    await flujo;
    expect(concha.estado.aviso).toEqual({ texto: "Se canceló la conversión.", ruta: null, pestana: clave });
  });

  it("a new export clears the previous one's message as its command starts", async () => {
    const texto = diferido<number>();
    let llamadas = 0;
    const { concha } = armar(
      backEnd({ convertir_a_texto: () => (++llamadas === 1 ? 120 : texto.promesa) }),
      { dialogo_guardar: () => "/docs/a.txt" },
    );
    const clave = await concha.documentos.abrirRuta("/docs/a.pdf");
    await concha.convertir.enPestana(clave, "aTexto", false);
    expect(concha.estado.aviso).toEqual({ texto: "Se guardó a.txt.", ruta: "/docs/a.txt", pestana: clave });
    const segunda = concha.convertir.enPestana(clave, "aTexto", false);
    await hasta(() => concha.estado.convertir.progreso !== null);
    expect(concha.estado.aviso).toEqual({ texto: "", ruta: null, pestana: clave });
    concha.convertir.cancelar();
    texto.rechazar({ tipo: "Cancelado" });
    await segunda;
    expect(concha.estado.aviso).toEqual({ texto: "Se canceló la conversión.", ruta: null, pestana: clave });
  });
});

describe("export to images", () => {
  async function exportar(existen: string[], respuesta: boolean | null) {
    const { concha, f } = armar(
      backEnd({
        info_documento: () => info(120),
        archivos_existentes: () => existen,
        convertir_a_imagenes: () => ["/out/contrato-007.png", "/out/contrato-008.png"],
      }),
      { dialogo_abrir: () => "/out" },
    );
    const clave = await concha.documentos.abrirRuta("/docs/contrato.pdf");
    const flujo = concha.convertir.enPestana(clave, "aImagenes", false);
    await hasta(() => concha.estado.convertir.opciones !== null);
    expect(concha.estado.convertir.opciones).toEqual({ total: 120 });
    concha.convertir.responderOpciones({ formato: "png", ppp: 300, paginas: [6, 7] });
    if (respuesta !== null) {
      await hasta(() => confirmacion(concha) !== null);
      const pregunta = confirmacion(concha);
      concha.responderConfirmacion(respuesta);
      await flujo;
      return { concha, f, pregunta };
    }
    await flujo;
    return { concha, f, pregunta: null };
  }

  it("writes the names the back end will use, after checking them", async () => {
    const { concha, f } = await exportar([], null);
    expect(f.llamadas.find(([n]) => n === "servicio:dialogo_abrir")?.[1]).toEqual({ titulo: "Elegir la carpeta de las imágenes", carpeta: true, ruta: "/docs" });
    expect(f.llamadas.find(([n]) => n === "archivos_existentes")?.[1]).toEqual({ carpeta: "/out", nombres: ["contrato-007.png", "contrato-008.png"] });
    expect(f.llamadas.find(([n]) => n === "convertir_a_imagenes")?.[1]).toMatchObject({
      id: 1,
      opciones: { formato: "png", ppp: 300, paginas: [6, 7], carpeta: "/out", base: "contrato" },
    });
    expect(concha.estado.aviso).toMatchObject({ texto: "Se guardaron 2 imágenes en /out.", ruta: "/out/contrato-007.png" });
    expect(concha.estado.aviso.pestana).toBe(concha.estado.pestanas.activa);
  });

  it.each([
    ["one existing file is named with the single texts", ["contrato-008.png"], "¿Reemplazar «contrato-008.png»?", "Ya existe un archivo con ese nombre en la carpeta. Si lo reemplaza, se pierde su contenido."],
    ["several name the first", ["contrato-007.png", "contrato-008.png"], "Ya existen 2 archivos con esos nombres. ¿Reemplazarlos?", "Por ejemplo, «contrato-007.png». Si los reemplaza, se pierde su contenido."],
  ])("%s; refusing sends nothing", async (_caso, existen, titulo, texto) => {
    const { f, pregunta } = await exportar(existen, false);
    expect(pregunta).toMatchObject({ titulo, texto, confirmar: "Reemplazar", cancelar: "Cancelar", peligro: true });
    expect(f.nombres()).not.toContain("convertir_a_imagenes");
  });

  it("replacing after the question goes on", async () => {
    const { f } = await exportar(["contrato-007.png"], true);
    expect(f.nombres()).toContain("convertir_a_imagenes");
  });

  it("cancelling the options ends it quietly", async () => {
    const { concha, f } = armar(backEnd());
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    const flujo = concha.convertir.enPestana(clave, "aImagenes", false);
    await hasta(() => concha.estado.convertir.opciones !== null);
    concha.convertir.responderOpciones(null);
    await flujo;
    expect(f.nombres()).not.toContain("servicio:dialogo_abrir");
    expect(concha.estado.convertir).toEqual({ ocupado: false, opciones: null, libreoffice: null, progreso: null });
  });
});

describe("files to PDF", () => {
  const conversion = (extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) =>
    armar(backEnd({ convertir_a_pdf: () => null, ...extra }), { dialogo_guardar: () => "/fotos/a.pdf" });

  it("dropped photos make a PDF that opens", async () => {
    const { concha, f } = conversion();
    concha.iniciar();
    f.emitir("arrastre", { tipo: "soltar", rutas: ["/fotos/a.png", "/fotos/b.HEIC"], x: 0, y: 0 });
    await hasta(() => concha.estado.aviso.texto !== "");
    expect(f.llamadas.find(([n]) => n === "servicio:dialogo_guardar")?.[1]).toMatchObject({ ruta: "/fotos/a.pdf" });
    expect(f.llamadas.find(([n]) => n === "convertir_a_pdf")?.[1]).toMatchObject({ rutas: ["/fotos/a.png", "/fotos/b.HEIC"], destino: "/fotos/a.pdf" });
    expect(f.llamadas.find(([n]) => n === "abrir_documento")?.[1]).toEqual({ ruta: "/fotos/a.pdf" });
    // The message goes with the new PDF's tab, which is the active one.
    const nueva = concha.estado.pestanas.pestanas.find((p) => p.ruta === "/fotos/a.pdf");
    expect(nueva?.estado).toBe("lista");
    expect(concha.estado.aviso).toEqual({ texto: "Se guardó a.pdf.", ruta: "/fotos/a.pdf", pestana: nueva?.clave });
    expect(concha.estado.pestanas.activa).toBe(nueva?.clave);
    expect(f.nombres()).not.toContain("estado_libreoffice");
  });

  it("a photo reduced to fit is named in the message after saving", async () => {
    const reducidas = [{ pagina: 1, archivo: "escaneo.png", ppp: 212, pppFuente: 600, ancho: 7000, alto: 9900 }];
    const { concha, f } = conversion({ convertir_a_pdf: () => ({ reducidas }) });
    concha.iniciar();
    f.emitir("arrastre", { tipo: "soltar", rutas: ["/fotos/a.png"], x: 0, y: 0 });
    await hasta(() => concha.estado.aviso.texto !== "");
    expect(concha.estado.aviso.texto).toBe("Se guardó a.pdf. La página 1 (escaneo.png) no cabía entera en la memoria y se redujo a 212 ppp (tenía 600 ppp).");
  });

  it.each([
    ["a photo and an office file", ["/a.png", "/b.docx"], "No se pueden mezclar imágenes y documentos de oficina. Conviértalos por separado."],
    ["a photo and a text file", ["/a.png", "/notas.txt"], "«notas.txt» no se puede convertir a PDF."],
    ["two office files", ["/a.docx", "/b.xlsx"], "Los documentos de oficina se convierten de a uno. Elija solo uno."],
  ])("dropped %s: the message, and nothing converted", async (_caso, rutas, aviso) => {
    const { concha, f } = conversion();
    concha.iniciar();
    f.emitir("arrastre", { tipo: "soltar", rutas, x: 0, y: 0 });
    await hasta(() => concha.estado.aviso.texto !== "");
    expect(concha.estado.aviso.texto.startsWith(aviso)).toBe(true);
    expect(ordenes(f.nombres())).toEqual([]);
  });

  it("a document whose tab has unsaved work is asked about before it is written over", async () => {
    const { concha, f } = conversion();
    const clave = await concha.documentos.abrirRuta("/fotos/a.pdf");
    conCambios(concha, clave);
    const flujo = concha.convertir.aPdf(["/fotos/a.png"]);
    await hasta(() => confirmacion(concha) !== null);
    concha.responderConfirmacion(false);
    await flujo;
    expect(f.nombres()).not.toContain("convertir_a_pdf");
  });

  it("an office document with LibreOffice there converts with its own text", async () => {
    const pdf = diferido<null>();
    const { concha, f } = conversion({
      estado_libreoffice: () => ({ disponible: true, origen: "aplicaciones", puedeDescargar: false, tamanoMb: 0 }),
      convertir_a_pdf: () => pdf.promesa,
    });
    const flujo = concha.convertir.aPdf(["/docs/Informe.docx"]);
    await hasta(() => f.nombres().includes("convertir_a_pdf"));
    expect(concha.estado.convertir.progreso).toMatchObject({ unidad: "indeterminada", texto: "Convirtiendo Informe.docx…" });
    pdf.resolver(null);
    await flujo;
    expect(f.llamadas.find(([n]) => n === "convertir_a_pdf")?.[1]).toMatchObject({ rutas: ["/docs/Informe.docx"] });
  });

  it("without LibreOffice on Linux the page says how to install it, and converts nothing", async () => {
    const { concha, f } = conversion({
      estado_libreoffice: () => ({ disponible: false, origen: null, puedeDescargar: false, tamanoMb: 0 }),
    });
    const flujo = concha.convertir.aPdf(["/docs/a.docx"]);
    await hasta(() => concha.estado.convertir.libreoffice !== null);
    expect(concha.estado.convertir.libreoffice).toEqual({ puedeDescargar: false });
    concha.convertir.irAlSitio();
    await flujo;
    expect(f.llamadas.find(([n]) => n === "servicio:abrir_url")?.[1]).toEqual({ url: "https://www.libreoffice.org/download/" });
    expect(f.nombres()).not.toContain("descargar_libreoffice");
    expect(f.nombres()).not.toContain("convertir_a_pdf");
    expect(concha.estado.aviso.texto).toBe("");
  });

  it.each([
    ["not now ends quietly", false, null, ["estado_libreoffice"], ""],
    ["a download, then the conversion", true, null, ["estado_libreoffice", "descargar_libreoffice", "convertir_a_pdf"], "Se guardó a.pdf."],
    [
      "a download that fails verification fails the flow",
      true,
      { tipo: "Verificacion", detalle: "la firma no es válida" },
      ["estado_libreoffice", "descargar_libreoffice"],
      "No se pudo convertir. El LibreOffice bajado no pasó la verificación de seguridad y no se instaló. (la firma no es válida)",
    ],
  ])("where LibreOffice can be downloaded: %s", async (_caso, bajar, fallo, ordenes, aviso) => {
    const { concha, f } = conversion({
      estado_libreoffice: () => ({ disponible: false, origen: null, puedeDescargar: true, tamanoMb: 301 }),
      descargar_libreoffice: () => {
        if (fallo) throw fallo;
        return null;
      },
    });
    const flujo = concha.convertir.aPdf(["/fotos/a.docx"]);
    await hasta(() => concha.estado.convertir.libreoffice !== null);
    concha.convertir.responderLibreOffice(bajar);
    await flujo;
    expect(f.nombres().filter((n) => ordenes.includes(n) || n.endsWith("libreoffice") || n === "convertir_a_pdf")).toEqual(ordenes);
    expect(concha.estado.aviso.texto).toBe(aviso);
  });

  it("the open dialog offers photos, HEIC on Linux, and office files", async () => {
    const { concha, f } = conversion();
    await concha.convertir.aPdf();
    expect(f.llamadas.find(([n]) => n === "servicio:dialogo_abrir")?.[1]).toEqual({
      titulo: "Elegir los archivos que se convierten a PDF",
      filtros: [{ nombre: "Imágenes y documentos", extensiones: ["png", "jpg", "jpeg", "tif", "tiff", "heic", "heif", "doc", "docx", "odt", "rtf", "xls", "xlsx", "ods", "ppt", "pptx", "odp"] }],
      multiple: true,
    });
    expect(f.nombres()).not.toContain("convertir_a_pdf");
  });
});

describe("conversion entries", () => {
  it("the menu without a document asks for a PDF, turns its ribbon to the conversions and exports it", async () => {
    const { concha, f, guardado } = armar(backEnd({ convertir_a_texto: () => 5 }), {
      dialogo_abrir: () => "/docs/b.pdf",
      dialogo_guardar: () => "/docs/b.txt",
    });
    concha.menu("convertirTexto");
    await hasta(() => f.nombres().includes("convertir_a_texto"));
    expect(concha.estado.cinta).toBe("convertir");
    expect(guardado.get("qel-pdf.cinta")).toBe("convertir");
    await hasta(() => concha.estado.aviso.texto !== "");
    expect(concha.estado.aviso.texto).toBe("Se guardó b.txt.");
  });

  it("the View menu's Convert item turns the ribbon there and back", async () => {
    const { concha } = armar();
    await concha.documentos.abrirRuta("/a.pdf");
    concha.menu("cintaConvertir");
    expect(concha.estado.cinta).toBe("convertir");
    concha.menu("cintaConvertir");
    expect(concha.estado.cinta).toBe("inicio");
  });

  it("the home card for files to PDF needs no document", async () => {
    const { concha, f } = armar(backEnd(), { dialogo_abrir: () => null });
    await concha.documentos.herramientaInicio("aPdf");
    expect(f.llamadas.find(([n]) => n === "servicio:dialogo_abrir")?.[1]).toMatchObject({ multiple: true });
    expect(concha.estado.pestanas.pestanas).toEqual([]);
  });
});
