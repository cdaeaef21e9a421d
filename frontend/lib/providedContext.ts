// A provider's context value for its hook; outside the provider the hook
// throws "<hook> must be used within <provider>".
import { useContext, type Context } from "react";

export function useProvided<T>(context: Context<T | null>, hook: string, provider: string): T {
  const ctx = useContext(context);
  if (!ctx) throw new Error(`${hook} must be used within ${provider}`);
  return ctx;
}
