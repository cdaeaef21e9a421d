// Typed calls of the settings record for the areas that read it outside the
// settings store.
import { invoke } from "../bridge/core";
import type { Settings } from "./settingsStore";

export const getSettings = () => invoke<Settings>("get_settings");
