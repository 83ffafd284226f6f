import { useConcha, useEstado } from "../concha/contexto";
import { Dialogo } from "./Dialogo";

export function Confirmacion() {
  const concha = useConcha();
  const { confirmacion: c } = useEstado();
  if (!c) return null;
  return (
    <Dialogo rol="alertdialog" titulo="titulo-confirmar" descripcion="texto-confirmar" alCancelar={() => concha.responderConfirmacion(false)}>
      <h2 id="titulo-confirmar">{c.titulo}</h2>
      <p id="texto-confirmar">{c.texto}</p>
      <div class="dialogo-botones">
        <button type="button" data-foco onClick={() => concha.responderConfirmacion(false)}>
          {c.cancelar}
        </button>
        <button type="button" class={c.peligro ? "peligro" : "principal"} onClick={() => concha.responderConfirmacion(true)}>
          {c.confirmar}
        </button>
      </div>
    </Dialogo>
  );
}
