// The application root: the providers in their fixed order, the title bar,
// the pages with their slides and the overlays above them.
import { Suspense, lazy, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { listen } from "../bridge/event";
import { AccountProvider } from "../accounts/AccountProvider";
import { SettingsProvider } from "../providers/SettingsProvider";
import { ToastProvider, useToast } from "../components/toast/ToastProvider";
import { ToastStack } from "../components/toast/ToastStack";
import { VideoProvider } from "../media/VideoProvider";
import { AccentApplier } from "../media/AccentApplier";
import { BackgroundLayer } from "../media/BackgroundLayer";
import { SkinEditorProvider, useSkinEditor } from "../skins/SkinEditorProvider";
import { HomePage } from "../launch/HomePage";
import { LaunchLogProvider } from "../launch/LaunchLogProvider";
import { VersionProvider } from "../launch/versions/VersionProvider";
import { VersionPickerHost } from "../launch/versions/VersionPickerHost";
import { ModpackProvider } from "../mods/ModpackProvider";
import { setPresenceHidden } from "../social/features/presence";
import { BottomNav } from "./BottomNav";
import { TitleBar } from "./TitleBar";
import { RootErrorBoundary } from "./RootErrorBoundary";
import { UnreadableStoreNotice } from "./UnreadableStoreNotice";
import { browserFirstFrameEnv, enableEffectsAfterFirstFrame, removeBootShell } from "./firstFrame";
import { afterFirstPaint, browserBootEnv } from "./bootOrder";
import { PAGE_TRANSITION_MS, containerClass, isHomeCovered, isPageMounted, transitionBetween, type PageId, type PageTransition } from "./pages";

// Pages that are not the first screen load on demand.
const ModsPageSlot = lazy(() => import("./ModsPageSlot"));
const SettingsPageSlot = lazy(() => import("./SettingsPageSlot"));
// Parts that draw nothing on the first screen load once it is painted: the
// social services (signaling start, deep-link import, social toasts) and the
// update notifier.
const SocialLayer = lazy(() => import("../social/SocialLayer"));
const UpdateNotifier = lazy(() => import("../settings/update/UpdateNotifier").then((m) => ({ default: m.UpdateNotifier })));
// The skin editor brings the 3-D viewer; it loads the first time it opens.
const SkinEditor = lazy(() => import("../skins/SkinEditor"));

function SkinEditorSlot() {
  const { isOpen } = useSkinEditor();
  const [wanted, setWanted] = useState(false);
  useEffect(() => {
    if (isOpen) setWanted(true);
  }, [isOpen]);
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <SkinEditor />
    </Suspense>
  );
}

// Native log lines the developer tools should show.
function useLogRelays(): void {
  useEffect(() => {
    const offs = ["lan-ipc:log", "blacklist:log"].map((name) =>
      listen<unknown>(name, (e) => console.log(e.payload)),
    );
    return () => offs.forEach((p) => void p.then((off) => off()).catch(() => {}));
  }, []);
}

function usePages() {
  const [current, setCurrent] = useState<PageId>("home");
  const [transition, setTransition] = useState<PageTransition | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const currentRef = useRef(current);
  const switchPage = useCallback((target: PageId) => {
    const t = transitionBetween(currentRef.current, target);
    if (!t) return;
    currentRef.current = target;
    setCurrent(target);
    setTransition(t);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setTransition(null);
    }, PAGE_TRANSITION_MS);
  }, []);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return { current, transition, switchPage };
}

function FloatingPage({ page, current, transition, children }: { page: PageId; current: PageId; transition: PageTransition | null; children: ReactNode }) {
  if (!isPageMounted(page, current, transition)) return null;
  return (
    <div className={containerClass(page, current, transition)}>
      <Suspense fallback={null}>{children}</Suspense>
    </div>
  );
}

// The cheap first frame (see firstFrame.ts): the still copy of the frame goes
// with the first render, the costly effects follow once it is on screen.
function useFirstFrame(): void {
  useLayoutEffect(() => removeBootShell(), []);
  useEffect(() => enableEffectsAfterFirstFrame(browserFirstFrameEnv()), []);
}

function useFirstScreenPainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    afterFirstPaint(() => setPainted(true), browserBootEnv());
  }, []);
  return painted;
}

function Shell() {
  useLogRelays();
  useFirstFrame();
  const painted = useFirstScreenPainted();
  const { current, transition, switchPage } = usePages();
  const openMods = useCallback(() => switchPage("mods"), [switchPage]);
  const { showToast } = useToast();
  return (
    <div className="app">
      <BackgroundLayer showToast={showToast} />
      <TitleBar />
      <main className={`app-content${isHomeCovered(current, transition) ? " app-content--home-covered" : ""}`}>
        <HomePage />
        <FloatingPage page="mods" current={current} transition={transition}>
          <ModsPageSlot visible={current === "mods"} />
        </FloatingPage>
        <FloatingPage page="settings" current={current} transition={transition}>
          <SettingsPageSlot visible={current === "settings"} />
        </FloatingPage>
      </main>
      <BottomNav active={current} onChange={switchPage} />
      <ToastStack />
      <UnreadableStoreNotice />
      {painted ? (
        <Suspense fallback={null}>
          <SocialLayer onOpenModsTab={openMods} />
          <UpdateNotifier />
        </Suspense>
      ) : null}
      <VersionPickerHost />
      <SkinEditorSlot />
    </div>
  );
}

// A new hide-presence switch goes to the own presence (Discord and the
// friends) at once, not only with the next save.
const hidePresence = (hidden: boolean) => void setPresenceHidden(hidden);

export function App() {
  return (
    <RootErrorBoundary>
      <AccountProvider>
        <SettingsProvider onHidePresence={hidePresence}>
          <LaunchLogProvider>
            <ToastProvider>
              <VersionProvider>
                <ModpackProvider>
                  <VideoProvider>
                    <AccentApplier />
                    <SkinEditorProvider>
                      <Shell />
                    </SkinEditorProvider>
                  </VideoProvider>
                </ModpackProvider>
              </VersionProvider>
            </ToastProvider>
          </LaunchLogProvider>
        </SettingsProvider>
      </AccountProvider>
    </RootErrorBoundary>
  );
}
