import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../texts";
import {
  chipLabel, clamp, formatBytes, formatDecimal, formatDuration, formatGear, formatInteger, formatMs, formatSigned,
  humanizeId, shortenLabel, signalBars,
} from "./format";

const M = "\u2212";

describe("number formatters", () => {
  it.each<[string, (x: number) => string, number, string]>([
    ["integer half up", formatInteger, 2.5, "3"],
    ["integer negative half towards positive", formatInteger, -2.5, `${M}2`],
    ["integer negative", formatInteger, -3.6, `${M}4`],
    ["integer small negative is zero", formatInteger, -0.4, "0"],
    ["integer not a number", formatInteger, Number.NaN, "—"],
    ["signed negative", formatSigned, -0.42, `${M}0.42`],
    ["signed positive", formatSigned, 1.05, "1.05"],
    ["signed minus zero", formatSigned, -0, "0.00"],
    ["signed shown as zero", formatSigned, -0.001, "0.00"],
    ["one decimal", (x) => formatDecimal(x, 1), 21, "21.0"],
    ["one decimal negative", (x) => formatDecimal(x, 1), -3.46, `${M}3.5`],
    ["one decimal shown as zero", (x) => formatDecimal(x, 1), -0.04, "0.0"],
    ["ms below 10", formatMs, 4.23, "4.2 ms"],
    ["ms from 10", formatMs, 12.4, "12 ms"],
    ["ms exactly 10", formatMs, 10, "10 ms"],
    ["bytes", formatBytes, 1023, "1023 B"],
    ["kilobytes", formatBytes, 1024, "1 KB"],
    ["kilobytes rounded", formatBytes, 1536 * 10, "15 KB"],
    ["megabytes", formatBytes, 1048576, "1.00 MB"],
    ["megabytes fraction", formatBytes, 3.5 * 1048576, "3.50 MB"],
    ["duration hours", formatDuration, 2 * 3600_000 + 5 * 60_000 + 12_000, "2h 5m"],
    ["duration one hour", formatDuration, 3600_000, "1h 0m"],
    ["duration minutes", formatDuration, 3 * 60_000 + 7_000, "3m 7s"],
    ["duration seconds", formatDuration, 42_000, "42s"],
    ["duration just below a minute", formatDuration, 59_999, "59s"],
    ["duration zero", formatDuration, 0, "0s"],
    ["gear reverse", formatGear, -1, "R"],
    ["gear neutral", formatGear, 0, "N"],
    ["gear forward", formatGear, 4, "4"],
  ])("%s", (_name, fn, input, expected) => {
    expect(fn(input)).toBe(expected);
  });

  it("shows a missing value as a dash", () => {
    expect(formatMs(null)).toBe("—");
    expect(formatMs(undefined)).toBe("—");
    expect(formatBytes(Number.POSITIVE_INFINITY)).toBe("—");
    expect(formatGear(null)).toBe("—");
  });
});

describe("number formatters in German", () => {
  afterEach(() => setLanguage("en"));

  it.each<[string, () => string, string, string]>([
    ["decimal", () => formatDecimal(57.5, 1), "57.5", "57,5"],
    ["decimal g", () => formatDecimal(0.45, 2), "0.45", "0,45"],
    ["decimal negative", () => formatDecimal(-3.5, 1), `${M}3.5`, `${M}3,5`],
    ["decimal whole", () => formatDecimal(12, 1), "12.0", "12,0"],
    ["decimal no decimals", () => formatDecimal(1234, 0), "1234", "1234"],
    ["signed", () => formatSigned(-0.42), `${M}0.42`, `${M}0,42`],
    ["milliseconds", () => formatMs(1.3), "1.3 ms", "1,3 ms"],
    ["milliseconds whole", () => formatMs(12), "12 ms", "12 ms"],
    ["megabytes", () => formatBytes(2.5 * 1024 * 1024), "2.50 MB", "2,50 MB"],
  ])("%s in both languages", (_name, format, en, de) => {
    setLanguage("en");
    expect(format()).toBe(en);
    setLanguage("de");
    expect(format()).toBe(de);
  });
});

describe("chipLabel", () => {
  it.each<[string | null | undefined, string]>([
    ["esp32s3", "ESP32-S3"],
    ["ESP32-S3", "ESP32-S3"],
    ["esp32c3", "ESP32-C3"],
    ["esp32", "ESP32"],
    ["ESP32", "ESP32"],
    ["unknown", "unknown"],
    ["esp8266", "esp8266"],
    ["", "—"],
    [null, "—"],
  ])("writes %s as %s", (chip, label) => {
    expect(chipLabel(chip)).toBe(label);
  });
});

describe("clamp", () => {
  it.each([
    [5, 0, 10, 5],
    [-1, 0, 10, 0],
    [11, 0, 10, 10],
    [Number.NaN, 3, 10, 3],
    [Number.POSITIVE_INFINITY, 0, 10, 0],
  ])("clamp(%s, %s, %s) = %s", (x, lo, hi, expected) => {
    expect(clamp(x, lo, hi)).toBe(expected);
  });
});

describe("signalBars", () => {
  it.each([
    [-40, 4], [-55, 4], [-56, 3], [-67, 3], [-68, 2], [-75, 2], [-76, 1], [-90, 1],
  ])("%s dBm gives %s bars", (rssi, bars) => {
    expect(signalBars(rssi)).toBe(bars);
  });
});

describe("humanizeId", () => {
  it.each<[string | null | undefined, string]>([
    ["bmw_m4_gt3", "BMW M4 GT3"],
    ["ferrari-296-gt3", "Ferrari 296 GT3"],
    ["spa", "Spa"],
    ["iRacing", "IRacing"],
    ["Le Mans Ultimate", "Le Mans Ultimate"],
    ["LE MANS", "LE MANS"],
    ["porsche_911_gt3_r", "Porsche 911 GT3 R"],
    ["  mclaren__720s--gt3  ", "Mclaren 720s GT3"],
    ["oreca lmp2", "Oreca LMP2"],
    ["ñandú", "Ñandú"],
    ["", "—"],
    [null, "—"],
    [undefined, "—"],
    ["__", "—"],
  ])("%s gives %s", (input, expected) => {
    expect(humanizeId(input)).toBe(expected);
  });
});

describe("shortenLabel", () => {
  it("keeps a text within the limit", () => {
    const text = "x".repeat(38);
    expect(shortenLabel(text)).toBe(text);
  });

  it("cuts a longer text to limit − 1 characters without trailing space and an ellipsis", () => {
    const text = `${"a".repeat(36)} bcdef`;
    expect(shortenLabel(text)).toBe(`${"a".repeat(36)}…`);
    expect(Array.from(shortenLabel("y".repeat(50))).length).toBe(38);
  });

  it("counts characters, not UTF-16 units", () => {
    expect(shortenLabel("🙂🙂🙂", 3)).toBe("🙂🙂🙂");
    expect(shortenLabel("🙂🙂🙂🙂", 3)).toBe("🙂🙂…");
  });
});
