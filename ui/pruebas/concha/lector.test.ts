import { describe, expect, it } from "vitest";
import { diferido } from "../falso";
import { armar, backEnd, tabs } from "./armar";

describe("search", () => {
  const hits = [{ page: 2, rects: [{ x0: 0, y0: 0, x1: 1, y1: 1 }, { x0: 2, y0: 2, x1: 3, y1: 3 }] }];

  it("Enter twice searches once and then moves to the second hit", async () => {
    const { concha, f } = armar(backEnd({ buscar: () => hits }));
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    concha.lector.abrirBusqueda();
    concha.lector.escribirBusqueda(" hola ");
    await concha.lector.buscar(false);
    await concha.lector.buscar(false);
    expect(f.llamadas.filter(([n]) => n === "buscar")).toEqual([["buscar", { id: 1, texto: "hola" }]]);
    expect(concha.estado.busqueda.actual).toBe(1);
    expect(tabs(concha).find((p) => p.clave === clave)).toMatchObject({ pagina: 2, salto: 2, destino: hits[0].rects[1] });
  });

  it("each step to a hit asks the view for the hit's box, and a jump from elsewhere for the page's top", async () => {
    const { concha } = armar(backEnd({ buscar: () => hits }));
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    concha.lector.abrirBusqueda();
    concha.lector.escribirBusqueda("hola");
    await concha.lector.buscar(false);
    expect(tabs(concha).find((p) => p.clave === clave)?.destino).toEqual(hits[0].rects[0]);
    await concha.lector.buscar(true);
    expect(tabs(concha).find((p) => p.clave === clave)?.destino).toEqual(hits[0].rects[1]);
    concha.lector.irAPagina(clave, 0, true);
    expect(tabs(concha).find((p) => p.clave === clave)).toMatchObject({ pagina: 0, destino: null });
  });

  it("an answer that arrives after the user switched tabs is ignored", async () => {
    const respuesta = diferido<unknown>();
    const { concha } = armar(backEnd({ buscar: () => respuesta.promesa }));
    const a = await concha.documentos.abrirRuta("/a.pdf");
    await concha.documentos.abrirRuta("/b.pdf");
    concha.documentos.activar(a);
    concha.lector.abrirBusqueda();
    concha.lector.escribirBusqueda("hola");
    const busqueda = concha.lector.buscar(false);
    concha.documentos.irAInicio();
    respuesta.resolver(hits);
    await busqueda;
    expect(concha.estado.busqueda).toMatchObject({ abierta: false, buscado: null, resultados: [] });
  });

  it("a failed search shows the engine error in the message bar", async () => {
    const { concha } = armar(backEnd({ buscar: () => { throw { tipo: "Locked" }; } }));
    await concha.documentos.abrirRuta("/a.pdf");
    concha.lector.abrirBusqueda();
    concha.lector.escribirBusqueda("hola");
    await concha.lector.buscar(false);
    expect(concha.estado.busqueda.buscando).toBe(false);
    expect(concha.estado.aviso.texto).toBe("El PDF pide contraseña.");
  });
});
