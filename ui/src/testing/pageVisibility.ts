// Hides or shows the test document as a minimised or restored window would: its visibility
// state, and the event that tells the page.
export function setPageHidden(hidden: boolean): void {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  document.dispatchEvent(new Event("visibilitychange"));
}

/** The document's own visibility again. */
export function restorePageVisibility(): void {
  Reflect.deleteProperty(document, "visibilityState");
}
