import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { options, type VNode } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import type { Preset, WindSettings } from "../../api/types";
import { flushPromises, installFakeBridge, removeBridge } from "../../api/testing/fakeBridge";
import { windSettingsFixture } from "../../api/testing/fixtures";
import { createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { liveSnapshot, loadedStore, renderWith, tick, type Records } from "../dashboard/testing";
import { fastResponse } from "./fastResponse";
import { WindPage } from "./WindPage";

afterEach(() => {
  removeBridge();
  setLanguage("en");
});

function preset(id: string, overrides: Partial<Preset> = {}): Preset {
  return { id, name: `${id} from the back end`, description: `${id} described by the back end`, settings: windSettingsFixture(), ...overrides };
}

async function mount(records: Records = {}, presets: Preset[] = []) {
  const loaded = await loadedStore(records);
  loaded.fake.answer("set_wind_settings", null).answer("list_presets", presets);
  renderWith(loaded.store, <WindPage navigate={() => {}} />);
  await act(() => flushPromises());
  return loaded;
}

function sent(fake: Awaited<ReturnType<typeof mount>>["fake"]): WindSettings[] {
  return fake.calls("set_wind_settings").map((args) => args.settings as WindSettings);
}

/** The slider and the number box of the slider field labelled `label`. */
function sliderField(label: string) {
  const [box, slider] = screen.getAllByLabelText(label) as HTMLInputElement[];
  if (!box || !slider || slider.type !== "range") throw new Error(`no slider field ${label}`);
  return { box, slider };
}

function slide(slider: HTMLInputElement, value: number) {
  slider.value = String(value);
  fireEvent.input(slider);
}

function typeKeys(input: HTMLInputElement, text: string) {
  fireEvent.focus(input);
  for (let i = 1; i <= text.length; i++) {
    input.value = text.slice(0, i);
    fireEvent.input(input);
  }
}

describe("before the settings are there", () => {
  it("shows only the placeholder outside the shell", () => {
    renderWith(createAppStore(), <WindPage navigate={() => {}} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("wind.title"));
    expect(screen.queryAllByRole("slider")).toEqual([]);
    expect(screen.queryByRole("switch")).toBeNull();
  });

  it("asks for the presets even when the first load failed", async () => {
    const fake = installFakeBridge().answerFirstLoad().reject("get_wind_settings", "boom").answer("list_presets", []);
    const store = createAppStore();
    await store.loadAll();
    renderWith(store, <WindPage navigate={() => {}} />);
    await act(() => flushPromises());
    expect(fake.calls("list_presets")).toEqual([{}]);
    expect(screen.getByText(`${translate("wind.what")} could not be loaded`)).toBeTruthy();
  });
});

describe("every change is one command with the whole settings", () => {
  it("sends one set_wind_settings per slider step, each the received record with one field changed", async () => {
    const { fake } = await mount();
    const strength = sliderField(translate("wind.strength")).slider;
    for (const value of [101, 102, 103]) slide(strength, value);
    const commands = sent(fake);
    expect(commands.map((s) => s.masterScale)).toEqual([101, 102, 103]);
    expect(commands[2]).toEqual({ ...windSettingsFixture(), masterScale: 103 });
    expect(fake.calls("set_wind_settings")[0]?.profileId).toBe("global");
  });

  it.each([
    ["wind.startsAt", 35, (s: WindSettings) => s.deadzone.startSpeedKmh],
    ["wind.boostPower", 70, (s: WindSettings) => s.startupBoost.boostOutput],
    ["wind.maximumOutput", 80, (s: WindSettings) => s.limits.left.maxOutput],
  ] as const)("the %s slider edits its own field only", async (key, value, read) => {
    const { fake } = await mount();
    slide(sliderField(translate(key)).slider, value);
    const [only] = sent(fake);
    expect(sent(fake)).toHaveLength(1);
    expect(read(only as WindSettings)).toBe(value);
    const untouched = windSettingsFixture();
    expect(JSON.stringify({ ...only, deadzone: 0, startupBoost: 0, limits: 0 })).toBe(
      JSON.stringify({ ...untouched, deadzone: 0, startupBoost: 0, limits: 0 }),
    );
  });

  it("applies a typed boost duration only within range, whole, and clamps it on leaving", async () => {
    const { fake } = await mount();
    const box = screen.getByLabelText(translate("wind.boostDuration")) as HTMLInputElement;
    typeKeys(box, "20");
    expect(sent(fake)).toEqual([]);
    fireEvent.blur(box);
    expect(sent(fake).map((s) => s.startupBoost.durationMs)).toEqual([50]);
    typeKeys(box, "333.6");
    expect(sent(fake).map((s) => s.startupBoost.durationMs)).toEqual([50, 333, 333, 334]);
  });
});

describe("output limits", () => {
  it("bounds each minimum by its maximum and each maximum by its minimum", async () => {
    const { fake } = await mount({ settings: { limits: { linked: true, left: { minOutput: 10, maxOutput: 90 }, right: { minOutput: 0, maxOutput: 100 } } } });
    const min = sliderField(translate("wind.minimumOutput"));
    const max = sliderField(translate("wind.maximumOutput"));
    expect([min.slider.min, min.slider.max, max.slider.min, max.slider.max]).toEqual(["0", "90", "10", "100"]);

    slide(max.slider, 40);
    expect(min.slider.max).toBe("40");
    typeKeys(min.box, "60");
    // "6" is within 0..40 and goes at once; "60" is not and waits for the box to be left.
    expect(sent(fake).map((s) => s.limits.left.minOutput)).toEqual([10, 6]);
    fireEvent.blur(min.box);
    expect(sent(fake).map((s) => s.limits.left.minOutput)).toEqual([10, 6, 40]);
    expect(max.slider.min).toBe("40");
    expect(sent(fake).every((s) => s.limits.left.minOutput <= s.limits.left.maxOutput)).toBe(true);
  });

  it("relabels the pair and shows channel 2's own limits as stored when unlinked", async () => {
    const { fake } = await mount({ settings: { limits: { linked: true, left: { minOutput: 10, maxOutput: 90 }, right: { minOutput: 25, maxOutput: 70 } } } });
    expect(screen.queryByLabelText(translate("wind.rightMinimum"))).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: translate("wind.linkFans") }));
    expect(sent(fake)[0]?.limits).toEqual({ linked: false, left: { minOutput: 10, maxOutput: 90 }, right: { minOutput: 25, maxOutput: 70 } });
    expect(sliderField(translate("wind.leftMinimum")).box.value).toBe("10");
    expect(sliderField(translate("wind.leftMaximum")).box.value).toBe("90");
    const rightMin = sliderField(translate("wind.rightMinimum"));
    const rightMax = sliderField(translate("wind.rightMaximum"));
    expect([rightMin.box.value, rightMax.box.value]).toEqual(["25", "70"]);
    expect([rightMin.slider.max, rightMax.slider.min]).toEqual(["70", "25"]);
    slide(rightMax.slider, 60);
    expect(sent(fake)[1]?.limits.right).toEqual({ minOutput: 25, maxOutput: 60 });
    expect(screen.queryByLabelText(translate("wind.minimumOutput"))).toBeNull();
  });
});

describe("threshold and boost", () => {
  it("shows the idle output with idle wind and the boost settings with the boost", async () => {
    await mount({ settings: { startupBoost: { enabled: false, boostOutput: 45, durationMs: 250 } } });
    expect(screen.queryByLabelText(translate("wind.idleOutput"))).toBeNull();
    expect(screen.queryByLabelText(translate("wind.boostPower"))).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: translate("wind.idle") }));
    fireEvent.click(screen.getByRole("switch", { name: translate("wind.boost") }));
    expect(screen.getAllByLabelText(translate("wind.idleOutput"))).toHaveLength(2);
    expect(screen.getAllByLabelText(translate("wind.boostPower"))).toHaveLength(2);
    expect(screen.getByLabelText(translate("wind.boostDuration"))).toBeTruthy();
  });
});

describe("smoothing", () => {
  it("shows the preset's values as bars and sends only the new preset name", async () => {
    const { fake } = await mount();
    const ramps = [...document.querySelectorAll(".ramp")].map((r) => [
      r.querySelector(".label")?.textContent, r.querySelector(".ramp__value")?.textContent,
      Math.round(parseFloat((r.querySelector(".ramp__fill") as HTMLElement).style.width) * 1000) / 1000,
    ]);
    expect(ramps).toEqual([
      [translate("wind.fanUp"), "150 ms", 6],
      [translate("wind.fanDown"), "350 ms", 14],
      [translate("wind.filtering"), "6.0 Hz", 20],
    ]);
    fireEvent.click(screen.getByRole("button", { name: translate("wind.smooth.high") }));
    expect(sent(fake)[0]?.smoothing).toEqual({ ...windSettingsFixture().smoothing, preset: "high" });
    expect(screen.queryByLabelText(translate("wind.rampUp"))).toBeNull();
  });

  it("keeps the record's numbers when switching to advanced, and hides the decay without overshoot", async () => {
    const { fake } = await mount();
    fireEvent.click(screen.getByRole("button", { name: translate("wind.smooth.advanced") }));
    expect(sent(fake)[0]?.smoothing).toEqual({ ...windSettingsFixture().smoothing, preset: "advanced" });
    expect(sliderField(translate("wind.rampUp")).box.value).toBe("150");
    expect(sliderField(translate("wind.filtering")).slider.step).toBe("0.5");
    expect(screen.queryByLabelText(translate("wind.overshootDecay"))).toBeNull();
    expect(document.querySelector(".ramp")).toBeNull();
    slide(sliderField(translate("wind.overshoot")).slider, 15);
    expect(sliderField(translate("wind.overshootDecay")).box.value).toBe("250");
  });

  it("shows the update rate and the failsafe only in advanced mode", async () => {
    await mount({ settings: { smoothing: { ...windSettingsFixture().smoothing, preset: "advanced" } } });
    expect(screen.queryByLabelText(translate("wind.updateRate"))).toBeNull();
    expect(screen.queryByText(translate("wind.failsafe"))).toBeNull();
    cleanup();

    const { fake } = await mount({
      app: { advancedMode: true },
      settings: { smoothing: { ...windSettingsFixture().smoothing, preset: "advanced" } },
    });
    expect(screen.getByLabelText(translate("wind.updateRate"))).toBeTruthy();
    const timeout = screen.getByLabelText(translate("wind.telemetryTimeout")) as HTMLInputElement;
    // 1 and 12 lie below the range; "1234." and "1234.4" are whole milliseconds in the record.
    typeKeys(timeout, "1234.4");
    expect(sent(fake).map((s) => s.telemetryTimeoutMs)).toEqual([123, 1234, 1234, 1234]);
  });
});

describe("fast response", () => {
  it("drops smoothing to a short fall and sets a full half-second boost, keeping decay and rate", async () => {
    const settings = {
      smoothing: { preset: "medium" as const, riseMs: 150, fallMs: 350, filterHz: 6, overshoot: 10, overshootMs: 300, updateRateHz: 100 },
      startupBoost: { enabled: false, boostOutput: 45, durationMs: 250 },
    };
    const { fake } = await mount({ settings });
    fireEvent.click(screen.getByRole("button", { name: translate("wind.fast.apply") }));
    const [only] = sent(fake);
    expect(only).toEqual({
      ...windSettingsFixture(settings),
      smoothing: { preset: "advanced", riseMs: 0, fallMs: 120, filterHz: 0, overshoot: 0, overshootMs: 300, updateRateHz: 100 },
      startupBoost: { enabled: true, boostOutput: 100, durationMs: 500 },
    });
    expect(fastResponse(windSettingsFixture(settings))).toEqual(only);
    expect(screen.getAllByLabelText(translate("wind.rampUp"))).toHaveLength(2);
  });
});

describe("presets", () => {
  it("lists the presets in order with their texts, the back end's own for an unknown id", async () => {
    await mount({}, [preset("quiet"), preset("balanced"), preset("night", { name: "Night <b>drive</b>", description: "Low & calm" })]);
    const cards = [...document.querySelectorAll(".preset")].map((c) => [
      c.querySelector(".preset__name")?.textContent, c.querySelector(".preset__desc")?.textContent,
    ]);
    expect(cards).toEqual([
      [translate("preset.quiet.name"), translate("preset.quiet.desc")],
      [translate("preset.balanced.name"), translate("preset.balanced.desc")],
      ["Night <b>drive</b>", "Low & calm"],
    ]);
    expect(document.querySelector(".preset__name b")).toBeNull();
  });

  it("applies a preset to the active profile and then fetches the settings", async () => {
    const { fake } = await mount({}, [preset("strong")]);
    const applied = windSettingsFixture({ masterScale: 130 });
    fake.answer("apply_preset", applied).answer("get_wind_settings", applied);
    const before = fake.calls("get_wind_settings").length;
    fireEvent.click(screen.getByRole("button", { name: new RegExp(translate("preset.strong.name")) }));
    // Nothing changes before the reply.
    expect(sent(fake)).toEqual([]);
    await act(() => flushPromises());
    expect(fake.calls("apply_preset")).toEqual([{ presetId: "strong", profileId: "global" }]);
    expect(fake.calls("get_wind_settings")).toHaveLength(before + 1);
    await waitFor(() => expect(sliderField(translate("wind.strength")).box.value).toBe("130"));
  });

  it("reports a failed apply once and leaves the settings alone", async () => {
    const { fake, store } = await mount({}, [preset("strong")]);
    fake.reject("apply_preset", { message: "That preset no longer exists.", remedy: null, detail: null });
    const before = fake.calls("get_wind_settings").length;
    fireEvent.click(screen.getByRole("button", { name: new RegExp(translate("preset.strong.name")) }));
    await act(() => flushPromises());
    expect(fake.calls("get_wind_settings")).toHaveLength(before);
    expect(sent(fake)).toEqual([]);
    expect(store.getState().notices.map((n) => n.message)).toEqual(["That preset no longer exists."]);
    expect(store.getState().settings).toEqual(windSettingsFixture());
  });

  it("says presets load with the app when the list is empty or fails", async () => {
    const loaded = await loadedStore();
    loaded.fake.reject("list_presets", { message: "The runtime is not running.", remedy: null, detail: null });
    renderWith(loaded.store, <WindPage navigate={() => {}} />);
    await act(() => flushPromises());
    expect(screen.getByText(translate("wind.presets.needRuntime"))).toBeTruthy();
    expect(loaded.store.getState().notices.map((n) => [n.level, n.message])).toEqual([["error", "The runtime is not running."]]);
  });
});

describe("work per tick", () => {
  it("draws nothing of the page again for a tick that leaves the settings alone", async () => {
    const { store } = await mount({}, [preset("gt")]);
    const drawn: string[] = [];
    const previous = options.diffed;
    options.diffed = (vnode: VNode) => {
      if (typeof vnode.type === "function") drawn.push((vnode.type as { name: string }).name);
      previous?.(vnode);
    };
    try {
      tick(store, liveSnapshot({ tick: 9 }));
    } finally {
      options.diffed = previous;
    }
    expect(drawn).toEqual([]);
  });
});

describe("language", () => {
  it("draws the page again in German", async () => {
    await mount({}, [preset("formula")]);
    act(() => setLanguage("de"));
    const page = document.querySelector(".page") as HTMLElement;
    expect(within(page).getByRole("heading", { level: 1 }).textContent).toBe("Wind-Setup");
    expect(within(page).getByText("Formel")).toBeTruthy();
  });
});
