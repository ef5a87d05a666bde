// STAND-IN, TO BE REPLACED by the texts module (the English and German tables with the lookup
// rules). It only offers the same interface so that the store and its tests build before that
// module lands: every lookup returns the key itself, which is what the real lookup shows for a
// key that no table holds. Delete this file when merging the real module.

export type Language = "en" | "de";

let current: Language = "en";
const listeners = new Set<() => void>();

function fill(text: string, values?: Record<string, string | number>): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (group, name: string) =>
    name in values ? String(values[name]) : group,
  );
}

export function translate(key: string, values?: Record<string, string | number>): string {
  return fill(key, values);
}

export function translateOr(key: string, fallback: string): string {
  void key;
  return fallback;
}

export function translateBackendMessage(message: string | null | undefined): string {
  return message ?? "";
}

export function currentLanguage(): Language {
  return current;
}

export function setLanguage(setting: string | null | undefined): void {
  const resolved: Language = setting === "de" ? "de" : "en";
  if (resolved === current) return;
  current = resolved;
  document.documentElement.lang = resolved;
  for (const listener of [...listeners]) listener();
}

export function onLanguageChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
