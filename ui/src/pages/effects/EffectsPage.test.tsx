import { fireEvent, render, screen, within } from "@testing-library/preact";
import { options, type VNode } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import type { UiSnapshot, WindSettings } from "../../api/types";
import { removeBridge } from "../../api/testing/fakeBridge";
import { snapshotFixture, windSettingsFixture } from "../../api/testing/fixtures";
import { createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { frameFixture, loadedStore, renderWith, tick } from "../dashboard/testing";
import { ContributionReadout, contributes, contributionText } from "./ContributionReadout";
import { DirectionalPreview, previewModel } from "./DirectionalPreview";
import { EffectsPage } from "./EffectsPage";

afterEach(() => {
  removeBridge();
  setLanguage("en");
});

function allOn(overrides: Partial<WindSettings> = {}): Partial<WindSettings> {
  const base = windSettingsFixture();
  return {
    directional: { ...base.directional, enabled: true },
    effects: {
      accelerationBoost: { ...base.effects.accelerationBoost, enabled: true },
      braking: { ...base.effects.braking, enabled: true },
      gearShiftPulse: { ...base.effects.gearShiftPulse, enabled: true },
      drs: { ...base.effects.drs, enabled: true },
    },
    ...overrides,
  };
}

async function mount(settings: Partial<WindSettings> = {}, snapshot: UiSnapshot = snapshotFixture()) {
  const loaded = await loadedStore({ settings, snapshot });
  loaded.fake.answer("set_wind_settings", null);
  renderWith(loaded.store, <EffectsPage navigate={() => {}} />);
  return loaded;
}

type Fake = Awaited<ReturnType<typeof mount>>["fake"];

function sent(fake: Fake): WindSettings[] {
  return fake.calls("set_wind_settings").map((a) => a.settings as WindSettings);
}

function panel(title: string): HTMLElement {
  const heading = screen.getByRole("heading", { name: title });
  return heading.closest(".panel") as HTMLElement;
}

function readout(title: string): { text: string | null | undefined; on: boolean } {
  const value = panel(title).querySelector(".contribution__value");
  return { text: value?.textContent, on: value?.classList.contains("contribution__value--on") ?? false };
}

describe("ContributionReadout", () => {
  it.each([
    [0, "+0.0 pts", false],
    [0.04, "+0.0 pts", false],
    [-0.04, "+0.0 pts", false],
    [0.06, "+0.1 pts", true],
    [2.46, "+2.5 pts", true],
    [-6, "\u22126.0 pts", true],
    [-0.25, "\u22120.3 pts", true],
    [Number.NaN, "+0.0 pts", false],
  ])("shows %s as %s, highlighted %s", (value, text, on) => {
    expect(contributionText(value)).toBe(text);
    expect(contributes(value)).toBe(on);
    const { container } = render(<ContributionReadout value={value} />);
    const shown = container.querySelector(".contribution__value") as HTMLElement;
    expect(shown.textContent).toBe(text);
    expect(shown.classList.contains("contribution__value--on")).toBe(on);
    expect(container.querySelector(".contribution .label")?.textContent).toBe(translate("fx.contributing"));
  });

  it.each([
    [0, "+0,0 Pkt."],
    [2.46, "+2,5 Pkt."],
    [-6, "\u22126,0 Pkt."],
  ])("shows %s in German as %s", (value, text) => {
    setLanguage("de");
    const { container } = render(<ContributionReadout value={value} />);
    expect(container.querySelector(".contribution__value")?.textContent).toBe(text);
  });
});

describe("DirectionalPreview", () => {
  it("at rest shows the split the strength gives, halved, and the strength", () => {
    expect(previewModel({ strength: 25, bias: 0.01, left: 70, right: 40 })).toEqual({
      live: false,
      left: { fill: 62.5, text: "63" },
      right: { fill: 37.5, text: "38" },
      angle: 0,
    });
    render(<DirectionalPreview strength={25} bias={0} left={0} right={0} />);
    expect(screen.getByText(translate("fx.atStrength", { strength: 25 }))).toBeTruthy();
    expect([...document.querySelectorAll(".dirpreview__value")].map((v) => v.textContent)).toEqual(["63%", "38%"]);
  });

  it("while cornering shows the fans' levels and the corner", () => {
    const { rerender } = render(<DirectionalPreview strength={25} bias={0.3} left={71.6} right={44.2} />);
    expect([...document.querySelectorAll(".dirpreview__value")].map((v) => v.textContent)).toEqual(["72%", "44%"]);
    expect(screen.getByText(translate("fx.rightHander"))).toBeTruthy();
    const pointer = document.querySelector(".dirpreview__pointer") as SVGGElement;
    expect(pointer.style.transform).toBe("rotate(5.4deg)");
    rerender(<DirectionalPreview strength={25} bias={-0.5} left={30} right={120} />);
    expect(screen.getByText(translate("fx.leftHander"))).toBeTruthy();
    expect((document.querySelectorAll(".dirpreview__fill")[1] as HTMLElement).style.height).toBe("100%");
  });
});

describe("the effects page", () => {
  it("shows only the placeholder without wind settings", () => {
    renderWith(createAppStore(), <EffectsPage navigate={() => {}} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("fx.title"));
    expect(screen.queryByRole("switch")).toBeNull();
  });

  it("with everything off shows the intros and the readouts only", async () => {
    await mount({}, snapshotFixture({ effectBraking: -6, effectDrs: 0.04 }));
    const directional = panel(translate("fx.directional"));
    expect(within(directional).getByText(translate("fx.directionalIntro"))).toBeTruthy();
    expect(directional.querySelector(".dirpreview, .field, .rule")).toBeNull();
    for (const title of ["fx.accelGust", "fx.braking", "fx.shiftPulse", "fx.drs"] as const) {
      expect(panel(translate(title)).querySelector(".field")).toBeNull();
    }
    expect(readout(translate("fx.braking"))).toEqual({ text: "\u22126.0 pts", on: true });
    expect(readout(translate("fx.drs"))).toEqual({ text: "+0.0 pts", on: false });
  });

  it("switches an effect on from its header, sending the whole settings", async () => {
    const { fake } = await mount();
    fireEvent.click(screen.getByRole("switch", { name: translate("fx.brakingEffect") }));
    const base = windSettingsFixture();
    expect(sent(fake)).toEqual([{ ...base, effects: { ...base.effects, braking: { ...base.effects.braking, enabled: true } } }]);
    // "Natural" shows the behaviour alone.
    const braking = panel(translate("fx.braking"));
    expect(within(braking).getByRole("group", { name: translate("fx.behaviour") })).toBeTruthy();
    expect(within(braking).queryByLabelText(translate("fx.referenceDecel"))).toBeNull();
    fireEvent.click(within(braking).getByRole("button", { name: translate("fx.dip") }));
    expect(within(braking).getAllByLabelText(translate("fx.strength"))).toHaveLength(2);
    expect(within(braking).getByLabelText(translate("fx.referenceDecel"))).toBeTruthy();
  });

  it("shows the directional controls by source, and stores the steering share as a fraction", async () => {
    const { fake } = await mount(allOn());
    const directional = panel(translate("fx.directional"));
    expect(within(directional).getByLabelText(translate("fx.referenceLatG"))).toBeTruthy();
    expect(within(directional).queryByLabelText(translate("fx.steeringShare"))).toBeNull();
    fireEvent.click(within(directional).getByRole("button", { name: translate("fx.sourceSteering") }));
    expect(within(directional).queryByLabelText(translate("fx.referenceLatG"))).toBeNull();
    fireEvent.click(within(directional).getByRole("button", { name: translate("common.both") }));
    expect(within(directional).getByLabelText(translate("fx.referenceLatG"))).toBeTruthy();
    const [share, slider] = within(directional).getAllByLabelText(translate("fx.steeringShare")) as HTMLInputElement[];
    expect(share?.value).toBe("40");
    (slider as HTMLInputElement).value = "35";
    fireEvent.input(slider as HTMLInputElement);
    expect(sent(fake).map((s) => s.directional.source)).toEqual(["steering", "blended", "blended"]);
    expect(sent(fake)[2]?.directional.steeringWeight).toBe(0.35);
    expect(directional.querySelector(".dirpreview")).not.toBeNull();
  });

  it("applies a typed shift-pulse duration only on leaving when below the range", async () => {
    const { fake } = await mount(allOn());
    const duration = screen.getByLabelText(translate("fx.shiftDuration")) as HTMLInputElement;
    fireEvent.focus(duration);
    duration.value = "5";
    fireEvent.input(duration);
    expect(sent(fake)).toEqual([]);
    fireEvent.blur(duration);
    expect(sent(fake).map((s) => s.effects.gearShiftPulse.durationMs)).toEqual([40]);
  });

  it.each([
    ["a frame without a DRS channel", frameFixture({ drsActive: null }), true],
    ["a frame with DRS closed", frameFixture({ drsActive: false }), false],
    ["no frame", null, false],
  ] as const)("with %s the DRS panel says so: %s", async (_name, telemetry, shown) => {
    await mount({}, snapshotFixture({ telemetry }));
    const drs = panel(translate("fx.drs"));
    expect(within(drs).queryByText(translate("fx.notReported")) !== null).toBe(shown);
    if (shown) {
      expect(within(drs).getByText(translate("fx.notReported")).className).toBe("unavailable");
      expect(within(drs).getByText(translate("fx.drsNotPublished"))).toBeTruthy();
    }
  });

  it("redraws only the readouts and the preview for a tick", async () => {
    const live = (over: Partial<UiSnapshot>) =>
      snapshotFixture({ telemetry: frameFixture({ drsActive: false }), directionalBias: 0.3, fanLeftPercent: 60, fanRightPercent: 40, ...over });
    const { store } = await mount(allOn(), live({}));
    const drawn: string[] = [];
    const previous = options.diffed;
    options.diffed = (vnode: VNode) => {
      if (typeof vnode.type === "function") drawn.push((vnode.type as { name: string }).name);
      previous?.(vnode);
    };
    try {
      tick(store, live({ effectBraking: -3.2, directionalBias: 0.31, fanLeftPercent: 61, telemetry: frameFixture({ drsActive: false, speedKmh: 99 }) }));
    } finally {
      options.diffed = previous;
    }
    expect(drawn).toContain("DirectionalPreview");
    expect(drawn.filter((name) => name === "ContributionReadout")).toHaveLength(1);
    for (const still of ["EffectsPage", "DirectionalPanel", "EffectPanels", "EffectPanel", "SliderField", "DrsNote"]) {
      expect(drawn, still).not.toContain(still);
    }
    expect(readout(translate("fx.braking"))).toEqual({ text: "\u22123.2 pts", on: true });
  });

  it("draws the page again in German", async () => {
    await mount(allOn());
    setLanguage("de");
    await Promise.resolve();
    expect(await screen.findByRole("heading", { name: "Richtungswind" })).toBeTruthy();
    expect(screen.getAllByText("Aktueller Beitrag")).toHaveLength(4);
  });
});
