// The connection problem text, kept current by the signaling state and the
// browser's online and offline events.
import { useEffect, useState } from "react";
import { onWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import { connectionProblemText } from "./socket";

export function useConnectionText(): string | null {
  const [text, setText] = useState<string | null>(() => connectionProblemText());
  useEffect(() => {
    const update = () => setText(connectionProblemText());
    const off = onWindowEvent(WINDOW_EVENTS.signalingConnection, update);
    window.addEventListener("online", update);
    window.addEventListener("offline", update);
    return () => {
      off();
      window.removeEventListener("online", update);
      window.removeEventListener("offline", update);
    };
  }, []);
  return text;
}
