import { describe, expect, it } from "vitest";
import { esperar } from "../falso";
import { armar, backEnd, conCambios } from "./armar";

describe("unsaved work and leaving", () => {
  it("reports the unsaved state once at start and on every change of it", async () => {
    const { concha, f } = armar();
    concha.iniciar();
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    conCambios(concha, clave);
    conCambios(concha, clave);
    concha.lector.irAPagina(clave, 1, true);
    expect(f.llamadas.filter(([n]) => n === "marcar_cambios").map(([, a]) => a.hay)).toEqual([false, true]);
  });

  it.each([
    ["quitting, cancelled", "pedir-salir", false, ["marcar_cambios:true"]],
    ["quitting, discarded", "pedir-salir", true, ["marcar_cambios:false", "servicio:ventana_destruir"]],
    ["closing the window, cancelled", "cerrar-ventana", false, []],
    ["closing the window, discarded", "cerrar-ventana", true, ["marcar_cambios:false", "servicio:ventana_destruir"]],
  ] as const)("%s", async (_caso, evento, respuesta, esperado) => {
    const { concha, f } = armar();
    concha.iniciar();
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    conCambios(concha, clave);
    const antes = f.llamadas.length;
    f.emitir(evento, null);
    await esperar();
    expect(concha.estado.confirmacion?.texto).toBe("Hay pestañas con cambios sin guardar. Si cierra QEL PDF, se pierden.");
    concha.responderConfirmacion(respuesta);
    await esperar();
    const despues = f.llamadas.slice(antes).map(([n, a]) => (n === "marcar_cambios" ? `${n}:${a.hay}` : n));
    expect(despues).toEqual(esperado);
  });

  it("without unsaved work the window closes at once", async () => {
    const { concha, f } = armar();
    concha.iniciar();
    f.emitir("cerrar-ventana", null);
    await esperar();
    expect(concha.estado.confirmacion).toBeNull();
    expect(f.nombres()).toContain("servicio:ventana_destruir");
  });
});

describe("language", () => {
  it("choosing the language in effect stores it and asks nothing", async () => {
    const { concha, f, guardado } = armar(backEnd(), {}, { idioma: "es", navegador: "es-AR" });
    await concha.salida.elegirIdioma("sistema");
    expect(guardado.get("qel-pdf.idioma")).toBe("sistema");
    expect(concha.estado.confirmacion).toBeNull();
    expect(f.nombres()).toEqual(["servicio:menu"]);
  });

  it("another language rebuilds the menu with the new mark and offers a restart", async () => {
    const { concha, f, guardado } = armar(backEnd(), {}, { idioma: "es", navegador: "es-AR" });
    const eleccion = concha.salida.elegirIdioma("en");
    expect(guardado.get("qel-pdf.idioma")).toBe("en");
    const menu = f.llamadas.find(([n]) => n === "servicio:menu")![1] as { menus: { items: { items?: { id: string; marcado?: boolean }[] }[] }[] };
    expect(menu.menus[0].items.find((i) => i.items)?.items?.find((i) => i.marcado)?.id).toBe("idiomaEn");
    expect(concha.estado.confirmacion).toMatchObject({ titulo: "Cambiar el idioma", peligro: false });
    concha.responderConfirmacion(true);
    await eleccion;
    expect(f.nombres().slice(-2)).toEqual(["marcar_cambios", "servicio:reiniciar"]);
  });

  it("the restart asks first when work would be lost", async () => {
    const { concha, f } = armar();
    const clave = await concha.documentos.abrirRuta("/a.pdf");
    conCambios(concha, clave);
    const reinicio = concha.salida.reiniciar("idioma");
    expect(concha.estado.confirmacion?.titulo).toBe("Reiniciar para cambiar el idioma");
    concha.responderConfirmacion(false);
    expect(await reinicio).toBe(false);
    expect(f.nombres()).not.toContain("servicio:reiniciar");
  });
});
