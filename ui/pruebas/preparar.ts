// The page's texts are settled when its script loads: the tests read them in
// Spanish, whatever the machine's language.
const guardado = new Map<string, string>([["qel-pdf.idioma", "es"]]);
Object.defineProperty(globalThis, "localStorage", {
  configurable: true,
  value: {
    getItem: (k: string) => guardado.get(k) ?? null,
    setItem: (k: string, v: string) => void guardado.set(k, v),
  },
});
