// Typed calls of the accounts area that other areas share.
import { invoke } from "../bridge/core";

export const searchPlayer = <T = { uuid?: unknown }>(username: string): Promise<T> =>
  invoke<T>("search_player", { username });
