import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

// The page is embedded in the executable as index.html, one stylesheet, one
// script bundle and the web fonts of the editing layer (files of their own:
// the content-security policy allows no inlined data for fonts). Code
// splitting would add script files the policy does not expect.
export default defineConfig({
  plugins: [preact()],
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
