// The page's modules depend one way: the application's root over the
// features, the features over the shared widgets, the views over the flows,
// the flows over the model. These rules read the imports of src/ as written.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import { describe, expect, it } from "vitest";

const RAIZ = join(__dirname, "..", "src");

function modulos(carpeta: string): string[] {
  return readdirSync(carpeta).flatMap((n) => {
    const ruta = join(carpeta, n);
    if (statSync(ruta).isDirectory()) return modulos(ruta);
    return /\.tsx?$/.test(n) ? [ruta] : [];
  });
}

// Module → the modules of src/ it imports (types included).
function grafo(): Map<string, string[]> {
  const g = new Map<string, string[]>();
  for (const ruta of modulos(RAIZ)) {
    const texto = readFileSync(ruta, "utf8");
    const destinos: string[] = [];
    for (const m of texto.matchAll(/(?:from\s+|import\s*\(?\s*)"(\.[^"]+)"/g)) {
      const base = normalize(join(dirname(ruta), m[1]));
      const hallado = [".ts", ".tsx"].map((e) => base + e).find((r) => existsSync(r));
      if (hallado) destinos.push(relative(RAIZ, hallado));
    }
    g.set(relative(RAIZ, ruta), destinos);
  }
  return g;
}

const carpeta = (modulo: string) => (modulo.includes("/") ? modulo.split("/")[0] : "");

// The import chains that come back to where they started.
function ciclos(g: Map<string, string[]>): string[][] {
  const hallados: string[][] = [];
  const estado = new Map<string, "abierto" | "cerrado">();
  const camino: string[] = [];
  const visitar = (m: string) => {
    estado.set(m, "abierto");
    camino.push(m);
    for (const d of g.get(m) ?? []) {
      if (estado.get(d) === "abierto") hallados.push([...camino.slice(camino.indexOf(d)), d]);
      else if (!estado.has(d)) visitar(d);
    }
    camino.pop();
    estado.set(m, "cerrado");
  };
  for (const m of g.keys()) if (!estado.has(m)) visitar(m);
  return hallados;
}

describe("the page's structure", () => {
  const g = grafo();

  it("has no import cycle, so the shell and its flows do not import each other", () => {
    expect(ciclos(g)).toEqual([]);
  });

  it.each([
    ["the features and the shared widgets", ["lector", "organizador", "firmar", "edicion", "convertir", "piezas"], ["aplicacion"]],
    ["the shared widgets", ["piezas"], ["lector", "organizador", "firmar", "edicion", "convertir"]],
    ["the flows", ["concha"], ["aplicacion", "lector", "organizador", "firmar", "edicion", "convertir", "piezas"]],
    ["the model", ["modelo"], ["aplicacion", "lector", "organizador", "firmar", "edicion", "convertir", "piezas", "concha"]],
  ])("keeps %s off the folders above them", (_, desde, prohibidas) => {
    const malas = [...g].flatMap(([m, destinos]) =>
      desde.includes(carpeta(m)) ? destinos.filter((d) => prohibidas.includes(carpeta(d))).map((d) => `${m} → ${d}`) : [],
    );
    expect(malas).toEqual([]);
  });

  it("lets the flows reach the shell only through its interface", () => {
    const flujos = [...g.keys()].filter((m) => /implements Flujo\b/.test(readFileSync(join(RAIZ, m), "utf8")));
    expect(flujos.length).toBeGreaterThan(0);
    expect(flujos.filter((m) => g.get(m)?.includes("concha/concha.ts"))).toEqual([]);
  });
});
