// The page's entry: the styles (the boot frame in index.html is drawn with
// them) and, once that frame is on screen, the application (see bootOrder.ts).
import { afterFirstPaint, browserBootEnv } from "./app/bootOrder";
import { markDrawing } from "./lib/drawing";
import "./styles/app.css";

markDrawing(document.documentElement, (globalThis as { __QUORVANE_METADATA__?: unknown }).__QUORVANE_METADATA__);

afterFirstPaint(() => void import("./appMain"), browserBootEnv());
