// Tooltips drawn by the page itself. The window's native tooltips stay on
// screen after a click and over dialogs, the system's file dialogs included,
// so the shell turns them off and the page shows the `title` of the element
// under a resting pointer in a box of its own. It goes at once on a press, a
// key, a wheel or scroll, when the window loses the focus and when a dialog
// opens; the element pressed shows it again only after the pointer has left
// it. A text cut short with an ellipsis (marked `data-recorte`), at the end
// of its line or of its last line, shows its whole text the same way, only
// while it does not fit.

const ESPERA_MS = 600;
const MARGEN = 6;
const DIALOGOS = '[role="dialog"], [role="alertdialog"]';

// The text a resting pointer shows for an element, or null.
export function textoDeAyuda(el: Element): string | null {
  const titulo = el.getAttribute("title");
  if (titulo !== null && titulo.trim() !== "") return titulo;
  const cortado = (e: HTMLElement) => e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight + 1;
  if (el instanceof HTMLElement && el.hasAttribute("data-recorte") && cortado(el)) {
    const texto = el.textContent?.trim() ?? "";
    return texto === "" ? null : texto;
  }
  return null;
}

// Where the box goes: centred under the element, above it when there is no
// room below, and always inside the viewport.
export function posicionAyuda(
  objetivo: { left: number; top: number; bottom: number; width: number },
  caja: { width: number; height: number },
  vista: { width: number; height: number },
): { left: number; top: number } {
  const centrada = objetivo.left + objetivo.width / 2 - caja.width / 2;
  const left = Math.max(MARGEN, Math.min(centrada, vista.width - caja.width - MARGEN));
  const debajo = objetivo.bottom + MARGEN;
  const top = debajo + caja.height <= vista.height - MARGEN ? debajo : Math.max(MARGEN, objetivo.top - MARGEN - caja.height);
  return { left, top };
}

export function instalarAyudas(doc: Document = document): () => void {
  const ventana = doc.defaultView;
  if (!ventana) return () => {};
  let caja: HTMLDivElement | null = null;
  let objetivo: Element | null = null;
  let pulsado: Element | null = null;
  let temporizador: number | undefined;
  const dialogos = new MutationObserver(() => {
    if (objetivo && doc.querySelector(DIALOGOS) && !objetivo.closest(DIALOGOS)) ocultar();
  });

  function ocultar(): void {
    ventana!.clearTimeout(temporizador);
    temporizador = undefined;
    objetivo = null;
    dialogos.disconnect();
    if (caja) caja.hidden = true;
  }

  // A dialog covers everything outside it, so nothing outside it explains
  // itself while it is open.
  function tapado(el: Element): boolean {
    return doc.querySelector(DIALOGOS) !== null && el.closest(DIALOGOS) === null;
  }

  function mostrar(el: Element): void {
    const texto = el.isConnected && !tapado(el) ? textoDeAyuda(el) : null;
    if (texto === null) return;
    if (!caja) {
      caja = doc.createElement("div");
      caja.className = "ayuda";
      // Screen readers have the text already: the title, or the element's own.
      caja.setAttribute("aria-hidden", "true");
      doc.body.appendChild(caja);
    }
    caja.textContent = texto;
    caja.hidden = false;
    const { left, top } = posicionAyuda(
      el.getBoundingClientRect(),
      caja.getBoundingClientRect(),
      { width: ventana!.innerWidth, height: ventana!.innerHeight },
    );
    caja.style.left = `${left}px`;
    caja.style.top = `${top}px`;
    dialogos.observe(doc.body, { childList: true, subtree: true });
  }

  const conAyuda = (t: EventTarget | null): Element | null =>
    t instanceof Element ? t.closest("[title], [data-recorte]") : null;

  const alEntrar = (e: PointerEvent) => {
    const el = conAyuda(e.target);
    if (el === objetivo) return;
    ocultar();
    if (!el || el === pulsado) return;
    objetivo = el;
    temporizador = ventana.setTimeout(() => mostrar(el), ESPERA_MS);
  };
  const alSalir = (e: PointerEvent) => {
    const hacia = conAyuda(e.relatedTarget);
    if (pulsado && !(e.relatedTarget instanceof Node && pulsado.contains(e.relatedTarget))) pulsado = null;
    if (objetivo && hacia !== objetivo) ocultar();
  };
  const alPulsar = (e: Event) => {
    pulsado = conAyuda(e.target);
    ocultar();
  };
  const alTeclear = () => {
    pulsado = objetivo ?? pulsado;
    ocultar();
  };

  const oyentes: [EventTarget, string, EventListener][] = [
    [doc, "pointerover", alEntrar as EventListener],
    [doc, "pointerout", alSalir as EventListener],
    [doc, "pointerdown", alPulsar],
    [doc, "keydown", alTeclear],
    [doc, "wheel", ocultar],
    [doc, "scroll", ocultar],
    [ventana, "blur", ocultar],
  ];
  for (const [blanco, tipo, f] of oyentes) blanco.addEventListener(tipo, f, { capture: true, passive: true });
  return () => {
    ocultar();
    for (const [blanco, tipo, f] of oyentes) blanco.removeEventListener(tipo, f, { capture: true });
    caja?.remove();
  };
}
