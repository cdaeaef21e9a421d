// The one text for an error, whatever was thrown: native errors arrive as
// text already; an Error gives its message (or its name).
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message || e.name || "unknown error";
  if (e && typeof e === "object") {
    const o = e as { message?: unknown; name?: unknown };
    if (typeof o.message === "string" && o.message) return o.message;
    if (typeof o.name === "string" && o.name) return o.name;
  }
  try {
    const text = JSON.stringify(e);
    if (text !== undefined) return text;
  } catch {
    // falls through to the plain form
  }
  return String(e);
}
