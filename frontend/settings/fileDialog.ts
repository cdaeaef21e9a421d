// The shell's file dialog: the chosen path, a list of paths when several may
// be chosen, or null when the dialog was cancelled.
import { invoke } from "../bridge/core";

export interface FileDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export function openFileDialog(options: FileDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}
