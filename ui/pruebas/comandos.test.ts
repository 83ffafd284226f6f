// Every command the page's client calls is one the back end knows: each name
// goes to the real dispatcher through qel-pdf-puente, where an unknown name is
// answered "command <name> not found" and a known one anything else (a result,
// an argument error, "not available in this version"). Commands the back end
// has and the page does not call yet are fine.
//
// The names are those the client itself sends: each wrapper is called once
// over a recording bridge. The bridge executable comes from QEL_PUENTE (CTest's
// pagina-comandos sets it); the plain Vitest run has none and skips this.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { clienteComandos } from "../src/comandos";
import type { Qel } from "../src/puente";

function nombresDelCliente(): { envolturas: number; nombres: string[] } {
  const nombres: string[] = [];
  const grabadora: Qel = {
    invoke: <T>(nombre: string) => {
      nombres.push(nombre);
      return Promise.resolve(null as T);
    },
    servicio: () => Promise.reject("sin servicios"),
    listen: () => () => {},
    canal: () => ({ __canal: 0 }),
  };
  const cliente = clienteComandos(grabadora) as Record<string, (...args: unknown[]) => Promise<unknown>>;
  const envolturas = Object.values(cliente);
  for (const envoltura of envolturas) void envoltura();
  return { envolturas: envolturas.length, nombres };
}

// Sends every name with empty arguments, so that no command does real work,
// ends the input and collects one answer per name.
async function preguntarAlPuente(ejecutable: string, nombres: string[], datos: string): Promise<Map<string, unknown>> {
  const proceso = spawn(ejecutable, [], { cwd: datos, env: { ...process.env, XDG_DATA_HOME: datos }, stdio: ["pipe", "pipe", "inherit"] });
  const respuestas = new Map<string, unknown>();
  const lineas = createInterface({ input: proceso.stdout });
  lineas.on("line", (linea) => {
    const m = JSON.parse(linea) as { id?: number; ok?: unknown; err?: unknown };
    if (typeof m.id === "number" && ("ok" in m || "err" in m)) respuestas.set(nombres[m.id], "err" in m ? { err: m.err } : { ok: m.ok });
  });
  const fin = new Promise<number | null>((resolver, rechazar) => {
    proceso.on("error", rechazar);
    proceso.on("close", resolver);
  });
  nombres.forEach((nombre, id) => proceso.stdin.write(JSON.stringify({ id, nombre, args: {} }) + "\n"));
  proceso.stdin.end();
  expect(await fin).toBe(0);
  return respuestas;
}

const ejecutable = process.env.QEL_PUENTE;
const noEncontrada = (nombre: string) => ({ err: `command ${nombre} not found` });

describe.skipIf(!ejecutable)("the page's commands against the back end", () => {
  const desconocida = "orden_que_la_pagina_no_tiene";
  const { envolturas, nombres } = nombresDelCliente();
  let datos = "";
  let respuestas = new Map<string, unknown>();

  beforeAll(async () => {
    datos = mkdtempSync(join(tmpdir(), "qel-comandos-"));
    respuestas = await preguntarAlPuente(ejecutable!, [...new Set(nombres), desconocida], datos);
  }, 120_000);

  afterAll(() => rmSync(datos, { recursive: true, force: true }));

  it("every wrapper of the client names exactly one command", () => {
    expect(nombres).toHaveLength(envolturas);
  });

  it("a name the back end lacks is recognised as missing", () => {
    expect(respuestas.get(desconocida)).toEqual(noEncontrada(desconocida));
  });

  it("every name the client sends reaches the dispatcher", () => {
    const faltan = nombres.filter((n) => !respuestas.has(n) || JSON.stringify(respuestas.get(n)) === JSON.stringify(noEncontrada(n)));
    expect(faltan).toEqual([]);
  });
});
