// The password of a file chosen for merging or inserting.
import { useRef, useState } from "preact/hooks";
import { useConcha } from "../concha/contexto";
import { Dialogo } from "../componentes/Dialogo";
import { traducir } from "../i18n/texto";

export function ContrasenaFuente({ nombre, incorrecta }: { nombre: string; incorrecta: boolean }) {
  const concha = useConcha();
  const [texto, setTexto] = useState("");
  const [probando, setProbando] = useState(false);
  const campo = useRef<HTMLInputElement>(null);

  const enviar = async (e: Event) => {
    e.preventDefault();
    if (texto === "" || probando) return;
    setProbando(true);
    const dada = await concha.organizador.probarContrasena(texto);
    setProbando(false);
    if (!dada) {
      setTexto("");
      campo.current?.focus();
    }
  };
  const cancelar = () => concha.organizador.cancelarContrasena();

  return (
    <Dialogo titulo="titulo-contrasena-fuente" descripcion="texto-contrasena-fuente" alCancelar={cancelar}>
      <form onSubmit={enviar}>
        <h2 id="titulo-contrasena-fuente">{traducir("contrasena.titulo")}</h2>
        <p id="texto-contrasena-fuente">{traducir("contrasena.texto", { nombre })}</p>
        <label class="campo">
          <span>{traducir("contrasena.campo")}</span>
          <input
            ref={campo}
            type="password"
            autocomplete="off"
            data-foco
            value={texto}
            aria-invalid={incorrecta}
            onInput={(e) => setTexto(e.currentTarget.value)}
          />
        </label>
        {incorrecta && (
          <p class="error" role="alert">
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
