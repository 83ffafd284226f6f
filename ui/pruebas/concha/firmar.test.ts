import { describe, expect, it } from "vitest";
import type { Concha } from "../../src/concha/concha";
import { FIRMAR_VACIO, type EstadoFirmar, type FirmaColocada } from "../../src/modelo/firmar";
import type { FirmaGuardada, LugarFirma } from "../../src/tipos";
import { esperar, info } from "../falso";
import { armar, backEnd, conCambios, tabs } from "./armar";

const ANA: FirmaGuardada = { id: "a1", nombre: "Ana", tipo: "dibujada", ancho: 300, alto: 100 };
const SELLO: FirmaGuardada = { id: "s1", nombre: "Sello", tipo: "imagen", ancho: 100, alto: 100 };
const LUGAR: LugarFirma = { pagina: 0, rect: { x0: 100, y0: 100, x1: 400, y1: 160 }, tipo: "linea", etiqueta: "Firma", campo: null };

type Comandos = Record<string, (a: Record<string, unknown>) => unknown>;

// A page with a library and one document in signing mode.
async function firmando(extra: Comandos = {}, servicios: Comandos = {}, biblioteca = [ANA, SELLO], guardado: Record<string, string> = {}) {
  const a = armar(backEnd({ firmas_listar: () => biblioteca, lugares_firma: () => [], ...extra }), servicios, { guardado });
  a.concha.iniciar();
  const clave = await a.concha.documentos.abrirRuta("/docs/contrato.pdf");
  a.concha.cambiarModo(clave, "firmar");
  await esperar();
  return { ...a, clave };
}

const firmas = (c: Concha, clave: string): EstadoFirmar => c.pestana(clave)!.firmar!;
const colocar = (c: Concha, clave: string, extra: Partial<FirmaColocada> = {}) =>
  c.firmar.firmas(clave, (e) => ({
    ...e,
    colocadas: [...e.colocadas, { clave: `x${e.colocadas.length}`, firma: "a1", pagina: 0, caja: { x: 10, y: 20, ancho: 90, alto: 30 }, fecha: false, rotacion: 0, ...extra }],
  }));

describe("the signing mode", () => {
  it("a document opened while the chosen ribbon tab is Firmar starts in signing mode", async () => {
    const { concha } = armar(backEnd({ firmas_listar: () => [] }), {}, { guardado: { "qel-pdf.cinta": "firmar" } });
    concha.iniciar();
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    expect(concha.pestana(clave)).toMatchObject({ modo: "firmar", firmar: FIRMAR_VACIO });
    concha.menu("cintaFirmar");
    expect([concha.pestana(clave)!.modo, concha.estado.cinta]).toEqual(["leer", "inicio"]);
  });

  it("a mode switch turns placing by click off; the state survives it", async () => {
    const { concha, clave, guardado } = await firmando();
    concha.firmar.colocar();
    colocar(concha, clave);
    expect(concha.estado.firma.colocando).toBe(true);
    concha.cambiarModo(clave, "inicio");
    expect([concha.estado.firma.colocando, concha.pestana(clave)!.modo, guardado.get("qel-pdf.cinta")]).toEqual([false, "leer", "inicio"]);
    concha.cambiarModo(clave, "firmar");
    expect(firmas(concha, clave).colocadas).toHaveLength(1);
  });

  it("placed signatures are unsaved work until saved or removed", async () => {
    const { concha, clave, f } = await firmando();
    const marcas = () => f.llamadas.filter(([n]) => n === "marcar_cambios").map(([, a]) => a.hay);
    colocar(concha, clave);
    concha.cambiarModo(clave, "inicio");
    expect(marcas().at(-1)).toBe(true);
    concha.cambiarModo(clave, "firmar");
    concha.firmar.quitarTodas();
    expect(marcas().at(-1)).toBe(false);
  });

  it("the menu's drawing opens even without a tab, and the places toggle", () => {
    const { concha } = armar(backEnd({ firmas_listar: () => [] }));
    concha.iniciar();
    concha.menu("lugaresFirma");
    expect(concha.estado.firma.mostrarLugares).toBe(false);
    concha.menu("dibujarFirma");
    expect(concha.estado.firma.dialogo).toEqual({ tipo: "dibujar" });
  });

  it("the home card opens a PDF, switches it to signing and opens the drawing", async () => {
    const { concha } = armar(backEnd({ firmas_listar: () => [] }), { dialogo_abrir: () => "/docs/x.pdf" });
    concha.iniciar();
    await concha.documentos.herramientaInicio("firmaDibujada");
    await esperar();
    expect([tabs(concha)[0].modo, concha.estado.firma.dialogo]).toEqual(["firmar", { tipo: "dibujar" }]);
  });
});

describe("placing", () => {
  it("placing by click puts the chosen entry centred on the point, once", async () => {
    const { concha, clave, guardado } = await firmando({}, {}, [ANA, SELLO], { "qel-pdf.firma-activa": "s1" });
    concha.firmar.colocar();
    concha.firmar.tocarPagina(clave, 0, 300, 400);
    expect(firmas(concha, clave).colocadas).toMatchObject([{ clave: "f1", firma: "s1", caja: { x: 225, y: 325, ancho: 150, alto: 150 } }]);
    expect(concha.estado.firma.colocando).toBe(false);
    concha.firmar.tocarPagina(clave, 0, 10, 10);
    expect([firmas(concha, clave).colocadas.length, firmas(concha, clave).seleccion]).toEqual([1, null]);
    expect(guardado.get("qel-pdf.firma-activa")).toBe("s1");
  });

  it("a detected place clicked with an empty library is where the next drawing goes", async () => {
    const { concha, clave, f } = await firmando({ firmas_guardar_dibujo: () => ANA }, {}, []);
    concha.firmar.colocar();
    expect(concha.estado.firma.dialogo).toEqual({ tipo: "dibujar" });
    concha.firmar.cerrarDialogo();
    concha.firmar.colocarEnLugar(clave, LUGAR);
    expect(await concha.firmar.guardarDibujo("Ana", new Uint8Array([1, 2]))).toBeNull();
    expect(f.llamadas.find(([n]) => n === "firmas_guardar_dibujo")).toEqual(["firmas_guardar_dibujo", { nombre: "Ana", png: [1, 2] }]);
    expect(concha.estado.firma).toMatchObject({ dialogo: null, biblioteca: [ANA], elegida: "a1" });
    expect(firmas(concha, clave).colocadas).toMatchObject([{ firma: "a1", caja: { x: 160, y: 100, ancho: 180, alto: 60 } }]);
  });

  it("initials go on every listed page in one undo step", async () => {
    const { concha, clave } = await firmando();
    concha.firmar.colocarIniciales("s1", [0, 2, 7], "arribaIzquierda", 70);
    expect(firmas(concha, clave).colocadas.map((c) => [c.pagina, c.caja])).toEqual([
      [0, { x: 28, y: 28, ancho: 70, alto: 70 }],
      [2, { x: 28, y: 28, ancho: 70, alto: 70 }],
    ]);
    concha.firmar.deshacer();
    expect(firmas(concha, clave).colocadas).toEqual([]);
  });

  it("the menu's undo and redo reach the placements in signing mode, and not in reading", async () => {
    const { concha, clave } = await firmando();
    concha.firmar.colocarIniciales("s1", [0], "arribaIzquierda", 70);
    concha.menu("cintaInicio");
    concha.menu("deshacer");
    expect(firmas(concha, clave).colocadas).toHaveLength(1);
    concha.menu("cintaFirmar");
    concha.menu("deshacer");
    expect(firmas(concha, clave).colocadas).toEqual([]);
    concha.menu("rehacer");
    expect(firmas(concha, clave).colocadas).toHaveLength(1);
  });

  it("keys: arrows coalesce per placement, R turns, Delete removes, Escape deselects", async () => {
    const { concha, clave } = await firmando();
    colocar(concha, clave);
    concha.firmar.firmas(clave, (e) => ({ ...e, seleccion: "x0" }));
    const tecla = (key: string, shiftKey = false) => concha.firmar.tecla({ key, shiftKey, ctrlKey: false, metaKey: false, altKey: false });
    expect([tecla("ArrowRight"), tecla("ArrowRight", true), tecla("ArrowUp", true)]).toEqual([true, true, true]);
    expect(firmas(concha, clave).colocadas[0].caja).toMatchObject({ x: 21, y: 10 });
    expect(firmas(concha, clave).pasado).toHaveLength(1);
    tecla("r");
    tecla("R", true);
    tecla("R", true);
    expect(firmas(concha, clave).colocadas[0].rotacion).toBe(270);
    expect(concha.firmar.tecla({ key: "r", shiftKey: false, ctrlKey: true, metaKey: false, altKey: false })).toBe(false);
    tecla("Escape");
    expect([firmas(concha, clave).seleccion, tecla("Delete")]).toEqual([null, false]);
    concha.firmar.firmas(clave, (e) => ({ ...e, seleccion: "x0" }));
    tecla("Backspace");
    expect(firmas(concha, clave).colocadas).toEqual([]);
  });
});

describe("the search for places to sign", () => {
  it("asks around the page in view, and a failed range counts as scanned", async () => {
    const pedidos: [unknown, unknown][] = [];
    const { concha } = armar(
      backEnd({
        info_documento: () => info(30),
        firmas_listar: () => [],
        lugares_firma: ({ desde, hasta }) => {
          pedidos.push([desde, hasta]);
          if (desde === 12) throw { tipo: "Corrupt" };
          return desde === 8 ? [{ ...LUGAR, pagina: 9 }, { ...LUGAR, pagina: 15 }] : [];
        },
      }),
    );
    concha.iniciar();
    const clave = await concha.documentos.abrirRuta("/largo.pdf");
    concha.lector.irAPagina(clave, 9, true);
    concha.cambiarModo(clave, "firmar");
    for (let i = 0; i < 20; i++) await esperar();
    expect(pedidos).toEqual([
      [8, 12],
      [12, 20],
      [20, 28],
      [28, 30],
      [0, 8],
    ]);
    const porPagina = concha.estado.firma.lugares[1];
    expect(porPagina.every((l) => l !== undefined)).toBe(true);
    expect(porPagina[9]).toHaveLength(1);
    expect(porPagina.flat()).toHaveLength(1);
  });
});

describe("the library", () => {
  it("an import error names an unreadable image, any other the engine's text", async () => {
    const casos: [unknown, string][] = [
      [{ tipo: "Corrupt" }, "No se pudo leer la imagen. Use un archivo PNG o JPG."],
      [{ tipo: "NotFound" }, "No se pudo leer la imagen. Use un archivo PNG o JPG."],
      [{ tipo: "Escritura", detalle: "disco lleno" }, "No se pudo guardar la firma: "],
    ];
    for (const [rechazo, texto] of casos) {
      const { concha, f } = await firmando({
        firmas_importar: () => {
          throw rechazo;
        },
      });
      expect(await concha.firmar.guardarImportada("/f/firma.JPEG", "firma", true), JSON.stringify(rechazo)).toContain(texto);
      expect(f.llamadas.find(([n]) => n === "firmas_importar")).toEqual(["firmas_importar", { ruta: "/f/firma.JPEG", nombre: "firma", quitarFondo: true }]);
      expect(concha.estado.firma.biblioteca).toEqual([ANA, SELLO]);
    }
  });

  it("renaming replaces the entry with what the back end returns; a failure leaves it", async () => {
    let falla = false;
    const { concha, f } = await firmando({
      firmas_renombrar: ({ id }) => {
        if (falla) throw { tipo: "NotFound" };
        return { ...ANA, id, nombre: "x".repeat(80) };
      },
    });
    await concha.firmar.renombrar("a1", "x".repeat(100));
    expect(f.llamadas.find(([n]) => n === "firmas_renombrar")).toEqual(["firmas_renombrar", { id: "a1", nombre: "x".repeat(100) }]);
    expect(concha.estado.firma.biblioteca.map((g) => g.nombre)).toEqual(["x".repeat(80), "Sello"]);
    falla = true;
    await concha.firmar.renombrar("a1", "otro");
    expect(concha.estado.firma.biblioteca[0].nombre).toBe("x".repeat(80));
    expect(concha.estado.aviso.texto).toMatch(/^No se pudo guardar la firma: /);
  });

  it("deleting asks first; a no deletes nothing; a yes purges every tab, history included", async () => {
    const { concha, clave, f } = await firmando({}, {}, [ANA, SELLO], { "qel-pdf.firma-activa": "a1" });
    const otra = await concha.documentos.abrirRuta("/docs/otro.pdf");
    concha.cambiarModo(otra, "firmar");
    colocar(concha, clave);
    colocar(concha, otra, { firma: "s1" });
    concha.firmar.firmas(otra, (e) => ({ ...e, pasado: [{ colocadas: [{ ...e.colocadas[0], firma: "a1" }], fecha: null }] }));
    colocar(concha, otra);

    const respuesta = concha.firmar.borrar("a1");
    expect(concha.estado.confirmacion).toMatchObject({ titulo: "¿Borrar «Ana»?", confirmar: "Borrar", peligro: true });
    concha.responderConfirmacion(false);
    await respuesta;
    expect(f.nombres()).not.toContain("firmas_borrar");

    const segunda = concha.firmar.borrar("a1");
    concha.responderConfirmacion(true);
    await segunda;
    expect(f.llamadas.find(([n]) => n === "firmas_borrar")).toEqual(["firmas_borrar", { id: "a1" }]);
    expect(firmas(concha, clave).colocadas).toEqual([]);
    expect(firmas(concha, otra).colocadas.map((c) => c.firma)).toEqual(["s1"]);
    expect(firmas(concha, otra).pasado.flatMap((s) => s.colocadas)).toEqual([]);
    expect([concha.estado.firma.biblioteca, concha.firmar.activa()]).toEqual([[SELLO], SELLO]);
  });
});

describe("saving a signed copy", () => {
  const pedido = {
    id: 1,
    estampas: [{ pagina: 0, firma: "a1", rect: { x0: 10, y0: 20, x1: 100, y1: 50 }, rotacion: 0 }],
    textos: [],
    destino: "/docs/contrato-firmado.pdf",
  };

  it("each question answered no writes nothing", async () => {
    const casos: [string, Partial<ReturnType<typeof info>>, Comandos, boolean[]][] = [
      ["digitally signed", { firmas_digitales: true }, {}, [false]],
      ["restricted", { permite_editar: false }, {}, [false]],
      ["both, the second refused", { firmas_digitales: true, permite_editar: false }, {}, [true, false]],
      ["no destination", {}, { dialogo_guardar: () => null }, []],
    ];
    for (const [nombre, cambios, servicios, respuestas] of casos) {
      const { concha, clave, f } = await firmando({ info_documento: () => info(3, cambios) }, { dialogo_guardar: () => "/docs/x.pdf", ...servicios });
      colocar(concha, clave);
      const guardado = concha.firmar.guardar();
      for (const si of respuestas) {
        await esperar();
        expect(concha.estado.confirmacion, nombre).not.toBeNull();
        concha.responderConfirmacion(si);
      }
      await guardado;
      expect(f.nombres(), nombre).not.toContain("firmar");
      expect(firmas(concha, clave).colocadas, nombre).toHaveLength(1);
    }
  });

  it("nothing placed is said, not asked", async () => {
    const { concha, f } = await firmando();
    await concha.firmar.guardar();
    expect(concha.estado.aviso.texto).toBe("Coloque al menos una firma antes de guardar.");
    expect(f.nombres()).not.toContain("servicio:dialogo_guardar");
  });

  it("writes the placements, reports the copy with its folder, and opens it", async () => {
    const casos: [string, string][] = [
      ["contenido", "Copia firmada guardada en /docs/contrato-firmado.pdf."],
      ["incremental", "Copia firmada guardada en /docs/contrato-firmado.pdf. Las firmas digitales anteriores se conservan."],
    ];
    for (const [modo, texto] of casos) {
      const { concha, clave, f } = await firmando({ firmar: () => modo }, { dialogo_guardar: ({ ruta }) => ruta });
      colocar(concha, clave);
      await concha.firmar.guardar();
      expect(f.llamadas.find(([n]) => n === "servicio:dialogo_guardar")?.[1]).toMatchObject({ ruta: "/docs/contrato-firmado.pdf" });
      expect(f.llamadas.find(([n]) => n === "firmar")).toEqual(["firmar", pedido]);
      expect(firmas(concha, clave)).toEqual(FIRMAR_VACIO);
      expect(tabs(concha).map((p) => p.titulo)).toEqual(["contrato.pdf", "contrato-firmado.pdf"]);
      // The message goes with the copy's tab.
      expect(concha.estado.aviso).toEqual({ texto, ruta: "/docs/contrato-firmado.pdf", pestana: tabs(concha)[1].clave });
    }
  });

  it("a failure keeps the placements and names the engine's reason", async () => {
    const { concha, clave } = await firmando(
      {
        firmar: () => {
          throw { tipo: "NotFound" };
        },
      },
      { dialogo_guardar: ({ ruta }) => ruta },
    );
    colocar(concha, clave);
    await concha.firmar.guardar();
    expect(concha.estado.aviso.texto).toMatch(/^No se pudo guardar la copia firmada: /);
    expect(firmas(concha, clave).colocadas).toHaveLength(1);
  });

  it("over another tab's unsaved file it asks first", async () => {
    const { concha, clave, f } = await firmando({}, { dialogo_guardar: () => "/docs/otro.pdf" });
    const otra = await concha.documentos.abrirRuta("/docs/otro.pdf");
    concha.cambiarModo(otra, "firmar");
    colocar(concha, otra);
    concha.documentos.activar(clave);
    colocar(concha, clave);
    const guardado = concha.firmar.guardar();
    await esperar();
    expect(concha.estado.confirmacion?.texto).toContain("otro.pdf");
    concha.responderConfirmacion(false);
    await guardado;
    expect(f.nombres()).not.toContain("firmar");
  });

  it("over its own file with unsaved page changes it names the loss first", async () => {
    const { concha, clave, f } = await firmando({}, { dialogo_guardar: () => "/docs/contrato.pdf" });
    conCambios(concha, clave);
    concha.cambiarModo(clave, "firmar");
    colocar(concha, clave);
    const guardado = concha.firmar.guardar();
    await esperar();
    expect(concha.estado.confirmacion?.texto).toBe(
      "Los cambios de páginas de este documento todavía no se guardaron y se perderán al reemplazar el archivo.",
    );
    concha.responderConfirmacion(false);
    await guardado;
    expect(f.nombres()).not.toContain("firmar");
  });

  it("the organizer saving over the same file names the placements it would drop", async () => {
    const { concha, clave, f } = await firmando({}, { dialogo_guardar: () => "/docs/contrato.pdf" });
    colocar(concha, clave);
    concha.cambiarModo(clave, "organizar");
    concha.organizador.rotarSeleccion(clave, 90);
    const guardado = concha.organizador.guardar(clave, false);
    for (let i = 0; i < 20 && concha.estado.confirmacion === null; i++) await esperar();
    expect(concha.estado.confirmacion?.texto).toBe(
      "Las firmas colocadas en este documento todavía no se guardaron y se perderán al reemplazar el archivo.",
    );
    concha.responderConfirmacion(false);
    await guardado;
    expect(f.nombres()).not.toContain("componer");
    expect(firmas(concha, clave).colocadas).toHaveLength(1);
  });
});
