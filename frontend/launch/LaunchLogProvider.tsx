import { createContext, useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { useProvided } from "../lib/providedContext";
import { clearRuntimeLaunchLogs, getRuntimeLaunchLogs, onLaunchLog } from "./launchApi";
import { appendLines, mergeRuntime } from "./launchLog";

export interface LaunchLogContextValue {
  lines: readonly string[];
  clear: () => void;
  refreshRuntime: () => Promise<void>;
}

const LaunchLogContext = createContext<LaunchLogContextValue | null>(null);

export function LaunchLogProvider({ children }: { children: ReactNode }) {
  const [lines, setLines] = useState<string[]>([]);

  useEffect(() => {
    const off = onLaunchLog((line) => setLines((l) => appendLines(l, [String(line)])));
    return () => void off.then((f) => f()).catch(() => {});
  }, []);

  const clear = useCallback(() => {
    setLines([]);
    clearRuntimeLaunchLogs().catch(() => {});
  }, []);

  const refreshRuntime = useCallback(async () => {
    try {
      const runtime = await getRuntimeLaunchLogs();
      if (!Array.isArray(runtime) || runtime.length === 0) return;
      setLines((l) => mergeRuntime(l, runtime.map(String)));
    } catch {
      // the window shows what it has
    }
  }, []);

  const value = useMemo(() => ({ lines, clear, refreshRuntime }), [lines, clear, refreshRuntime]);
  return <LaunchLogContext.Provider value={value}>{children}</LaunchLogContext.Provider>;
}

export function useLaunchLogs(): LaunchLogContextValue {
  return useProvided(LaunchLogContext, "useLaunchLogs", "LaunchLogProvider");
}
