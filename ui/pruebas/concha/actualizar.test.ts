import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Reloj } from "../../src/concha/interfaz";
import { DIA_MS, INTERVALO_MS, leerPreferencias } from "../../src/modelo/actualizar";
import { conCambios, armar, backEnd } from "./armar";
import { diferido, esperar } from "../falso";

const AHORA = 1_800_000_000_000;
const HORA = 3_600_000;

// A clock the test moves by hand; the hourly timer runs when told.
function relojFalso(inicio = AHORA) {
  let ahora = inicio;
  const tics: (() => void)[] = [];
  const reloj: Reloj = {
    ahora: () => ahora,
    cada: (ms, f) => {
      expect(ms).toBe(INTERVALO_MS);
      tics.push(f);
      return () => tics.splice(tics.indexOf(f), 1);
    },
  };
  return {
    reloj,
    pasar: async (ms: number) => {
      ahora += ms;
      tics.forEach((f) => f());
      await esperar();
    },
  };
}

const OFERTA = { id: 7, version: "0.3.0", fecha: "2026-03-01T12:00:00Z", notas: "Mejoras.", instalable: true };

describe("updates", () => {
  it("reads the stored preferences, with the defaults for what does not read", () => {
    const casos: [string | null, { automatica: boolean; ultima: number }][] = [
      [null, { automatica: true, ultima: 0 }],
      ["{", { automatica: true, ultima: 0 }],
      ["[1]", { automatica: true, ultima: 0 }],
      ['{"automatica":"no","ultima":-5}', { automatica: true, ultima: 0 }],
      ['{"automatica":false,"ultima":12}', { automatica: false, ultima: 12 }],
      ['{"ultima":1e400}', { automatica: true, ultima: 0 }],
    ];
    for (const [texto, esperado] of casos) expect(leerPreferencias(texto), String(texto)).toEqual(esperado);
  });

  it("checks at start only when due, and then hourly", async () => {
    const casos: [string, string | null, boolean][] = [
      ["nothing stored", null, true],
      ["one hour ago", JSON.stringify({ automatica: true, ultima: AHORA - HORA }), false],
      ["a day ago", JSON.stringify({ automatica: true, ultima: AHORA - DIA_MS }), true],
      ["a day and 1 ms ago", JSON.stringify({ automatica: true, ultima: AHORA - DIA_MS - 1 }), true],
      ["in the future (the clock went back)", JSON.stringify({ automatica: true, ultima: AHORA + HORA }), true],
      ["automatic checks off", JSON.stringify({ automatica: false, ultima: 0 }), false],
      ['automatica "no", ultima -5', '{"automatica":"no","ultima":-5}', true],
    ];
    for (const [que, guardado, busca] of casos) {
      const { reloj } = relojFalso();
      const { concha, f } = armar(backEnd(), {}, { reloj, guardado: guardado === null ? {} : { "qel-pdf.actualizar": guardado } });
      concha.iniciar();
      await esperar();
      expect(f.nombres().filter((n) => n === "servicio:actualizacion_buscar").length, que).toBe(busca ? 1 : 0);
    }
    const { reloj, pasar } = relojFalso();
    const { concha, f, guardado } = armar(backEnd(), {}, { reloj });
    concha.iniciar();
    await esperar();
    expect(JSON.parse(guardado.get("qel-pdf.actualizar") ?? "")).toEqual({ automatica: true, ultima: AHORA });
    const busquedas = () => f.nombres().filter((n) => n === "servicio:actualizacion_buscar").length;
    for (let h = 1; h < 24; h++) await pasar(HORA);
    expect(busquedas()).toBe(1);
    await pasar(HORA);
    expect(busquedas()).toBe(2);
    expect(concha.estado.actualizar.vista).toBeNull();
  });

  it("an automatic check that fails is silent, a manual one reports", async () => {
    const { reloj } = relojFalso();
    const { concha, guardado } = armar(backEnd(), { actualizacion_buscar: () => Promise.reject({ tipo: "Red", detalle: "Could not resolve host: x" }) }, { reloj });
    concha.iniciar();
    await esperar();
    expect(concha.estado.actualizar.vista).toBeNull();
    expect(JSON.parse(guardado.get("qel-pdf.actualizar") ?? "").ultima).toBe(AHORA);
    await concha.actualizar.buscarAMano();
    expect(concha.estado.actualizar.vista).toEqual({
      tipo: "mensaje",
      texto: "No se pudo buscar actualizaciones: no se pudo conectar con el servidor de actualizaciones (Could not resolve host: x)",
    });
  });

  it("a manual check says up to date; one during an automatic check waits for it and reports", async () => {
    const respuesta = diferido<null>();
    const { reloj } = relojFalso();
    const { concha, f } = armar(backEnd(), { actualizacion_buscar: () => respuesta.promesa, version: () => "0.2.1" }, { reloj });
    concha.iniciar();
    await esperar();
    const mano = concha.actualizar.buscarAMano();
    expect(concha.estado.actualizar.vista).toEqual({ tipo: "buscando" });
    respuesta.resolver(null);
    await mano;
    await esperar();
    expect(f.nombres().filter((n) => n === "servicio:actualizacion_buscar").length).toBe(1);
    expect(concha.estado.actualizar.vista).toEqual({ tipo: "mensaje", texto: "QEL PDF está al día (versión 0.2.1)" });
  });

  it("an offer downloads with its progress, installs, and a declined restart leaves it for the next start", async () => {
    const { reloj } = relojFalso();
    const { concha, f } = armar(
      backEnd(),
      {
        actualizacion_buscar: () => OFERTA,
        actualizacion_instalar: async ({ avance }) => {
          f.avisar(avance, { evento: "Started", total: 200 });
          f.avisar(avance, { evento: "Progress", trozo: 50 });
          vistas.push(concha.estado.actualizar.vista);
          f.avisar(avance, { evento: "Progress", trozo: 100 });
          f.avisar(avance, { evento: "Finished" });
          vistas.push(concha.estado.actualizar.vista);
          return null;
        },
      },
      { reloj },
    );
    const vistas: unknown[] = [];
    concha.iniciar();
    await esperar();
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    conCambios(concha, clave);
    expect(concha.estado.actualizar.vista).toMatchObject({ tipo: "nueva", version: "0.3.0", fase: "ofrecida", bajado: 0 });
    const instalando = concha.actualizar.instalar();
    await esperar();
    expect(vistas).toEqual([
      expect.objectContaining({ fase: "bajando", bajado: 50, total: 200 }),
      expect.objectContaining({ fase: "bajando", bajado: 200, total: 200 }),
    ]);
    expect(concha.estado.confirmacion?.titulo).toBe("Reiniciar para actualizar");
    concha.responderConfirmacion(false);
    await instalando;
    expect(f.llamadas).toContainEqual(["servicio:actualizacion_cerrar", { id: 7 }]);
    expect(f.nombres()).not.toContain("servicio:reiniciar");
    const aviso = { tipo: "mensaje", texto: "La versión nueva ya está instalada. Se usa la próxima vez que abra QEL PDF." };
    expect(concha.estado.actualizar.vista).toEqual(aviso);
    concha.actualizar.cerrarMensaje();
    const antes = f.nombres().length;
    await concha.actualizar.buscarAMano();
    expect(f.nombres().length).toBe(antes);
    expect(concha.estado.actualizar.vista).toEqual(aviso);
  });

  it("a failed installation keeps the offer with its error; later lets it go", async () => {
    const { reloj } = relojFalso();
    const { concha, f } = armar(
      backEnd(),
      {
        actualizacion_buscar: () => OFERTA,
        actualizacion_instalar: () => Promise.reject({ tipo: "Firma", detalle: "https://x/qel-pdf-0.3.0" }),
      },
      { reloj },
    );
    concha.iniciar();
    await esperar();
    await concha.actualizar.instalar();
    expect(concha.estado.actualizar.vista).toMatchObject({
      fase: "error",
      error: "No se pudo instalar la actualización: la firma de la actualización no es válida (https://x/qel-pdf-0.3.0)",
    });
    await concha.actualizar.masTarde();
    expect(concha.estado.actualizar.vista).toBeNull();
    expect(f.llamadas).toContainEqual(["servicio:actualizacion_cerrar", { id: 7 }]);
  });

  it("an offer the user cannot install is not installed", async () => {
    const { reloj } = relojFalso();
    const { concha, f } = armar(backEnd(), { actualizacion_buscar: () => ({ ...OFERTA, instalable: false }) }, { reloj });
    concha.iniciar();
    await esperar();
    await concha.actualizar.instalar();
    expect(f.nombres()).not.toContain("servicio:actualizacion_instalar");
    expect(concha.estado.actualizar.vista).toMatchObject({ tipo: "nueva", instalable: false, fase: "ofrecida" });
  });

  it("the menu opens About and checks; the automatic switch is stored", async () => {
    const { reloj } = relojFalso();
    const { concha, guardado } = armar(backEnd(), {}, { reloj, guardado: { "qel-pdf.actualizar": '{"automatica":true,"ultima":5}' } });
    concha.iniciar();
    await esperar();
    concha.menu("acerca");
    expect(concha.estado.actualizar.acerca).toBe(true);
    concha.actualizar.ponerAutomatica(false);
    expect(JSON.parse(guardado.get("qel-pdf.actualizar") ?? "")).toEqual({ automatica: false, ultima: AHORA });
    expect(concha.estado.actualizar.automatica).toBe(false);
  });
});

describe("About's notices", () => {
  const avisos = readFileSync(new URL("../../src/acerca/terceros.txt", import.meta.url), "utf8");
  it("list the page's own components with their versions and every licence text", () => {
    const preact = JSON.parse(readFileSync(new URL("../../package.json", import.meta.url), "utf8")).dependencies.preact;
    expect(avisos).toContain(`- Preact ${preact} (MIT)`);
    for (const texto of ["GNU AFFERO GENERAL PUBLIC LICENSE", "GNU LESSER GENERAL PUBLIC LICENSE", "Apache License", "SIL OPEN FONT LICENSE"])
      expect(avisos).toContain(texto);
  });
});
