// Thin wrappers of the game-directory commands. Switching or removing a
// directory may change which one is active, so pending settings saves are
// written first, into the directory they were made for.
import { invoke } from "../bridge/core";
import type { InstancesConfig } from "./settingsStore";

type Flusher = () => Promise<void>;
const flushers = new Set<Flusher>();

export function registerSettingsFlusher(fn: Flusher): () => void {
  flushers.add(fn);
  return () => flushers.delete(fn);
}

export async function flushPendingSettings(): Promise<void> {
  await Promise.all([...flushers].map((f) => f()));
}

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export async function setActiveGameInstance(id: string, call: Invoke = invoke): Promise<InstancesConfig> {
  await flushPendingSettings();
  return call<InstancesConfig>("set_active_game_instance", { id });
}

export async function removeGameInstance(id: string, call: Invoke = invoke): Promise<InstancesConfig> {
  await flushPendingSettings();
  return call<InstancesConfig>("remove_game_instance", { id });
}

export function addGameInstance(name: string, path: string, call: Invoke = invoke): Promise<InstancesConfig> {
  return call<InstancesConfig>("add_game_instance", { name, path });
}

export function renameGameInstance(id: string, name: string, call: Invoke = invoke): Promise<InstancesConfig> {
  return call<InstancesConfig>("rename_game_instance", { id, name });
}
