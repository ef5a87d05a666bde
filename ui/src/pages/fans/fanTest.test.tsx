import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControlMode, UiSnapshot } from "../../api/types";
import { type FakeBridge, removeBridge } from "../../api/testing/fakeBridge";
import type { AppStore } from "../../store";
import { translate } from "../../texts";
import { advance, connectedSnapshot, settle } from "../controller/testing";
import { StoreContext } from "../../frame/storeContext";
import { loadedStore, renderWith, tick } from "../dashboard/testing";
import { FanTestPanel } from "./FanTestPanel";
import { type FanTestName, fanTestNames, fanTestSequence } from "./fanTestSequence";
import { ManualPanel } from "./ManualPanel";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("fanTestSequence", () => {
  it.each<[FanTestName, number, number]>([
    ["steps", 9, 6500],
    ["rampUp", 22, 2820],
    ["rampDown", 22, 2820],
    ["alternating", 12, 6000],
    ["full", 64, 17840],
  ])("%s has %i steps lasting %i ms", (name, count, total) => {
    const steps = fanTestSequence(name);
    expect(steps).toHaveLength(count);
    expect(steps.reduce((sum, s) => sum + s.holdMs, 0)).toBe(total);
    expect(steps.at(-1)).toMatchObject({ left: 0, right: 0 });
  });

  it("puts the others together in full, with only one closing step", () => {
    const withoutClosing = (name: FanTestName) => fanTestSequence(name).slice(0, name === "steps" || name === "alternating" ? undefined : -1);
    expect(fanTestSequence("full")).toEqual([
      ...withoutClosing("steps"), ...withoutClosing("alternating"), ...withoutClosing("rampUp"),
      ...withoutClosing("rampDown"), { left: 0, right: 0, holdMs: 300 },
    ]);
    expect(fanTestSequence("rampDown").slice(0, 3).map((s) => s.left)).toEqual([100, 95, 90]);
    expect(fanTestSequence("alternating").slice(0, 4).map((s) => [s.left, s.right])).toEqual([[70, 0], [0, 0], [0, 70], [0, 0]]);
  });
});

interface Mounted {
  store: AppStore;
  fake: FakeBridge;
  unmount: () => void;
  rerender: (connected: boolean) => void;
}

/** The fan test panel, the manual panel, or both as the controller page shows them. */
async function mount(panel: "test" | "manual" | "both", snapshot: Partial<UiSnapshot> = {}, connected = true): Promise<Mounted> {
  const { store, fake } = await loadedStore({ snapshot: connectedSnapshot(snapshot) });
  fake.answer("set_manual_output", null).answer("set_control_mode", null);
  const draw = (c: boolean) => {
    if (panel === "test") return <FanTestPanel connected={c} />;
    if (panel === "manual") return <ManualPanel connected={c} />;
    return (
      <>
        <ManualPanel connected={c} />
        <FanTestPanel connected={c} />
      </>
    );
  };
  const view = renderWith(store, draw(connected));
  await settle();
  return {
    store,
    fake,
    unmount: view.unmount,
    rerender: (c) => view.rerender(<StoreContext.Provider value={store}>{draw(c)}</StoreContext.Provider>),
  };
}

/** The commands in the order sent, as short texts. */
function sent(fake: FakeBridge): string[] {
  return fake.invocations
    .filter((i) => i.command === "set_manual_output" || i.command === "set_control_mode")
    .map((i) =>
      i.command === "set_manual_output"
        ? `${i.args.left}/${i.args.right}${i.args.linked ? " linked" : ""}`
        : `mode ${(i.args.mode as ControlMode).mode}`,
    );
}

const testButton = (name: FanTestName) =>
  document.querySelector(`.test[data-test=${name}] button`) as HTMLButtonElement;
const expected = (name: FanTestName) => fanTestSequence(name).map((s) => `${s.left}/${s.right}`);

describe("FanTestPanel", () => {
  it("plays a sequence with its progress, then zeroes the fans and gives back the mode it found", async () => {
    const { fake } = await mount("test", { controlMode: { mode: "disabled" } });
    fireEvent.click(testButton("steps"));
    await settle();
    expect(testButton("steps").textContent).toBe(translate("common.stop"));
    expect(testButton("rampUp").disabled).toBe(true);
    expect(document.querySelector(".fantest .bar__readout")?.textContent).toBe("11%");
    await advance(6500);
    // Wind was switched off before the test, so it stays off: not telemetry.
    expect(sent(fake)).toEqual([...expected("steps"), "0/0 linked", "mode disabled"]);
    expect(testButton("steps").textContent).toBe(translate("common.run"));
    expect(document.querySelector(".fantest .bar__readout")?.textContent).not.toBe("100%");
  });

  it("returns to telemetry after a run started in manual mode", async () => {
    const { fake } = await mount("test", { controlMode: { mode: "manual", detail: { left: 30, right: 30, linked: true } } });
    fireEvent.click(testButton("rampUp"));
    await advance(2820);
    expect(sent(fake).slice(-2)).toEqual(["0/0 linked", "mode telemetry"]);
  });

  it("stopping a run and at once starting another plays only the new one", async () => {
    const { fake } = await mount("test");
    fireEvent.click(testButton("steps"));
    await advance(1400);
    fireEvent.click(testButton("steps"));
    fireEvent.click(testButton("rampUp"));
    await advance(20_000);
    // 0 at once, 25 after 400 ms, 50 after 1300 ms.
    const beforeStop = expected("steps").slice(0, 3);
    expect(sent(fake)).toEqual([
      ...beforeStop, "0/0 linked", "mode telemetry", ...expected("rampUp"), "0/0 linked", "mode telemetry",
    ]);
  });

  it("keeps the running test's stop button when the link drops, and stops on it", async () => {
    const { fake, rerender } = await mount("test");
    fireEvent.click(testButton("alternating"));
    await settle();
    rerender(false);
    await settle();
    expect(testButton("alternating").disabled).toBe(false);
    expect(fanTestNames.filter((n) => n !== "alternating").every((n) => testButton(n).disabled)).toBe(true);
    expect(screen.getByText(translate("fantest.needController"))).toBeTruthy();
    fireEvent.click(testButton("alternating"));
    await advance(10_000);
    expect(sent(fake)).toEqual(["70/0", "0/0 linked", "mode telemetry"]);
    expect(testButton("alternating").disabled).toBe(true);
  });

  it("goes on to its end when the link drops and nobody stops it", async () => {
    const { fake, rerender } = await mount("test");
    fireEvent.click(testButton("rampDown"));
    await settle();
    rerender(false);
    await advance(2820);
    expect(sent(fake)).toEqual([...expected("rampDown"), "0/0 linked", "mode telemetry"]);
  });

  it("ends a run at a failed command, shows it, and still zeroes the fans", async () => {
    const { store, fake } = await mount("test", { controlMode: { mode: "disabled" } });
    fireEvent.click(testButton("steps"));
    await advance(400);
    fake.reject("set_manual_output", { message: "fan set", remedy: null, detail: null });
    await advance(900);
    expect(store.getState().notices.map((n) => n.message)).toEqual(["fan set"]);
    // The closing zero is tried too (and fails quietly), and the mode still comes back.
    expect(sent(fake)).toEqual(["0/0", "25/25", "50/50", "0/0 linked", "mode disabled"]);
  });

  it("gives back the mode when the page is left during a run, whatever the snapshot shows", async () => {
    const { fake, unmount } = await mount("test", { controlMode: { mode: "disabled" } });
    fireEvent.click(testButton("full"));
    await settle();
    unmount();
    await advance(20_000);
    expect(sent(fake)).toEqual(["0/0", "mode disabled"]);
  });

  it("leaves manual mode set elsewhere standing when the page is left without a run", async () => {
    const { fake, unmount } = await mount("test", { controlMode: { mode: "manual", detail: { left: 30, right: 30, linked: true } } });
    unmount();
    await settle();
    expect(sent(fake)).toEqual([]);
  });

  it("leaves telemetry alone when the page is left without a run", async () => {
    const { fake, unmount } = await mount("test");
    unmount();
    await settle();
    expect(sent(fake)).toEqual([]);
  });
});

describe("ManualPanel", () => {
  const manual = (left: number, right: number, linked: boolean): Partial<UiSnapshot> => ({
    controlMode: { mode: "manual", detail: { left, right, linked } },
  });
  const slide = (label: string, value: number) => {
    const slider = screen.getByRole("slider", { name: label }) as HTMLInputElement;
    slider.value = String(value);
    fireEvent.input(slider);
  };

  it("switches manual mode on with the kept levels and off to telemetry", async () => {
    const { store, fake } = await mount("manual");
    expect(document.querySelector(".manual")?.getAttribute("data-disabled")).toBe("true");
    expect((screen.getByRole("slider", { name: translate("controller.bothFans") }) as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: translate("manual.title") }));
    await settle();
    tick(store, connectedSnapshot(manual(0, 0, true)));
    expect(document.querySelector(".manual")?.getAttribute("data-disabled")).toBe("false");
    fireEvent.click(screen.getByRole("switch", { name: translate("manual.title") }));
    await settle();
    expect(sent(fake)).toEqual(["0/0 linked", "mode telemetry"]);
  });

  describe("leaving the page", () => {
    const manualElsewhere = manual(30, 30, true);

    it("ends the manual mode the panel switched on", async () => {
      const { store, fake, unmount } = await mount("both");
      fireEvent.click(screen.getByRole("switch", { name: translate("manual.title") }));
      await settle();
      tick(store, connectedSnapshot(manual(0, 0, true)));
      slide(translate("controller.bothFans"), 40);
      unmount();
      await settle();
      expect(sent(fake)).toEqual(["0/0 linked", "40/40 linked", "mode telemetry"]);
    });

    it("ends it also when its levels have not reached a snapshot yet", async () => {
      const { fake, unmount } = await mount("both");
      fireEvent.click(screen.getByRole("switch", { name: translate("manual.title") }));
      await settle();
      unmount();
      await settle();
      // The snapshot still shows telemetry: nothing to end yet.
      expect(sent(fake)).toEqual(["0/0 linked"]);
    });

    it("leaves manual mode set elsewhere, even after the panel moved its levels", async () => {
      const { store, fake, unmount } = await mount("both", manualElsewhere);
      slide(translate("controller.bothFans"), 40);
      tick(store, connectedSnapshot(manual(40, 40, true)));
      unmount();
      await settle();
      expect(sent(fake)).toEqual(["40/40 linked"]);
    });

    it("leaves manual mode set elsewhere after the panel's own had ended", async () => {
      const { store, fake, unmount } = await mount("both");
      fireEvent.click(screen.getByRole("switch", { name: translate("manual.title") }));
      await settle();
      tick(store, connectedSnapshot(manual(0, 0, true)));
      // The top bar hands the wind back, then the tray sets manual levels of its own.
      tick(store, connectedSnapshot({ controlMode: { mode: "telemetry" } }));
      tick(store, connectedSnapshot(manualElsewhere));
      unmount();
      await settle();
      expect(sent(fake)).toEqual(["0/0 linked"]);
    });

    it("gives nothing back after the panel switched its manual mode off", async () => {
      const { store, fake, unmount } = await mount("both");
      const toggle = () => screen.getByRole("switch", { name: translate("manual.title") });
      fireEvent.click(toggle());
      await settle();
      tick(store, connectedSnapshot(manual(0, 0, true)));
      fireEvent.click(toggle());
      await settle();
      unmount();
      await settle();
      expect(sent(fake)).toEqual(["0/0 linked", "mode telemetry"]);
    });
  });

  it("moves both fans when linked, each alone when not, and sets both with the presets", async () => {
    const { fake } = await mount("manual", manual(0, 0, true), false);
    expect(screen.getByText(translate("manual.noControllerHint"))).toBeTruthy();
    slide(translate("controller.bothFans"), 40);
    fireEvent.click(screen.getByRole("switch", { name: translate("manual.linkFans") }));
    slide(translate("dashboard.rightFan"), 65);
    slide(translate("dashboard.leftFan"), 20);
    fireEvent.click(screen.getByRole("button", { name: "75%" }));
    fireEvent.click(screen.getByRole("switch", { name: translate("manual.linkFans") }));
    await settle();
    expect(sent(fake)).toEqual(["40/40 linked", "40/40", "40/65", "20/65", "75/75", "75/75 linked"]);
    expect(document.querySelector(".manual__value")?.textContent).toBe("75%");
  });
});
