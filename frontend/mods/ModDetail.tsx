// The mod detail panel: what the catalogue says about a mod, and adding it
// to or removing it from a chosen modpack with the checks for incompatible
// mods, dependency versions, the performance bundle and mods that need it.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import { playWoosh } from "../components/sounds";
import { catalog, type CatalogProject, type DependencyVersionConflict } from "./catalog";
import { LoadFailure } from "./LoadFailure";
import { Lookup } from "./lookup";
import { ModIcon } from "./ModIcon";
import { useModpacks } from "./ModpackProvider";
import { effectiveMods } from "./modpacks";
import { openWebUrl } from "./openUrl";
import { VersionList } from "./VersionList";

export const DETAIL_CLOSE_MS = 200;

export function conflictText(c: DependencyVersionConflict, twoInstalled: boolean): string {
  if (twoInstalled)
    return `Two installed mods require different versions of ${c.projectTitle}: ${c.existingRequiredByTitle} needs v${c.existingVersionNumber}, ${c.newRequiredByTitle} needs v${c.newVersionNumber}.`;
  return `${c.existingRequiredByTitle} already requires ${c.projectTitle} v${c.existingVersionNumber}, but ${c.newRequiredByTitle} needs v${c.newVersionNumber}.`;
}

type Drop = "closed" | "open" | "closing";

export function ModDetail({ slug, closing, onClose }: { slug: string; closing: boolean; onClose: () => void }) {
  const m = useModpacks();
  const { modpacks, activeModpack, mcVersion, dependencyOf } = m;
  const lookup = useMemo(() => new Lookup<CatalogProject>(), []);
  const found = useSyncExternalStore(lookup.subscribe, lookup.getSnapshot);
  const project = found.status === "ready" ? found.value : null;
  const [targetId, setTargetId] = useState<string | null>(activeModpack?.id ?? null);
  const [drop, setDrop] = useState<Drop>("closed");
  // "adding" from the press until the add has settled, then "added" for a
  // moment: the pack's new state can arrive before the add's own answer, and
  // the button must go from "Add to" straight to "✓ Added to".
  const [addPhase, setAddPhase] = useState<"idle" | "adding" | "added">("idle");
  const [incompatible, setIncompatible] = useState<string[]>([]);
  const [depConflicts, setDepConflicts] = useState<DependencyVersionConflict[]>([]);
  const [ownConflict, setOwnConflict] = useState<DependencyVersionConflict | null>(null);
  const [popover, setPopover] = useState(false);
  const [hover, setHover] = useState(false);
  const addedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dropTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => lookup.dispose(), [lookup]);
  useEffect(() => {
    setAddPhase("idle");
    setPopover(false);
    setDrop("closed");
    setTargetId(activeModpack?.id ?? null);
    lookup.start(() => catalog().getProject(slug));
    // The target follows the active pack only when a new mod is chosen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [slug]);
  useEffect(() => {
    if (!project || project.slug !== slug) return;
    setTargetId((t) => t ?? activeModpack?.id ?? null);
  }, [activeModpack?.id, project, slug]);

  const target = modpacks.find((p) => p.id === targetId) ?? activeModpack;
  const targetMods = effectiveMods(target);
  const own = !!target?.mods.some((x) => x.slug === slug);
  const bundle = !own && targetMods.some((x) => x.slug === slug);
  const dependantKeys =
    target && target.id === activeModpack?.id ? (dependencyOf.get(slug) ?? (project ? dependencyOf.get(project.id) : undefined) ?? []) : [];
  const dependants = dependantKeys.map((k) => targetMods.find((x) => x.slug === k)?.title ?? k);
  const autoDep = !own && !bundle && dependants.length > 0;
  const ownWithDependants = own && dependants.length > 0;
  const present = own || bundle || autoDep;
  const isIncompatible = !present && incompatible.length > 0;
  const versionProblem = !present && !isIncompatible && depConflicts.length > 0;
  const twoInstalled = autoDep || ownWithDependants;
  const bannerConflict = present ? (twoInstalled ? ownConflict : (depConflicts[0] ?? ownConflict)) : null;
  const popoverConflict = versionProblem ? depConflicts[0] : bannerConflict;

  // Checks whenever the project, the target or the game version change.
  const otherSlugs = targetMods.map((x) => x.slug).join("\n");
  useEffect(() => {
    if (!project || !target) {
      setIncompatible([]);
      setDepConflicts([]);
      setOwnConflict(null);
      return;
    }
    let live = true;
    const others = otherSlugs ? otherSlugs.split("\n") : [];
    void catalog()
      .findModConflicts(project.slug, mcVersion, others)
      .catch(() => [])
      .then((c) => live && setIncompatible(c.map((x) => x.title)));
    void m
      .checkDependencyVersionConflict(target.id, project.slug, project.title)
      .catch(() => [])
      .then((c) => live && setDepConflicts(c));
    void m
      .checkVersionConflictForProject(target.id, project.id)
      .catch(() => null)
      .then((c) => live && setOwnConflict(c));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project, target?.id, mcVersion, otherSlugs]);

  useEffect(
    () => () => {
      if (addedTimer.current) clearTimeout(addedTimer.current);
      if (dropTimer.current) clearTimeout(dropTimer.current);
    },
    [],
  );

  const targetName = target?.name ?? "modpack";
  const add = async () => {
    if (!target || !project) return;
    playWoosh();
    if (addedTimer.current) clearTimeout(addedTimer.current);
    setAddPhase("adding");
    try {
      await m.addMod(target.id, { slug: project.slug, title: project.title, icon_url: project.icon_url ?? null, enabled: true, local_file: null });
    } catch (e) {
      setAddPhase("idle");
      throw e;
    }
    setAddPhase("added");
    addedTimer.current = setTimeout(() => setAddPhase("idle"), 900);
  };
  const remove = async () => {
    if (!target) return;
    playWoosh();
    await m.removeMod(target.id, slug);
  };

  let action: { mod: string; label: string; disabled: boolean; click?: () => void; tip?: string };
  if (bundle) action = { mod: "disabled", label: "Included via performance mode", disabled: true };
  else if (autoDep)
    action = {
      mod: "dependency",
      label: "Managed automatically",
      disabled: true,
      tip: `${project?.title ?? slug} is required by ${dependants.join(", ")} and is managed automatically — remove ${dependants.join(", ")} to remove it.`,
    };
  else if (ownWithDependants)
    action = {
      mod: "dependency",
      label: `Remove from ${targetName}`,
      disabled: true,
      tip: `${project?.title ?? slug} is still required by ${dependants.join(", ")}. Remove that mod first.`,
    };
  else if (versionProblem)
    action = {
      mod: "version-conflict",
      label: "Dependency version problem",
      disabled: false,
      click: () => setPopover((p) => !p),
      tip: conflictText(depConflicts[0], false),
    };
  else if (isIncompatible)
    action = {
      mod: "conflict",
      label: `Not supported with ${incompatible.join(", ")}`,
      disabled: true,
      tip: `${project?.title ?? slug} is not supported together with ${incompatible.join(", ")}.`,
    };
  else if (addPhase === "added" || (addPhase === "adding" && present)) action = { mod: "added", label: `✓ Added to ${targetName}`, disabled: false, click: () => void add().catch(() => {}) };
  else if (present) action = { mod: "remove", label: `Remove from ${targetName}`, disabled: false, click: () => void remove().catch(() => {}) };
  else action = { mod: "", label: `Add to ${targetName}`, disabled: false, click: () => void add().catch(() => {}) };

  const chooseOverride = async (versionId: string) => {
    if (!target || !popoverConflict) return;
    await m.setDependencyOverride(target.id, popoverConflict.projectId, versionId).catch(() => {});
    setPopover(false);
    if (!present) await add().catch(() => {});
  };

  const closeDrop = () => {
    setDrop("closing");
    if (dropTimer.current) clearTimeout(dropTimer.current);
    dropTimer.current = setTimeout(() => setDrop("closed"), 150);
  };

  const gameVersions = project?.game_versions ?? [];
  return (
    <aside
      className={`mod-detail glass-panel${closing ? " mod-detail--closing" : ""}`}
      style={{ "--close-duration": `${DETAIL_CLOSE_MS}ms` } as CSSProperties}
      data-slug={slug}
    >
      <button type="button" className="mod-detail__close" aria-label="Close" onClick={onClose}>
        ✕
      </button>
      {found.status === "failed" ? (
        <LoadFailure className="mod-detail__failure" what="This mod could not be loaded" reason={found.reason} onRetry={lookup.retry} />
      ) : !project ? (
        <div className="mod-detail__loading">Loading…</div>
      ) : (
        <>
          <div className="mod-detail__scroll">
            <div className="mod-detail__header">
              <ModIcon url={project.icon_url} className="mod-detail__icon" />
              <div>
                <h3 className="mod-detail__title">{project.title}</h3>
                <div className="mod-detail__downloads">{(project.downloads ?? 0).toLocaleString("en-US")} downloads</div>
              </div>
            </div>
            {isIncompatible ? (
              <div className="mod-detail__conflict-banner">
                {project.title} not supported together with {incompatible.join(", ")}
              </div>
            ) : null}
            {bannerConflict ? (
              <div className="mod-detail__conflict-banner mod-detail__conflict-banner--version">
                <span>{conflictText(bannerConflict, twoInstalled)}</span>
                <button type="button" className="mod-detail__conflict-resolve" onClick={() => setPopover((p) => !p)}>
                  Resolve
                </button>
              </div>
            ) : null}
            {(() => {
              const packs = modpacks.filter((p) => effectiveMods(p).some((x) => x.slug === slug));
              if (packs.length === 0) return null;
              return (
                <div className="mod-detail__in-packs">
                  <span className="mod-detail__in-packs-label">Already in</span>
                  <div className="mod-detail__in-packs-list">
                    {packs.map((p) => (
                      <span key={p.id} className="mod-detail__in-packs-chip">
                        ✓ {p.name}
                      </span>
                    ))}
                  </div>
                </div>
              );
            })()}
            <p className="mod-detail__description">{project.description ?? ""}</p>
            <div className="mod-detail__section">
              <div className="mod-detail__section-title">Supported versions</div>
              <div className="mod-detail__versions">
                {gameVersions
                  .slice(-12)
                  .reverse()
                  .map((v) => (
                    <span key={v} className="mod-detail__version-chip">
                      {v}
                    </span>
                  ))}
              </div>
            </div>
            <div className="mod-detail__section mod-detail__section--row">
              <span className="mod-detail__section-title">Client</span>
              <span>{project.client_side ?? ""}</span>
            </div>
            <div className="mod-detail__section mod-detail__section--row">
              <span className="mod-detail__section-title">Server</span>
              <span>{project.server_side ?? ""}</span>
            </div>
            {dependants.length > 0 ? <div className="mod-detail__required-by-banner">Required by {dependants.join(", ")}</div> : null}
            <button type="button" className="mod-detail__modrinth" onClick={() => void openWebUrl(catalog().modProjectPageUrl(project.slug)).catch(() => {})}>
              View in Modrinth
            </button>
          </div>
          <div className="mod-detail__footer">
            <div className="mod-detail__target">
              <button
                type="button"
                className="mod-detail__target-toggle"
                aria-label="Choose target modpack"
                onClick={() => (drop === "open" ? closeDrop() : setDrop("open"))}
              >
                {targetName} <span>▾</span>
              </button>
              {drop !== "closed" ? (
                <div className={`mod-detail__target-dropdown glass-panel${drop === "closing" ? " mod-detail__target-dropdown--closing" : ""}`}>
                  {modpacks.map((p) => (
                    <button
                      key={p.id}
                      type="button"
                      className={`mod-detail__target-item${p.id === target?.id ? " mod-detail__target-item--active" : ""}`}
                      onClick={() => {
                        setTargetId(p.id);
                        closeDrop();
                      }}
                    >
                      <span className="mod-detail__target-item-name">{p.name}</span>
                      {effectiveMods(p).some((x) => x.slug === slug) ? <span className="mod-detail__target-item-check">✓</span> : null}
                    </button>
                  ))}
                </div>
              ) : null}
            </div>
            <div className="mod-detail__action-wrap" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
              <button
                type="button"
                className={`mod-detail__action${action.mod ? ` mod-detail__action--${action.mod}` : ""}`}
                disabled={action.disabled}
                onClick={action.click}
              >
                {action.label}
              </button>
              {hover && !popover && action.tip ? <div className="mod-detail__action-tooltip glass-panel">{action.tip}</div> : null}
            </div>
            {popover && popoverConflict ? (
              <div className="mod-detail__version-popover glass-panel">
                <div className="mod-detail__version-popover-title">Add anyway</div>
                <div className="mod-detail__version-popover-hint">{conflictText(popoverConflict, twoInstalled)}</div>
                <VersionList
                  options={[
                    {
                      id: popoverConflict.existingVersionId,
                      label: popoverConflict.existingVersionNumber,
                      sublabel: `Keep · ${popoverConflict.existingRequiredByTitle}`,
                      active: false,
                    },
                    {
                      id: popoverConflict.newVersionId,
                      label: popoverConflict.newVersionNumber,
                      sublabel: `Use · ${popoverConflict.newRequiredByTitle}`,
                      active: false,
                    },
                  ]}
                  onChoose={(id) => void chooseOverride(id)}
                />
              </div>
            ) : null}
          </div>
        </>
      )}
    </aside>
  );
}
