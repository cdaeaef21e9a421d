// Mounted once in the application root; renders nothing. Imports the share
// links the program was started with and those that reach it later.
import { useEffect, useRef, useState } from "react";
import { listen } from "../../bridge/event";
import { useVersion } from "../../launch/versions/VersionProvider";
import { useModpacks } from "../../mods/ModpackProvider";
import { useToast } from "../../components/toast/ToastProvider";
import { DeepLinkImporter as Importer, defaultParse } from "./deepLinkImport";
import { fetchSharedModpack } from "./shareService";
import { currentDeepLinks, importShared } from "./shareApi";

// One importer for the run: its sets of ids outlive a remount.
let shared: Importer | null = null;
let mountedCount = 0;

export function DeepLinkImporter({ onOpenModsTab }: { onOpenModsTab: () => void }) {
  const modpacks = useModpacks();
  const version = useVersion();
  const toast = useToast();
  const latest = useRef({ modpacks, version, toast, onOpenModsTab });
  latest.current = { modpacks, version, toast, onOpenModsTab };
  const [importer] = useState(() => {
    if (!shared) {
      const L = () => latest.current;
      shared = new Importer({
        parse: defaultParse,
        fetchShared: (id) => fetchSharedModpack(id),
        importPayload: (p) => importShared(p),
        waitUntilReady: () => L().version.waitUntilReady(),
        selectedVersionId: () => L().version.selectedVersion?.id ?? null,
        selectVersion: (id) => L().version.selectVersion(id),
        refresh: () => L().modpacks.refresh(),
        setActiveModpack: (id) => L().modpacks.setActiveModpack(id),
        openModsTab: () => L().onOpenModsTab(),
        showToast: (m, ms) => L().toast.showToast(m, ms),
        showActionToast: (m, a) => L().toast.showActionToast(m, a),
        showDuplicateToast: (m) => L().toast.showDuplicateToast(m),
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        log: (...args) => console.error(...args),
      });
    }
    return shared;
  });

  useEffect(() => {
    // The start-up read stops retrying once no importer is mounted (a remount
    // in between does not count as leaving).
    mountedCount += 1;
    void importer.readStartLinks(currentDeepLinks, () => mountedCount > 0);
    const offs = [
      listen<unknown>("deep-link://new-url", (e) => importer.importList(e.payload, true)),
      listen<unknown>("share-deeplink", (e) => typeof e.payload === "string" && importer.importList([e.payload], true)),
    ];
    return () => {
      mountedCount -= 1;
      offs.forEach((p) => void p.then((off) => off()).catch(() => {}));
    };
  }, [importer]);
  return null;
}
