import { describe, expect, it } from "vitest";
import { ESPERA_MENU_MS } from "../../src/concha/concha";
import { esperar } from "../falso";
import { armar, backEnd, conCambios } from "./armar";

describe("confirmations", () => {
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

describe("choosing where to save", () => {
  it.each([
    ["a name with the extension is taken as it is", "/d/Informe.PDF", false, null, "/d/Informe.PDF"],
    ["the extension is added", "/d/informe", false, null, "/d/informe.pdf"],
    ["an existing completed name is confirmed", "/d/informe", true, true, "/d/informe.pdf"],
    ["and declining gives nothing", "/d/informe", true, false, null],
  ] as const)("%s", async (_caso, elegido, existe, respuesta, esperado) => {
    const { concha, f } = armar(backEnd({ existe: () => existe }), { dialogo_guardar: () => elegido });
    const destino = concha.pedirDestino("Guardar una copia", "/d", "informe-organizado.pdf");
    await esperar();
    await esperar();
    if (respuesta !== null) {
      expect(concha.estado.confirmacion?.titulo).toBe("¿Reemplazar «informe.pdf»?");
      concha.responderConfirmacion(respuesta);
    }
    expect(await destino).toBe(esperado);
    expect(f.llamadas[0]).toEqual([
      "servicio:dialogo_guardar",
      { titulo: "Guardar una copia", filtros: [{ nombre: "PDF", extensiones: ["pdf"] }], ruta: "/d/informe-organizado.pdf" },
    ]);
  });

  it("a cancelled save dialog gives nothing", async () => {
    const { concha } = armar(backEnd(), { dialogo_guardar: () => null });
    expect(await concha.pedirDestino("Guardar", "/d", "x.pdf")).toBeNull();
  });

  it("writing over a file another tab changed asks first", async () => {
    const { concha } = armar();
    const a = await concha.documentos.abrirRuta("/d/a.pdf");
    expect(await concha.confirmarSobrescribir("/d/a.pdf")).toBe(true);
    conCambios(concha, a);
    expect(await concha.confirmarSobrescribir("/d/a.pdf", a)).toBe(true);
    const pregunta = concha.confirmarSobrescribir("/d/a.pdf");
    expect(concha.estado.confirmacion?.texto).toBe("a.pdf tiene cambios sin guardar en otra pestaña. Si guarda encima, esos cambios se pierden.");
    concha.responderConfirmacion(false);
    expect(await pregunta).toBe(false);
  });
});

describe("the message bar", () => {
  it("a text-only message keeps the path of an earlier one; a full one replaces it", () => {
    const { concha } = armar();
    concha.avisar("Listo", "/d/a.pdf");
    concha.avisarTexto("Preparando");
    expect(concha.estado.aviso).toEqual({ texto: "Preparando", ruta: "/d/a.pdf", pestana: null });
    concha.avisar("Otro");
    expect(concha.estado.aviso).toEqual({ texto: "Otro", ruta: null, pestana: null });
  });

  it("a message belongs to the tab active when it came, or to the one named", async () => {
    const { concha } = armar();
    await concha.documentos.abrirPdf("/d/a.pdf");
    await concha.documentos.abrirPdf("/d/b.pdf");
    const [a, b] = concha.estado.pestanas.pestanas.map((p) => p.clave);
    concha.avisar("Guardado b", "/d/b-copia.pdf");
    expect(concha.estado.aviso).toEqual({ texto: "Guardado b", ruta: "/d/b-copia.pdf", pestana: b });
    concha.avisar("Guardado a", "/d/a-copia.pdf", a);
    expect(concha.estado.aviso.pestana).toBe(a);
    // Text only, about another tab than the last message: that message's
    // path is not this one's to reveal.
    concha.avisarTexto("Imprimiendo b");
    expect(concha.estado.aviso).toEqual({ texto: "Imprimiendo b", ruta: null, pestana: b });
  });
});

describe("the window menu", () => {
  // The documents the last menu sent lists, by item id and text.
  const listados = (f: { llamadas: unknown[][] }) => {
    const menus = f.llamadas.filter(([n]) => n === "servicio:menu").map(([, a]) => (a as { menus: { titulo: string; items: { id?: string; texto?: string }[] }[] }).menus);
    const ventana = menus.at(-1)?.find((m) => m.titulo === "Ventana");
    return { enviados: menus.length, documentos: (ventana?.items ?? []).filter((i) => i.id?.startsWith("pestana:")).map((i) => [i.id, i.texto]) };
  };

  const calma = () => new Promise((r) => setTimeout(r, ESPERA_MENU_MS * 2));

  it("lists the open documents by their whole names, shows the tab chosen, and is sent again only when the list changes", async () => {
    const { concha, f } = armar();
    concha.iniciar();
    await Promise.all([concha.documentos.abrirPdf("/home/ana/Descargas/informe.pdf"), concha.documentos.abrirPdf("/home/ana/Documentos/informe.pdf")]);
    await calma();
    const [a, b] = concha.estado.pestanas.pestanas.map((p) => p.clave);
    // Files opened together: one menu for both.
    expect(listados(f).enviados).toBe(2);
    expect(listados(f).documentos).toEqual([
      [`pestana:${a}`, "informe.pdf — Descargas"],
      [`pestana:${b}`, "informe.pdf — Documentos"],
    ]);
    const enviados = listados(f).enviados;
    concha.menu(`pestana:${a}`);
    concha.pestanas({ tipo: "zoom", clave: a, zoom: 2 });
    await calma();
    expect(concha.estado.pestanas.activa).toBe(a);
    expect(listados(f).enviados).toBe(enviados);
    await concha.documentos.cerrarPestana(b);
    await calma();
    expect(listados(f).documentos).toEqual([[`pestana:${a}`, "informe.pdf"]]);
  });
});
