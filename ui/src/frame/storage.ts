// The page's only access to web storage. Storage may be missing, full or refused (private
// windows, a locked-down web view): every read then gives null and every write is ignored.

interface ReadableStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function storage(): ReadableStorage | null {
  try {
    const s = (globalThis as { localStorage?: unknown }).localStorage as Partial<ReadableStorage> | undefined;
    return s && typeof s.getItem === "function" ? (s as ReadableStorage) : null;
  } catch {
    return null; // reading the property itself can throw where storage is refused
  }
}

export function readStorage(key: string): string | null {
  try {
    const value = storage()?.getItem(key);
    return typeof value === "string" ? value : null;
  } catch {
    return null;
  }
}

/** Stores the value under the key; a null value removes the key. */
export function writeStorage(key: string, value: string | null): void {
  try {
    const s = storage();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // full or refusing storage: the value is simply not remembered
  }
}
