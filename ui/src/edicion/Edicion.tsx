// A tab in edit mode: the reader's pages with the editing layer over each,
// the notes of what the document allows over them, only thumbnails at the
// side, and the keys of the mode.
import { useEffect, useReducer } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { Lector } from "../lector/Lector";
import { accionDeTecla } from "../modelo/capaEditar";
import { paginaDe } from "../modelo/edicion";
import { traducir } from "../i18n/texto";
import { claveBloques, notasDelModo, restricciones } from "../modelo/herramientasEditar";
import type { Pestana } from "../modelo/pestanas";
import { CapaEditar } from "./CapaEditar";
import "./letras.css";

// The keys are the page's only while no field, text area or list has the
// focus and no dialog is open.
function teclasLibres(): boolean {
  const foco = document.activeElement;
  if (foco instanceof HTMLInputElement || foco instanceof HTMLTextAreaElement || foco instanceof HTMLSelectElement) return false;
  return !document.querySelector('[role="dialog"], [role="alertdialog"]');
}

function focoEnLaPagina(): boolean {
  const foco = document.activeElement;
  return !foco || foco === document.body || foco.closest(".capa-editar, .visor") !== null;
}

export function Edicion({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const estado = useEstado();
  const { clave, info, id, editar } = pestana;
  const [, redibujar] = useReducer((n: number) => n + 1, 0);

  // Text laid out before a web font arrived is placed again with its metrics.
  useEffect(() => {
    const fuentes = document.fonts;
    const alCargar = () => redibujar(0);
    fuentes?.addEventListener("loadingdone", alCargar);
    return () => fuentes?.removeEventListener("loadingdone", alCargar);
  }, []);

  useEffect(() => {
    const alPulsar = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing || !teclasLibres()) return;
      const p = concha.pestana(clave);
      if (!p?.editar || concha.estado.pestanas.activa !== clave) return;
      const accion = accionDeTecla(e, p.editar, focoEnLaPagina());
      if (!accion) return;
      e.preventDefault();
      concha.edicion.tecla(clave, accion);
    };
    window.addEventListener("keydown", alPulsar);
    return () => window.removeEventListener("keydown", alPulsar);
  }, [clave]);

  if (!info || id === null || !editar) return <Lector pestana={pestana} soloMiniaturas />;
  const contenido = restricciones(info).contenido === null;
  const herramienta = concha.edicion.herramientaDe(pestana);
  const cifrado = concha.documentos.fuentes.get(id)?.cifrado ?? info.cifrado;
  return (
    <Lector
      pestana={pestana}
      soloMiniaturas
      notas={notasDelModo(restricciones(info), cifrado).map((k) => traducir(k))}
      capa={(pagina) => (
        <CapaEditar
          clave={clave}
          id={id}
          pagina={pagina}
          tam={info.pages[pagina]}
          zoom={pestana.zoom}
          herramienta={herramienta}
          elementos={editar.elementos.filter((el) => paginaDe(el) === pagina)}
          seleccion={editar.seleccion}
          editando={editar.editando}
          bloques={estado.edicion.bloques[claveBloques(id, pagina)]}
          disposiciones={estado.edicion.disposiciones}
          contenido={contenido}
          preferencias={estado.edicion.preferencias}
        />
      )}
    />
  );
}
