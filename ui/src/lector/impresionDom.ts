// In-page printing: every page as an image in the hidden element `impresion`,
// which the print rules of the stylesheet alone show, one page per sheet.
import { urlPagina } from "../esquema";
import { elegirPpp, reglaPagina } from "../modelo/impresion";
import type { DocId, DocInfo } from "../tipos";

const CARGAS_A_LA_VEZ = 4;
const ESPERA_DIALOGO_MS = 1000;

async function cargarTodas(imagenes: HTMLImageElement[], url: (i: number) => string): Promise<void> {
  let siguiente = 0;
  let fallo = false;
  const trabajador = async () => {
    while (!fallo && siguiente < imagenes.length) {
      const i = siguiente++;
      imagenes[i].src = url(i);
      try {
        await imagenes[i].decode();
      } catch {
        fallo = true;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(CARGAS_A_LA_VEZ, imagenes.length) }, trabajador));
  if (fallo) throw "Ilegible";
}

// The print is over at "afterprint", or at the first focus or click that comes
// well after the dialog was opened (some web views never send "afterprint").
function imprimirYEsperar(): Promise<void> {
  return new Promise((resolver) => {
    let abierto = Number.POSITIVE_INFINITY;
    const terminar = () => {
      window.removeEventListener("afterprint", terminar);
      window.removeEventListener("focus", alVolver);
      window.removeEventListener("pointerdown", alVolver);
      resolver();
    };
    const alVolver = () => {
      if (performance.now() - abierto > ESPERA_DIALOGO_MS) terminar();
    };
    window.addEventListener("afterprint", terminar);
    window.addEventListener("focus", alVolver);
    window.addEventListener("pointerdown", alVolver);
    try {
      window.print();
      abierto = performance.now();
    } catch {
      terminar();
    }
  });
}

export async function imprimirEnPagina(id: DocId, info: DocInfo, antesDelDialogo: () => void): Promise<void> {
  const escala = elegirPpp(info.pages) / 72;
  const contenedor = document.createElement("div");
  contenedor.className = "impresion";
  contenedor.setAttribute("aria-hidden", "true");
  const estilo = document.createElement("style");
  estilo.textContent = reglaPagina(info.pages);
  contenedor.append(estilo);
  const imagenes = info.pages.map(() => {
    const img = document.createElement("img");
    img.alt = "";
    contenedor.append(img);
    return img;
  });
  document.body.append(contenedor);
  try {
    await cargarTodas(imagenes, (i) => urlPagina(id, i, Math.round(escala * 100) / 100));
    antesDelDialogo();
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    await imprimirYEsperar();
  } finally {
    for (const img of imagenes) img.removeAttribute("src");
    contenedor.remove();
  }
}
