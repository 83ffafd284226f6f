import { describe, expect, it } from "vitest";
import { tablaAtajos } from "../src/atajos";
import { atajoDe, filtrarMenus, menusPara, tablaMenus, type ItemMenu } from "../src/menus";

const S = (predef: string) => ({ predef }) as ItemMenu;
const A = (id: string) => ({ id, texto: id }) as ItemMenu;

function forma(items: ItemMenu[]): unknown[] {
  return items.map((it) => ("items" in it ? { [it.titulo]: forma(it.items) } : "predef" in it ? it.predef : it.id));
}

describe("the menu bar", () => {
  it.each([
    ["mac-only items and the separators they leave go", [A("a"), S("Separator"), S("Services"), S("Separator"), S("Hide"), S("ShowAll"), S("Separator"), A("b")], ["a", "Separator", "b"]],
    ["a leading separator goes", [S("Separator"), A("a")], ["a"]],
    ["a trailing separator goes", [A("a"), S("Separator"), S("Fullscreen")], ["a"]],
    ["submenus are filtered too", [{ titulo: "m", items: [S("Separator"), S("HideOthers"), A("a"), S("Separator")] } as ItemMenu], [{ m: ["a"] }]],
    ["other system items stay", [S("Cut"), S("Copy"), S("Separator"), S("Minimize")], ["Cut", "Copy", "Separator", "Minimize"]],
  ])("off macOS: %s", (_caso, items, esperado) => {
    expect(forma(filtrarMenus(items))).toEqual(esperado);
  });

  it("on Linux keeps no macOS items and no empty separators", () => {
    const menus = menusPara("linux", "sistema");
    const texto = JSON.stringify(menus);
    for (const p of ["Services", "Hide", "HideOthers", "ShowAll", "Fullscreen"]) expect(texto).not.toContain(`"${p}"`);
    const separadoresMal = (items: ItemMenu[]): boolean =>
      items.some(
        (it, i) =>
          ("items" in it && separadoresMal(it.items)) ||
          ("predef" in it && it.predef === "Separator" && (i === 0 || i === items.length - 1 || "predef" in items[i - 1] && (items[i - 1] as { predef: string }).predef === "Separator")),
      );
    expect(menus.some((m) => "items" in m && separadoresMal(m.items))).toBe(false);
  });

  // The menu bar as a Linux user gets it: every item in order with its
  // accelerator, the macOS-only items and the separators they leave gone.
  it("on Linux holds every feature with its accelerator", () => {
    const linea = (it: ItemMenu): unknown =>
      "items" in it ? { [it.titulo]: it.items.map(linea) } : "predef" in it ? (it.predef === "Separator" ? "—" : it.predef) : [it.id, it.atajo ?? ""].join(" ").trim();
    expect(menusPara("linux", "sistema").map(linea)).toEqual([
      { "QEL PDF": ["acerca", { Idioma: ["idiomaSistema", "idiomaEs", "idiomaEn"] }, "buscarActualizaciones", "—", "salir CmdOrCtrl+Q"] },
      {
        Archivo: [
          "abrir CmdOrCtrl+O", "juntar CmdOrCtrl+Shift+J", "—", "guardarComo CmdOrCtrl+Shift+S", "—",
          "convertirWord", "convertirImagenes", "convertirTexto", "convertirAPdf", "—", "imprimir CmdOrCtrl+P", "—", "cerrar CmdOrCtrl+W",
        ],
      },
      { Edición: ["deshacer CmdOrCtrl+Z", "rehacer CmdOrCtrl+Shift+Z", "—", "Cut", "Copy", "Paste", "SelectAll", "—", "buscar CmdOrCtrl+F"] },
      {
        Ver: [
          "acercar CmdOrCtrl+Plus", "alejar CmdOrCtrl+-", "ajustar CmdOrCtrl+0", "—", "lateral", "—",
          "cintaInicio CmdOrCtrl+Alt+1", "organizar CmdOrCtrl+Alt+O", "cintaFirmar CmdOrCtrl+Alt+S", "cintaEditar CmdOrCtrl+Alt+E", "cintaConvertir CmdOrCtrl+Alt+C",
        ],
      },
      { Firmar: ["dibujarFirma", "importarFirma", "lugaresFirma", "—", "guardarFirmado", "—", "firmaDigital", "verificarFirmas"] },
      {
        "Editar PDF": [
          "agregarTexto CmdOrCtrl+Alt+T", "editarTexto", "tapar", "—", "resaltar", "subrayar", "tachar", "—",
          "rectangulo", "linea", "flecha", "lapiz", "nota", "—", "guardarEditado",
        ],
      },
      { Ventana: ["Minimize", "CloseWindow"] },
    ]);
  });

  it("on macOS keeps the table as it is", () => {
    expect(menusPara("macos", "es")).toEqual(tablaMenus("es"));
  });

  it.each([
    ["sistema", [true, false, false]],
    ["es", [false, true, false]],
    ["en", [false, false, true]],
  ] as const)("checks the stored language %s", (ajuste, marcas) => {
    const app = tablaMenus(ajuste)[0] as { items: ItemMenu[] };
    const idioma = app.items.find((i) => "items" in i) as { items: { marcado?: boolean }[] };
    expect(idioma.items.map((i) => i.marcado)).toEqual(marcas);
  });

  it("opens with About, the languages and the update check", () => {
    const app = tablaMenus("sistema")[0] as { items: ItemMenu[] };
    expect(app.items.slice(0, 3).map((i) => ("id" in i ? i.id : "titulo" in i ? i.titulo : i.predef))).toEqual([
      "acerca",
      "Idioma",
      "buscarActualizaciones",
    ]);
  });

  it("quits through the page's own item, so unsaved work is asked about", () => {
    const app = tablaMenus("sistema")[0] as { items: ItemMenu[] };
    expect(app.items[app.items.length - 1]).toMatchObject({ id: "salir", atajo: "CmdOrCtrl+Q" });
    expect(JSON.stringify(tablaMenus("sistema"))).not.toContain('"Quit"');
  });
});

describe("keys", () => {
  const tecla = (key: string, m: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...m,
  });
  const linux = tablaAtajos("linux");
  it.each([
    ["Ctrl+O opens", tecla("o", { ctrlKey: true }), "abrir"],
    ["Ctrl+P prints", tecla("p", { ctrlKey: true }), "imprimir"],
    ["Ctrl+W closes the tab", tecla("w", { ctrlKey: true }), "cerrar"],
    ["Ctrl+Q quits", tecla("q", { ctrlKey: true }), "salir"],
    ["Ctrl+F searches", tecla("f", { ctrlKey: true }), "buscar"],
    ["Ctrl+Shift+= (a plus) zooms in", tecla("+", { ctrlKey: true, shiftKey: true }), "acercar"],
    ["Ctrl+= zooms in", tecla("=", { ctrlKey: true }), "acercar"],
    ["Ctrl+- zooms out", tecla("-", { ctrlKey: true }), "alejar"],
    ["Ctrl+0 fits", tecla("0", { ctrlKey: true }), "ajustar"],
    ["Ctrl+Shift+Z redoes", tecla("Z", { ctrlKey: true, shiftKey: true }), "rehacer"],
    ["Ctrl+Shift+J merges", tecla("J", { ctrlKey: true, shiftKey: true }), "juntar"],
    ["Ctrl+Alt+1 goes home", tecla("1", { ctrlKey: true, altKey: true }), "cintaInicio"],
    ["Ctrl+Alt+O organizes", tecla("o", { ctrlKey: true, altKey: true }), "organizar"],
    ["Ctrl+Alt+S signs", tecla("s", { ctrlKey: true, altKey: true }), "cintaFirmar"],
    ["Ctrl+Alt+T adds text", tecla("t", { ctrlKey: true, altKey: true }), "agregarTexto"],
    ["Ctrl+Alt+C converts", tecla("c", { ctrlKey: true, altKey: true }), "cintaConvertir"],
    ["Ctrl+Shift+O is no accelerator", tecla("O", { ctrlKey: true, shiftKey: true }), undefined],
    ["a letter alone is no accelerator", tecla("o"), undefined],
    ["Meta is not Ctrl on Linux", tecla("o", { metaKey: true }), undefined],
  ])("%s", (_caso, e, id) => {
    const atajo = atajoDe(e, "linux");
    expect(atajo === null ? undefined : linux.get(atajo)).toBe(id);
  });

  it("on macOS Cmd takes Ctrl's place", () => {
    expect(atajoDe(tecla("o", { metaKey: true }), "macos")).toBe("CmdOrCtrl+O");
    expect(atajoDe(tecla("o", { ctrlKey: true }), "macos")).toBeNull();
  });
});
