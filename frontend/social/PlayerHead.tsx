// A player's head by name in every social list: the skin head once the
// name's UUID is known, a letter avatar until then or when the look-up fails.
// Each name is looked up once for as long as the page runs.
import { useEffect, useState } from "react";
import { searchPlayer } from "../accounts/accountsApi";
import { SkinHead } from "../accounts/SkinHead";
import "./player-head.css";

const uuids = new Map<string, string | null>();
const pending = new Map<string, Promise<string | null>>();

function lookUp(name: string): Promise<string | null> {
  const key = name.trim().toLowerCase();
  if (uuids.has(key)) return Promise.resolve(uuids.get(key)!);
  let p = pending.get(key);
  if (!p) {
    p = searchPlayer(name.trim())
      .then((r) => (typeof r?.uuid === "string" && r.uuid ? r.uuid : null))
      .catch(() => null)
      .then((uuid) => {
        uuids.set(key, uuid);
        pending.delete(key);
        return uuid;
      });
    pending.set(key, p);
  }
  return p;
}

export function PlayerHead({ name, size = 22 }: { name: string; size?: number }) {
  const key = name.trim().toLowerCase();
  const [uuid, setUuid] = useState<string | null>(() => uuids.get(key) ?? null);
  useEffect(() => {
    if (!key) return;
    let live = true;
    void lookUp(name).then((u) => live && setUuid(u));
    return () => {
      live = false;
    };
  }, [key, name]);
  if (uuid) return <SkinHead uuid={uuid} size={size} className="friends-skin-head" alt={name} />;
  return (
    <span className="friends-avatar" aria-hidden style={{ width: size, height: size }}>
      {name.trim().charAt(0).toUpperCase() || "?"}
    </span>
  );
}
