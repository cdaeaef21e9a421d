// The installed mods view: the active pack's mods, its performance bundle
// and the dependencies they pull in, with selection, a context menu, copy,
// cut and paste between packs, versions, switching, removal and jar drops.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type DragEvent, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";
import { catalog } from "./catalog";
import { ModIcon, wiggleDelay } from "./ModIcon";
import { useModpacks } from "./ModpackProvider";
import { coversPack, detailedRows, quickRows, rowEquals, rowLabel, type ModRowData } from "./installedRows";
import { isLocalSlug, plural, type ModEntry } from "./modpacks";
import { noPackForDrop, type CopyModsResult } from "./modpackController";
import { ModVersionList } from "./VersionList";
import { placeMenu, placeSubmenu, type SubmenuPlace } from "./menuPlacement";

const TOAST_MS = 2600;
// A refusal that names a file is read, not glanced at.
const REFUSAL_MS = 9000;
const SWITCH_MS = 380;
const SUBMENU_CLOSE_MS = 140;
const LEAVE_MS = 280;

export function toBase64(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 32768) out += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(out);
}

export function copyResultText(r: CopyModsResult, targetName: string | null): string {
  const parts: string[] = [];
  if (r.added.length > 0) parts.push(`Added ${plural(r.added.length, "mod")}${targetName ? ` to ${targetName}` : ""}`);
  if (r.skippedExisting.length > 0) parts.push(`${r.skippedExisting.length} already there`);
  if (r.skippedConflict.length > 0) parts.push(`${r.skippedConflict.length} skipped (not supported)`);
  return parts.length > 0 ? parts.join(" · ") : "Nothing to add";
}

interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

interface Menu {
  x: number;
  y: number;
  slugs: string[];
}

const rowsCache = new Map<string, ModRowData[]>();

export function InstalledMods({ onOpenDetail, active }: { onOpenDetail: (slug: string) => void; active: boolean }) {
  const m = useModpacks();
  const { activeModpack: pack, mcVersion, unavailableSlugs, dependencyOf, excludedPerfSlugs, installing, installProgress, modpacks } = m;
  const [rows, setRows] = useState<ModRowData[]>(() => quickRows(pack));
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const anchor = useRef<number | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  // The menu's place once measured (drawn hidden until then).
  const [menuAt, setMenuAt] = useState<{ left: number; top: number } | null>(null);
  // The submenu: its kind, its item's top in the window, and its place once measured.
  const [submenu, setSubmenu] = useState<{ kind: "copy" | "version"; itemTop: number } | null>(null);
  const [subAt, setSubAt] = useState<SubmenuPlace | null>(null);
  const [warnings, setWarnings] = useState<Record<string, string>>({});
  const [toast, setToast] = useState<string | null>(null);
  const [toastVisible, setToastVisible] = useState(false);
  const [dragging, setDragging] = useState(false);
  const dragCount = useRef(0);
  const [importing, setImporting] = useState(false);
  const [enterDir, setEnterDir] = useState<"up" | "down" | null>(null);
  const [exiting, setExiting] = useState<ModRowData[] | null>(null);
  const [leaving, setLeaving] = useState<{ row: ModRowData; rect: Rect }[]>([]);
  const leaveTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const rects = useRef(new Map<string, Rect>());
  const prevRows = useRef<ModRowData[]>([]);
  const grid = useRef<HTMLDivElement | null>(null);
  const [marquee, setMarquee] = useState<{ x: number; y: number; w: number; h: number } | null>(null);
  const shown = useRef(new Set<string>());
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const subTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const switchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const menuEl = useRef<HTMLDivElement | null>(null);
  const subEl = useRef<HTMLDivElement | null>(null);
  const lastPack = useRef<string | null>(null);

  const say = useCallback((text: string, ms = TOAST_MS) => {
    setToast(text);
    setToastVisible(true);
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToastVisible(false), ms);
  }, []);

  const commit = useCallback((next: ModRowData[]) => {
    setRows((prev) => {
      const same = prev.length === next.length && prev.every((r, i) => rowEquals(r, next[i]));
      if (same) return prev;
      return next.map((r) => prev.find((p) => p.slug === r.slug && rowEquals(p, r)) ?? r);
    });
  }, []);

  // Pack switches: quick rows at once, a short slide in the switch's direction.
  useLayoutEffect(() => {
    const id = pack?.id ?? null;
    if (id === lastPack.current) return;
    const prevId = lastPack.current;
    lastPack.current = id;
    setSelected(new Set());
    anchor.current = null;
    for (const t of leaveTimers.current.values()) clearTimeout(t);
    leaveTimers.current.clear();
    setLeaving([]);
    if (!pack) {
      setRows([]);
      setExiting(null);
      setEnterDir(null);
      return;
    }
    const key = `${pack.id}:${mcVersion ?? ""}`;
    if (prevId === null) {
      const cached = rowsCache.get(key);
      setRows(cached && coversPack(cached, pack, excludedPerfSlugs) ? cached : quickRows(pack));
      return;
    }
    rowsCache.delete(key);
    const next = quickRows(pack);
    const old = prevRows.current;
    prevRows.current = next;
    setRows(next);
    if (old.length === 0) return;
    const order = modpacks.map((p) => p.id);
    setEnterDir(order.indexOf(id!) > order.indexOf(prevId) ? "down" : "up");
    setExiting(old);
    shown.current = new Set();
    if (switchTimer.current) clearTimeout(switchTimer.current);
    switchTimer.current = setTimeout(() => {
      setEnterDir(null);
      setExiting(null);
    }, SWITCH_MS);
  }, [pack, mcVersion, modpacks, excludedPerfSlugs]);

  // Quick rows follow every store change at once; detailed rows replace them.
  useEffect(() => {
    if (!pack) return;
    const quick = quickRows(pack);
    setRows((prev) => {
      const bySlug = new Map(prev.map((r) => [r.slug, r]));
      const merged = quick.map((q) => {
        const old = bySlug.get(q.slug);
        return old && old.isExplicit ? { ...old, enabled: q.enabled, versionId: q.versionId } : q;
      });
      const deps = prev.filter((r) => !r.isExplicit);
      const next = [...merged, ...deps];
      return next.length === prev.length && next.every((r, i) => rowEquals(r, prev[i])) ? prev : next;
    });
  }, [pack]);

  useEffect(() => {
    if (!active || !pack) return;
    let live = true;
    const packId = pack.id;
    void detailedRows(catalog(), { pack, mcVersion, unavailable: unavailableSlugs, dependencyOf, excluded: excludedPerfSlugs })
      .then((next) => {
        if (!live || lastPack.current !== packId || !coversPack(next, pack, excludedPerfSlugs)) return;
        rowsCache.set(`${packId}:${mcVersion ?? ""}`, next);
        commit(next);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [active, pack, mcVersion, unavailableSlugs, dependencyOf, excludedPerfSlugs, commit]);

  // Rows that go away outside a switch leave from where they stood.
  useLayoutEffect(() => {
    const before = prevRows.current;
    prevRows.current = rows;
    if (enterDir || before === rows) return;
    const now = new Set(rows.map((r) => r.slug));
    const gone = before.filter((r) => !now.has(r.slug) && rects.current.has(r.slug));
    if (gone.length === 0) return;
    const added = gone.map((row) => ({ row, rect: rects.current.get(row.slug)! }));
    setLeaving((list) => [...list.filter((l) => !gone.some((g) => g.slug === l.row.slug)), ...added]);
    for (const g of gone) {
      const old = leaveTimers.current.get(g.slug);
      if (old) clearTimeout(old);
      leaveTimers.current.set(
        g.slug,
        setTimeout(() => {
          leaveTimers.current.delete(g.slug);
          setLeaving((list) => list.filter((l) => l.row.slug !== g.slug));
        }, LEAVE_MS),
      );
    }
  }, [rows, enterDir]);
  useLayoutEffect(() => {
    const g = grid.current;
    if (!g) return;
    const box = g.getBoundingClientRect();
    const next = new Map<string, Rect>();
    g.querySelectorAll<HTMLElement>(":scope > .mod-row[data-slug]").forEach((el) => {
      const r = el.getBoundingClientRect();
      next.set(el.dataset.slug!, { left: r.left - box.left + g.scrollLeft, top: r.top - box.top + g.scrollTop, width: r.width, height: r.height });
    });
    rects.current = next;
  });

  useEffect(() => {
    if (enterDir) return;
    const t = setTimeout(() => rows.forEach((r) => shown.current.add(r.slug)), 400);
    return () => clearTimeout(t);
  }, [rows, enterDir]);

  useEffect(
    () => () => {
      for (const t of [toastTimer, subTimer, switchTimer]) if (t.current) clearTimeout(t.current);
      for (const t of leaveTimers.current.values()) clearTimeout(t);
    },
    [],
  );

  const own = (slug: string) => !!pack?.mods.some((x) => x.slug === slug);
  const rowOf = (slug: string) => rows.find((r) => r.slug === slug);
  const dependantsOf = (slugs: string[]) => [...new Set(slugs.flatMap((s) => rowOf(s)?.dependencyFor ?? []))];

  const entriesFor = (slugs: string[]): ModEntry[] =>
    slugs.flatMap((s) => {
      const local = pack?.mods.find((x) => x.slug === s && isLocalSlug(s));
      if (local) return [local];
      const r = rowOf(s);
      return [{ slug: s, title: r?.title ?? s, icon_url: r?.iconUrl ?? null, enabled: true, local_file: null, version_id: r?.versionId ?? null }];
    });

  const removeSlugs = async (slugs: string[]) => {
    if (!pack) return;
    const blocked = slugs.filter((s) => (rowOf(s)?.dependencyFor.length ?? 0) > 0);
    const removable = slugs.filter((s) => own(s) && !blocked.includes(s));
    for (const s of removable) await m.removeMod(pack.id, s).catch((e) => say(String(e)));
    setSelected(new Set());
    if (blocked.length > 0) say(`Still required by ${dependantsOf(blocked).join(", ")}`);
    else if (removable.length < slugs.length) say("Some mods couldn't be removed (performance bundle)");
  };

  const setEnabled = async (slugs: string[], enabled: boolean) => {
    if (!pack) return;
    const mine = slugs.filter(own);
    let failed = false;
    for (const s of mine)
      await m.toggleModEnabled(pack.id, s, enabled).catch((e) => {
        failed = true;
        say(String(e));
      });
    // A failure's text stays up; no summary replaces it.
    if (failed) return;
    if (mine.length < slugs.length) say("Some mods can't be toggled (dependency or performance bundle)");
    else say(`${enabled ? "Enabled" : "Disabled"} ${plural(mine.length, "mod")}`);
  };

  const copy = (slugs: string[]) => {
    if (!pack) return;
    m.copyToClipboard(entriesFor(slugs), pack.id);
    say(`Copied ${plural(slugs.length, "mod")}`);
  };

  const cut = async (slugs: string[]) => {
    if (!pack) return;
    let entries = entriesFor(slugs);
    if (entries.some((e) => isLocalSlug(e.slug))) {
      const out: ModEntry[] = [];
      for (const e of entries) {
        if (!isLocalSlug(e.slug) || !e.local_file) {
          if (!isLocalSlug(e.slug)) out.push(e);
          continue;
        }
        try {
          out.push(await m.stageLocalModForClipboard(pack.id, e.local_file));
        } catch (err) {
          say(String(err));
        }
      }
      entries = out;
    }
    m.copyToClipboard(entries, pack.id);
    await removeSlugs(slugs);
  };

  const paste = async () => {
    if (!pack || m.clipboardMods.length === 0) return;
    say(copyResultText(await m.pasteClipboard(pack.id), pack.name));
  };

  const copyTo = async (slugs: string[], targetId: string) => {
    if (!pack) return;
    const target = modpacks.find((p) => p.id === targetId);
    say(copyResultText(await m.copyModsTo(entriesFor(slugs), targetId, pack.id), target?.name ?? null));
  };

  // Keyboard: copy, cut and paste while no text field has the focus.
  const live = useRef({ selected, copy, cut, paste, pack });
  live.current = { selected, copy, cut, paste, pack };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
      if (!(e.ctrlKey || e.metaKey) || !live.current.pack) return;
      const k = e.key.toLowerCase();
      const sel = [...live.current.selected];
      if (k === "c" && sel.length > 0) live.current.copy(sel);
      else if (k === "x" && sel.length > 0) void live.current.cut(sel);
      else if (k === "v" && m.clipboardMods.length > 0) void live.current.paste();
      else return;
      e.preventDefault();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [m.clipboardMods.length]);

  // A press outside the view and the menus clears the selection; outside the
  // menus it closes them.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      const inMenu = menuEl.current?.contains(t) || subEl.current?.contains(t);
      if (!inMenu) {
        setMenu(null);
        setSubmenu(null);
      }
      if (!inMenu && !root.current?.contains(t)) setSelected((s) => (s.size ? new Set() : s));
    };
    const onEsc = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        setMenu(null);
        setSubmenu(null);
      }
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onEsc);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onEsc);
    };
  }, []);

  const onRowClick = (e: ReactMouseEvent, r: ModRowData, index: number) => {
    if (e.ctrlKey || e.metaKey) {
      setSelected((s) => {
        const n = new Set(s);
        if (n.has(r.slug)) n.delete(r.slug);
        else n.add(r.slug);
        return n;
      });
      anchor.current = index;
      return;
    }
    if (e.shiftKey && anchor.current !== null) {
      const [a, b] = [Math.min(anchor.current, index), Math.max(anchor.current, index)];
      setSelected((s) => new Set([...s, ...rows.slice(a, b + 1).map((x) => x.slug)]));
      return;
    }
    if (selected.size > 0) setSelected(new Set());
    anchor.current = index;
    if (!r.isLocal) onOpenDetail(r.slug);
  };

  const onContext = (e: ReactMouseEvent, r: ModRowData) => {
    e.preventDefault();
    let slugs = [r.slug];
    if (selected.has(r.slug) && selected.size > 0) slugs = rows.filter((x) => selected.has(x.slug)).map((x) => x.slug);
    else setSelected(new Set([r.slug]));
    setSubmenu(null);
    setMenuAt(null);
    setMenu({ x: e.clientX, y: e.clientY, slugs });
  };

  // Version clashes per other pack while the menu is open.
  useEffect(() => {
    setWarnings({});
    if (!menu || !pack) return;
    let live = true;
    const chosen = menu.slugs.filter((s) => !isLocalSlug(s));
    for (const other of modpacks.filter((p) => p.id !== pack.id)) {
      void (async () => {
        for (const s of chosen) {
          const title = rowOf(s)?.title ?? s;
          const [c] = await m.checkDependencyVersionConflict(other.id, s, title).catch(() => []);
          if (!c) continue;
          if (live)
            setWarnings((w) => ({
              ...w,
              [other.id]: `${c.existingRequiredByTitle} already needs ${c.projectTitle} v${c.existingVersionNumber}, but ${title} needs v${c.newVersionNumber}`,
            }));
          return;
        }
      })();
    }
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [menu]);

  const onDrop = async (e: DragEvent) => {
    e.preventDefault();
    dragCount.current = 0;
    setDragging(false);
    if (!pack) {
      say(noPackForDrop(m.loadError), REFUSAL_MS);
      return;
    }
    const files = [...e.dataTransfer.files].filter((f) => f.name.toLowerCase().endsWith(".jar"));
    if (files.length === 0) {
      say("Only .jar files can be dropped here");
      return;
    }
    setImporting(true);
    let added = 0;
    for (const f of files) {
      try {
        const data = toBase64(new Uint8Array(await f.arrayBuffer()));
        await m.addLocalMod(pack.id, f.name, data);
        added++;
      } catch (err) {
        say(String(err));
      }
    }
    setImporting(false);
    if (added > 0) say(`Added ${plural(added, "mod")} from ${added === 1 ? "file" : "files"}`);
  };

  const openSub = (kind: "copy" | "version", el: HTMLElement) => {
    if (subTimer.current) clearTimeout(subTimer.current);
    if (submenu?.kind === kind) return;
    setSubAt(null);
    setSubmenu({ kind, itemTop: el.getBoundingClientRect().top });
  };

  // The menu, measured as drawn (its items vary), is moved inside the window.
  useLayoutEffect(() => {
    const el = menuEl.current;
    if (!menu || !el) return;
    setMenuAt(placeMenu({ x: menu.x, y: menu.y }, { width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
  }, [menu]);

  // The submenu is measured at its natural size and placed beside the menu,
  // again whenever its content changes size (the version list loads late).
  useLayoutEffect(() => {
    const el = subEl.current;
    if (!submenu || !el || !menuAt) return;
    const place = () => {
      const m = menuEl.current?.getBoundingClientRect();
      if (!m) return;
      const cs = getComputedStyle(el);
      const chrome = parseFloat(cs.paddingTop) + parseFloat(cs.paddingBottom) + parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
      const natural = Array.from(el.children).reduce((h, c) => h + (c as HTMLElement).offsetHeight, 0) + chrome;
      const next = placeSubmenu(m, submenu.itemTop, { width: el.offsetWidth, height: natural }, { width: window.innerWidth, height: window.innerHeight });
      setSubAt((prev) => (prev && prev.left === next.left && prev.top === next.top && prev.maxHeight === next.maxHeight && prev.toLeft === next.toLeft ? prev : next));
    };
    place();
    const ro = new ResizeObserver(place);
    for (const c of Array.from(el.children)) ro.observe(c);
    // A list that replaces its "Loading versions…" line is a new element.
    const mo = new MutationObserver(() => {
      for (const c of Array.from(el.children)) ro.observe(c);
      place();
    });
    mo.observe(el, { childList: true });
    return () => {
      ro.disconnect();
      mo.disconnect();
    };
  }, [submenu, menuAt]);
  const closeSubSoon = () => {
    if (subTimer.current) clearTimeout(subTimer.current);
    subTimer.current = setTimeout(() => setSubmenu(null), SUBMENU_CLOSE_MS);
  };

  const progressVisible = installing || importing;
  const progress = installProgress?.progress ?? 0;
  const busy = installing || importing;

  const transition = enterDir !== null;
  const renderRow = (r: ModRowData, i: number, interactive: boolean) => {
    const label = rowLabel(r);
    const tip = r.unavailable ? `${r.title} is not available for ${mcVersion ?? ""}` : r.enabled ? r.title : `${r.title} is disabled`;
    const cls = [
      "mod-row",
      interactive ? "mod-row--clickable" : "",
      shown.current.has(r.slug) ? "" : "mod-row--entering",
      r.unavailable ? "mod-row--unavailable" : "",
      r.enabled ? "" : "mod-row--disabled",
      interactive && selected.has(r.slug) ? "mod-row--selected" : "",
    ]
      .filter(Boolean)
      .join(" ");
    const style = { "--mod-row-i": i, "--wiggle-delay": wiggleDelay(r.slug) } as CSSProperties;
    const body = (
      <>
        <ModIcon url={r.iconUrl} />
        <span className="mod-row__info">
          <span className="mod-row__title">{r.title}</span>
          <span className={label.className} title={label.title}>
            {label.text}
          </span>
        </span>
      </>
    );
    if (!interactive)
      return (
        <div key={r.slug} data-slug={r.slug} className={cls} style={style}>
          {body}
        </div>
      );
    return (
      <button
        key={r.slug}
        type="button"
        data-slug={r.slug}
        className={cls}
        title={tip}
        style={style}
        onClick={(e) => onRowClick(e, r, i)}
        onContextMenu={(e) => onContext(e, r)}
      >
        {body}
      </button>
    );
  };
  const liveRender = useRef(renderRow);
  liveRender.current = renderRow;
  const rendered = useMemo(
    () => rows.map((r, i) => liveRender.current(r, i, !transition)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [rows, selected, mcVersion, transition],
  );

  // Marquee: a press beside the rows draws a rectangle that selects what it touches.
  const marqueeFrame = useRef(0);
  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0 || transition || (e.target as HTMLElement).closest(".mod-row")) return;
    if (!(e.target as HTMLElement).closest(".installed-mods__stage, .installed-mods-empty")) return;
    e.preventDefault();
    const start = { x: e.clientX, y: e.clientY };
    const base = e.ctrlKey || e.metaKey ? new Set(selected) : new Set<string>();
    setSelected(base);
    const move = (ev: MouseEvent) => {
      cancelAnimationFrame(marqueeFrame.current);
      marqueeFrame.current = requestAnimationFrame(() => {
        const box = { x: Math.min(start.x, ev.clientX), y: Math.min(start.y, ev.clientY), w: Math.abs(ev.clientX - start.x), h: Math.abs(ev.clientY - start.y) };
        setMarquee(box);
        const hit = new Set(base);
        grid.current?.querySelectorAll<HTMLElement>(":scope > .mod-row[data-slug]").forEach((el) => {
          const r = el.getBoundingClientRect();
          if (r.left < box.x + box.w && r.right > box.x && r.top < box.y + box.h && r.bottom > box.y) hit.add(el.dataset.slug!);
        });
        setSelected(hit);
      });
    };
    const up = () => {
      cancelAnimationFrame(marqueeFrame.current);
      setMarquee(null);
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  let menuNode = null;
  if (menu && pack) {
    const slugs = menu.slugs;
    const single = slugs.length === 1 ? rowOf(slugs[0]) : undefined;
    const deps = dependantsOf(slugs);
    const others = modpacks.filter((p) => p.id !== pack.id);
    const ownChosen = slugs.filter(own);
    const anyEnabled = ownChosen.some((s) => pack.mods.find((x) => x.slug === s)?.enabled !== false);
    const canVersion = !!single && !single.isLocal && own(single.slug) && single.dependencyFor.length === 0 && !!mcVersion;
    const done = (fn: () => unknown) => () => {
      setMenu(null);
      setSubmenu(null);
      void fn();
    };
    const subLeft = !!subAt?.toLeft;
    menuNode = createPortal(
      <>
        <div
          ref={menuEl}
          className="mod-context-menu glass-panel"
          style={{ left: menuAt?.left ?? menu.x, top: menuAt?.top ?? menu.y, visibility: menuAt ? undefined : "hidden" }}
        >
          {slugs.length > 1 ? <div className="mod-context-menu__count">for {slugs.length} mods</div> : null}
          {single && single.requires.length > 0 ? (
            <div className="mod-context-menu__requires">
              <span className="mod-context-menu__requires-label">Requires:</span>
              <span className="mod-context-menu__requires-list">{single.requires.join(", ")}</span>
            </div>
          ) : null}
          <button type="button" className="mod-context-menu__item" onMouseEnter={closeSubSoon} onClick={done(() => copy(slugs))}>
            Copy
          </button>
          <button
            type="button"
            className="mod-context-menu__item"
            onMouseEnter={closeSubSoon}
            title={
              deps.length > 0
                ? `Required by ${deps.join(", ")} — will be copied but not removed until that mod is removed`
                : "Copy and remove — paste it anywhere, including back into this modpack"
            }
            onClick={done(() => cut(slugs))}
          >
            Cut
          </button>
          <div
            className={`mod-context-menu__item mod-context-menu__item--submenu${others.length === 0 ? " mod-context-menu__item--disabled" : ""}${submenu?.kind === "copy" ? " mod-context-menu__item--open" : ""}${submenu?.kind === "copy" && subLeft ? " mod-context-menu__item--submenu-left" : ""}`}
            onMouseEnter={(e) => others.length > 0 && openSub("copy", e.currentTarget)}
            onMouseLeave={closeSubSoon}
          >
            Copy to…
          </div>
          {canVersion ? (
            <div
              className={`mod-context-menu__item mod-context-menu__item--submenu${submenu?.kind === "version" ? " mod-context-menu__item--open" : ""}${submenu?.kind === "version" && subLeft ? " mod-context-menu__item--submenu-left" : ""}`}
              onMouseEnter={(e) => openSub("version", e.currentTarget)}
              onMouseLeave={closeSubSoon}
            >
              Change version
            </div>
          ) : null}
          <div className="mod-context-menu__divider" />
          {ownChosen.length > 0 ? (
            <button type="button" className="mod-context-menu__item" onMouseEnter={closeSubSoon} onClick={done(() => setEnabled(slugs, !anyEnabled))}>
              {anyEnabled ? "Disable" : "Enable"}
            </button>
          ) : null}
          <button
            type="button"
            className="mod-context-menu__item mod-context-menu__item--danger"
            onMouseEnter={closeSubSoon}
            disabled={deps.length > 0}
            title={deps.length > 0 ? `Required by ${deps.join(", ")}` : undefined}
            onClick={done(() => removeSlugs(slugs))}
          >
            Remove
          </button>
        </div>
        {submenu ? (
          <div
            ref={subEl}
            className="mod-context-menu__submenu glass-panel"
            style={
              subAt
                ? { left: subAt.left, top: subAt.top, maxHeight: subAt.maxHeight }
                : { left: (menuAt?.left ?? menu.x) + (menuEl.current?.offsetWidth ?? 170) + 4, top: submenu.itemTop - 6, visibility: "hidden" }
            }
            onMouseEnter={() => subTimer.current && clearTimeout(subTimer.current)}
            onMouseLeave={closeSubSoon}
          >
            {submenu.kind === "copy"
              ? others.map((p) => (
                  <button
                    key={p.id}
                    type="button"
                    className={`mod-context-menu__item${warnings[p.id] ? " mod-context-menu__item--warning" : ""}`}
                    title={warnings[p.id]}
                    onClick={done(() => copyTo(slugs, p.id))}
                  >
                    {p.name}
                    {warnings[p.id] ? <span className="mod-context-menu__item-warning-badge">!</span> : null}
                  </button>
                ))
              : single && mcVersion ? (
                  <ModVersionList
                    slug={single.slug}
                    gameVersion={mcVersion}
                    current={single.versionId}
                    onChoose={(v) =>
                      done(async () => {
                        try {
                          await m.setModVersion(pack.id, single.slug, v);
                        } catch (e) {
                          say(String(e));
                          return;
                        }
                        say(v ? "Version changed" : "Switched back to automatic updates");
                      })()
                    }
                  />
                ) : null}
          </div>
        ) : null}
      </>,
      document.body,
    );
  }

  return (
    <div
      ref={root}
      className={`installed-mods${dragging ? " installed-mods--file-drag" : ""}${busy ? " installed-mods--installing" : ""}`}
      onDragEnter={(e) => {
        e.preventDefault();
        dragCount.current++;
        setDragging(true);
      }}
      onDragLeave={() => {
        dragCount.current = Math.max(0, dragCount.current - 1);
        if (dragCount.current === 0) setDragging(false);
      }}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => void onDrop(e)}
      onMouseDown={onMouseDown}
    >
      <div className={`installed-mods__progress${progressVisible ? " installed-mods__progress--visible" : ""}`}>
        <div className="installed-mods__progress-inner">
          <div
            className={`installed-mods__progress-bar${progress >= 1 ? " installed-mods__progress-bar--done" : ""}`}
            style={{ width: importing ? "100%" : `${Math.round(progress * 100)}%` }}
          />
          <span className="installed-mods__progress-text">{importing ? "Importing files…" : installProgress?.message || "Installing…"}</span>
        </div>
      </div>
      {rows.length === 0 && !transition ? (
        <div className="installed-mods-empty">No mods in this modpack yet. Open the browser to add some, or drag &amp; drop .jar files here.</div>
      ) : (
        <div className="installed-mods__stage">
          {transition && exiting ? (
            <div className={`installed-mods__panel installed-mods__panel--exit installed-mods__panel--exit-${enterDir === "down" ? "up" : "down"}`} aria-hidden>
              <div className="installed-mods__grid">{exiting.map((r, i) => renderRow(r, i, false))}</div>
            </div>
          ) : null}
          <div className={`installed-mods__panel ${transition ? `installed-mods__panel--enter-${enterDir}` : "installed-mods__panel--active"}`}>
            <div className="installed-mods__grid" ref={grid}>
              {rendered}
              {leaving.map(({ row, rect }) => (
                <div
                  key={`leaving-${row.slug}`}
                  className="mod-row mod-row--leaving mod-row--leaving-overlay"
                  style={{ position: "absolute", left: rect.left, top: rect.top, width: rect.width, height: rect.height }}
                  aria-hidden
                >
                  <ModIcon url={row.iconUrl} />
                  <span className="mod-row__info">
                    <span className="mod-row__title">{row.title}</span>
                  </span>
                </div>
              ))}
            </div>
          </div>
        </div>
      )}
      <div className={`installed-mods__drop-hint${dragging ? " installed-mods__drop-hint--visible" : ""}`}>
        <span className="installed-mods__drop-icon" aria-hidden>
          ⤓
        </span>
        {pack?.name ? `Drop .jar files to add them to ${pack.name}` : "Drop .jar files to add them to the pack"}
      </div>
      <div className={`installed-mods__toast${toastVisible ? " installed-mods__toast--visible" : ""}`}>{toast}</div>
      {menuNode}
      {marquee && (marquee.w > 3 || marquee.h > 3)
        ? createPortal(<div className="mod-marquee" style={{ left: marquee.x, top: marquee.y, width: marquee.w, height: marquee.h }} />, document.body)
        : null}
    </div>
  );
}
