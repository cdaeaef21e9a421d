// The skin editor's state: the account's skins and capes from the native
// side, refreshed on sign-in changes; the dialog's open flag.
import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useProvided } from "../lib/providedContext";
import { useAccount } from "../accounts/AccountProvider";
import { invalidateSkinHeads } from "../accounts/skinHeads";
import { reasonIn } from "../lib/errorText";
import { SIGN_IN_AGAIN, miniPreviews, signInRefused, type SkinEditorState, type Variant } from "./skinLogic";
import { applyCape, applySkin, getSkinEditorState, removeSavedSkin, renameSavedSkin, saveSkinOnly, uploadSkin } from "./skinsApi";

export interface SkinEditorContextValue {
  isOpen: boolean;
  open: () => void;
  close: () => void;
  state: SkinEditorState | null;
  loading: boolean;
  error: string | null;
  // The error is the game services refusing the account's sign-in: the
  // editor offers signing in again instead of a retry.
  needsSignIn: boolean;
  refresh: () => Promise<void>;
  applyAndRefreshSkin: (url: string, variant: Variant, sourceUsername: string | null, sourceUuid: string | null) => Promise<void>;
  saveSkinToLibrary: (url: string, variant: Variant, sourceUsername: string | null, sourceUuid: string | null) => Promise<void>;
  uploadAndRefreshSkin: (dataBase64: string, variant: Variant, label: string) => Promise<void>;
  renameAndRefreshSkin: (skinId: string, newLabel: string) => Promise<void>;
  removeAndRefreshSkin: (skinId: string) => Promise<void>;
  applyAndRefreshCape: (capeId: string | null) => Promise<void>;
}

const SkinEditorContext = createContext<SkinEditorContextValue | null>(null);

export function SkinEditorProvider({ children }: { children: ReactNode }) {
  const { isLoggedIn, activeAccount, bumpSkinVersion, isLoggingIn } = useAccount();
  const [isOpen, setOpen] = useState(false);
  const [state, setState] = useState<SkinEditorState | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [needsSignIn, setNeedsSignIn] = useState(false);
  const counter = useRef(0);
  const accountId = activeAccount?.id ?? null;
  const accountRef = useRef(accountId);
  accountRef.current = accountId;

  const refresh = useCallback(async () => {
    if (!isLoggedIn) {
      counter.current++;
      setState(null);
      return;
    }
    const mine = ++counter.current;
    setLoading(true);
    setError(null);
    setNeedsSignIn(false);
    try {
      const s = await getSkinEditorState();
      if (mine === counter.current) setState(s);
    } catch (e) {
      if (mine !== counter.current) return;
      const refused = signInRefused(e);
      setNeedsSignIn(refused);
      setError(refused ? SIGN_IN_AGAIN : reasonIn("Could not load profile", e));
    } finally {
      if (mine === counter.current) setLoading(false);
    }
  }, [isLoggedIn]);

  useEffect(() => {
    void refresh();
  }, [refresh, accountId]);

  // A sign-in that ends (the same account signed in again keeps its id) loads
  // the profile with the new tokens.
  const wasLoggingIn = useRef(isLoggingIn);
  useEffect(() => {
    if (wasLoggingIn.current && !isLoggingIn) void refresh();
    wasLoggingIn.current = isLoggingIn;
  }, [isLoggingIn, refresh]);

  // After a new skin: the account's head pictures, the previews and the
  // skin version follow.
  const afterSkinChange = useCallback(
    (s: SkinEditorState) => {
      setState(s);
      if (accountRef.current) invalidateSkinHeads(accountRef.current);
      miniPreviews.clear();
      bumpSkinVersion();
    },
    [bumpSkinVersion],
  );

  const value = useMemo<SkinEditorContextValue>(
    () => ({
      isOpen,
      open: () => setOpen(true),
      close: () => setOpen(false),
      state,
      loading,
      error,
      needsSignIn,
      refresh,

      applyAndRefreshSkin: async (url, variant, sourceUsername, sourceUuid) =>
        afterSkinChange(await applySkin(url, variant, sourceUsername, sourceUuid)),
      uploadAndRefreshSkin: async (dataBase64, variant, label) =>
        afterSkinChange(await uploadSkin(dataBase64, variant, label)),
      saveSkinToLibrary: async (url, variant, sourceUsername, sourceUuid) =>
        setState(await saveSkinOnly(url, variant, sourceUsername, sourceUuid)),
      renameAndRefreshSkin: async (skinId, newLabel) => setState(await renameSavedSkin(skinId, newLabel)),
      removeAndRefreshSkin: async (skinId) => setState(await removeSavedSkin(skinId)),
      applyAndRefreshCape: async (capeId) => {
        setState(await applyCape(capeId));
        miniPreviews.clear();
      },
    }),
    [isOpen, state, loading, error, needsSignIn, refresh, afterSkinChange],
  );
  return <SkinEditorContext.Provider value={value}>{children}</SkinEditorContext.Provider>;
}

export function useSkinEditor(): SkinEditorContextValue {
  return useProvided(SkinEditorContext, "useSkinEditor", "SkinEditorProvider");
}
