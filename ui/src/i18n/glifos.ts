// Off macOS the key glyphs of the texts read as the keyboard there labels them:
// ⌥⌘O → Ctrl+Alt+O, ⇧⌘J → Ctrl+Shift+J, ⇧↩ → Shift+↩, a lone ⌘ → Ctrl.
export function reescribirGlifos(texto: string): string {
  const conCmd = texto.replace(/([⌥⇧]*)⌘-?(\S)?/gu, (_todo, mods: string, tecla?: string) => {
    let r = "Ctrl";
    if (mods.includes("⌥")) r += "+Alt";
    if (mods.includes("⇧")) r += "+Shift";
    if (tecla !== undefined) r += "+" + tecla;
    return r;
  });
  return conCmd.replace(/⇧-?(\S)?/gu, (_todo, tecla?: string) => (tecla !== undefined ? "Shift+" + tecla : "Shift"));
}
