import { defineConfig, type Plugin } from "vitest/config";
import preact from "@preact/preset-vite";

// The stylesheet goes into index.html itself (the content-security policy
// allows inline styles): the window's frame in index.html is then drawn as
// soon as the document arrives, without waiting for a second file.
function estiloEnLinea(): Plugin {
  return {
    name: "qel-estilo-en-linea",
    apply: "build",
    enforce: "post",
    generateBundle(_opciones, paquete) {
      const html = paquete["index.html"];
      if (!html || html.type !== "asset" || typeof html.source !== "string") return;
      let fuente = html.source;
      for (const [nombre, archivo] of Object.entries(paquete)) {
        if (!nombre.endsWith(".css") || archivo.type !== "asset") continue;
        const enlace = new RegExp(`<link rel="stylesheet"[^>]*href="/${nombre.replace(/[.]/g, "\\.")}"[^>]*>`);
        if (!enlace.test(fuente)) continue;
        fuente = fuente.replace(enlace, () => `<style>${String(archivo.source)}</style>`);
        delete paquete[nombre];
      }
      html.source = fuente;
    },
  };
}

// The page is embedded in the executable as index.html with its stylesheet,
// one script bundle and the web fonts of the editing layer (files of their
// own: the content-security policy allows no inlined data for fonts). Code
// splitting would add script files the policy does not expect.
export default defineConfig({
  plugins: [preact(), estiloEnLinea()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  server: { port: 1430, strictPort: true },
  test: {
    include: ["pruebas/**/*.test.ts"],
    environment: "node",
    setupFiles: ["./pruebas/preparar.ts"],
    reporters: ["default", "./pruebas/cierre.ts"],
    // A guard against a test that never ends, not a measure of speed: CTest
    // runs the page's tests beside the compiler and the browser tiers, and a
    // busy machine made vitest's 5-second default fail a test that had passed.
    testTimeout: 60000,
  },
});
