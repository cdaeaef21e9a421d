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
  },
  test: {
    environment: "node",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
