import { useCallback, useEffect, useRef, useState } from "react";

// A menu that opens at once and leaves after its exit animation; a second
// close request meanwhile is ignored.
export function useClosingMenu<T>(ms: number) {
  const [value, setValue] = useState<T | null>(null);
  const [closing, setClosing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const open = useCallback((v: T) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setClosing(false);
    setValue(v);
  }, []);
  const close = useCallback(
    (now = false) => {
      if (now) {
        if (timer.current) clearTimeout(timer.current);
        timer.current = null;
        setClosing(false);
        setValue(null);
        return;
      }
      if (timer.current) return;
      setClosing(true);
      timer.current = setTimeout(() => {
        timer.current = null;
        setClosing(false);
        setValue(null);
      }, ms);
    },
    [ms],
  );
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return { value, closing, open, close };
}
