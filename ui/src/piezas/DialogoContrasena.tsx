import { useRef, useState } from "preact/hooks";
import { traducir } from "../i18n/texto";
import { Dialogo } from "./Dialogo";

// The password of a document: `probar` answers whether it opened it; a wrong
// one empties the field and gives it the keyboard again.
export function DialogoContrasena(props: {
  id: string;
  nombre: string;
  incorrecta: boolean;
  enCuerpo?: boolean;
  probar: (texto: string) => Promise<boolean>;
  cancelar: () => void;
}) {
  const { id, nombre, incorrecta, enCuerpo, probar, cancelar } = props;
  const [texto, setTexto] = useState("");
  const [probando, setProbando] = useState(false);
  const campo = useRef<HTMLInputElement>(null);

  const enviar = async (e: Event) => {
    e.preventDefault();
    if (texto === "" || probando) return;
    setProbando(true);
    const abierto = await probar(texto);
    setProbando(false);
    if (!abierto) {
      setTexto("");
      campo.current?.focus();
    }
  };

  return (
    <Dialogo enCuerpo={enCuerpo} titulo={`titulo-${id}`} descripcion={`texto-${id}`} alCancelar={cancelar}>
      <form onSubmit={enviar}>
        <h2 id={`titulo-${id}`}>{traducir("contrasena.titulo")}</h2>
        <p id={`texto-${id}`}>{traducir("contrasena.texto", { nombre })}</p>
        <label class="campo">
          <span>{traducir("contrasena.campo")}</span>
          <input
            ref={campo}
            type="password"
            autocomplete="off"
            data-foco
            value={texto}
            aria-invalid={incorrecta}
            aria-describedby={incorrecta ? `${id}-incorrecta` : undefined}
            onInput={(e) => setTexto(e.currentTarget.value)}
          />
        </label>
        {incorrecta && (
          <p id={`${id}-incorrecta`} class="error" role="alert">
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
