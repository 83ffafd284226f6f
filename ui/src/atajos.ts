// Keys: the page sees every key first. A key that names a menu accelerator
// runs that item's action, unless something focused already handled it.
import type { Concha } from "./concha/concha";
import { atajoDe, itemsConAtajo, menusPara, type IdMenu } from "./menus";
import type { Plataforma } from "./plataforma";

export function tablaAtajos(plataforma: Plataforma): Map<string, IdMenu> {
  const tabla = itemsConAtajo(menusPara(plataforma, "sistema"));
  // Cmd or Ctrl with "=" zooms in too: it is the unshifted "+" key.
  tabla.set("CmdOrCtrl+=", "acercar");
  return tabla;
}

export function instalarAtajos(concha: Concha, plataforma: Plataforma): () => void {
  const tabla = tablaAtajos(plataforma);
  const alPulsar = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing) return;
    const atajo = atajoDe(e, plataforma);
    const id = atajo === null ? undefined : tabla.get(atajo);
    if (id === undefined) return;
    e.preventDefault();
    concha.menu(id);
  };
  window.addEventListener("keydown", alPulsar);
  return () => window.removeEventListener("keydown", alPulsar);
}
