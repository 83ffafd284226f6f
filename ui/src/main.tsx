// Start: the document language, told to the shell too so that the system's
// own dialogs speak it; the platform (asked once, before the first render, so
// every text already knows it); then the page, which takes the place of the
// frame index.html shows while this script loads.
import { render } from "preact";
import { almacenDelNavegador } from "./almacen";
import { instalarAtajos } from "./atajos";
import { Concha } from "./concha/concha";
import { ContextoConcha } from "./concha/contexto";
import { App } from "./aplicacion/App";
import { fijarPlataforma, idioma, plataformaActual } from "./i18n/texto";
import { imprimirEnPagina } from "./lector/impresionDom";
import { instalarAyudas } from "./piezas/ayudas";
import { plataformaRespondida } from "./plataforma";
import { puente } from "./puente";
import "./estilos.css";

async function empezar(): Promise<void> {
  document.documentElement.lang = idioma;
  const qel = puente();
  qel.servicio("idioma", { idioma }).catch(() => {});
  const agente = navigator.userAgent;
  const respuesta = await qel.invoke<unknown>("plataforma").then(
    (valor) => ({ ok: true as const, valor }),
    () => ({ ok: false as const }),
  );
  fijarPlataforma(plataformaRespondida(plataformaActual(), respuesta, agente));
  const concha = new Concha({
    qel,
    almacen: almacenDelNavegador(),
    plataforma: plataformaActual(),
    idioma,
    idiomaNavegador: navigator.language ?? "",
    imprimirEnPagina,
  });
  const raiz = document.getElementById("raiz");
  if (!raiz) return;
  raiz.replaceChildren();
  render(
    <ContextoConcha.Provider value={concha}>
      <App />
    </ContextoConcha.Provider>,
    raiz,
  );
  concha.iniciar();
  instalarAtajos(concha, plataformaActual());
  instalarAyudas();
}

void empezar();
