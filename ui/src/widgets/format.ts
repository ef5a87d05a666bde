// Number, time, size and name formatting shared by every page, so a value reads the same
// wherever it appears. A missing value is "—", negative read-outs use the minus sign U+2212 and
// decimals the separator of the page's language (0.45 in English, 0,45 in German).
import { currentLanguage, localDecimal } from "../texts";

export const MISSING = "—";
export const MINUS = "\u2212";

function isNumber(x: unknown): x is number {
  return typeof x === "number" && Number.isFinite(x);
}

/** `x` limited to `lo`..`hi`; `lo` when `x` is not a finite number. */
export function clamp(x: number, lo: number, hi: number): number {
  if (!isNumber(x)) return lo;
  return Math.min(hi, Math.max(lo, x));
}

/** Rounds half up (towards positive), as every whole-number read-out does. */
function roundHalfUp(x: number): number {
  // Math.round already rounds halves towards +∞; "|| 0" folds −0 into 0.
  return Math.round(x) || 0;
}

function signed(digits: string, negative: boolean): string {
  return negative ? MINUS + digits : digits;
}

export function formatInteger(x: number | null | undefined): string {
  if (!isNumber(x)) return MISSING;
  const r = roundHalfUp(x);
  return signed(String(Math.abs(r)), r < 0);
}

const countFormats = new Map<string, Intl.NumberFormat>();

/** A whole number with the digit grouping of the page's language (12,345; German 12.345). */
export function formatCount(x: number | null | undefined): string {
  if (!isNumber(x)) return MISSING;
  const language = currentLanguage();
  let format = countFormats.get(language);
  if (format === undefined) {
    format = new Intl.NumberFormat(language, { maximumFractionDigits: 0 });
    countFormats.set(language, format);
  }
  return format.format(x);
}

/** Two decimals with a leading minus sign for negative values; a value that shows as 0.00 gets none. */
export function formatSigned(x: number | null | undefined): string {
  if (!isNumber(x)) return MISSING;
  const digits = Math.abs(x).toFixed(2);
  return signed(localDecimal(digits), x < 0 && digits !== "0.00");
}

/** `x` with a fixed number of decimals and the minus sign for negative values (*−3.5*, *21.0*). */
export function formatDecimal(x: number | null | undefined, decimals: number): string {
  if (!isNumber(x)) return MISSING;
  const digits = Math.abs(x).toFixed(decimals);
  return signed(localDecimal(digits), x < 0 && Number(digits) !== 0);
}

export function formatMs(x: number | null | undefined): string {
  if (!isNumber(x)) return MISSING;
  const digits = Math.abs(x).toFixed(Math.abs(x) < 10 ? 1 : 0);
  return `${signed(localDecimal(digits), x < 0 && Number(digits) !== 0)} ms`;
}

export function formatBytes(n: number | null | undefined): string {
  if (!isNumber(n)) return MISSING;
  if (n < 1024) return `${roundHalfUp(n)} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(0)} KB`;
  return `${localDecimal((n / 1024 / 1024).toFixed(2))} MB`;
}

export function formatDuration(ms: number | null | undefined): string {
  if (!isNumber(ms)) return MISSING;
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s}s`;
}

export function formatGear(g: number | null | undefined): string {
  if (!isNumber(g)) return MISSING;
  if (g < 0) return "R";
  if (g === 0) return "N";
  return String(g);
}

/** Signal bars 1 to 4 for a strength in dBm. */
export function signalBars(rssi: number): number {
  if (rssi >= -55) return 4;
  if (rssi >= -67) return 3;
  if (rssi >= -75) return 2;
  return 1;
}

/** The text itself up to `limit` characters, else cut with a trailing "…". */
export function shortenLabel(text: string, limit = 38): string {
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  return chars.slice(0, Math.max(0, limit - 1)).join("").trimEnd() + "…";
}

// Tokens that read as abbreviations in car, class and track identifiers.
const UPPER_TOKENS = new Set([
  "gt", "gte", "gt2", "gt3", "gt4", "gtd", "gtp", "lmp1", "lmp2", "lmp3", "lmh", "lmdh", "tcr",
  "dpi", "cup", "st", "bmw", "amg", "srt", "ktm", "rs", "rsr", "gtr", "gt2rs", "gt3rs", "m2", "m4",
  "m6", "m8", "r8", "z4", "f1", "c8", "gr86", "brz", "mx5", "drs", "abs", "tc", "ers", "kers",
  "p2p", "ff",
]);

function humanizeWord(word: string): string {
  const chars = Array.from(word);
  if (UPPER_TOKENS.has(word.toLowerCase()) || (chars.length === 1 && /\p{L}/u.test(word))) {
    return word.toUpperCase();
  }
  if (/^\d+$/.test(word)) return word;
  const [first = "", ...rest] = chars;
  return first.toUpperCase() + rest.join("");
}

/** A readable name for an identifier such as "bmw_m4_gt3" ("BMW M4 GT3"). */
export function humanizeId(text: string | null | undefined): string {
  if (!text) return MISSING;
  // Already a readable name ("Le Mans Ultimate"): leave it as the game sent it.
  if (/\p{Lu}/u.test(text) && /\p{Ll}/u.test(text) && text.includes(" ")) return text;
  const words = text
    .replace(/[_-]+/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .split(" ")
    .filter((w) => w !== "");
  if (words.length === 0) return MISSING;
  return words.map(humanizeWord).join(" ");
}

/**
 * A chip named the way Espressif writes it: the image header's "esp32s3" and the controller's
 * "ESP32-S3" both read "ESP32-S3". Any other name stays as it came.
 */
export function chipLabel(chip: string | null | undefined): string {
  if (!chip) return MISSING;
  const esp = /^esp32-?([a-z]\d+)?$/i.exec(chip);
  if (esp === null) return chip;
  return esp[1] === undefined ? "ESP32" : `ESP32-${esp[1].toUpperCase()}`;
}
