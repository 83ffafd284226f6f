import { describe, expect, it } from "vitest";
import { banda } from "../../src/modelo/verificacion";
import { diferido, esperar, info } from "../falso";
import { firma } from "../firmas";
import { armar, backEnd } from "./armar";

const firmado = (extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) =>
  backEnd({ info_documento: ({ id }) => info(2, { firmas_digitales: id !== 2 }), ...extra });

const pedidas = (f: { llamadas: [string, Record<string, unknown>][] }) =>
  f.llamadas.filter(([n]) => n === "verificar_firmas").map(([, a]) => a.id);

describe("verifying the signatures of the document shown", () => {
  it("asks once per document id, and the banner counts them when they arrive", async () => {
    const lista = diferido<unknown>();
    const { concha, f } = armar(firmado({ verificar_firmas: () => lista.promesa }));
    await concha.documentos.abrirRuta("/a.pdf");
    expect(pedidas(f)).toEqual([1]);
    expect(banda(concha.estado.verificacion.resultados[1]).texto).toContain("tiene 1 firma digital.");
    lista.resolver([firma(), firma(), firma({ otros_cambios_despues: 1 })]);
    await esperar();
    expect(banda(concha.estado.verificacion.resultados[1])).toEqual({
      texto: "Este documento tiene 3 firmas digitales. Hay firmas con advertencias: el documento tuvo cambios después de firmarse (anotaciones, formularios u otros).",
      clase: "advertencia",
    });
    concha.lector.irAPagina(concha.activa()!.clave, 1, true);
    expect(pedidas(f)).toEqual([1]);
  });

  it("a document without signatures is verified only while the panel is open", async () => {
    const { concha, f } = armar(firmado({ verificar_firmas: () => [] }));
    await concha.documentos.abrirRuta("/a.pdf");
    await concha.documentos.abrirRuta("/b.pdf");
    expect(pedidas(f)).toEqual([1]);
    concha.menu("verificarFirmas");
    await esperar();
    expect(pedidas(f)).toEqual([1, 2]);
    expect(concha.estado.verificacion).toMatchObject({ panel: true, resultados: { 2: [] } });
    concha.menu("verificarFirmas");
    expect(concha.estado.verificacion.panel).toBe(false);
  });

  it("a failure is kept for the id and not asked again", async () => {
    const { concha, f } = armar(firmado({ verificar_firmas: () => { throw { tipo: "Motor", detalle: { tipo: "Locked" } }; } }));
    const a = await concha.documentos.abrirRuta("/a.pdf");
    await esperar();
    expect(concha.estado.verificacion.resultados[1]).toBe("error");
    await concha.documentos.abrirRuta("/c.pdf");
    concha.documentos.activar(a);
    await esperar();
    expect(pedidas(f)).toEqual([1]);
  });

  it("an answer for a document no longer shown is dropped and asked again when it is", async () => {
    const primera = diferido<unknown>();
    let n = 0;
    const { concha, f } = armar(firmado({ verificar_firmas: () => (++n === 1 ? primera.promesa : [firma()]) }));
    const a = await concha.documentos.abrirRuta("/a.pdf");
    await concha.documentos.abrirRuta("/b.pdf");
    primera.resolver([firma()]);
    await esperar();
    expect(concha.estado.verificacion.resultados[1]).toBeUndefined();
    concha.documentos.activar(a);
    await esperar();
    expect(pedidas(f)).toEqual([1, 1]);
    expect(concha.estado.verificacion.resultados[1]).toHaveLength(1);
  });

  it("the link of a visible signature moves the viewer to its page", async () => {
    const { concha } = armar(firmado({ verificar_firmas: () => [firma({ pagina: 1, visible: true })] }));
    await concha.documentos.abrirRuta("/a.pdf");
    concha.verificacion.irAPagina(2);
    expect(concha.activa()).toMatchObject({ pagina: 1, salto: 1 });
  });
});
