import { useRef, useState } from "preact/hooks";
import { useConcha } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import type { Pestana } from "../modelo/pestanas";
import { Dialogo } from "./Dialogo";

export function Contrasena({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const [texto, setTexto] = useState("");
  const [probando, setProbando] = useState(false);
  const [incorrecta, setIncorrecta] = useState(false);
  const campo = useRef<HTMLInputElement>(null);

  const enviar = async (e: Event) => {
    e.preventDefault();
    if (texto === "" || probando) return;
    setProbando(true);
    const r = await concha.documentos.desbloquear(pestana.clave, texto);
    setProbando(false);
    if (r === "incorrecta") {
      setIncorrecta(true);
      setTexto("");
      campo.current?.focus();
    }
  };
  const cancelar = () => void concha.documentos.cerrarPestana(pestana.clave);

  return (
    <Dialogo enCuerpo titulo="titulo-contrasena" descripcion="texto-contrasena" alCancelar={cancelar}>
      <form onSubmit={enviar}>
        <h2 id="titulo-contrasena">{traducir("contrasena.titulo")}</h2>
        <p id="texto-contrasena">{traducir("contrasena.texto", { nombre: pestana.titulo })}</p>
        <label class="campo">
          <span>{traducir("contrasena.campo")}</span>
          <input
            ref={campo}
            type="password"
            autocomplete="off"
            data-foco
            value={texto}
            aria-invalid={incorrecta}
            aria-describedby={incorrecta ? "contrasena-incorrecta" : undefined}
            onInput={(e) => setTexto(e.currentTarget.value)}
          />
        </label>
        {incorrecta && (
          <p id="contrasena-incorrecta" class="error" role="alert">
            {traducir("contrasena.incorrecta")}
          </p>
        )}
        <div class="dialogo-botones">
          <button type="button" onClick={cancelar}>
            {traducir("contrasena.cancelar")}
          </button>
          <button type="submit" class="principal" disabled={texto === "" || probando}>
            {traducir("contrasena.abrir")}
          </button>
        </div>
      </form>
    </Dialogo>
  );
}
