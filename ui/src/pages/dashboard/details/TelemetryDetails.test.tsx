import { within } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import type { EngineModeDto, UiSnapshot } from "../../../api/types";
import { removeBridge } from "../../../api/testing/fakeBridge";
import { createAppStore } from "../../../store";
import { setLanguage, translate } from "../../../texts";
import { defaultFanChannel } from "../../../widgets/fanLayout";
import { frameFixture, liveSnapshot, loadedStore, renderWith, tick } from "../testing";
import { biasFill } from "./BiasMeter";
import { gForcePoint } from "./GForceTrace";
import { steeringFill, steeringReadout } from "./InputsPanel";
import { locationLabel, sessionLabel } from "./labels";
import { modeText } from "./ModeStrip";
import { rpmLit, segmentColor } from "./RpmStrip";
import { TelemetryDetails } from "./TelemetryDetails";

const M = "\u2212";
const NA = () => translate("common.na");

afterEach(() => {
  removeBridge();
  setLanguage("en");
});

/** Each tile of a panel as "label: value", "n/a" badges as "label: [n/a]". */
function tiles(panelClass: string): Record<string, string> {
  const panel = document.querySelector(`.${panelClass}`) as HTMLElement;
  const read: Record<string, string> = {};
  for (const stat of panel.querySelectorAll(".stat")) {
    const label = stat.querySelector(".label")?.textContent ?? "";
    const badge = stat.querySelector(".unavailable");
    if (badge) {
      expect(badge.getAttribute("title")).toBe(translate("dashboard.notProvided"));
      read[label] = `[${badge.textContent}]`;
    } else {
      read[label] = stat.querySelector(".stat__value")?.textContent ?? "";
    }
  }
  return read;
}

/** The details over a loaded store; the back end's idle snapshot when none is given. */
async function mountDetails(snapshot?: UiSnapshot, app = {}) {
  const { store } = await loadedStore({ app, ...(snapshot ? { snapshot } : {}) });
  renderWith(store, <TelemetryDetails />);
  return store;
}

describe("before the first snapshot", () => {
  it("shows no simulator, an idle hero, dark RPM, inactive turbines and empty tiles", () => {
    renderWith(createAppStore(), <TelemetryDetails />);
    const hero = document.querySelector(".dash__hero") as HTMLElement;
    expect(hero.querySelector(".hero__identity .label")?.textContent).toBe(translate("dashboard.noSimulator"));
    const car = hero.querySelector(".hero__car") as HTMLElement;
    expect(car.textContent).toBe(translate("dashboard.noCar"));
    expect(car.classList.contains("hero__car--none")).toBe(true);
    expect(hero.querySelector(".hero__track")?.textContent).toBe(translate("dashboard.noTrack"));
    expect(hero.querySelector(".hero__class")).toBeNull();
    expect(hero.querySelector(".hero__speed-value")?.textContent).toBe("0");
    expect(hero.querySelector(".hero__speed--idle")).not.toBeNull();
    const gear = hero.querySelector(".hero__gear") as HTMLElement;
    expect(gear.textContent).toBe("N");
    expect(gear.classList.contains("hero__gear--none")).toBe(true);
    expect(litSegments()).toBe(0);
    expect(hero.querySelector(".rpmstrip__value")?.textContent).toBe("—");
    expect(hero.querySelector(".hero__waiting .pill__dot--pending")).not.toBeNull();
    expect(hero.querySelector(".hero__waiting")?.textContent).toBe(translate("dashboard.waitingHint"));

    const turbines = [...document.querySelectorAll(".turbine")];
    expect(turbines).toHaveLength(2);
    expect(turbines.every((t) => t.classList.contains("turbine--inactive"))).toBe(true);
    expect(document.querySelector(".fans__bias")).toBeNull();

    expect(tiles("dash__link")).toEqual({
      [translate("dashboard.latency")]: `[${NA()}]`,
      [translate("dashboard.updateRate")]: "—",
      [translate("dashboard.engine")]: "—",
      [translate("dashboard.telemetryAge")]: `[${NA()}]`,
      [translate("dashboard.signal")]: `[${NA()}]`,
      [translate("dashboard.errors")]: "—",
    });
    expect(Object.values(tiles("dash__env"))).toEqual(["—", "—", "—", "—", "—", "—"]);
    expect(Object.values(tiles("dash__forces"))).toEqual(["—", "—", "—"]);
    expect(document.querySelector(".modestrip")?.textContent).toBe(translate("mode.standbyWaiting"));
  });
});

function litSegments(): number {
  return [...document.querySelectorAll<HTMLElement>(".rpmstrip__seg")].filter((s) => s.style.boxShadow !== "none").length;
}

describe("from a live snapshot", () => {
  it("fills the hero, inputs and tiles", async () => {
    await mountDetails(liveSnapshot());
    const hero = document.querySelector(".dash__hero") as HTMLElement;
    expect(hero.querySelector(".hero__identity .label")?.textContent).toBe("Assetto Corsa Competizione");
    expect(hero.querySelector(".hero__car")?.textContent).toBe("Porsche 911 GT3 R");
    expect(hero.querySelector(".hero__track")?.textContent).toBe("Spa · Grand Prix");
    expect(hero.querySelector(".hero__class")?.textContent).toBe("GT3");
    expect(hero.querySelector(".hero__speed-value")?.textContent).toBe("213");
    expect(hero.querySelector(".hero__speed--idle")).toBeNull();
    expect(hero.querySelector(".hero__gear")?.textContent).toBe("5");
    expect(hero.querySelector(".rpmstrip__value")?.textContent).toBe("10,350");
    expect(litSegments()).toBe(21);
    expect(hero.querySelector(".hero__waiting")).toBeNull();

    const inputs = document.querySelector(".dash__inputs") as HTMLElement;
    expect([...inputs.querySelectorAll(".bar__readout")].map((r) => r.textContent)).toEqual(["86%", "4%", "L 18%"]);

    expect(tiles("dash__link")).toEqual({
      [translate("dashboard.latency")]: "4.2 ms",
      [translate("dashboard.updateRate")]: "60Hz",
      [translate("dashboard.engine")]: "100Hz",
      [translate("dashboard.telemetryAge")]: "8ms",
      [translate("dashboard.signal")]: `${M}61dBm`,
      [translate("dashboard.errors")]: "3",
    });
    expect(tiles("dash__env")).toEqual({
      [translate("dashboard.air")]: "18.4°C",
      [translate("dashboard.track")]: `[${NA()}]`,
      [translate("dashboard.rain")]: "10%",
      [translate("dashboard.session")]: translate("session.race"),
      [translate("dashboard.location")]: translate("location.track"),
      DRS: translate("common.closed"),
    });
    expect(tiles("dash__forces")).toEqual({
      [translate("dashboard.lateral")]: "1.42g",
      [translate("dashboard.longitudinal")]: `${M}0.35g`,
      [translate("dashboard.vertical")]: `[${NA()}]`,
    });
    expect(document.querySelector(".modestrip")?.textContent).toBe(translate("mode.telemetry"));
  });

  it("marks what a frame leaves out as not provided", async () => {
    const store = await mountDetails(liveSnapshot());
    tick(store, liveSnapshot({
      telemetry: frameFixture({
        drsActive: null,
        vertG: -0.004,
        environment: { rain: null, ambientTempC: null, trackTempC: -2.25 },
        session: "hotlap",
        location: "unknown",
      }),
      link: liveSnapshot().link && { ...liveSnapshot().link, latencyMs: null, rssi: null },
      telemetryAgeMs: null,
    }));
    expect(tiles("dash__env")).toEqual({
      [translate("dashboard.air")]: `[${NA()}]`,
      [translate("dashboard.track")]: `${M}2.3°C`,
      [translate("dashboard.rain")]: `[${NA()}]`,
      [translate("dashboard.session")]: translate("session.hotlap"),
      [translate("dashboard.location")]: "—",
      DRS: `[${NA()}]`,
    });
    expect(tiles("dash__forces")[translate("dashboard.vertical")]).toBe("0.00g");
    const link = tiles("dash__link");
    expect(link[translate("dashboard.latency")]).toBe(`[${NA()}]`);
    expect(link[translate("dashboard.telemetryAge")]).toBe(`[${NA()}]`);
    expect(link[translate("dashboard.signal")]).toBe(`[${NA()}]`);
  });

  it("draws one turbine per channel with the first two tachometers", async () => {
    const layout = {
      channels: [
        defaultFanChannel(0),
        defaultFanChannel(1),
        { ...defaultFanChannel(2), enabled: false },
        defaultFanChannel(3),
      ],
    };
    const store = await mountDetails(liveSnapshot(), { fanLayout: layout, reducedMotion: true });
    const turbines = [...document.querySelectorAll<HTMLElement>(".turbine")];
    const read = () =>
      turbines.map((t) => [
        t.dataset.side,
        t.querySelector(".turbine__label")?.textContent,
        t.querySelector(".turbine__value-text")?.textContent,
        t.querySelector(".turbine__rpm")?.textContent,
        t.classList.contains("turbine--inactive"),
        t.querySelector(".turbine__blades")?.getAttribute("data-spinning"),
      ]);
    const noTach = translate("dashboard.noTach");
    expect(read()).toEqual([
      ["left", "1 · Fan 1", "72", "2,412 rpm", false, "false"],
      ["right", "2 · Fan 2", "58", "1,980 rpm", false, "false"],
      ["left", "3 · Fan 3", "40", noTach, true, "false"],
      ["right", "4 · Fan 4", "35", noTach, false, "false"],
    ]);
    for (const mode of ["idle", "failsafe"] as EngineModeDto[]) {
      tick(store, liveSnapshot({ engineMode: mode }));
      expect(read().every((t) => t[4] === true)).toBe(true);
    }
  });
});

describe("RpmStrip", () => {
  it.each([
    [5000, 1000, 0],
    [900, 800, 0],
    [9600, 12000, 19],
    [12000, 12000, 24],
    [15000, 12000, 24],
    [0, 12000, 0],
    [-100, 12000, 0],
  ])("rpm %s of %s lights %s segments", (rpm, maxRpm, lit) => {
    expect(rpmLit(rpm, maxRpm)).toBe(lit);
  });

  it("colours 19 segments aqua, 4 amber and the last red", () => {
    const colours = Array.from({ length: 24 }, (_, i) => segmentColor(i));
    expect(colours.filter((c) => c === "var(--aqua)")).toHaveLength(19);
    expect(colours.slice(19, 23)).toEqual(Array(4).fill("var(--amber)"));
    expect(colours[23]).toBe("var(--red)");
  });

  it("lights no amber segment at 80 %", async () => {
    await mountDetails(liveSnapshot({ telemetry: frameFixture({ rpm: 9600, maxRpm: 12000 }) }));
    const segments = [...document.querySelectorAll<HTMLElement>(".rpmstrip__seg")];
    expect(segments).toHaveLength(24);
    const lit = segments.filter((s) => s.style.boxShadow !== "none");
    expect(lit).toHaveLength(19);
    expect(lit.every((s) => s.style.boxShadow.includes("var(--aqua)"))).toBe(true);
  });
});

describe("directional bias", () => {
  it.each<[number, string | null, "L" | "R" | null]>([
    [0.02, null, null],
    [-0.02, null, null],
    [0.021, "2%", "L"],
    [-0.5, "50%", "R"],
  ])("a bias of %s shows %s", async (directionalBias, value, lit) => {
    await mountDetails(liveSnapshot({ directionalBias }));
    const row = document.querySelector(".fans__bias");
    if (value === null) {
      expect(row).toBeNull();
      return;
    }
    expect(row?.querySelector(".label")?.textContent).toBe(translate("dashboard.directional"));
    expect(row?.querySelector(".bias__value")?.textContent).toBe(value);
    expect([...(row?.querySelectorAll(".bias__side--on") ?? [])].map((s) => s.textContent)).toEqual([lit]);
  });

  it.each([
    [0.4, 50, 20],
    [-0.4, 30, 20],
    [1.5, 50, 50],
  ])("a bias of %s fills from %s %% over %s %%", (bias, left, width) => {
    const fill = biasFill(bias);
    expect(fill.left).toBeCloseTo(left, 9);
    expect(fill.width).toBeCloseTo(width, 9);
  });
});

describe("ModeStrip", () => {
  it.each<[EngineModeDto, boolean, boolean, string, string]>([
    ["telemetry", false, false, "mode.telemetry", "normal"],
    ["manual", false, false, "mode.manual", "warn"],
    ["failsafe", true, true, "mode.failsafe", "error"],
    ["idle", true, true, "mode.windOff", "normal"],
    ["idle", false, true, "mode.standbyWaiting", "normal"],
    ["idle", false, false, "mode.standbyPits", "normal"],
  ])("%s (paused %s, waiting %s) reads %s", (mode, paused, waiting, text, tone) => {
    expect(modeText(mode, paused, waiting)).toEqual({ text, tone });
  });

  it("reads Wind off while muted and waiting, with a warn or error look where it applies", async () => {
    const store = await mountDetails();
    const strip = () => document.querySelector(".modestrip") as HTMLElement;
    tick(store, liveSnapshot({
      engineMode: "idle", controlMode: { mode: "disabled" }, telemetry: null, detection: { state: "waitingForSimulator" },
    }));
    expect(strip().textContent).toBe(translate("mode.windOff"));
    expect(strip().querySelector(".pill__dot--live")).not.toBeNull();
    tick(store, liveSnapshot({ engineMode: "manual" }));
    expect(strip().className).toBe("modestrip modestrip--warn");
    expect(strip().querySelector(".pill__dot--warn")).not.toBeNull();
    tick(store, liveSnapshot({ engineMode: "failsafe" }));
    expect(strip().className).toBe("modestrip modestrip--error");
    tick(store, liveSnapshot({ engineMode: "something new" as EngineModeDto, telemetry: frameFixture() }));
    expect(strip().textContent).toBe(translate("mode.standbyPits"));
  });
});

describe("labels", () => {
  it.each([
    ["practice", "session.practice"],
    ["finished", "session.finished"],
  ] as const)("session %s", (value, key) => {
    expect(sessionLabel(value)).toBe(translate(key));
  });

  it("shows unknown values as they came and unknown locations as a dash", () => {
    expect(sessionLabel("warmup")).toBe("warmup");
    expect(sessionLabel("constructor")).toBe("constructor");
    expect(locationLabel("pitLane")).toBe(translate("location.pitLane"));
    expect(locationLabel("unknown")).toBe("—");
    expect(locationLabel("paddock")).toBe("paddock");
  });

  it("looks them up in the current language", () => {
    setLanguage("de");
    expect(sessionLabel("race")).toBe(translate("session.race"));
    expect(sessionLabel("race")).not.toBe("Race");
  });
});

describe("steering and g-forces", () => {
  it.each([
    [0, 50, 0, "R 0%"],
    [0.5, 50, 25, "R 50%"],
    [-0.25, 37.5, 12.5, "L 25%"],
    [-1, 0, 50, "L 100%"],
  ])("steering %s fills from %s %% over %s %% and reads %s", (value, left, width, readout) => {
    expect(steeringFill(value)).toEqual({ left, width });
    expect(steeringReadout(value)).toBe(readout);
  });

  it.each([
    [0, 0, 50, 50],
    [3, 3, 96, 4],
    [-1.5, -1.5, 27, 73],
    [9, -9, 96, 96],
  ])("lateral %s g and longitudinal %s g put the dot at (%s, %s)", (latG, longG, x, y) => {
    const p = gForcePoint(latG, longG);
    expect(p.x).toBeCloseTo(x, 9);
    expect(p.y).toBeCloseTo(y, 9);
  });

  it("follows the frame's g-forces on screen", async () => {
    const store = await mountDetails(liveSnapshot());
    tick(store, liveSnapshot({ telemetry: frameFixture({ latG: -1.5, longG: 3 }) }));
    const forces = document.querySelector(".dash__forces") as HTMLElement;
    const dot = forces.querySelector<SVGCircleElement>(".gtrace__dot");
    expect(dot?.style.transform).toBe("translate(27.00px, 4.00px)");
    expect(within(forces).getByText("±3 g")).toBeTruthy();
  });
});
