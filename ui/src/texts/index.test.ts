import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installFakeBridge, removeBridge } from "../api/testing/fakeBridge";
import {
  compileTemplate,
  connectionLabel,
  currentLanguage,
  fanChannelName,
  gameLabel,
  hasEnglishText,
  languages,
  localDecimal,
  onLanguageChange,
  resetReasonLabel,
  resolveLanguage,
  scenarioText,
  setLanguage,
  transportLabel,
  translate,
  translateBackendMessage,
  translateCount,
  translateOr,
  type TextKey,
} from "./index";

function preferLanguages(list: readonly string[] | undefined): void {
  Object.defineProperty(navigator, "languages", { configurable: true, get: () => list });
}

beforeEach(() => {
  preferLanguages(["en-US"]);
});

/** Each case's input read in English and in German, against the case's two texts. */
function expectInBothLanguages<T>(cases: readonly (readonly [T, string, string])[], read: (input: T) => string): void {
  for (const [input, en, de] of cases) {
    setLanguage("en");
    expect(read(input), `${String(input)} in English`).toBe(en);
    setLanguage("de");
    expect(read(input), `${String(input)} in German`).toBe(de);
  }
}

afterEach(() => {
  removeBridge();
  setLanguage("en");
  document.documentElement.lang = "en";
});

describe("languages", () => {
  it("lists English then German with their own labels", () => {
    expect(languages.map((l) => [l.id, l.label])).toEqual([
      ["en", "English"],
      ["de", "Deutsch"],
    ]);
  });
});

describe("translate", () => {
  it("looks the key up in the current language", () => {
    expect(translate("nav.settings")).toBe("Settings");
    setLanguage("de");
    expect(translate("nav.settings")).toBe("Einstellungen");
  });

  it("shows the key itself when no table holds it", () => {
    setLanguage("de");
    expect(translate("calib.nonexistent" as TextKey)).toBe("calib.nonexistent");
    expect(translate("constructor" as TextKey)).toBe("constructor");
  });

  it("fills given placeholders and leaves the others as written", () => {
    expect(translate("onboard.step", { n: 1 })).toBe("Step 1 of {total}");
    expect(translate("onboard.step", { n: 2, total: 4 })).toBe("Step 2 of 4");
    expect(translate("profiles.imported", { count: 3 })).toBe("3 profiles imported.");
    expect(translate("firmware.finishedIn", { seconds: 12.5 })).toBe("finished in 12.5 s");
    expect(translate("common.ofBytes", { written: "1 KB", total: "2.00 MB", other: "x" })).toBe("1 KB of 2.00 MB");
    setLanguage("de");
    expect(translate("onboard.step", { n: 1 })).toBe("Schritt 1 von {total}");
  });

  it("writes a number given as a value with the language's decimal separator", () => {
    expect(translate("firmware.finishedIn", { seconds: 12.5 })).toBe("finished in 12.5 s");
    expect(translate("common.msAgo", { ms: 1500 })).toBe("1500 ms ago");
    setLanguage("de");
    expect(translate("firmware.finishedIn", { seconds: 12.5 })).toBe("fertig in 12,5 s");
    expect(translate("common.msAgo", { ms: 1500 })).toBe("vor 1500 ms");
    // A text value is not a number of the page's: it stays as given.
    expect(translate("firmware.install", { version: "1.4.2" })).toBe("1.4.2 installieren");
  });

  it("returns the text untouched without values, and fills a value holding braces as plain text", () => {
    expect(translate("curve.pointOf")).toBe("Point {n} of {total}");
    expect(translate("wifi.connectedTo", { ssid: "{n} $& net" })).toBe("Connected to {n} $& net");
  });

  it("takes a whole translated text as a value", () => {
    setLanguage("de");
    expect(translate("remote.pairingIntro", { path: translate("remote.settingsPath") })).toBe(
      "Öffne auf dem Renn-Computer Einstellungen → Handy-Fernbedienung und schalte die Fernbedienung ein. Gib dann hier seine Adresse und den Kopplungscode ein.",
    );
  });
});

describe("localDecimal", () => {
  it("puts the language's decimal separator in a number written with a point", () => {
    expectInBothLanguages([
      ["0.45", "0.45", "0,45"],
      ["57.5", "57.5", "57,5"],
      ["12", "12", "12"],
      ["\u22121.3", "\u22121.3", "\u22121,3"],
    ], localDecimal);
  });
});

describe("translateCount", () => {
  it("chooses the singular or the plural by the language's plural rules", () => {
    const cases: readonly [readonly [TextKey, number], string, string][] = [
      [["profiles.count", 0], "0 profiles", "0 Profile"],
      [["profiles.count", 1], "1 profile", "1 Profil"],
      [["profiles.count", 2], "2 profiles", "2 Profile"],
      [["cockpit.fanCount", 1], "1 fan channel", "1 Lüfterkanal"],
      [["cockpit.fanCount", 6], "6 fan channels", "6 Lüfterkanäle"],
      [["profiles.overridesCount", 1], "overrides 1 setting", "überschreibt 1 Einstellung"],
      [["profiles.overridesCount", 3], "overrides 3 settings", "überschreibt 3 Einstellungen"],
      [["profiles.imported", 1], "1 profile imported.", "1 Profil importiert."],
      [["profiles.imported", 12], "12 profiles imported.", "12 Profile importiert."],
    ];
    expectInBothLanguages(cases, ([key, count]) => translateCount(key, count));
  });

  it("takes the key's own text for a key without a singular", () => {
    expect(translateCount("diag.recentEvents", 1)).toBe("Recent events (1)");
  });
});

describe("translateOr", () => {
  it("gives the current language's text or the fallback, with no English step and nothing filled", () => {
    expect(translateOr("transport.tcp", "x")).toBe("Wi-Fi");
    expect(translateOr("transport.spp", "spp")).toBe("spp");
    expect(translateOr("", "fallback")).toBe("fallback");
    expect(translateOr("toString", "fallback")).toBe("fallback");
    expect(translateOr("onboard.step", "x")).toBe("Step {n} of {total}");
    setLanguage("de");
    expect(translateOr("transport.tcp", "x")).toBe("WLAN");
  });
});

describe("hasEnglishText", () => {
  it("tells whether the English table holds the key", () => {
    expect(hasEnglishText("scenario.fast_lap.name")).toBe(true);
    expect(hasEnglishText("scenario.drift.name")).toBe(false);
    expect(hasEnglishText("")).toBe(false);
    expect(hasEnglishText("__proto__")).toBe(false);
  });
});

describe("translateBackendMessage", () => {
  it("gives an empty text for an absent or empty message", () => {
    expect(translateBackendMessage(undefined)).toBe("");
    expect(translateBackendMessage(null)).toBe("");
    setLanguage("de");
    expect(translateBackendMessage("")).toBe("");
  });

  it("returns every message unchanged in English", () => {
    for (const message of ["[0x12] handshake required", "Your controller is not connected.", "connecting to USB"]) {
      expect(translateBackendMessage(message)).toBe(message);
    }
  });

  const german: readonly [string, string, string][] = [
    ["exact message", "Your controller is not connected.", "Dein Controller ist nicht verbunden."],
    ["controller text", "handshake required", "Handshake erforderlich"],
    ["code prefix kept as written", "[0x12] handshake required", "[0x12] Handshake erforderlich"],
    ["lower- and upper-case code", "[0x001A] fan set", "[0x001A] ungültiger Lüfterbefehl"],
    ["two prefixes", "[0x1] [0x2] fan set", "[0x1] [0x2] ungültiger Lüfterbefehl"],
    ["prefix with an empty rest", "[0x0a] ", "[0x0a] "],
    ["no code prefix", "[0xZZ] fan set", "[0xZZ] fan set"],
    ["prefix with an unknown rest", "[0x05] brand new failure", "[0x05] brand new failure"],
    ["empty template group", "connecting to Borvane Controller (USB)", "Verbinde mit Borvane Controller (USB)"],
    ["empty group with regex characters", "The firmware server answered 404 Not Found (*).", "Der Firmware-Server hat mit 404 Not Found (*) geantwortet."],
    ["ellipsis template", "Installing Borvane 0.7.0…", "Borvane 0.7.0 wird installiert…"],
    ["format-spec groups", "self test: passed 0x3F of 0x3F", "Selbsttest: 0x3F von 0x3F bestanden"],
    [
      "named groups",
      "That firmware is built for an ESP32-S3 board, but your controller is an ESP32.",
      "Diese Firmware ist für ein ESP32-S3-Board gebaut, dein Controller ist aber ein ESP32.",
    ],
    [
      "a chip named by its id",
      "That firmware is built for another chip (chip id 23), but your controller is an ESP32-S3.",
      "Diese Firmware ist für einen anderen Chip gebaut (Chip-ID 23), dein Controller ist aber ein ESP32-S3.",
    ],
    ["named group with a path", "This app is not allowed to open /dev/ttyUSB0.", "Diese App darf /dev/ttyUSB0 nicht öffnen."],
    ["template after a code prefix", "[0x03] connecting to COM3", "[0x03] Verbinde mit COM3"],
    ["a value with a dollar sign", "connecting to $1 $&", "Verbinde mit $1 $&"],
    ["a value across lines", "connecting to line one\nline two", "Verbinde mit line one\nline two"],
    ["extra text after a template's end", "connecting to USB, then more.", "Verbinde mit USB, then more."],
    ["extra text after a template with a full stop", "The connection to iRacing was lost. Again.", "The connection to iRacing was lost. Again."],
    ["an empty capture matches nothing", "connecting to ", "connecting to "],
    [
      "a settings file read in part: each name translated by itself, the profile's name and the kept file as they are",
      "Some of your settings could not be read: Interface rate (reset); Overall strength of the profile “Rain” (reset); Point 3 of the response curve of the profile “Rain” (left out); profiles.profiles[1].overrides.smoothing.riseRate (reset). Everything else was loaded as it was. The previous file was kept as /home/racer/.config/borvane/borvane.json.unreadable.",
      "Einige deiner Einstellungen konnten nicht gelesen werden: Bildrate der Oberfläche (zurückgesetzt); Gesamtstärke des Profils „Rain“ (zurückgesetzt); Punkt 3 der Ansprechkurve des Profils „Rain“ (weggelassen); profiles.profiles[1].overrides.smoothing.riseRate (zurückgesetzt). Alles andere wurde unverändert geladen. Die bisherige Datei wurde als /home/racer/.config/borvane/borvane.json.unreadable aufbewahrt.",
    ],
    [
      "a settings file read in part that could not be set aside",
      "Some of your settings could not be read: Individual strength of the fan “Fan 2” (reset). Everything else was loaded as it was, for this session: the file /home/racer/.config/borvane/borvane.json was left untouched and will not be overwritten.",
      "Einige deiner Einstellungen konnten nicht gelesen werden: Individuelle Stärke des Lüfters „Fan 2“ (zurückgesetzt). Alles andere wurde unverändert geladen, für diese Sitzung: Die Datei /home/racer/.config/borvane/borvane.json wurde nicht angetastet und wird nicht überschrieben.",
    ],
    [
      "a name shaped like a message is not translated inside the profile's quotes",
      "Some of your settings could not be read: The profile “Language” (left out). Everything else was loaded as it was. The previous file was kept as /k.",
      "Einige deiner Einstellungen konnten nicht gelesen werden: Das Profil „Language“ (weggelassen). Alles andere wurde unverändert geladen. Die bisherige Datei wurde als /k aufbewahrt.",
    ],
    [
      "a damaged settings file that could not be set aside",
      "Your settings could not be read and have been reset for this session. The file /home/racer/.config/borvane/borvane.json was left untouched and will not be overwritten.",
      "Deine Einstellungen konnten nicht gelesen werden und wurden für diese Sitzung zurückgesetzt. Die Datei /home/racer/.config/borvane/borvane.json wurde nicht angetastet und wird nicht überschrieben.",
    ],
    ["unknown message", "Something entirely new happened.", "Something entirely new happened."],
  ];

  it.each(german)("German: %s", (_case, message, expected) => {
    setLanguage("de");
    expect(translateBackendMessage(message)).toBe(expected);
  });

  // A name the settings notice lists may hold the list's own separator: the notice comes with its
  // names as parts, and each is translated whole.
  const listedNames = [
    "Overall strength of the profile “Rain; Night” (reset)",
    "The profile “Global” (put back)",
    "Pinned profile (reset)",
  ];
  const namesInGerman =
    "Gesamtstärke des Profils „Rain; Night“ (zurückgesetzt); Das Profil „Global“ (wiederhergestellt); Fixiertes Profil (zurückgesetzt)";
  const listingNotices: Array<[string, string, string]> = [
    [
      "kept aside",
      `Some of your settings could not be read: ${listedNames.join("; ")}. Everything else was loaded as it was. The previous file was kept as /home/racer/.config/borvane/borvane.json.unreadable.`,
      `Einige deiner Einstellungen konnten nicht gelesen werden: ${namesInGerman}. Alles andere wurde unverändert geladen. Die bisherige Datei wurde als /home/racer/.config/borvane/borvane.json.unreadable aufbewahrt.`,
    ],
    [
      "for this session",
      `Some of your settings could not be read: ${listedNames.join("; ")}. Everything else was loaded as it was, for this session: the file /k/borvane.json was left untouched and will not be overwritten.`,
      `Einige deiner Einstellungen konnten nicht gelesen werden: ${namesInGerman}. Alles andere wurde unverändert geladen, für diese Sitzung: Die Datei /k/borvane.json wurde nicht angetastet und wird nicht überschrieben.`,
    ],
  ];

  it.each(listingNotices)("German: a settings notice %s that comes with its names translates each whole", (_case, message, expected) => {
    setLanguage("de");
    expect(translateBackendMessage(message, listedNames)).toBe(expected);
  });

  it("German: names that are not the notice's list are not taken for it", () => {
    setLanguage("de");
    const message = "Some of your settings could not be read: Interface rate (reset); Remote port (reset). Everything else was loaded as it was. The previous file was kept as /k.";
    const expected = "Einige deiner Einstellungen konnten nicht gelesen werden: Bildrate der Oberfläche (zurückgesetzt); Port der Fernbedienung (zurückgesetzt). Alles andere wurde unverändert geladen. Die bisherige Datei wurde als /k aufbewahrt.";
    expect(translateBackendMessage(message, ["Interface rate (reset)"])).toBe(expected);
    expect(translateBackendMessage(message, [])).toBe(expected);
  });

  it("keeps the templates compiled after the first use", () => {
    setLanguage("de");
    expect(translateBackendMessage("connecting to A")).toBe("Verbinde mit A");
    const compile = vi.spyOn(globalThis, "RegExp");
    try {
      expect(translateBackendMessage("connecting to B")).toBe("Verbinde mit B");
      expect(translateBackendMessage("The connection to ACC was lost.")).toBe("Die Verbindung zu ACC ist abgebrochen.");
      expect(compile).not.toHaveBeenCalled();
    } finally {
      compile.mockRestore();
    }
  });
});

describe("compileTemplate", () => {
  it("escapes the English text and captures at least one character per group", () => {
    const pattern = compileTemplate("a.b {} (c) [d] {x}?") as RegExp;
    expect(pattern.exec("a.b 1 (c) [d] 22?")?.slice(1)).toEqual(["1", "22"]);
    expect(pattern.test("aXb 1 (c) [d] 2?")).toBe(false);
    expect(pattern.test("a.b  (c) [d] 2?")).toBe(false);
    expect(pattern.test("a.b 1 (c) [d] 2?!")).toBe(false);
  });

  it("is no template without a brace group", () => {
    expect(compileTemplate("Already paired.")).toBeNull();
  });
});

describe("resolveLanguage", () => {
  const cases: readonly [string | null | undefined, readonly string[] | undefined, string][] = [
    ["de", ["en-US"], "de"],
    ["en", ["de-DE"], "en"],
    ["de-AT", ["fr-FR"], "en"],
    ["de-AT", ["de-AT"], "de"],
    ["en-GB", ["de-DE"], "de"],
    ["en-GB", ["fr-FR"], "en"],
    ["EN", ["de-CH"], "de"],
    ["fr", ["fr-FR"], "en"],
    ["fr", ["en-GB"], "en"],
    ["", ["de"], "de"],
    [undefined, ["de"], "de"],
    [null, [], "en"],
    ["system", ["fr-FR", "de-CH", "en"], "de"],
    ["system", ["EN-GB"], "en"],
    ["system", [], "en"],
    ["system", undefined, "en"],
  ];

  it.each(cases)("setting %j with preferred %j gives %s", (setting, preferred, expected) => {
    preferLanguages(preferred);
    expect(resolveLanguage(setting)).toBe(expected);
    if (preferred !== undefined) expect(resolveLanguage(setting, preferred)).toBe(expected);
  });
});

describe("setLanguage", () => {
  it("switches the language, the document's lang attribute and the shell, then calls listeners in order", () => {
    const fake = installFakeBridge().answer("set_ui_language", null);
    const calls: string[] = [];
    const seen = () => `${document.documentElement.lang}/${fake.calls("set_ui_language").length}`;
    const stopFirst = onLanguageChange((l) => calls.push(`first:${l}:${seen()}`));
    const stopSecond = onLanguageChange((l) => calls.push(`second:${l}:${currentLanguage()}`));

    setLanguage("de");
    expect(currentLanguage()).toBe("de");
    expect(calls).toEqual(["first:de:de/1", "second:de:de"]);
    expect(fake.calls("set_ui_language")).toEqual([{ language: "de" }]);

    setLanguage("de");
    expect(calls).toHaveLength(2);

    stopFirst();
    setLanguage("system");
    expect(calls.slice(2)).toEqual(["second:en:en"]);
    expect(document.documentElement.lang).toBe("en");
    expect(fake.calls("set_ui_language")).toEqual([{ language: "de" }, { language: "en" }]);
    stopSecond();
  });

  it("sends nothing for an English start, and de then en when switching there and back", () => {
    const fake = installFakeBridge().answer("set_ui_language", null);
    setLanguage("en");
    setLanguage("system");
    expect(fake.calls("set_ui_language")).toEqual([]);
    expect(document.documentElement.lang).toBe("en");
    setLanguage("de");
    setLanguage("en");
    expect(fake.calls("set_ui_language")).toEqual([{ language: "de" }, { language: "en" }]);
  });

  it("sends nothing outside the shell, where the texts and lang still follow the setting", () => {
    const listener = vi.fn();
    const stop = onLanguageChange(listener);
    setLanguage("de");
    expect(document.documentElement.lang).toBe("de");
    expect(translate("nav.settings")).toBe("Einstellungen");
    expect(listener).toHaveBeenCalledWith("de");
    stop();
  });

  it("follows the system for an unknown setting", () => {
    preferLanguages(["de-AT", "en"]);
    setLanguage("fr");
    expect(currentLanguage()).toBe("de");
  });

  it("switches even when the shell refuses the language or a listener throws", async () => {
    const fake = installFakeBridge().reject("set_ui_language", { message: "tray gone", remedy: null, detail: null });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const later = vi.fn();
    const stopBad = onLanguageChange(() => {
      throw new Error("view broke");
    });
    const stopLater = onLanguageChange(later);
    setLanguage("de");
    await flushPromises();
    expect(currentLanguage()).toBe("de");
    expect(fake.calls("set_ui_language")).toEqual([{ language: "de" }]);
    expect(later).toHaveBeenCalledWith("de");
    expect(error).toHaveBeenCalledTimes(1);
    stopBad();
    stopLater();
    error.mockRestore();
  });

  it("removes only the listener whose stop was called, also one registered twice", () => {
    const listener = vi.fn();
    const stopA = onLanguageChange(listener);
    const stopB = onLanguageChange(listener);
    stopA();
    stopA();
    setLanguage("de");
    expect(listener).toHaveBeenCalledTimes(1);
    stopB();
    setLanguage("en");
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("label functions", () => {
  it("name transports from record kinds and report labels alike", () => {
    const cases: readonly [string | null | undefined, string, string][] = [
      ["serial", "USB", "USB"],
      ["USB", "USB", "USB"],
      ["tcp", "Wi-Fi", "WLAN"],
      ["Wi-Fi", "Wi-Fi", "WLAN"],
      ["ble", "Bluetooth LE", "Bluetooth LE"],
      ["Bluetooth LE", "Bluetooth LE", "Bluetooth LE"],
      ["current", "current", "die aktuelle Verbindung"],
      ["spp", "spp", "spp"],
      ["Bluetooth", "Bluetooth", "Bluetooth"],
      ["", "—", "—"],
      [null, "—", "—"],
      [undefined, "—", "—"],
    ];
    for (const [value, en, de] of cases) {
      setLanguage("en");
      expect(transportLabel(value), String(value)).toBe(en);
      setLanguage("de");
      expect(transportLabel(value), String(value)).toBe(de);
    }
  });

  it("name connection states, lower-casing the first letter for the key", () => {
    expect(connectionLabel("Connected")).toBe("Connected");
    expect(connectionLabel("discovering")).toBe("Searching");
    expect(connectionLabel("")).toBe("—");
    expect(connectionLabel(undefined)).toBe("—");
    expect(connectionLabel("Sleeping")).toBe("Sleeping");
    setLanguage("de");
    expect(connectionLabel("Connected")).toBe("Verbunden");
    expect(connectionLabel("reconnecting")).toBe("Verbinde neu");
  });

  it("name reset reasons, or show the reason as sent", () => {
    expect(resetReasonLabel("brownout")).toBe("Power dip");
    expect(resetReasonLabel("cosmicRay")).toBe("cosmicRay");
    expect(resetReasonLabel(null)).toBe("—");
    setLanguage("de");
    expect(resetReasonLabel("watchdog")).toBe("Watchdog");
    expect(resetReasonLabel("deepSleep")).toBe("Aus dem Tiefschlaf geweckt");
  });

  it("name games by their ids, the simulator in the page's language", () => {
    expectInBothLanguages([
      ["simulator", "Telemetry Simulator", "Telemetrie-Simulator"],
      ["lmu", "Le Mans Ultimate", "Le Mans Ultimate"],
      ["acc", "Assetto Corsa Competizione", "Assetto Corsa Competizione"],
      ["iracing", "iRacing", "iRacing"],
      ["rfactor2", "rfactor2", "rfactor2"],
    ], gameLabel);
  });

  it("name the default fan channels in the page's language and leave the user's names", () => {
    expectInBothLanguages([
      ["Fan 1", "Fan 1", "Lüfter 1"],
      ["Fan 6", "Fan 6", "Lüfter 6"],
      ["Fan left", "Fan left", "Fan left"],
      ["My Fan 1", "My Fan 1", "My Fan 1"],
      ["Fan 1 ", "Fan 1 ", "Fan 1 "],
    ], fanChannelName);
  });

  it("give scenario texts only for the built-in scenarios", () => {
    expect(scenarioText("fast_lap", "name")).toBe("Fast lap");
    expect(scenarioText("gears", "desc")).toMatch(/^Steady acceleration/);
    expect(scenarioText("drift", "name")).toBeUndefined();
    setLanguage("de");
    expect(scenarioText("corners", "name")).toBe("Kurvenfolge");
  });
});
