// The window's processes as /proc shows them, for the window benches: the
// launcher and every descendant (the web engine's zygote, renderers, GPU and
// utility processes), their CPU ticks and their PSS (smaps_rollup).
import fs from "node:fs";

export function statOf(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
    // fields from the state on: ppid 4th, utime 14th, stime 15th, starttime 22nd
    return { ppid: Number(f[1]), cpuTicks: Number(f[11]) + Number(f[12]), startTicks: Number(f[19]) };
  } catch {
    return null;
  }
}

// The process and every descendant.
export function tree(root) {
  const children = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const s = statOf(name);
    if (!s) continue;
    if (!children.has(s.ppid)) children.set(s.ppid, []);
    children.get(s.ppid).push(Number(name));
  }
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return out;
}

// What a process of the window is: "main" (the launcher itself), else the
// web engine's --type (with a utility's sub-type), e.g. "gpu-process",
// "utility:network.mojom.NetworkService"; the zygote's children (which keep
// its command line) are its renderers.
export function kindOf(pid) {
  try {
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    const type = args.find((a) => a.startsWith("--type="))?.slice(7);
    if (!type) return "main";
    if (type === "zygote" && kindOf(statOf(pid)?.ppid) === "zygote") return "renderer";
    const sub = args.find((a) => a.startsWith("--utility-sub-type="))?.slice(19);
    return sub ? `${type}:${sub}` : type;
  } catch {
    return null;
  }
}

// PSS in kB of one process, null when it is gone.
export function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

// PSS summed over the window's process tree, in MB.
export function pssMb(root) {
  let kb = 0;
  for (const pid of tree(root)) kb += pssKb(pid) ?? 0;
  return kb / 1024;
}

// Each process of the tree: {pid, kind, pssKb}.
export function pssByProcess(root) {
  const out = [];
  for (const pid of tree(root)) {
    const kb = pssKb(pid);
    const kind = kindOf(pid);
    if (kb !== null && kind !== null) out.push({ pid, kind, pssKb: kb });
  }
  return out;
}

// What a mapping of /proc/<pid>/smaps holds, by its name: "heap" (malloc's
// main arena), "anon" (other anonymous memory: malloc's other arenas, the
// engine's partitions, V8), "shared" (memfd and /dev/shm: the engine's shared
// bitmaps and buffers), "stack", "other" ([vdso] and the like), "file" (code
// and data of mapped files).
function mappingKind(name) {
  return name === "[heap]" ? "heap"
    : name.startsWith("[stack") ? "stack"
    : /^(\/memfd:|\/dev\/shm|\/SYSV)/.test(name) ? "shared"
    : name === "" || name.startsWith("[anon") ? "anon"
    : name.startsWith("[") ? "other"
    : "file";
}

// The given fields of /proc/<pid>/smaps summed by the kind of their mapping,
// {field: {kind: kB}}; null when the process is gone.
function smapsBy(pid, fields) {
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return null;
  }
  const out = Object.fromEntries(fields.map((f) => [f, {}]));
  let kind = "anon";
  for (const l of text.split("\n")) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(l);
    if (head) {
      kind = mappingKind(head[1]);
      continue;
    }
    const m = /^(\w+):\s+(\d+) kB/.exec(l);
    if (m && out[m[1]]) out[m[1]][kind] = (out[m[1]][kind] ?? 0) + Number(m[2]);
  }
  return out;
}

// The process's own memory in kB by the kind of mapping ({kb, byKind}), null
// when it is gone: the pages no other process maps, but for the clean pages
// of mapped files (a library's code is private only while no other program
// maps the same pages, so that part moves with the machine, not with the
// process).
export function privateKb(pid) {
  const m = smapsBy(pid, ["Private_Clean", "Private_Dirty"]);
  if (!m) return null;
  const { Private_Clean: clean, Private_Dirty: dirty } = m;
  const byKind = {};
  for (const k of new Set([...Object.keys(clean), ...Object.keys(dirty)])) {
    byKind[k] = (dirty[k] ?? 0) + (k === "file" ? 0 : clean[k] ?? 0);
  }
  return { kb: Object.values(byKind).reduce((sum, v) => sum + v, 0), byKind };
}

// PSS in kB of one process by the kind of mapping (mappingKind).
export function pssByMapping(pid) {
  return smapsBy(pid, ["Pss"])?.Pss ?? {};
}
