import { describe, expect, it } from "vitest";
import { carpetaQueDistingue, etiquetasDeFuentes, partirTitulo, recortarTitulo, tituloEntero, titulosDePestanas } from "../src/modelo/titulos";

describe("a tab's title short of room", () => {
  it.each([
    ["a title alone is kept whole", "a.pdf", [], "", "a.pdf", ""],
    ["beside a different name, its own start tells it apart", "escaneo_recibo_luz_enero.pdf", ["contrato.pdf"], "", "escaneo_recibo_luz_enero", ".pdf"],
    ["a difference at the end keeps it, and the extension after it", "escaneo_recibo_luz_febrero.pdf", ["escaneo_recibo_luz_enero.pdf"], "escaneo_recibo_luz_", "febrero", ".pdf"],
    ["alike at start and end, the middle word is kept", "informe anual enero final.pdf", ["informe anual marzo final.pdf"], "informe anual ", "enero", " final.pdf"],
    ["a word put in the middle is kept", "contrato-digital-firmado.pdf", ["contrato-firmado.pdf"], "contrato", "-digital-", "firmado.pdf"],
    ["the name without it keeps the place where the other has more", "contrato-firmado.pdf", ["contrato-digital-firmado.pdf"], "", "contrato-firmado", ".pdf"],
    ["a repeated word shows both repeats", "veinte-signed-signed.pdf", ["veinte-signed.pdf"], "veinte", "-signed-signed", ".pdf"],
    ["the name with it once keeps it", "veinte-signed.pdf", ["veinte-signed-signed.pdf"], "veinte", "-signed", ".pdf"],
    ["a number that differs is kept whole, not its last digit", "escaneo0007.pdf", ["escaneo0008.pdf", "otro.pdf"], "escaneo", "0007", ".pdf"],
    ["the most alike title decides", "acta-2024-03-12.pdf", ["acta-2023-01-01.pdf", "acta-2024-03-19.pdf"], "acta-2024-03-", "12", ".pdf"],
    ["differing from several in several places, one piece meets them all", "ab.pdf", ["ac.pdf", "zb.pdf"], "", "ab", ".pdf"],
    ["a start too short to give way stays", "v1_contrato_de_alquiler.pdf", ["v2_contrato_de_alquiler.pdf"], "", "v1", "_contrato_de_alquiler.pdf"],
    ["an end too short to give way stays", "factura (1).pdf", ["factura (2).pdf"], "factura (", "1", ").pdf"],
    ["an identical title is no difference", "informe.pdf", ["informe.pdf"], "", "informe.pdf", ""],
    ["a character outside the basic plane is never split", `${"😀".repeat(12)}.pdf`, [`${"😀".repeat(11)}😃.pdf`], "😀".repeat(11), "😀", ".pdf"],
  ] as const)("%s", (_caso, titulo, otros, inicio, medio, fin) => {
    expect(partirTitulo(titulo, otros)).toEqual({ inicio, medio, fin });
  });

  // However much of the shared start and end the strip takes away, what is
  // left of different titles differs.
  const loQueQueda = (p: { inicio: string; medio: string; fin: string }) =>
    `${p.inicio && "…"}${p.medio}${p.fin && "…"}`;
  it.each([
    [["contrato-firmado.pdf", "contrato-digital-firmado.pdf", "contrato-digital-firmado-firmado.pdf"]],
    [["veinte-signed.pdf", "veinte-signed-signed.pdf", "veinte.pdf"]],
    [["escaneo_contrato_2024_marzo.pdf", "escaneo_contrato_2024_abril.pdf", "escaneo_contrato_2024_mayo.pdf"]],
    [["IMG_20240312_101500.pdf", "IMG_20240312_101501.pdf", "IMG_20240313_090000.pdf", "IMG.pdf"]],
    [["factura.pdf", "factura (1).pdf", "factura (2).pdf", "factura-copia.pdf"]],
    [["enero informe final de la delegación.pdf", "marzo informe final de la delegación.pdf", "marzo informe final de la delegacion.pdf"]],
    [["a", "ab", "abc", "abcdefghijklmnopqrstuvwxyz.pdf", "abcdefghijklmnopqrstuvwxyZ.pdf"]],
  ])("%j keep pieces that tell them apart", (titulos) => {
    const partes = titulos.map((t) => partirTitulo(t, titulos));
    expect(partes.map((p) => p.inicio + p.medio + p.fin)).toEqual(titulos);
    expect(new Set(partes.map(loQueQueda)).size).toBe(titulos.length);
  });
});

describe("what a tab shows of its title in its room", () => {
  // Room counted in characters.
  const en = (n: number) => (texto: string) => Array.from(texto).length <= n;
  const contra = (titulo: string, otro: string) => partirTitulo(titulo, [otro]);
  const digital = contra("contrato-digital-firmado.pdf", "contrato-firmado.pdf");
  it.each([
    ["a title that fits shows whole", digital, 28, "contrato-digital-firmado.pdf"],
    ["the shared start gives way first", digital, 24, "con…-digital-firmado.pdf"],
    ["then the shared end, from its start", digital, 20, "c…-digital-…mado.pdf"],
    ["down to the extension", digital, 16, "c…-digital-….pdf"],
    ["which goes whole, never in part", digital, 14, "c…-digital-…"],
    ["then the piece that tells it apart, from its end", digital, 10, "c…-digita…"],
    ["its pair in the same room reads otherwise", contra("contrato-firmado.pdf", "contrato-digital-firmado.pdf"), 14, "contrato-firm…"],
    ["a repeated word keeps its repeat", contra("veinte-signed-signed.pdf", "veinte-signed.pdf"), 18, "v…-signed-signed…"],
    ["and its pair the word once", contra("veinte-signed.pdf", "veinte-signed-signed.pdf"), 14, "ve…-signed.pdf"],
    ["no space beside an ellipsis", contra("informe anual enero final.pdf", "informe anual marzo final.pdf"), 20, "info…enero final.pdf"],
    ["nor after the kept piece", contra("informe anual enero final.pdf", "informe anual marzo final.pdf"), 14, "i…enero…al.pdf"],
    ["a name that is all piece gives way after its extension", partirTitulo("presupuesto.pdf", ["anexo.pdf"]), 12, "presupuesto…"],
    ["with no end to give way, the piece is cut at once", partirTitulo("informe-presupuesto", ["informe-ejecutado"]), 10, "i…presupu…"],
  ] as const)("%s", (_caso, partes, ancho, esperado) => {
    expect(recortarTitulo(partes, en(ancho))).toBe(esperado);
  });

  it.each([["contrato-digital-firmado.pdf"], ["informe anual enero final.pdf"], ["factura.pdf"], ["a"]])("%s never overflows a room of 5 or more", (titulo) => {
    const partes = partirTitulo(titulo, ["contrato-firmado.pdf", "informe anual marzo final.pdf", "factura (1).pdf"]);
    for (let n = 5; n <= 40; n++) expect(Array.from(recortarTitulo(partes, en(n))).length).toBeLessThanOrEqual(n);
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
    expect(tituloEntero({ inicio: "infor", medio: "m", fin: "e.pdf", aparte: "Descargas" })).toBe("informe.pdf — Descargas");
    expect(tituloEntero({ inicio: "", medio: "a.pdf", fin: "", aparte: "" })).toBe("a.pdf");
  });

  it("the organizer's label of a source adds the folder only beside another source of its name", () => {
    const etiquetas = etiquetasDeFuentes([
      { clave: "1", ruta: "/home/ana/Descargas/informe.pdf", titulo: "informe.pdf" },
      { clave: "2", ruta: "/home/ana/Documentos/informe.pdf", titulo: "informe.pdf" },
      { clave: "3", ruta: "/home/ana/Documentos/anexo.pdf", titulo: "anexo.pdf" },
    ]);
    expect([...etiquetas.values()]).toEqual(["informe.pdf — Descargas", "informe.pdf — Documentos", "anexo.pdf"]);
  });
});
