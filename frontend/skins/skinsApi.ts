// Typed calls of the skin editor: the account's skins and capes, and the
// changes to them. Each change answers with the editor's new state.
import { invoke } from "../bridge/core";
import type { SkinEditorState, Variant } from "./skinLogic";

export const getSkinEditorState = () => invoke<SkinEditorState>("get_skin_editor_state");
export const applySkin = (url: string, variant: Variant, sourceUsername: string | null, sourceUuid: string | null) =>
  invoke<SkinEditorState>("apply_skin", { url, variant, sourceUsername, sourceUuid });
export const uploadSkin = (dataBase64: string, variant: Variant, label: string) =>
  invoke<SkinEditorState>("upload_skin", { dataBase64, variant, label });
export const saveSkinOnly = (url: string, variant: Variant, sourceUsername: string | null, sourceUuid: string | null) =>
  invoke<SkinEditorState>("save_skin_only", { url, variant, sourceUsername, sourceUuid });
export const renameSavedSkin = (skinId: string, newLabel: string) =>
  invoke<SkinEditorState>("rename_saved_skin", { skinId, newLabel });
export const removeSavedSkin = (skinId: string) => invoke<SkinEditorState>("remove_saved_skin", { skinId });
export const applyCape = (capeId: string | null) => invoke<SkinEditorState>("apply_cape", { capeId });
