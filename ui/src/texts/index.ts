// Texts of the page in English and German, the translation of the back end's English messages,
// and the choice of the interface language. Every visible text goes through here.

import { backendApi, isInsideShell } from "../api";
import type { ConnectionState, ResetReason, TransportKind } from "../api/types";
import { germanBackendMessages } from "./backendMessages.de";
import { germanTexts } from "./de";
import { englishTexts, type TextKey } from "./en";

export type { TextKey } from "./en";
export { englishTexts } from "./en";
export { germanTexts } from "./de";
export { germanBackendMessages } from "./backendMessages.de";

/** An interface language, as resolved from the setting. */
export type Language = "en" | "de";

export interface LanguageOption {
  readonly id: Language;
  /** Shown as it is in both languages. */
  readonly label: string;
  readonly texts: Readonly<Record<TextKey, string>>;
}

/** The interface languages, in the order the Settings page offers them (after "system"). */
export const languages: readonly LanguageOption[] = [
  { id: "en", label: "English", texts: englishTexts },
  { id: "de", label: "Deutsch", texts: germanTexts },
];

/** Values for the "{name}" placeholders of a text. */
export type TextValues = Readonly<Record<string, string | number>>;

export type LanguageListener = (language: Language) => void;

// Maps, not the literal objects: a key such as "constructor" must find nothing.
const tables: ReadonlyMap<Language, ReadonlyMap<string, string>> = new Map(
  languages.map((l) => [l.id, new Map(Object.entries(l.texts))] as const),
);
const englishTable = tables.get("en") as ReadonlyMap<string, string>;

// English has no message table: the back end's messages are English already.
const backendMessageTables: ReadonlyMap<Language, ReadonlyMap<string, string>> = new Map([
  ["de", germanBackendMessages],
]);

let current: Language = "en";
let listeners: { readonly listener: LanguageListener }[] = [];

export function currentLanguage(): Language {
  return current;
}

export function isLanguage(value: unknown): value is Language {
  return languages.some((l) => l.id === value);
}

/** True when the text tables hold `key` (both hold the same keys). */
export function isTextKey(key: string): key is TextKey {
  return englishTable.has(key);
}

/** Whether the English table holds `key` as an entry of its own. */
export function hasEnglishText(key: string): boolean {
  return englishTable.has(key);
}

const placeholder = /\{([A-Za-z0-9_]+)\}/g;

// ---- Numbers and counts in the page's language ----------------------------------------------

const decimalSeparators = new Map<Language, string>();

/** The language's decimal separator ("." in English, "," in German), as `Intl` gives it. */
function decimalSeparator(language: Language = current): string {
  let separator = decimalSeparators.get(language);
  if (separator === undefined) {
    const part = new Intl.NumberFormat(language).formatToParts(1.5).find((p) => p.type === "decimal");
    separator = part?.value ?? ".";
    decimalSeparators.set(language, separator);
  }
  return separator;
}

/**
 * A number written with a point ("57.5", as `toFixed` and `String` give it) with the current
 * language's decimal separator ("57,5" in German). The digits are not touched, so a value rounds
 * the same way in every language.
 */
export function localDecimal(digits: string): string {
  const separator = decimalSeparator();
  return separator === "." ? digits : digits.replace(".", separator);
}

function plainText(value: string | number): string {
  return typeof value === "number" ? localDecimal(String(value)) : value;
}

/**
 * The current language's text for `key`, else the English one, else the key itself; with
 * `values`, each "{name}" whose name is given is filled and every other brace group stays.
 */
export function translate(key: TextKey, values?: TextValues): string {
  const text = tables.get(current)?.get(key) ?? englishTable.get(key) ?? key;
  if (values === undefined) return text;
  return text.replace(placeholder, (group, name: string) =>
    Object.hasOwn(values, name) ? plainText(values[name] as string | number) : group,
  );
}

const pluralRules = new Map<Language, Intl.PluralRules>();

function pluralCategory(count: number): Intl.LDMLPluralRule {
  let rules = pluralRules.get(current);
  if (rules === undefined) {
    rules = new Intl.PluralRules(current);
    pluralRules.set(current, rules);
  }
  return rules.select(count);
}

/**
 * The text of `key` for `count` things, "{count}" filled: the singular of `key + ".one"` where
 * the language's plural rules call the count "one", else the plural that `key` itself holds.
 */
export function translateCount(key: TextKey, count: number, values?: TextValues): string {
  const singular = `${key}.one`;
  const chosen = pluralCategory(count) === "one" && isTextKey(singular) ? singular : key;
  return translate(chosen, { ...values, count });
}

/** The current language's text for `key`, else `fallback`: no English step, nothing filled. */
export function translateOr(key: string, fallback: string): string {
  return tables.get(current)?.get(key) ?? fallback;
}

// ---- Back-end messages ----------------------------------------------------------------------

interface CompiledTemplate {
  readonly pattern: RegExp;
  readonly translation: string;
}

const braceGroup = /\{[^}]*\}/g;
const codePrefix = /^\[(0x[0-9A-Fa-f]+)\] (.*)$/s;

function escapeForRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** The pattern of a template's English side, or null when it holds no brace group. */
export function compileTemplate(english: string): RegExp | null {
  const pieces = english.split(braceGroup);
  if (pieces.length < 2) return null;
  // "s": a captured value may span lines (a path or a detail with a line break).
  return new RegExp(`^${pieces.map(escapeForRegExp).join("(.+?)")}$`, "s");
}

// Per language, built the first time a message of that language needs the templates.
const templateCache = new Map<Language, readonly CompiledTemplate[]>();

function templatesOf(language: Language, table: ReadonlyMap<string, string>): readonly CompiledTemplate[] {
  let compiled = templateCache.get(language);
  if (compiled === undefined) {
    const list: CompiledTemplate[] = [];
    for (const [english, translation] of table) {
      const pattern = compileTemplate(english);
      if (pattern !== null) list.push({ pattern, translation });
    }
    compiled = list;
    templateCache.set(language, compiled);
  }
  return compiled;
}

// The translated side's groups that take their text translated in turn: whole, or as a list whose
// parts between "; " are translated one by one (the settings notices list the values they name
// that way). The parts are those the message came with, where it came with the ones its list
// holds: a part may hold "; " itself (a profile named "Rain; Night").
const translatedGroup = "{translated}";
const translatedListGroup = "{translated list}";
const listSeparator = "; ";

function listParts(capture: string, parts: readonly string[] | undefined): readonly string[] {
  if (parts !== undefined && parts.length > 0 && parts.join(listSeparator) === capture) return parts;
  return capture.split(listSeparator);
}

function fillTemplate(
  language: Language,
  table: ReadonlyMap<string, string>,
  translation: string,
  captures: readonly string[],
  parts: readonly string[] | undefined,
): string {
  let next = 0;
  return translation.replace(braceGroup, (group) => {
    const capture = captures[next++] ?? "";
    if (group === translatedGroup) return translateWith(language, table, capture);
    if (group !== translatedListGroup) return capture;
    return listParts(capture, parts)
      .map((part) => translateWith(language, table, part))
      .join(listSeparator);
  });
}

/**
 * A back-end message in the current language. Messages arrive in English and are translated
 * only when shown; one that no entry covers is shown as it came. `parts` are the names the
 * message lists, where the back end sent them.
 */
export function translateBackendMessage(message: string | null | undefined, parts?: readonly string[]): string {
  if (message === null || message === undefined || message === "") return "";
  const table = backendMessageTables.get(current);
  if (table === undefined) return message;
  return translateWith(current, table, message, parts);
}

function translateWith(
  language: Language,
  table: ReadonlyMap<string, string>,
  message: string,
  parts?: readonly string[],
): string {
  if (message === "") return "";
  const exact = table.get(message);
  if (exact !== undefined) return exact;
  // Controller errors are recorded as "[0x..] message"; the code stays as written.
  const prefixed = codePrefix.exec(message);
  if (prefixed !== null) {
    return `[${prefixed[1]}] ${translateWith(language, table, prefixed[2] ?? "", parts)}`;
  }
  for (const template of templatesOf(language, table)) {
    const match = template.pattern.exec(message);
    if (match !== null) return fillTemplate(language, table, template.translation, match.slice(1), parts);
  }
  return message;
}

// ---- Choosing the language ------------------------------------------------------------------

function systemLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  const list: unknown = navigator.languages;
  return Array.isArray(list) ? list.filter((l): l is string => typeof l === "string") : [];
}

/**
 * The language a setting stands for: "en" or "de" as they are (exact, case included); anything
 * else ("system", empty, unknown) means the first of the preferred languages whose part before
 * "-" is a language id, else English.
 */
export function resolveLanguage(
  setting: string | null | undefined,
  preferred: readonly string[] = systemLanguages(),
): Language {
  if (setting !== null && setting !== undefined && setting !== "system" && isLanguage(setting)) {
    return setting;
  }
  for (const tag of preferred) {
    const base = tag.toLowerCase().split("-")[0];
    if (isLanguage(base)) return base;
  }
  return "en";
}

/**
 * Applies the setting `language` of the application settings ("en", "de", "system", absent, or
 * anything else). On a change: the document's `lang`, the shell, then every listener in order.
 */
export function setLanguage(setting: string | null | undefined): void {
  const resolved = resolveLanguage(setting);
  if (resolved === current) return;
  current = resolved;
  if (typeof document !== "undefined") document.documentElement.lang = resolved;
  // The shell labels its tray menu with it. Not awaited; a failure leaves the tray as it was.
  if (isInsideShell()) {
    backendApi.setUiLanguage({ language: resolved }).catch(() => {});
  }
  // A snapshot: a listener that unregisters itself or another one mid-round changes nothing here.
  for (const entry of listeners.slice()) {
    try {
      entry.listener(resolved);
    } catch (error) {
      // One failing view must not keep the others in the old language.
      console.error("language listener failed:", error);
    }
  }
}

/** Registers `listener` for language changes; the result removes it again. */
export function onLanguageChange(listener: LanguageListener): () => void {
  const entry = { listener };
  listeners = [...listeners, entry];
  return () => {
    listeners = listeners.filter((e) => e !== entry);
  };
}

// ---- Labels of values that several pages show -----------------------------------------------

// Known names for completion, any other text accepted (reports and older peers send others).
type OrAnyText<T extends string> = T | (string & Record<never, never>);

const missingValue = "—";

/**
 * A transport in words: the kinds of the records ("serial", "tcp", "ble") and the labels of the
 * diagnostics report ("USB", "Wi-Fi", "Bluetooth LE") alike.
 */
export function transportLabel(value: OrAnyText<TransportKind> | null | undefined): string {
  if (value === null || value === undefined || value === "") return missingValue;
  switch (value) {
    case "serial":
    case "USB":
      return translate("transport.serial");
    case "tcp":
    case "Wi-Fi":
      return translate("transport.tcp");
    case "ble":
    case "Bluetooth LE":
      return translate("transport.ble");
    default:
      return translateOr(`transport.${value}`, value);
  }
}

/** A connection state in words; "Connected" and "connected" alike. */
export function connectionLabel(state: OrAnyText<ConnectionState> | null | undefined): string {
  if (state === null || state === undefined || state === "") return missingValue;
  const name = state.charAt(0).toLowerCase() + state.slice(1);
  return translateOr(`connection.${name}`, state);
}

/** A reset reason in words. */
export function resetReasonLabel(reason: OrAnyText<ResetReason> | null | undefined): string {
  if (reason === null || reason === undefined || reason === "") return missingValue;
  return translateOr(`reset.${reason}`, reason);
}

/**
 * The text of a built-in scenario, or undefined for a scenario the tables do not know (the page
 * then shows the scenario's own name and description).
 */
export function scenarioText(scenarioId: string, field: "name" | "desc"): string | undefined {
  const key = `scenario.${scenarioId}.${field}`;
  return isTextKey(key) ? translate(key) : undefined;
}

// The games by their ids; the simulator's name is a text of the tables, the games' own are names.
const gameNames: ReadonlyMap<string, string> = new Map([
  ["acc", "Assetto Corsa Competizione"],
  ["lmu", "Le Mans Ultimate"],
  ["iracing", "iRacing"],
]);

/** A game id ("lmu", "simulator") as the game's name; an id the page does not know as it came. */
export function gameLabel(gameId: string): string {
  if (gameId === "simulator") return translate("sim.title");
  return gameNames.get(gameId) ?? gameId;
}

const defaultFanName = /^Fan (\d+)$/;

/**
 * A fan channel's name as shown: the back end's default names ("Fan 1") in the page's language,
 * every name the user gave as written. The stored name stays as it is.
 */
export function fanChannelName(name: string): string {
  const numbered = defaultFanName.exec(name);
  return numbered === null ? name : translate("fans.defaultName", { n: numbered[1] as string });
}
