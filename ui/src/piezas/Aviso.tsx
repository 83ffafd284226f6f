import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";

// The message of the active tab (or of the home screen): another tab's
// message waits for its tab.
export function Aviso() {
  const concha = useConcha();
  const { aviso, pestanas } = useEstado();
  if (aviso.texto === "" || aviso.pestana !== pestanas.activa) return null;
  return (
    <div class="aviso" role="status">
      <span class="aviso-texto" data-recorte>
        {aviso.texto}
      </span>
      {aviso.ruta !== null && (
        <button type="button" onClick={() => concha.revelar(aviso.ruta as string)}>
          {traducir("separar.mostrar")}
        </button>
      )}
      <button type="button" class="aviso-cerrar" aria-label={traducir("contrasena.cancelar")} onClick={() => concha.cerrarAviso()}>
        ×
      </button>
    </div>
  );
}
