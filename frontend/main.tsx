// The page's entry: the styles (the boot frame in index.html is drawn with
// them) and, once that frame is on screen, the application (see bootOrder.ts).
import { afterFirstPaint, browserBootEnv } from "./components/bootOrder";
import "./styles/app.css";

afterFirstPaint(() => void import("./appMain"), browserBootEnv());
