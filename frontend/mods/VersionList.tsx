// A list of versions to choose from (the "Change version" submenu and the
// detail panel's conflict popover).
import { useEffect, useState } from "react";
import { catalog, type CatalogVersion } from "./catalog";

export interface VersionOption {
  id: string;
  label: string;
  sublabel?: string;
  active: boolean;
}

export function VersionList({ options, onChoose }: { options: VersionOption[]; onChoose: (id: string) => void }) {
  if (options.length === 0) return <div className="version-picker__empty">No versions available</div>;
  return (
    <div className="version-picker__list">
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          className={`version-picker__item${o.active ? " version-picker__item--active" : ""}`}
          onClick={() => onChoose(o.id)}
        >
          <span className="version-picker__item-label">{o.label}</span>
          {o.sublabel ? <span className="version-picker__item-sublabel">{o.sublabel}</span> : null}
          {o.active ? <span className="version-picker__item-check">✓</span> : null}
        </button>
      ))}
    </div>
  );
}

export function modVersionOptions(versions: readonly CatalogVersion[], pinned: string | null): VersionOption[] {
  const sorted = [...versions].sort((a, b) => (Date.parse(b.date_published) || 0) - (Date.parse(a.date_published) || 0));
  return [
    { id: "auto", label: "Auto (latest release)", active: !pinned },
    ...sorted.map((v) => ({
      id: v.id,
      label: v.version_number,
      sublabel: v.version_type !== "release" ? v.version_type : undefined,
      active: v.id === pinned,
    })),
  ];
}

export function ModVersionList({
  slug,
  gameVersion,
  current,
  onChoose,
}: {
  slug: string;
  gameVersion: string;
  current: string | null;
  onChoose: (versionId: string | null) => void;
}) {
  const [versions, setVersions] = useState<CatalogVersion[] | null>(null);
  useEffect(() => {
    let live = true;
    setVersions(null);
    catalog()
      .getProjectVersions(slug, gameVersion, ["fabric"])
      .catch(() => [])
      .then((v) => live && setVersions(v));
    return () => {
      live = false;
    };
  }, [slug, gameVersion]);
  if (!versions) return <div className="version-picker__empty">Loading versions…</div>;
  return <VersionList options={modVersionOptions(versions, current)} onChoose={(id) => onChoose(id === "auto" ? null : id)} />;
}
