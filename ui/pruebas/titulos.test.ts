import { describe, expect, it } from "vitest";
import { carpetaQueDistingue, partirTitulo, tituloEntero, titulosDePestanas } from "../src/modelo/titulos";

describe("a tab's title short of room", () => {
  it.each([
    ["a short title is all end", "a.pdf", [], "", "a.pdf"],
    ["alone, its start tells it apart: all of it is end", "escaneo_recibo_luz_enero.pdf", ["contrato.pdf"], "", "escaneo_recibo_luz_enero.pdf"],
    ["beside one sharing its first 20 letters, it keeps from where they differ", "escaneo_recibo_luz_febrero.pdf", ["escaneo_recibo_luz_enero.pdf"], "escaneo_recibo_luz_", "febrero.pdf"],
    ["a difference within the last ten keeps the last ten", "escaneo_recibo_luz_enero.pdf", ["escaneo_recibo_luz_febrero.pdf"], "escaneo_recibo_luz", "_enero.pdf"],
    ["numbered scans keep their number", "escaneo0007.pdf", ["escaneo0008.pdf", "otro.pdf"], "escan", "eo0007.pdf"],
    ["an early difference keeps almost all", "v1_contrato_de_alquiler.pdf", ["v2_contrato_de_alquiler.pdf"], "v", "1_contrato_de_alquiler.pdf"],
    ["the most alike title decides", "acta-2024-03-12.pdf", ["acta-2023-01-01.pdf", "acta-2024-03-19.pdf"], "acta-2024", "-03-12.pdf"],
    ["an identical title is no difference", "informe.pdf", ["informe.pdf"], "", "informe.pdf"],
    ["a character outside the basic plane is never split", `${"😀".repeat(12)}.pdf`, [`${"😀".repeat(11)}😃.pdf`], "😀".repeat(6), `${"😀".repeat(6)}.pdf`],
  ] as const)("%s", (_caso, titulo, otros, inicio, fin) => {
    expect(partirTitulo(titulo, otros)).toEqual({ inicio, fin });
  });

  // Whatever the strip leaves of the start, the ends of different titles differ.
  it.each([
    [["escaneo_contrato_2024_marzo.pdf", "escaneo_contrato_2024_abril.pdf", "escaneo_contrato_2024_mayo.pdf"]],
    [["IMG_20240312_101500.pdf", "IMG_20240312_101501.pdf", "IMG_20240313_090000.pdf", "IMG.pdf"]],
    [["factura.pdf", "factura (1).pdf", "factura (2).pdf", "factura-copia.pdf"]],
    [["a", "ab", "abc", "abcdefghijklmnopqrstuvwxyz.pdf", "abcdefghijklmnopqrstuvwxyZ.pdf"]],
  ])("%j keep ends that tell them apart", (titulos) => {
    const partes = titulos.map((t) => partirTitulo(t, titulos));
    expect(partes.map((p) => p.inicio + p.fin)).toEqual(titulos);
    expect(new Set(partes.map((p) => p.fin)).size).toBe(titulos.length);
  });
});

describe("tabs of the same title", () => {
  const pestana = (clave: string, ruta: string, titulo = ruta.split("/").pop()!) => ({ clave, ruta, titulo });

  it.each([
    ["files of the same name name their folders", [pestana("p1", "/home/ana/Descargas/informe.pdf"), pestana("p2", "/home/ana/Documentos/informe.pdf")], ["Descargas", "Documentos"]],
    ["folders of the same name, the one above", [pestana("p1", "/a/x/informe.pdf"), pestana("p2", "/b/x/informe.pdf")], ["a", "b"]],
    ["different names need no folder", [pestana("p1", "/a/uno.pdf"), pestana("p2", "/b/dos.pdf")], ["", ""]],
    ["one file in two tabs is one file", [pestana("p1", "/a/uno.pdf"), pestana("p2", "/a/uno.pdf")], ["", ""]],
    ["documents without a file are numbered", [pestana("p1", "", "Sin título"), pestana("p2", "/a/b.pdf"), pestana("p3", "", "Sin título")], ["", "", "2"]],
    ["a file beside a document without one of its title", [pestana("p1", "", "Sin título"), pestana("p2", "/home/ana/Sin título")], ["", "ana"]],
  ])("%s", (_caso, pestanas, apartes) => {
    const titulos = titulosDePestanas(pestanas);
    expect(pestanas.map((p) => titulos.get(p.clave)!.aparte)).toEqual(apartes);
  });

  it.each([
    ["the nearest folder that differs", "/a/b/c/f.pdf", ["/a/x/c/f.pdf"], "b"],
    ["against several, one that differs from each", "/r/a/f.pdf", ["/r/b/f.pdf", "/s/b/f.pdf"], "a"],
    ["none alone against several: the whole folder, home as ~", "/home/ana/r/a/f.pdf", ["/home/ana/r/b/f.pdf", "/s/a/f.pdf"], "~/r/a"],
    ["none alone: the whole folder", "/a/f.pdf", ["/z/a/f.pdf"], "/a"],
    ["Windows paths", "C:\\Users\\ana\\f.pdf", ["C:\\Users\\luis\\f.pdf"], "ana"],
    ["a folder's bidirectional controls go", "/x/\u202Egpj/f.pdf", ["/y/a/f.pdf"], "gpj"],
  ] as const)("%s", (_caso, ruta, otras, esperada) => {
    expect(carpetaQueDistingue(ruta, otras)).toBe(esperada);
  });

  it("the whole name adds the folder", () => {
    expect(tituloEntero({ inicio: "infor", fin: "me.pdf", aparte: "Descargas" })).toBe("informe.pdf — Descargas");
    expect(tituloEntero({ inicio: "", fin: "a.pdf", aparte: "" })).toBe("a.pdf");
  });
});
