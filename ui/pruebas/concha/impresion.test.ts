import { describe, expect, it } from "vitest";
import { diferido, esperar, info } from "../falso";
import { armar, backEnd } from "./armar";

describe("printing", () => {
  it("in the page: a document that forbids printing is refused", async () => {
    const { concha } = armar(backEnd({ info_documento: () => info(2, { permite_imprimir: false }) }), {}, { plataforma: "windows" });
    await concha.documentos.abrirRuta("/a.pdf");
    await concha.impresion.imprimir();
    expect(concha.estado.aviso.texto).toBe("No se pudo imprimir: El autor del PDF no permite imprimirlo.");
  });

  it("in the page: one print at a time, and the message clears before the dialog", async () => {
    const dialogo = diferido<void>();
    const { concha } = armar(backEnd(), {}, {
      plataforma: "windows",
      imprimir: async (_id, _info, antes) => {
        antes();
        await dialogo.promesa;
      },
    });
    await concha.documentos.abrirRuta("/a.pdf");
    const primera = concha.impresion.imprimir();
    await esperar();
    expect(concha.estado.aviso.texto).toBe("");
    await concha.impresion.imprimir();
    expect(concha.estado.aviso.texto).toBe("No se pudo imprimir: Ya hay una impresión en curso.");
    dialogo.resolver();
    await primera;
  });

  it("in the page: a page that does not decode fails as unreadable", async () => {
    const { concha } = armar(backEnd(), {}, { plataforma: "windows", imprimir: async () => Promise.reject("Ilegible") });
    await concha.documentos.abrirRuta("/a.pdf");
    await concha.impresion.imprimir();
    expect(concha.estado.aviso.texto).toBe("No se pudo imprimir: El PDF no se pudo leer.");
  });

  it("natively: the remembered password goes along, and odd failures show their code", async () => {
    const { concha, f } = armar(backEnd({ imprimir: () => { throw "Raro"; } }), {}, { plataforma: "macos" });
    const clave = await concha.documentos.abrirRuta("/bloqueado.pdf");
    await concha.documentos.desbloquear(clave, "clave");
    await concha.impresion.imprimir();
    expect(f.llamadas.find(([n]) => n === "imprimir")).toEqual(["imprimir", { id: 1, contrasena: "clave" }]);
    expect(concha.estado.aviso.texto).toBe("No se pudo imprimir: Ocurrió un error inesperado. (Raro)");
  });

  it("on Linux: the print service prints, and the page prints what the service cannot take", async () => {
    const casos: [unknown, boolean, string][] = [
      [null, false, ""],
      ["NoDisponible", true, ""],
      ["Ilegible", true, ""],
      ["Restringido", false, "No se pudo imprimir: El autor del PDF no permite imprimirlo."],
      ["Ocupado", false, "No se pudo imprimir: Ya hay una impresión en curso."],
      ["Documento", false, "No se pudo imprimir: El documento se cerró. Vuelva a abrirlo."],
    ];
    for (const [rechazo, enPagina, aviso] of casos) {
      let impresas = 0;
      const { concha, f } = armar(
        backEnd({
          imprimir: () => {
            if (rechazo !== null) throw rechazo;
            return null;
          },
        }),
        {},
        {
          imprimir: async (_id, _info, antes) => {
            impresas++;
            antes();
          },
        },
      );
      const clave = await concha.documentos.abrirRuta("/bloqueado.pdf");
      await concha.documentos.desbloquear(clave, "clave");
      await concha.impresion.imprimir();
      expect(f.llamadas.filter(([n]) => n === "imprimir"), String(rechazo)).toEqual([["imprimir", { id: 1, contrasena: "clave" }]]);
      expect([impresas, concha.estado.aviso.texto], String(rechazo)).toEqual([enPagina ? 1 : 0, aviso]);
    }
  });
});
