import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The build output is compiled into the program (cmake/shell.cmake), so it
// must be self-contained: no external URLs and no inline scripts (the page's
// content security policy allows scripts from the app origin only).
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    target: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The 3-D player model's library (three.js with the skin viewer, about
    // 520 kB) is one chunk loaded only when a model is first drawn, from the
    // program itself rather than the network; everything else stays far below.
    chunkSizeWarningLimit: 640,
  },
  test: {
    environment: "node",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
