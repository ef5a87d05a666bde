import { fireEvent, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, AppUpdateStatus, RemoteStatus } from "../../api/types";
import { deferred, removeBridge } from "../../api/testing/fakeBridge";
import { currentLanguage, setLanguage, translate } from "../../texts";
import { settle } from "../controller/testing";
import { loadedStore, renderWith } from "../dashboard/testing";
import { SettingsPage } from "./SettingsPage";

const stopped: RemoteStatus = { enabled: false, port: 3412, pairingCode: null, pairingSlowed: null, addresses: [], connectedClients: [] };
const upToDate: AppUpdateStatus = { state: "upToDate", detail: { current: "0.6.0" } };

async function mountSettings(app: Partial<AppSettings> = {}, update: unknown = upToDate) {
  const mounted = await loadedStore({ app });
  mounted.fake
    .answer("remote_status", stopped)
    .answer("heartbeat_status", { enabled: true, delivery: "waiting", endpoint: null, lastSuccessMs: null, payload: null })
    .answer("check_app_update", update);
  const view = renderWith(mounted.store, <SettingsPage navigate={() => {}} />);
  await settle();
  return { ...mounted, view };
}

function sentSettings(fake: { calls(c: string): Record<string, unknown>[] }): AppSettings[] {
  return fake.calls("set_app_settings").map((a) => a.settings as AppSettings);
}

function type(input: HTMLElement, text: string) {
  fireEvent.focus(input);
  for (let i = 1; i <= text.length; i += 1) fireEvent.input(input, { target: { value: text.slice(0, i) } });
}

const userAgent = navigator.userAgent;
function setUserAgent(ua: string) {
  Object.defineProperty(navigator, "userAgent", { value: ua, configurable: true });
}

beforeEach(() => setLanguage("en"));
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  setUserAgent(userAgent);
  setLanguage("en");
});

describe("SettingsPage", () => {
  it("flips one field per toggle and sends the whole record, keeping every other field", async () => {
    const { fake, store } = await mountSettings({ lastDeviceAddress: "/dev/ttyUSB0", remotePort: 4000 });
    const before = store.getState().app as AppSettings;
    fireEvent.click(screen.getByRole("switch", { name: translate("settings.startWithOs") }));
    fireEvent.click(screen.getByRole("switch", { name: translate("settings.autoConnectShort") }));
    await settle();
    const [first, second] = sentSettings(fake);
    expect(first).toEqual({ ...before, startWithOs: true });
    expect(second).toEqual({ ...before, startWithOs: true, autoConnectController: false });
  });

  it("sets a segment's value and shows it at once", async () => {
    const { fake } = await mountSettings();
    const group = screen.getByRole("group", { name: translate("settings.firmwareUpdates") });
    fireEvent.click(within(group).getByRole("button", { name: translate("settings.channelBeta") }));
    expect(within(group).getByRole("button", { name: translate("settings.channelBeta") }).getAttribute("aria-pressed")).toBe("true");
    await settle();
    expect(sentSettings(fake)[0]?.firmwareChannel).toBe("beta");
    expect(sentSettings(fake)[0]?.updateChannel).toBe("stable");
  });

  it("shows Match my system for an absent language and switches the interface before sending", async () => {
    const { fake } = await mountSettings({ language: undefined as unknown as string });
    const select = screen.getByRole("combobox", { name: translate("settings.language") }) as HTMLSelectElement;
    expect(select.value).toBe("system");
    expect([...select.options].map((o) => o.textContent)).toEqual([translate("settings.languageSystem"), "English", "Deutsch"]);
    const pending = deferred();
    fake.answer("set_app_settings", () => pending.promise);
    fireEvent.change(select, { target: { value: "de" } });
    // German before the command has answered.
    expect(currentLanguage()).toBe("de");
    expect(sentSettings(fake)[0]?.language).toBe("de");
    pending.resolve(null);
    await settle();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("settings.title"));
  });

  it("puts the stored record back and tells why when the save fails", async () => {
    const { fake, store } = await mountSettings();
    fake.reject("set_app_settings", { message: "Your settings could not be saved.", remedy: null, detail: null });
    fireEvent.click(screen.getByRole("switch", { name: translate("settings.reducedMotion") }));
    await settle();
    expect(store.getState().app?.reducedMotion).toBe(false);
    expect(store.getState().notices.map((n) => n.message)).toContain("Your settings could not be saved.");
  });

  it("shows the performance panel only in advanced mode, keeping the rates either way", async () => {
    const { fake, store } = await mountSettings({ engineRateHz: 120 });
    expect(screen.queryByText(translate("settings.performance"))).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: translate("settings.advancedMode") }));
    await settle();
    expect(screen.getByText(translate("settings.performance"))).toBeTruthy();
    expect((screen.getByRole("spinbutton", { name: translate("settings.engineRate") }) as HTMLInputElement).value).toBe("120");
    fireEvent.click(screen.getByRole("switch", { name: translate("settings.advancedMode") }));
    await settle();
    expect(screen.queryByText(translate("settings.performance"))).toBeNull();
    expect(sentSettings(fake).at(-1)?.engineRateHz).toBe(120);
    expect(store.getState().app?.advancedMode).toBe(false);
  });

  describe("the rates", () => {
    it.each([
      // field, typed, committed while typing, committed on leaving ("27." is 27 again: no command)
      ["settings.engineRate", "300", [30], 200],
      ["settings.engineRate", "150", [150], null],
      ["settings.engineRate", "27.5", [27, 27.5], null],
      ["settings.uiRate", "3", [], 5],
      ["settings.uiRate", "90", [9], 60],
    ] as const)("%s: typing %s commits %j, leaving commits %s", async (name, text, whileTyping, onLeave) => {
      const { fake } = await mountSettings({ advancedMode: true });
      const field = name === "settings.engineRate" ? "engineRateHz" : "uiRateHz";
      const input = screen.getByRole("spinbutton", { name: translate(name) });
      type(input, text);
      await settle();
      expect(sentSettings(fake).map((s) => s[field])).toEqual(whileTyping);
      fireEvent.blur(input);
      await settle();
      const expected = onLeave === null ? whileTyping : [...whileTyping, onLeave];
      expect(sentSettings(fake).map((s) => s[field])).toEqual(expected);
    });

    it("restores the value without a command when a cleared field is left", async () => {
      const { fake } = await mountSettings({ advancedMode: true, uiRateHz: 25 });
      const input = screen.getByRole("spinbutton", { name: translate("settings.uiRate") }) as HTMLInputElement;
      fireEvent.focus(input);
      fireEvent.input(input, { target: { value: "" } });
      fireEvent.blur(input);
      await settle();
      expect(input.value).toBe("25");
      expect(fake.calls("set_app_settings")).toHaveLength(0);
    });

    it("stores a log level chosen by its label", async () => {
      const { fake } = await mountSettings({ advancedMode: true });
      fireEvent.click(screen.getByRole("button", { name: translate("settings.log.trace") }));
      await settle();
      expect(sentSettings(fake)[0]?.logLevel).toBe("trace");
    });
  });

  describe("the tray option on a desktop that shows no tray icon", () => {
    async function mountWithTray(status: unknown, language: "en" | "de" = "en", app: Partial<AppSettings> = {}) {
      setLanguage(language);
      const mounted = await loadedStore({ app });
      mounted.fake
        .answer("remote_status", stopped)
        .answer("heartbeat_status", { enabled: true, delivery: "waiting", endpoint: null, lastSuccessMs: null, payload: null })
        .answer("check_app_update", upToDate);
      if (status !== undefined) mounted.fake.answer("tray_status", status);
      renderWith(mounted.store, <SettingsPage navigate={() => {}} />);
      await settle();
      return mounted;
    }
    const trayRow = () => screen.getByRole("switch", { name: translate("settings.tray") }).closest(".field") as HTMLElement;

    it.each(["en", "de"] as const)("says beside the option that closing minimises the window (%s)", async (language) => {
      const { fake } = await mountWithTray({ hostPresent: false }, language);
      expect(fake.calls("tray_status")).toHaveLength(1);
      expect(within(trayRow()).getByRole("note").textContent).toBe(translate("settings.trayNoHost"));
      // The option itself stays, and still switches.
      expect(within(trayRow()).getByRole("switch").getAttribute("aria-checked")).toBe("true");
      expect(screen.getAllByRole("note")).toHaveLength(1);
    });

    it.each(["en", "de"] as const)("says in the note how to quit: the Quit entry beside it, or Ctrl+Q (%s)", async (language) => {
      await mountWithTray({ hostPresent: false }, language, { language });
      expect(currentLanguage()).toBe(language);
      const note = within(trayRow()).getByRole("note").textContent ?? "";
      expect(note).toContain(translate("settings.quit"));
      expect(note).toContain(language === "de" ? "Strg+Q" : "Ctrl+Q");
      expect(screen.getByRole("button", { name: translate("settings.quit") })).toBeTruthy();
    });

    it("shows the note only while the option is on, following the switch both ways", async () => {
      await mountWithTray({ hostPresent: false });
      const option = () => within(trayRow()).getByRole("switch");
      fireEvent.click(option());
      await settle();
      expect(option().getAttribute("aria-checked")).toBe("false");
      expect(within(trayRow()).queryByRole("note")).toBeNull();
      fireEvent.click(option());
      await settle();
      expect(within(trayRow()).getByRole("note").textContent).toBe(translate("settings.trayNoHost"));
    });

    it("says nothing while the option is off", async () => {
      await mountWithTray({ hostPresent: false }, "en", { minimiseToTray: false });
      expect(within(trayRow()).queryByRole("note")).toBeNull();
    });

    it.each([
      ["a host is there", { hostPresent: true }],
      ["the window cannot tell", undefined],
      ["the answer has another shape", { present: false }],
    ])("says nothing when %s", async (_case, status) => {
      await mountWithTray(status);
      expect(within(trayRow()).queryByRole("note")).toBeNull();
    });
  });

  describe("the Quit entry", () => {
    const quitButton = () => screen.getByRole("button", { name: translate("settings.quit") });

    it("stands in the start-up panel beside the tray option, with what it does", async () => {
      await mountSettings();
      const row = quitButton().closest(".field") as HTMLElement;
      expect(within(row).getByText(translate("settings.quitLabel"))).toBeTruthy();
      expect(within(row).getByText(translate("settings.quitHint"))).toBeTruthy();
      const trayRow = screen.getByRole("switch", { name: translate("settings.tray") }).closest(".field");
      expect(trayRow?.nextElementSibling).toBe(row);
    });

    it("asks the window once to end Borvane", async () => {
      const { fake, store } = await mountSettings();
      fake.answer("quit_app", null);
      fireEvent.click(quitButton());
      await settle();
      expect(fake.calls("quit_app")).toEqual([{}]);
      expect(store.getState().notices).toEqual([]);
    });

    it("tells a quit the window refuses as an error notice", async () => {
      const { fake, store } = await mountSettings();
      fake.reject("quit_app", "unknown command `quit_app`");
      fireEvent.click(quitButton());
      await settle();
      expect(store.getState().notices.map((n) => n.level)).toEqual(["error"]);
    });
  });

  it("on an iPad shows four rows as not available, without their controls", async () => {
    setUserAgent("Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)");
    await mountSettings();
    expect(screen.getAllByText(translate("common.unavailable"))).toHaveLength(4);
    expect(screen.getByText(translate("settings.iosNoAutostart"))).toBeTruthy();
    expect(screen.getByText(translate("settings.iosNoTray"))).toBeTruthy();
    expect(screen.getAllByText(translate("settings.iosAppStore"))).toHaveLength(2);
    expect(screen.queryByRole("switch", { name: translate("settings.startWithOs") })).toBeNull();
    expect(screen.queryByRole("switch", { name: translate("settings.tray") })).toBeNull();
    expect(screen.queryByRole("button", { name: translate("settings.quit") })).toBeNull();
    expect(screen.queryByRole("switch", { name: translate("settings.autoUpdate") })).toBeNull();
    expect(screen.queryByRole("group", { name: translate("settings.appUpdates") })).toBeNull();
    expect(screen.getByRole("group", { name: translate("settings.firmwareUpdates") })).toBeTruthy();
  });

  it("ends with the build: developer, version and the website's host as a link without referrer", async () => {
    await mountSettings();
    const link = screen.getByRole("link", { name: "borvane.com" });
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toContain("noreferrer");
    expect(screen.getByText("0.6.0", { selector: ".build-row .mono" })).toBeTruthy();
  });

  it("without settings shows the placeholder", async () => {
    const { store, fake } = await mountSettings();
    fake.reject("get_app_settings", "gone");
    const view = renderWith({ ...store, getState: () => ({ ...store.getState(), app: null }) }, <SettingsPage navigate={() => {}} />);
    expect(view.container.querySelector(".empty")).not.toBeNull();
    expect(view.container.querySelector(".toggle")).toBeNull();
  });
});

