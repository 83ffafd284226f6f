import { useEffect, useState } from "preact/hooks";

// A text field that commits on Enter or when it loses the focus; `aceptar`
// answers false to put the shown value back.
export function CampoConfirmado(props: { valor: string; etiqueta?: string; clase?: string; aceptar: (texto: string) => boolean }) {
  const [texto, setTexto] = useState(props.valor);
  useEffect(() => setTexto(props.valor), [props.valor]);
  const confirmar = () => {
    if (!props.aceptar(texto)) setTexto(props.valor);
  };
  return (
    <input
      type="text"
      inputMode="decimal"
      class={props.clase}
      aria-label={props.etiqueta}
      value={texto}
      onInput={(e) => setTexto(e.currentTarget.value)}
      onBlur={confirmar}
      onKeyDown={(e) => {
        if (e.key === "Enter") confirmar();
      }}
    />
  );
}
