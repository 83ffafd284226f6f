// A text field where Cmd+Z belongs to the browser, not to the document.
export function campoDeTexto(): boolean {
  if (typeof document === "undefined") return false;
  const el = document.activeElement;
  if (el instanceof HTMLTextAreaElement) return true;
  if (!(el instanceof HTMLInputElement)) return false;
  return !["checkbox", "radio", "range", "button", "submit", "color", "file"].includes(el.type);
}
