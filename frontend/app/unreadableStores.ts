// The stores the launcher cannot go on without (the accounts, the modpacks)
// whose file does not read: the native side leaves the file in place, keeps a
// copy of it beside it and fails what needs it until the player mends or
// removes the file. The window says so at start, naming the file and the
// copy, instead of an empty account list or an empty pack.
import { errorText } from "../lib/errorText";

export interface UnreadableStore {
  store: string;
  file: string;
  kept_copy: string | null;
  error: string;
}

const WHAT: Record<string, string> = { accounts: "Your accounts", modpacks: "Your modpacks" };

const baseName = (path: string): string => path.slice(path.lastIndexOf("/") + 1);

export function unreadableStoreNotice(s: UnreadableStore): string {
  const what = WHAT[s.store] ?? "A stored file";
  const copy = s.kept_copy ? ` A copy of it is kept beside it as ${baseName(s.kept_copy)}.` : "";
  return `${what} could not be read: ${s.file} is damaged (${s.error}).${copy} Mend or remove the file to go on.`;
}

export type InvokeFn = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

// The notices for the stores that do not read; none when the question itself fails.
export async function unreadableStoreNotices(invoke: InvokeFn): Promise<string[]> {
  try {
    const stores = await invoke<UnreadableStore[]>("list_unreadable_stores");
    return (Array.isArray(stores) ? stores : []).map(unreadableStoreNotice);
  } catch (e) {
    console.warn("[stores] Could not ask which stores do not read:", errorText(e));
    return [];
  }
}
