// The document outline as a tree, all entries collapsed at first.
import { useState } from "preact/hooks";
import type { OutlineItem } from "../tipos";

export function Indice(props: { items: OutlineItem[]; alElegir: (pagina: number) => void }) {
  return (
    <div class="indice">
      <Rama items={props.items} nivel={1} alElegir={props.alElegir} />
    </div>
  );
}

function Rama(props: { items: OutlineItem[]; nivel: number; alElegir: (pagina: number) => void }) {
  return (
    <ul class="indice-rama" role={props.nivel === 1 ? "tree" : "group"}>
      {props.items.map((item, i) => (
        <Entrada key={i} item={item} nivel={props.nivel} alElegir={props.alElegir} />
      ))}
    </ul>
  );
}

function Entrada(props: { item: OutlineItem; nivel: number; alElegir: (pagina: number) => void }) {
  const [abierta, setAbierta] = useState(false);
  const { item } = props;
  const conHijos = item.children.length > 0;
  return (
    <li class="indice-entrada" role="treeitem" aria-level={props.nivel} aria-expanded={conHijos ? abierta : undefined}>
      <div class="indice-fila">
        {conHijos ? (
          <button type="button" class="indice-flecha" tabIndex={-1} aria-hidden="true" onClick={() => setAbierta(!abierta)}>
            {abierta ? "▾" : "▸"}
          </button>
        ) : (
          <span class="indice-flecha" aria-hidden="true" />
        )}
        <button
          type="button"
          class="indice-titulo"
          disabled={item.page === null}
          onClick={() => item.page !== null && props.alElegir(item.page)}
          onKeyDown={(e) => {
            if (!conHijos) return;
            if (e.key === "ArrowRight") {
              e.preventDefault();
              setAbierta(true);
            } else if (e.key === "ArrowLeft") {
              e.preventDefault();
              setAbierta(false);
            }
          }}
        >
          {item.title}
        </button>
      </div>
      {conHijos && abierta && <Rama items={item.children} nivel={props.nivel + 1} alElegir={props.alElegir} />}
    </li>
  );
}
