import { describe, expect, it } from "vitest";
import { posicionAyuda } from "../src/piezas/ayudas";

describe("where the page's tooltip goes", () => {
  const vista = { width: 720, height: 480 };
  const caja = { width: 200, height: 40 };
  it.each([
    ["centred under its element", { left: 300, top: 100, bottom: 132, width: 40 }, { left: 220, top: 138 }],
    ["kept inside the left edge", { left: 0, top: 100, bottom: 132, width: 32 }, { left: 6, top: 138 }],
    ["kept inside the right edge", { left: 690, top: 100, bottom: 132, width: 30 }, { left: 514, top: 138 }],
    ["above its element when there is no room below", { left: 300, top: 420, bottom: 452, width: 40 }, { left: 220, top: 374 }],
  ])("%s", (_caso, objetivo, esperado) => {
    expect(posicionAyuda(objetivo, caja, vista)).toEqual(esperado);
  });
});
