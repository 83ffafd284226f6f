// A field where Ctrl+Z and the keys belong to the browser, not to the document.
export function esCampoDeTexto(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === "TEXTAREA") return true;
  if (tag !== "INPUT") return (el as HTMLElement).isContentEditable === true;
  const tipo = (el as HTMLInputElement).type;
  return !["checkbox", "radio", "range", "button", "submit", "color", "file"].includes(tipo);
}

// Whether the focused element is such a field.
export function campoDeTexto(): boolean {
  return typeof document !== "undefined" && esCampoDeTexto(document.activeElement);
}
