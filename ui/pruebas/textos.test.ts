import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { aplanar, idiomaEfectivo, leerAjusteIdioma, tablaDe } from "../src/i18n/catalogo";
import { en } from "../src/i18n/en";
import { es } from "../src/i18n/es";
import { reescribirGlifos } from "../src/i18n/glifos";
import { traducirCon } from "../src/i18n/texto";
import { plataformaDeAgente, plataformaRespondida } from "../src/plataforma";

const ES = aplanar(es);
const EN = aplanar(en);
const marcas = (t: string) => [...t.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("the catalogues", () => {
  it("hold the same keys in both languages", () => {
    expect([...EN.keys()].sort()).toEqual([...ES.keys()].sort());
  });

  it("hold every key of each group, later features' texts included", () => {
    const grupos: Record<string, number> = {
      app: 1, barra: 19, vacio: 4, cargando: 1, contrasena: 6, errores: 25, lateral: 3, busqueda: 7, imprimir: 9,
      acerca: 9, menu: 63, organizar: 40, separar: 17, inicio: 57, cinta: 101, firmar: 80, digital: 150,
      errorFirma: 15, editar: 78, convertir: 67, idioma: 4, reinicio: 5, actualizar: 29, dialogos: 17,
    };
    const cuentas: Record<string, number> = {};
    for (const k of ES.keys()) cuentas[k.split(".")[0]] = (cuentas[k.split(".")[0]] ?? 0) + 1;
    expect(cuentas).toEqual(grupos);
  });

  it("use the same placeholders in both languages", () => {
    const distintas = [...ES].filter(([k, t]) => JSON.stringify(marcas(t)) !== JSON.stringify(marcas(EN.get(k) ?? "")));
    expect(distintas.map(([k]) => k)).toEqual([]);
  });

  it("give every variant for other platforms its base text, with the same placeholders", () => {
    for (const k of ES.keys()) {
      if (!k.endsWith("@pc")) continue;
      const base = k.slice(0, -3);
      expect(ES.has(base), base).toBe(true);
      expect(marcas(ES.get(k)!), k).toEqual(marcas(ES.get(base)!));
    }
  });

  // A count written as "firma(s)" reads wrongly for one ("1 firma(s)") and
  // for many; every text with a count chooses its words by it.
  it("write no count with a bracketed plural, and every choice of forms reads clean for one and for many", () => {
    expect([...ES, ...EN].filter(([, t]) => /\p{L}\((s|es)\)/u.test(t)).map(([k]) => k)).toEqual([]);
    const sucias = [...ES, ...EN].flatMap(([k, t]) => {
      const nombres = [...t.matchAll(/\{(\w+)[:}]/g)].map((m) => m[1]);
      if (!t.includes(":")) return [];
      return [1, 2].flatMap((n) => {
        const leido = traducirCon(new Map([[k, t]]), "macos", k, Object.fromEntries(nombres.map((x) => [x, n])));
        return /[{}|]/.test(leido) ? [`${k}: ${leido}`] : [];
      });
    });
    expect(sucias).toEqual([]);
  });

  it("have no empty texts", () => {
    expect([...ES, ...EN].filter(([, t]) => t.trim() === "").map(([k]) => k)).toEqual([]);
  });

  it("name every error variant the back end can reject with", () => {
    const familias: Record<string, string[]> = {
      errores: ["NotFound", "NotAPdf", "Corrupt", "Locked", "NoSuchDoc", "PageOutOfRange", "SinPaginas", "Escritura", "Certificado", "ReservaChica", "CampoFirma", "CertificadoSoloCampos", "ImagenGrande", "Firmado", "Restringido", "BloqueCambio", "Cancelado", "FormatoNoAdmitido", "Internal"],
      errorFirma: ["Contrasena", "SinClave", "Formato", "Algoritmo", "Cancelado", "Pin", "PinBloqueado", "Dispositivo", "Revocado", "Red", "SelloInvalido", "Motor", "Interno"],
      "convertir.error": ["Cancelado", "Ocupado", "SinLibreOffice", "LibreOffice", "TiempoAgotado", "NoDisponible", "Descarga", "Verificacion", "Restringido"],
      "imprimir.errores": ["Ilegible", "Contrasena", "Restringido", "Ocupado", "NoDisponible", "Documento", "Interno"],
    };
    const faltan = Object.entries(familias).flatMap(([g, tipos]) => tipos.map((t) => `${g}.${t}`)).filter((k) => !ES.has(k));
    expect(faltan).toEqual([]);
  });
});

function fuentes(carpeta: string): string[] {
  return readdirSync(carpeta).flatMap((n) => {
    const ruta = join(carpeta, n);
    return statSync(ruta).isDirectory() ? fuentes(ruta) : /\.tsx?$/.test(n) ? [ruta] : [];
  });
}

describe("keys used by the page", () => {
  const codigo = fuentes(join(__dirname, "../src")).filter((f) => !f.includes("/i18n/"));
  it("exist in the catalogue when written out", () => {
    const usadas = codigo.flatMap((f) => [...readFileSync(f, "utf8").matchAll(/traducir\(\s*"([^"]+)"/g)].map((m) => m[1]));
    expect(usadas.length).toBeGreaterThan(0);
    expect(usadas.filter((k) => !ES.has(k))).toEqual([]);
  });

  it("exist in the catalogue when built from a name", async () => {
    const { CINTA, ORDEN_CINTA } = await import("../src/modelo/cinta");
    const { tablaMenus, filtrarMenus } = await import("../src/menus");
    const { GRUPOS } = await import("../src/aplicacion/Inicio");
    const claves = [
      ...ORDEN_CINTA.map((id) => `cinta.pestanas.${id}`),
      ...Object.values(CINTA).flatMap((hs) => hs.flatMap((h) => [`cinta.herramientas.${h.id}.nombre`, `cinta.herramientas.${h.id}.ayuda`])),
      ...GRUPOS.flatMap((g) => [`inicio.grupos.${g.id}`, ...g.herramientas.flatMap((h) => [`inicio.herramientas.${h.id}.titulo`, `inicio.herramientas.${h.id}.texto`])]),
      "reinicio.titulo.idioma",
      "reinicio.titulo.actualizacion",
    ];
    expect(claves.filter((k) => !ES.has(k))).toEqual([]);
    // A menu text that is its own key means the key is missing.
    const textos = JSON.stringify([tablaMenus("sistema"), filtrarMenus(tablaMenus("es"))]);
    expect(textos).not.toMatch(/"(menu|app)\./);
  });
});

describe("lookup", () => {
  const tabla = tablaDe("es", es, en);
  it.each([
    ["a missing key yields the key", "no.existe", undefined, "macos", "no.existe"],
    ["a value fills its placeholder", "barra.de", { total: 12 }, "macos", "de 12"],
    ["a placeholder without a value stays", "barra.de", undefined, "macos", "de {total}"],
    ["an unrelated value leaves it too", "barra.de", { n: 3 }, "macos", "de {total}"],
    ["macOS reads the glyphs as written", "barra.abrirAyuda", undefined, "macos", "Abrir uno o varios PDF (⌘O)"],
    ["off macOS ⌘O reads Ctrl+O", "barra.abrirAyuda", undefined, "linux", "Abrir uno o varios PDF (Ctrl+O)"],
    ["⌫ stays", "inicio.pista.organizar", undefined, "linux", "Arrastre las páginas para reordenarlas. ⌫ borra la selección."],
    ["⇧↩ reads Shift+↩", "busqueda.anterior", undefined, "windows", "Resultado anterior (Shift+↩)"],
    ["lone ⌘ and ⇧ read Ctrl and Shift", "inicio.pista.extraer", undefined, "linux", "Seleccione las páginas (Ctrl o Shift y clic) y elija «Extraer…»."],
    ["off macOS the @pc text is used", "separar.mostrar", undefined, "linux", "Mostrar en la carpeta"],
    ["on macOS the base text is used", "separar.mostrar", undefined, "macos", "Mostrar en el Finder"],
    ["a key without variant off macOS", "errores.NotFound", undefined, "linux", "El archivo ya no está en esa ubicación. Revise si se movió o se borró."],
  ] as const)("%s", (_caso, clave, valores, plataforma, esperado) => {
    expect(traducirCon(tabla, plataforma, clave, valores)).toBe(esperado);
  });

  // What a count agrees with: the organizer's and the others' counts, one
  // and many, in both languages.
  it.each([
    ["es", "organizar.total", { total: 1 }, "1 página"],
    ["en", "organizar.total", { total: 1 }, "1 page"],
    ["es", "organizar.total", { total: 0 }, "0 páginas"],
    ["en", "organizar.total", { total: 2 }, "2 pages"],
    ["es", "organizar.total", { total: "1" }, "1 página"],
    ["es", "organizar.total", undefined, "{total} {total:página|páginas}"],
    ["es", "organizar.seleccionadas", { n: 1, total: 1 }, "1 de 1 página seleccionada"],
    ["en", "organizar.seleccionadas", { n: 1, total: 3 }, "1 of 3 pages selected"],
    ["es", "separar.listo", { n: 1, carpeta: "/d" }, "Se guardó 1 archivo en /d."],
    ["es", "separar.listo", { n: 11, carpeta: "/d" }, "Se guardaron 11 archivos en /d."],
    ["es", "separar.fuera", { detalle: "2-3", total: 1 }, "«2-3» se pasa de la única página."],
    ["es", "separar.fuera", { detalle: "9", total: 5 }, "«9» se pasa de las 5 páginas."],
    ["en", "digital.firmasDespues", { n: 1 }, "1 signature was added later."],
    ["en", "digital.bandaAdvertencia", { n: 1, motivo: "x" }, "The signature has warnings: x."],
    ["en", "digital.bandaAdvertencia", { n: 2, motivo: "x" }, "Some signatures have warnings: x."],
    ["en", "digital.bandaIlegible", { n: 1 }, "The signature couldn't be read (damaged or unsupported format)."],
    ["en", "digital.contenidoCambiado", { n: 1, paginas: "2" }, "After it was signed, what page 2 shows changed."],
    ["en", "digital.contenidoCambiado", { n: 2, paginas: "2 and 5" }, "After it was signed, what pages 2 and 5 show changed."],
    ["en", "editar.avisoSustituidasFuente", { n: 1, familia: "Courier" }, "1 paragraph was set in Courier because its original font can't be reused."],
    ["es", "editar.yMas", { n: 30 }, "y 30 más"],
    ["en", "editar.yMas", { n: 30 }, "and 30 more"],
    ["en", "editar.letraFaltan", { letras: "ë ß", mas: " and 30 more", familia: "Times" }, "The original font doesn't include “ë ß” and 30 more, so the paragraph will be set in Times."],
    ["es", "editar.soloCubrenTexto", { n: 1 }, "1 tapa solo cubre: el contenido sigue en el archivo debajo del rectángulo y se puede copiar o descubrir con otro programa. Para borrarlo de verdad, desmarque «Solo cubrir» en esa tapa."],
  ] as const)("in %s %s with %j reads %j", (idioma, clave, valores, esperado) => {
    expect(traducirCon(tablaDe(idioma, es, en), "linux", clave, valores)).toBe(esperado);
  });

  it("lays English over Spanish key by key", () => {
    const mezcla = tablaDe("en", { a: "uno", b: { c: "dos" } }, { a: "one" });
    expect([...mezcla]).toEqual([
      ["a", "one"],
      ["b.c", "dos"],
    ]);
    expect(tablaDe("es", { a: "uno" }, { a: "one" }).get("a")).toBe("uno");
  });

  it.each([
    ["⌥⌘O", "Ctrl+Alt+O"],
    ["⇧⌘J", "Ctrl+Shift+J"],
    ["⌥⇧⌘S", "Ctrl+Alt+Shift+S"],
    ["(⌘-click or ⇧-click)", "(Ctrl+click or Shift+click)"],
    ["Alejar (⌘−)", "Alejar (Ctrl+−)"],
    ["⌘ y clic", "Ctrl y clic"],
    ["fin ⌘", "fin Ctrl"],
    ["Girar (⇧R)", "Girar (Shift+R)"],
    ["↻ y ⌫", "↻ y ⌫"],
    ["sin glifos", "sin glifos"],
  ])("%s reads %s off macOS", (texto, esperado) => {
    expect(reescribirGlifos(texto)).toBe(esperado);
  });
});

describe("language and platform", () => {
  it.each([
    ["sistema", "en-GB", "en"],
    ["sistema", "EN-gb", "en"],
    ["sistema", "en", "en"],
    ["sistema", "es-CL", "es"],
    ["sistema", "pt-BR", "es"],
    ["sistema", "en_US", "es"],
    ["sistema", "enx", "es"],
    ["sistema", "", "es"],
    ["es", "en-US", "es"],
    ["en", "es-ES", "en"],
  ] as const)("the setting %s with the browser in %j gives %s", (ajuste, navegador, idioma) => {
    expect(idiomaEfectivo(ajuste, navegador)).toBe(idioma);
  });

  it.each([
    ["es", "es"],
    ["en", "en"],
    ["fr", "sistema"],
    ["EN", "sistema"],
    [null, "sistema"],
  ])("a stored %j reads as %s", (guardado, ajuste) => {
    expect(leerAjusteIdioma(guardado)).toBe(ajuste);
  });

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["Mozilla/5.0 (X11; FreeBSD amd64)", "linux"],
    ["Algo raro", "macos"],
  ])("the agent %s is %s", (agente, p) => {
    expect(plataformaDeAgente(agente)).toBe(p);
  });

  const ua = "Mozilla/5.0 (X11; Linux x86_64)";
  it.each([
    ["the back end names the platform", { ok: true, valor: "linux" }, "linux"],
    ["an unknown name falls back to the agent", { ok: true, valor: "beos" }, "linux"],
    ["a non-text answer falls back to the agent", { ok: true, valor: 3 }, "linux"],
    ["a failed call keeps the first value", { ok: false }, "windows"],
  ] as const)("%s", (_caso, respuesta, p) => {
    expect(plataformaRespondida("windows", respuesta, ua)).toBe(p);
  });

});
