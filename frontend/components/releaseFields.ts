// The engine keeps hold of the last text field a player typed into or
// focused, and React DOM of the last focused one, after the field has left
// the page. Through the field's parent chain that held a whole closed panel
// (the chat with its messages, the friends menu) until another field was
// used. As the element of this ref leaves the page, its text fields leave it
// first (blurred if focused), so what may stay held is a bare field.
export function releaseFields(root: HTMLElement | null): (() => void) | undefined {
  if (!root) return undefined;
  return () => {
    for (const field of root.querySelectorAll<HTMLElement>("input, textarea")) {
      if (field === field.ownerDocument.activeElement) field.blur();
      field.remove();
    }
  };
}
