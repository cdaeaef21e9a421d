// The share service's native calls, typed: saving a shared modpack and the
// share links the program was started with.
import { invoke } from "../../bridge/core";
import { importSharedPayload, type ImportResult } from "./shareService";

export const importShared = (payload: unknown): Promise<ImportResult> => importSharedPayload(payload, (c, a) => invoke(c, a));

export const currentDeepLinks = (): Promise<unknown> => invoke("plugin:deep-link|get_current");
