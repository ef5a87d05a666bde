import { act, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { options, type VNode } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TransportKind, UiSnapshot } from "../../api/types";
import { flushPromises, removeBridge } from "../../api/testing/fakeBridge";
import { deviceIdentityFixture, snapshotFixture } from "../../api/testing/fixtures";
import { createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { defaultFanChannel } from "../../widgets/fanLayout";
import { AppRoot } from "../../frame/AppRoot";
import { CockpitPage } from "./CockpitPage";
import { frameFixture, liveSnapshot, loadedStore, profilesWithSpa, renderWith, tick } from "./testing";
import { drawnWidth } from "../../testing/levelBar";

afterEach(() => {
  removeBridge();
  setLanguage("en");
});

function cards() {
  return [...document.querySelectorAll<HTMLButtonElement>(".setup-card")].map((card) => ({
    card,
    small: card.querySelector(".setup-card__small")?.textContent,
    strong: card.querySelector(".setup-card__strong")?.textContent,
    emphasis: card.querySelector(".setup-card__emphasis")?.textContent,
    check: card.querySelector(".setup-card__check") !== null,
    arrow: card.querySelector(".setup-card__arrow")?.textContent ?? null,
  }));
}

function card(index: number) {
  const found = cards()[index];
  if (!found) throw new Error(`no card ${index}`);
  return found;
}

function healthValue(key: Parameters<typeof translate>[0]): string | null | undefined {
  const term = screen.getByText(translate(key), { selector: "dt" });
  return term.parentElement?.querySelector("dd")?.textContent;
}

async function mountLive(snapshot: UiSnapshot = liveSnapshot(), app = {}) {
  const { store, fake } = await loadedStore({ snapshot, app, profiles: profilesWithSpa, settings: { masterScale: 84.6 } });
  const navigate = vi.fn();
  renderWith(store, <CockpitPage navigate={navigate} />);
  return { store, fake, navigate };
}

describe("before anything has loaded", () => {
  it("asks to connect and falls back to the defaults", () => {
    renderWith(createAppStore(), <CockpitPage navigate={() => {}} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("cockpit.connectTitle"));
    expect(document.querySelector(".page__sub")?.textContent).toBe(translate("cockpit.connectHint"));
    const chip = document.querySelector(".status-chip") as HTMLElement;
    expect(chip.textContent).toBe(translate("cockpit.offline"));
    expect(chip.classList.contains("status-chip--live")).toBe(false);
    expect(chip.querySelector(".pill__dot--live")).toBeNull();
    expect(document.querySelector(".eyebrow")?.textContent).toBe(`BORVANE / ${translate("nav.cockpit")}`);

    expect(card(0)).toMatchObject({
      strong: translate("cockpit.connectAction"),
      emphasis: translate("cockpit.connectionOptions"),
      check: false,
    });
    expect(card(1)).toMatchObject({ strong: translate("cockpit.fanCount", { count: 2 }), arrow: "↗" });
    expect(card(2)).toMatchObject({ strong: translate("cockpit.waiting"), emphasis: translate("cockpit.autoDetect") });
    expect(card(3)).toMatchObject({
      strong: translate("cockpit.defaultProfile"),
      emphasis: translate("cockpit.windSummary", { strength: 100 }),
    });

    // The default two fans, idle.
    expect([...document.querySelectorAll(".cockpit-channel__name")].map((n) => n.textContent)).toEqual(["Fan 1", "Fan 2"]);
    expect([...document.querySelectorAll(".cockpit-channel__level")].map((n) => n.textContent)).toEqual(["0%", "0%"]);
    expect(screen.getByRole("heading", { name: translate("cockpit.noSession") })).toBeTruthy();
    expect(document.querySelector(".session-speed__value")?.textContent).toBe("—");
    expect(healthValue("controller.field.latency")).toBe("—");
    expect(healthValue("controller.field.uptime")).toBe("—");
    expect(healthValue("cockpit.failsafe")).toBe("—");
  });
});

describe("header", () => {
  it.each<[string, Partial<UiSnapshot>, string, string, string, boolean]>([
    ["not connected", { connection: "reconnecting" }, "cockpit.connectTitle", "cockpit.connectHint", "cockpit.offline", false],
    [
      "paused",
      { connection: "connected", controlMode: { mode: "disabled" } },
      "cockpit.paused", "cockpit.pausedHint", "cockpit.pausedShort", false,
    ],
    [
      "paused while live",
      {
        connection: "connected",
        controlMode: { mode: "disabled" },
        detection: { state: "connected", detail: { gameId: "acc", gameName: "ACC" } },
      },
      "cockpit.paused", "cockpit.pausedHint", "cockpit.pausedShort", false,
    ],
    [
      "live",
      { connection: "connected", detection: { state: "connected", detail: { gameId: "acc", gameName: "ACC" } } },
      "cockpit.liveTitle", "cockpit.readyHint", "cockpit.ready", true,
    ],
    [
      "ready",
      { connection: "connected", detection: { state: "gameDetected", detail: { gameId: "acc", gameName: "ACC" } } },
      "cockpit.readyTitle", "cockpit.readyHint", "cockpit.ready", true,
    ],
  ])("%s", (_name, snapshot, title, subtitle, chip, live) => {
    const store = createAppStore();
    renderWith(store, <CockpitPage navigate={() => {}} />);
    tick(store, snapshotFixture(snapshot));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate(title as never));
    expect(document.querySelector(".page__sub")?.textContent).toBe(translate(subtitle as never));
    const shown = document.querySelector(".status-chip") as HTMLElement;
    expect(shown.textContent).toBe(translate(chip as never));
    expect(shown.classList.contains("status-chip--live")).toBe(live);
    expect(shown.querySelector(".pill__dot--live") !== null).toBe(live);
  });

  it("follows the ticks and the language", async () => {
    const { store } = await mountLive(snapshotFixture());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("cockpit.connectTitle"));
    tick(store, liveSnapshot());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("cockpit.liveTitle"));
    tick(store, liveSnapshot({ telemetry: frameFixture({ drsActive: null }) }));
    fireEvent.click(screen.getByRole("button", { name: translate("cockpit.showDetails") }));
    await act(() => store.updateApp((app) => ({ ...app, language: "de" })));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Deine Session läuft.");
    expect(document.querySelector(".eyebrow")?.textContent).toBe("BORVANE / Cockpit");
    // The tiles are drawn again only on a change of their inputs; the badge follows the language too.
    const drs = [...document.querySelectorAll(".dash__env .stat")].find((t) => t.querySelector(".label")?.textContent === "DRS");
    expect(drs?.querySelector(".unavailable")?.textContent).toBe("k. A.");
    expect(drs?.querySelector(".unavailable")?.getAttribute("title")).toBe(translate("dashboard.notProvided"));
    expect(document.querySelector(".dash__fans .label")?.textContent).toBe(translate("dashboard.airflow"));
  });
});

describe("under manual control", () => {
  const manual = (left: number, right: number, linked: boolean): Partial<UiSnapshot> => ({
    controlMode: { mode: "manual", detail: { left, right, linked } },
    // The engine's output follows the manual levels, never the car's speed.
    telemetry: frameFixture({ speedKmh: 151 }),
  });

  it.each<[string, Partial<UiSnapshot>, string]>([
    ["linked", manual(40, 0, true), "They hold 40% and follow your speed again once you go back to automatic."],
    ["split", manual(30.4, 70, false), "They hold 30% left and 70% right and follow your speed again once you go back to automatic."],
    ["both at 0", manual(0, 0, false), "They hold 0% and follow your speed again once you go back to automatic."],
  ])("says so with the levels held (%s), not that the fans follow the speed", async (_name, snapshot, subtitle) => {
    await mountLive(liveSnapshot(snapshot));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("The fans are under manual control.");
    expect(document.querySelector(".page__sub")?.textContent).toBe(subtitle);
    const chip = document.querySelector(".status-chip") as HTMLElement;
    expect(chip.textContent).toBe("Manual");
    expect(chip.classList.contains("status-chip--live")).toBe(false);
    expect(document.body.textContent).not.toContain(translate("cockpit.readyHint"));
    expect(document.body.textContent).not.toContain(translate("cockpit.liveTitle"));
  });

  it("gives the wind back to telemetry from the header, and the header follows the next snapshot", async () => {
    const { store, fake } = await mountLive(liveSnapshot(manual(55, 55, true)));
    fake.answer("set_control_mode", null);
    fireEvent.click(screen.getByRole("button", { name: "Back to automatic" }));
    await act(() => flushPromises());
    expect(fake.calls("set_control_mode")).toEqual([{ mode: { mode: "telemetry" } }]);
    // Nothing changes before the back end says so.
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("The fans are under manual control.");
    tick(store, liveSnapshot({ controlMode: { mode: "telemetry" } }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("cockpit.liveTitle"));
    expect(screen.queryByRole("button", { name: "Back to automatic" })).toBeNull();
  });

  it("reports a refused change of mode as an error notice", async () => {
    const { store, fake } = await mountLive(liveSnapshot(manual(55, 55, true)));
    fake.reject("set_control_mode", { message: "The mode could not be set.", remedy: null, detail: null });
    fireEvent.click(screen.getByRole("button", { name: "Back to automatic" }));
    await act(() => flushPromises());
    expect(store.getState().notices.map((n) => [n.level, n.message])).toEqual([["error", "The mode could not be set."]]);
  });

  it("tells it in German", async () => {
    const { store } = await mountLive(liveSnapshot(manual(30, 70, false)));
    await act(() => store.updateApp((app) => ({ ...app, language: "de" })));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Manuelle Steuerung aktiv.");
    expect(document.querySelector(".page__sub")?.textContent).toBe(
      "Die Lüfter halten links 30\u00a0% und rechts 70\u00a0% und folgen deiner Geschwindigkeit erst wieder, wenn du zur Automatik zurückkehrst.",
    );
    expect(screen.getByRole("button", { name: "Zurück zur Automatik" })).toBeTruthy();
    expect(document.querySelector(".status-chip")?.textContent).toBe("Manuell");
  });
});

describe("set-up cards", () => {
  it.each<[TransportKind | null, string | null, "en" | "de", string]>([
    ["tcp", "1.2.0", "en", "Wi-Fi · 1.2.0"],
    ["tcp", "1.2.0", "de", "WLAN · 1.2.0"],
    ["serial", "1.4.0", "en", "USB · 1.4.0"],
    ["ble", "1.2.0", "en", "Bluetooth LE · 1.2.0"],
    ["spp", "0.9.1", "de", "Bluetooth LE · 0.9.1"],
    [null, "1.2.0", "en", "Bluetooth LE · 1.2.0"],
    ["tcp", null, "en", "Wi-Fi · —"],
  ])("a controller over %s with firmware %s reads in %s %s", async (transport, firmwareVersion, language, line) => {
    const device = deviceIdentityFixture({ deviceId: "BV-1", firmwareVersion });
    await mountLive(liveSnapshot({ transport, device }), { language });
    expect(card(0)).toMatchObject({ small: translate("nav.controller"), strong: "BV-1", emphasis: line, check: true });
  });

  it.each<["en" | "de", number, string]>([
    ["en", 1, "1 fan channel"],
    ["en", 3, "3 fan channels"],
    ["de", 1, "1 Lüfterkanal"],
    ["de", 3, "3 Lüfterkanäle"],
  ])("counts the enabled fans in %s by the plural rules: %s reads %s", async (language, count, text) => {
    const channels = Array.from({ length: count }, (_, i) => defaultFanChannel(i));
    await mountLive(liveSnapshot(), { fanLayout: { channels }, language });
    expect(card(1).strong).toBe(text);
  });

  it("shows the live game, the enabled fans and the active profile with the strength", async () => {
    const layout = {
      channels: [defaultFanChannel(0), { ...defaultFanChannel(1), enabled: false }, defaultFanChannel(2)],
    };
    await mountLive(liveSnapshot(), { fanLayout: layout });
    expect(card(1).strong).toBe(translate("cockpit.fanCount", { count: 2 }));
    expect(card(2)).toMatchObject({
      small: translate("nav.games"),
      strong: "Assetto Corsa Competizione",
      emphasis: translate("topbar.telemetry"),
      check: true,
    });
    expect(card(3)).toMatchObject({
      small: translate("cockpit.windCard"),
      strong: "Spa — wet setup",
      emphasis: translate("cockpit.windSummary", { strength: 85 }),
      arrow: "↗",
    });
  });

  it("names the built-in simulator in German on the games card and in the details", async () => {
    setLanguage("de");
    const simulator = { state: "connected", detail: { gameId: "simulator", gameName: "Telemetry Simulator" } } as const;
    await mountLive(liveSnapshot({ detection: simulator }), { language: "de" });
    expect(card(2)).toMatchObject({ strong: "Telemetrie-Simulator", emphasis: "Telemetrie" });
    expect(card(2).card.querySelector(".setup-card__strong")?.getAttribute("title")).toBe("Telemetrie-Simulator");
    fireEvent.click(screen.getByRole("button", { name: translate("cockpit.showDetails") }));
    await waitFor(() =>
      expect(document.querySelector(".hero__identity .label")?.textContent).toBe("Telemetrie-Simulator"),
    );
  });

  it.each<["en" | "de", string]>([
    ["en", "12,500"],
    ["de", "12.500"],
  ])("writes the rpm alike in the session panel and the details' strip (%s)", async (language, shown) => {
    setLanguage(language);
    await mountLive(liveSnapshot({ telemetry: frameFixture({ rpm: 12500 }) }), { language });
    const sessionRpm = () => document.querySelectorAll(".session-card .session-metrics__value")[1]?.textContent;
    expect(sessionRpm()).toBe(shown);
    fireEvent.click(screen.getByRole("button", { name: translate("cockpit.showDetails") }));
    await waitFor(() => expect(document.querySelector(".rpmstrip__value")?.textContent).toBe(shown));
  });

  it.each<[string, string[], string]>([
    ["a known profile by its name", ["global", "p1"], "Spa — wet setup"],
    ["an unknown profile by its id", ["global", "0b7c9e1a"], "0b7c9e1a"],
    ["the default for an empty chain", [], "Default"],
  ])("names %s", async (_name, profileChain, shown) => {
    await mountLive(liveSnapshot({ profileChain }));
    expect(card(3).strong).toBe(shown);
    expect(within(document.querySelector(".session-metrics") as HTMLElement).getByText(shown)).toBeTruthy();
  });

  it("lead to their pages, as do the rig and diagnostics buttons", async () => {
    const { navigate } = await mountLive();
    for (const { card: button } of cards()) fireEvent.click(button);
    fireEvent.click(screen.getByRole("button", { name: translate("cockpit.editRig") }));
    fireEvent.click(screen.getByRole("button", { name: `${translate("cockpit.openDiagnostics")} →` }));
    expect(navigate.mock.calls.map((call) => call[0])).toEqual([
      "controller", "fans", "games", "wind", "fans", "diagnostics",
    ]);
  });
});

describe("rig panel", () => {
  it("draws one row per layout channel with its output and dims disabled ones", async () => {
    const layout = {
      channels: [
        { ...defaultFanChannel(0), name: "Left" },
        { ...defaultFanChannel(1), name: "Right", enabled: false },
        { ...defaultFanChannel(2), name: "Rear" },
      ],
    };
    const { store } = await mountLive(liveSnapshot(), { fanLayout: layout });
    const rows = [...document.querySelectorAll<HTMLElement>(".cockpit-channel")];
    const read = () =>
      rows.map((row) => [
        row.querySelector(".channel-number")?.textContent,
        row.querySelector(".cockpit-channel__name")?.textContent,
        row.querySelector(".cockpit-channel__level")?.textContent,
        drawnWidth(row.querySelector(".bar__fill")),
        row.classList.contains("cockpit-channel--off"),
      ]);
    expect(read()).toEqual([
      ["1", "Left", "72%", "72.4%", false],
      ["2", "Right", "58%", "58.1%", true],
      ["3", "Rear", "40%", "40.2%", false],
    ]);
    // The drawing is read-only and shows the same outputs.
    const rig = screen.getByRole("img", { name: translate("fans.diagram") });
    expect([...rig.querySelectorAll(".fan-rig__channel .fan-rig__label")].map((l) => l.textContent)).toEqual([
      "72%", "58%", "40%",
    ]);
    expect(rig.querySelector("[role=button]")).toBeNull();

    tick(store, liveSnapshot({ fanOutputs: [10, 20, 30.5, 99, 0, 0] }));
    expect(read().map((r) => r[2])).toEqual(["10%", "20%", "31%"]);
  });
});

describe("session and health", () => {
  it("shows the car, track, speed, gear, rpm and profile of the live frame", async () => {
    const { store } = await mountLive();
    const panel = document.querySelector(".session-card") as HTMLElement;
    expect(within(panel).getByRole("heading").textContent).toBe("Porsche 911 GT3 R");
    expect(panel.querySelector(".session-card__track")?.textContent).toBe("Spa");
    expect(panel.querySelector(".session-speed__value")?.textContent).toBe("213");
    const metrics = () => [...panel.querySelectorAll(".session-metrics__value")].map((m) => m.textContent);
    expect(metrics()).toEqual(["5", new Intl.NumberFormat().format(10350), "Spa — wet setup"]);

    tick(store, liveSnapshot({ telemetry: frameFixture({ gear: -1, rpm: 0, identity: { carModel: null, carClass: null, track: null, trackConfig: null } }) }));
    expect(metrics()[0]).toBe("R");
    expect(within(panel).getByRole("heading").textContent).toBe(translate("cockpit.noSession"));
    expect(panel.querySelector(".session-card__track")?.textContent).toBe(translate("cockpit.sessionHint"));
    tick(store, liveSnapshot({ telemetry: frameFixture({ gear: 0 }) }));
    expect(metrics()[0]).toBe("N");
    tick(store, liveSnapshot({ telemetry: null }));
    expect(metrics().slice(0, 2)).toEqual(["—", "—"]);
    expect(panel.querySelector(".session-speed__value")?.textContent).toBe("—");
  });

  it("reports latency, uptime and fail-safe only while connected", async () => {
    const { store } = await mountLive();
    expect(healthValue("controller.field.latency")).toBe("4.2 ms");
    expect(healthValue("controller.field.uptime")).toBe("2h 5m");
    expect(healthValue("cockpit.failsafe")).toBe(translate("cockpit.standby"));

    const base = liveSnapshot();
    tick(store, liveSnapshot({
      link: { ...base.link, latencyMs: 12.4 },
      deviceStatus: base.deviceStatus && { ...base.deviceStatus, failsafeActive: true, uptimeMs: 249_000 },
    }));
    expect(healthValue("controller.field.latency")).toBe("12 ms");
    expect(healthValue("controller.field.uptime")).toBe("4m 9s");
    expect(healthValue("cockpit.failsafe")).toBe(translate("cockpit.active"));

    tick(store, liveSnapshot({ deviceStatus: null }));
    expect(healthValue("controller.field.uptime")).toBe("—");
    expect(healthValue("cockpit.failsafe")).toBe(translate("cockpit.standby"));

    tick(store, liveSnapshot({ connection: "reconnecting" }));
    expect(healthValue("controller.field.latency")).toBe("—");
    expect(healthValue("cockpit.failsafe")).toBe("—");
  });
});

describe("details toggle", () => {
  it("unfolds and folds the telemetry details", async () => {
    await mountLive();
    const toggle = screen.getByRole("button", { name: translate("cockpit.showDetails") });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(document.querySelector(".dash")).toBeNull();

    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(toggle.textContent).toBe(translate("cockpit.hideDetails"));
    const details = document.querySelector(".dash") as HTMLElement;
    expect(details).not.toBeNull();
    expect(document.getElementById(toggle.getAttribute("aria-controls") ?? "")?.contains(details)).toBe(true);
    expect(details.querySelectorAll(".turbine")).toHaveLength(2);

    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(toggle.textContent).toBe(translate("cockpit.showDetails"));
    expect(document.querySelector(".dash")).toBeNull();
  });

  it("starts folded at each opening of the page", async () => {
    const { store } = await mountLive();
    const first = renderWith(store, <CockpitPage navigate={() => {}} />);
    fireEvent.click(within(first.container as HTMLElement).getByRole("button", { name: translate("cockpit.showDetails") }));
    first.unmount();
    const second = renderWith(store, <CockpitPage navigate={() => {}} />);
    expect(within(second.container as HTMLElement).getByRole("button", { name: translate("cockpit.showDetails") })
      .getAttribute("aria-expanded")).toBe("false");
  });
});

describe("work per tick", () => {
  /** The components drawn again while `run` delivers ticks. */
  function redrawn(run: () => void): string[] {
    const names: string[] = [];
    const previous = options.diffed;
    options.diffed = (vnode: VNode) => {
      if (typeof vnode.type === "function") {
        const type = vnode.type as { displayName?: string; name: string };
        names.push(type.displayName ?? type.name);
      }
      previous?.(vnode);
    };
    try {
      run();
    } finally {
      options.diffed = previous;
    }
    return names;
  }

  it("draws nothing again for a tick that changes nothing shown", async () => {
    const { store } = await mountLive();
    fireEvent.click(screen.getByRole("button", { name: translate("cockpit.showDetails") }));
    // Every tick brings freshly parsed records, equal in value.
    expect(redrawn(() => tick(store, liveSnapshot({ tick: 2 })))).toEqual([]);
  });

  /** Every change to the document's nodes while `run` delivers ticks. */
  async function mutations(run: () => void): Promise<string[]> {
    const observer = new MutationObserver(() => {});
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    run();
    // The observer's records are taken before its callback could run.
    const seen = observer.takeRecords().map((record) => {
      const target = record.target instanceof Element ? record.target : record.target.parentElement;
      return `${record.type} ${record.attributeName ?? ""} on .${target?.className ?? "?"}`;
    });
    observer.disconnect();
    return seen;
  }

  it("changes no node of the window for a tick whose values are shown as before", async () => {
    const { store } = await loadedStore({ snapshot: liveSnapshot(), app: { onboardingComplete: true }, profiles: profilesWithSpa });
    localStorage.removeItem("borvane.lastPage");
    renderWith(store, <AppRoot />);
    await waitFor(() => expect(document.querySelector(".cockpit")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: translate("cockpit.showDetails") }));
    const base = liveSnapshot();
    // Moves below what is shown: whole percent and km/h, grouped rpm, latency to a tenth.
    const movedBelowShown = (n: number) => liveSnapshot({
      tick: n,
      fanOutputs: [72.41, 58.12, 40.23, 35.004, 0, 0],
      fanLeftPercent: 72.41,
      fanRightPercent: 58.12,
      telemetry: frameFixture({ speedKmh: 212.63, rpm: 10350.2 }),
      link: { ...base.link, latencyMs: 4.241 },
    });
    const ticks: [string, UiSnapshot][] = [
      // Freshly parsed records, equal in value.
      ["an equal snapshot", liveSnapshot({ tick: 2 })],
      ["values moving below the shown precision", movedBelowShown(3)],
    ];
    for (const [what, snapshot] of ticks) {
      expect(await mutations(() => tick(store, snapshot)), what).toEqual([]);
    }
    // Nor is any part of the window drawn again for an equal one, the top bar included.
    expect(redrawn(() => tick(store, movedBelowShown(4)))).toEqual([]);
  });

  it("draws only the live read-outs again when outputs, speed and link counters move", async () => {
    const { store } = await loadedStore({
      snapshot: liveSnapshot(),
      app: { onboardingComplete: true },
      profiles: profilesWithSpa,
    });
    localStorage.removeItem("borvane.lastPage");
    renderWith(store, <AppRoot />);
    await waitFor(() => expect(document.querySelector(".cockpit")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: translate("cockpit.showDetails") }));
    const base = liveSnapshot();
    const moved = liveSnapshot({
      fanOutputs: [80, 20, 10, 0, 0, 0],
      telemetry: frameFixture({ speedKmh: 150.2, rpm: 8000 }),
      link: { ...base.link, packetsSent: 999, txRateHz: 59.8, latencyMs: 4.2 },
      deviceStatus: base.deviceStatus && {
        ...base.deviceStatus,
        uptimeMs: base.deviceStatus.uptimeMs + 40,
        applied: { left: 800, right: 200, extra: [100, 0, 0, 0] },
      },
    });
    const drawn = new Set(redrawn(() => tick(store, moved)));
    for (const live of ["LiveChannels", "FansPanel", "SessionLive", "HeroLive"]) expect(drawn.has(live), live).toBe(true);
    for (const still of [
      "CockpitHeader", "ControllerCard", "GamesCard", "SessionPanel", "HealthPanel", "HeroPanel", "InputsPanel",
      "LinkPanel", "ConditionsPanel", "ForcesPanel", "SideNav", "ControllerPill",
    ]) {
      expect(drawn.has(still), still).toBe(false);
    }
  });
});
