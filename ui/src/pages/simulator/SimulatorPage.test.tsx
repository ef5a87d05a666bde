import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Scenario, SimulatorInputs, UiSnapshot } from "../../api/types";
import { deferred, type FakeBridge, flushPromises, removeBridge } from "../../api/testing/fakeBridge";
import { snapshotFixture } from "../../api/testing/fixtures";
import { StoreContext } from "../../frame/storeContext";
import { type AppStore, createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { frameFixture, loadedStore, renderWith, tick } from "../dashboard/testing";
import { markHoldSnapshots } from "./scenarioMark";
import { SimulatorPage } from "./SimulatorPage";

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  setLanguage("en");
});

const startInputs: SimulatorInputs = {
  speedKmh: 0, rpm: 0, throttle: 0, brake: 0, steering: 0, latG: 0, longG: 0, gear: 0, drsActive: false,
  session: "practice", location: "track", carModel: null, track: null,
};

function scenario(id: string, name: string, loops = false): Scenario {
  return { id, name, description: `${name}, described by the back end`, keyframes: [], loops };
}

const scenarios: Scenario[] = [
  scenario("acceleration", "Acceleration run"),
  scenario("braking", "Braking zone"),
  scenario("fast_lap", "Fast lap", true),
  scenario("hill_<b>climb</b>", "Hill <b>climb</b>"),
];

const simulatorOn = (overrides: Partial<UiSnapshot> = {}) => snapshotFixture({ activeGameId: "simulator", ...overrides });

interface Mount {
  store: AppStore;
  fake: FakeBridge;
}

async function mountSimulator(snapshot = simulatorOn(), inputs: SimulatorInputs = startInputs): Promise<Mount> {
  const { store, fake } = await loadedStore({ snapshot });
  fake
    .answer("get_simulator_inputs", { ...inputs, carModel: "test_car", track: "test_track", session: "race" })
    .answer("list_scenarios", scenarios)
    .answer("set_simulator_inputs", null)
    .answer("stop_scenario", null)
    .answer("play_scenario", null)
    .answer("use_simulator", null)
    .answer("use_auto_detection", null);
  renderWith(store, <SimulatorPage navigate={() => {}} />);
  await act(() => flushPromises(10));
  return { store, fake };
}

function slider(label: string): HTMLInputElement {
  return screen.getByRole("slider", { name: label }) as HTMLInputElement;
}

function numberBox(label: string): HTMLInputElement {
  return screen.getByRole("spinbutton", { name: label }) as HTMLInputElement;
}

function sentInputs(fake: FakeBridge): SimulatorInputs[] {
  return fake.calls("set_simulator_inputs").map((a) => a.inputs as SimulatorInputs);
}

function scenarioButton(name: string): HTMLButtonElement {
  const card = screen.getByText(name, { selector: ".test__name" }).closest(".test");
  if (!(card instanceof HTMLElement)) throw new Error(`no scenario ${name}`);
  return within(card).getByRole("button") as HTMLButtonElement;
}

describe("loading", () => {
  it("asks for the inputs and the scenarios together, once", async () => {
    const { store, fake } = await mountSimulator();
    expect(fake.calls("get_simulator_inputs")).toHaveLength(1);
    expect(fake.calls("list_scenarios")).toHaveLength(1);
    tick(store, simulatorOn({ tick: 2 }));
    expect(fake.calls("get_simulator_inputs")).toHaveLength(1);
    expect(screen.getAllByRole("slider")).toHaveLength(7);
    expect(numberBox(translate("ch.gear")).value).toBe("0");
  });

  it("outside the shell waits and has no scenarios", () => {
    render(
      <StoreContext.Provider value={createAppStore()}>
        <SimulatorPage navigate={() => {}} />
      </StoreContext.Provider>,
    );
    expect(screen.getByText(translate("sim.waiting"))).toBeTruthy();
    expect(screen.getByText(translate("sim.scenariosNeedRuntime"))).toBeTruthy();
  });

  it("names built-in scenarios from the tables and others by their own texts, as text", async () => {
    await mountSimulator();
    setLanguage("de");
    await flushPromises();
    expect(screen.getByText(translate("scenario.braking.name"))).toBeTruthy();
    expect(screen.getByText(translate("scenario.braking.desc"))).toBeTruthy();
    expect(screen.getByText("Hill <b>climb</b>")).toBeTruthy();
    expect(screen.getByText("Hill <b>climb</b>, described by the back end")).toBeTruthy();
    expect(document.querySelector(".test b")).toBeNull();
  });
});

describe("the source switch", () => {
  it("while another source is active: everything disabled, the off notice, the switch on only after a tick says so", async () => {
    const { store, fake } = await mountSimulator(snapshotFixture({ activeGameId: null }));
    const toggle = screen.getByRole("switch", { name: translate("sim.use") });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(screen.getByText(translate("sim.off"))).toBeTruthy();
    expect(screen.getAllByRole("slider").every((s) => (s as HTMLInputElement).disabled)).toBe(true);
    expect(screen.getAllByRole("spinbutton").every((s) => (s as HTMLInputElement).disabled)).toBe(true);
    expect((screen.getByRole("switch", { name: translate("ch.drs") }) as HTMLButtonElement).disabled).toBe(true);
    expect(scenarioButton("Braking zone").disabled).toBe(true);

    fireEvent.click(toggle);
    await flushPromises();
    expect(fake.calls("use_simulator")).toEqual([{}]);
    expect(toggle.getAttribute("aria-checked")).toBe("false");

    tick(store, simulatorOn());
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByText(translate("sim.off"))).toBeNull();
    expect(slider(translate("ch.speed")).disabled).toBe(false);

    fireEvent.click(toggle);
    await flushPromises();
    expect(fake.calls("use_auto_detection")).toEqual([{}]);
  });
});

describe("editing the inputs", () => {
  it("sends the whole record with each change, pedals as fractions and gears whole", async () => {
    const { fake } = await mountSimulator();
    fireEvent.input(slider(translate("ch.throttle")), { target: { value: "35" } });
    expect(sentInputs(fake).at(-1)).toEqual({
      ...startInputs, throttle: 0.35, carModel: "test_car", track: "test_track", session: "race",
    });
    expect(numberBox(translate("ch.throttle")).value).toBe("35");

    const gear = numberBox(translate("ch.gear"));
    fireEvent.focus(gear);
    fireEvent.input(gear, { target: { value: "2.6" } });
    fireEvent.blur(gear);
    const gears = sentInputs(fake).slice(1).map((i) => i.gear);
    expect(gears.at(-1)).toBe(3);
    expect(gears.every((g) => Number.isInteger(g))).toBe(true);
    // Every send carries the earlier edits too.
    expect(sentInputs(fake).every((i, n) => n === 0 || i.throttle === 0.35)).toBe(true);

    fireEvent.click(screen.getByRole("switch", { name: translate("ch.drs") }));
    expect(sentInputs(fake).at(-1)).toMatchObject({ drsActive: true, gear: 3, throttle: 0.35 });
  });

  it("typing 400 into the speed sends 4 and 40, nothing for 400, and 360 on leaving", async () => {
    const { fake } = await mountSimulator();
    const speed = numberBox(translate("ch.speed"));
    fireEvent.focus(speed);
    for (const text of ["4", "40", "400"]) fireEvent.input(speed, { target: { value: text } });
    fireEvent.blur(speed);
    expect(sentInputs(fake).map((i) => i.speedKmh)).toEqual([4, 40, 360]);
  });

  it("dragging a slider sends once per reported value, each with the full record", async () => {
    const { fake } = await mountSimulator();
    for (const v of ["-0.25", "-0.5", "-0.75"]) fireEvent.input(slider(translate("ch.steering")), { target: { value: v } });
    const sent = sentInputs(fake);
    expect(sent.map((i) => i.steering)).toEqual([-0.25, -0.5, -0.75]);
    expect(sent.every((i) => i.carModel === "test_car" && i.track === "test_track" && i.location === "track")).toBe(true);
  });

  it("an edit while a scenario is marked stops it first and turns its button back to Play", async () => {
    const { fake } = await mountSimulator();
    fireEvent.click(scenarioButton("Braking zone"));
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.stop"));
    await flushPromises();
    fireEvent.input(slider(translate("ch.brake")), { target: { value: "80" } });
    await flushPromises();
    const order = fake.invocations.map((i) => i.command).filter((c) => c.endsWith("_scenario") || c === "set_simulator_inputs");
    expect(order).toEqual(["play_scenario", "stop_scenario", "set_simulator_inputs"]);
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.play"));
    // Without a mark an edit sends no stop.
    fireEvent.input(slider(translate("ch.brake")), { target: { value: "60" } });
    expect(fake.calls("stop_scenario")).toHaveLength(1);
  });
});

describe("scenarios", () => {
  it("Play marks one scenario and shows its progress; Stop clears the mark", async () => {
    const { store, fake } = await mountSimulator();
    fireEvent.click(scenarioButton("Braking zone"));
    expect(fake.calls("play_scenario")).toEqual([{ scenarioId: "braking" }]);
    fireEvent.click(scenarioButton("Fast lap"));
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.play"));
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.stop"));

    tick(store, simulatorOn({ scenarioId: "fast_lap", scenarioProgress: 0.426 }));
    const bar = document.querySelector(".sim-progress .bar");
    expect(bar?.querySelector(".label")?.textContent).toBe("Fast lap");
    expect(bar?.querySelector(".bar__readout")?.textContent).toBe("43%");

    fireEvent.click(scenarioButton("Fast lap"));
    expect(fake.calls("stop_scenario")).toEqual([{}]);
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.play"));
    expect(document.querySelector(".sim-progress")).toBeNull();
  });

  it("keeps the mark through the first snapshots after Play and clears it once the progress vanishes", async () => {
    const { store } = await mountSimulator();
    fireEvent.click(scenarioButton("Braking zone"));
    await act(() => flushPromises());
    // Snapshots made before the Daemon started the scenario do not carry its progress yet.
    for (let n = 1; n < markHoldSnapshots; n += 1) tick(store, simulatorOn({ tick: n, scenarioProgress: null }));
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.stop"));
    tick(store, simulatorOn({ tick: 10, scenarioId: "braking", scenarioProgress: 0.1 }));
    tick(store, simulatorOn({ tick: 11, scenarioId: "braking", scenarioProgress: 0.99 }));
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.stop"));
    // The scenario has run out: its progress goes, and with it the mark, at once.
    tick(store, simulatorOn({ tick: 12, scenarioProgress: null }));
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.play"));
    expect(document.querySelector(".sim-progress")).toBeNull();
  });

  it("keeps the mark however long Play's answer takes, and clears it when no snapshot after it brings the progress", async () => {
    vi.useFakeTimers();
    const { store, fake } = await mountSimulator();
    const answer = deferred<null>();
    fake.answer("play_scenario", () => answer.promise);
    fireEvent.click(scenarioButton("Acceleration run"));
    // A busy machine: the answer is seconds late, and snapshots made meanwhile lack the progress.
    for (let n = 1; n <= 3 * markHoldSnapshots; n += 1) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
      tick(store, simulatorOn({ tick: n }));
    }
    expect(scenarioButton("Acceleration run").textContent).toBe(translate("common.stop"));
    await act(async () => {
      answer.resolve(null);
      await flushPromises();
    });
    for (let n = 1; n < markHoldSnapshots; n += 1) tick(store, simulatorOn({ tick: 100 + n }));
    expect(scenarioButton("Acceleration run").textContent).toBe(translate("common.stop"));
    // A scenario too short to be seen: the mark goes once the hold's snapshots came without it.
    tick(store, simulatorOn({ tick: 200 }));
    expect(scenarioButton("Acceleration run").textContent).toBe(translate("common.play"));
  });

  it("a Play the Daemon refuses clears the mark and says why", async () => {
    const { store, fake } = await mountSimulator();
    fake.reject("play_scenario", "unknown scenario");
    fireEvent.click(scenarioButton("Acceleration run"));
    await act(() => flushPromises());
    expect(scenarioButton("Acceleration run").textContent).toBe(translate("common.play"));
    expect(store.getState().notices.some((n) => n.level === "error")).toBe(true);
  });

  it("a looping scenario keeps its mark while its progress comes", async () => {
    vi.useFakeTimers();
    const { store } = await mountSimulator();
    fireEvent.click(scenarioButton("Fast lap"));
    for (let n = 0; n < 20; n += 1) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(400);
      });
      tick(store, simulatorOn({ tick: n, scenarioId: "fast_lap", scenarioProgress: (n % 10) / 10 }));
    }
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.stop"));
  });

  it("switching the simulator off leaves the mark and sends no stop", async () => {
    const { store, fake } = await mountSimulator();
    fireEvent.click(scenarioButton("Fast lap"));
    tick(store, simulatorOn({ scenarioId: "fast_lap", scenarioProgress: 0.3 }));
    tick(store, snapshotFixture({ activeGameId: null, scenarioId: "fast_lap", scenarioProgress: 0.31 }));
    expect(scenarioButton("Fast lap").disabled).toBe(true);
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.stop"));
    expect(fake.calls("stop_scenario")).toEqual([]);
  });

  it("shows a scenario that was playing before the page opened, with its progress and Stop, and an edit stops it", async () => {
    const { store, fake } = await mountSimulator(simulatorOn({ scenarioId: "fast_lap", scenarioProgress: 0.25 }));
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.stop"));
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.play"));
    const bar = () => document.querySelector(".sim-progress .bar");
    expect(bar()?.querySelector(".label")?.textContent).toBe("Fast lap");
    expect(bar()?.querySelector(".bar__readout")?.textContent).toBe("25%");

    fireEvent.focus(numberBox(translate("ch.speed")));
    fireEvent.input(numberBox(translate("ch.speed")), { target: { value: "182" } });
    await act(() => flushPromises());
    const order = fake.invocations.map((i) => i.command).filter((c) => c.endsWith("_scenario") || c === "set_simulator_inputs");
    expect(order).toEqual(["stop_scenario", "set_simulator_inputs"]);
    expect(sentInputs(fake).at(-1)?.speedKmh).toBe(182);
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.play"));
    expect(bar()).toBeNull();
    // A snapshot made before the stop reached the Daemon still reports the lap: the page keeps
    // the stop it sent, and sends no second one for the next edit.
    tick(store, simulatorOn({ tick: 2, scenarioId: "fast_lap", scenarioProgress: 0.26 }));
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.play"));
    fireEvent.input(numberBox(translate("ch.speed")), { target: { value: "18" } });
    expect(fake.calls("stop_scenario")).toHaveLength(1);
    tick(store, simulatorOn({ tick: 3 }));
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.play"));
  });

  it("follows the scenario the snapshot reports when it was started or replaced elsewhere", async () => {
    const { store } = await mountSimulator();
    expect(document.querySelector(".sim-progress")).toBeNull();
    tick(store, simulatorOn({ tick: 1, scenarioId: "braking", scenarioProgress: 0.5 }));
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.stop"));
    tick(store, simulatorOn({ tick: 2, scenarioId: "hill_<b>climb</b>", scenarioProgress: 0.1 }));
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.play"));
    expect(scenarioButton("Hill <b>climb</b>").textContent).toBe(translate("common.stop"));
    expect(document.querySelector(".sim-progress .label")?.textContent).toBe("Hill <b>climb</b>");
    tick(store, simulatorOn({ tick: 3 }));
    expect(scenarioButton("Hill <b>climb</b>").textContent).toBe(translate("common.play"));
  });

  it("shows a new Play at once, and the old scenario's progress not under its name", async () => {
    const { store } = await mountSimulator(simulatorOn({ scenarioId: "braking", scenarioProgress: 0.5 }));
    fireEvent.click(scenarioButton("Fast lap"));
    await act(() => flushPromises());
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.stop"));
    expect(scenarioButton("Braking zone").textContent).toBe(translate("common.play"));
    tick(store, simulatorOn({ tick: 2, scenarioId: "braking", scenarioProgress: 0.52 }));
    expect(scenarioButton("Fast lap").textContent).toBe(translate("common.stop"));
    expect(document.querySelector(".sim-progress")).toBeNull();
    tick(store, simulatorOn({ tick: 3, scenarioId: "fast_lap", scenarioProgress: 0.01 }));
    expect(document.querySelector(".sim-progress .label")?.textContent).toBe("Fast lap");
  });

  it("reports a refused Play", async () => {
    const { store, fake } = await mountSimulator();
    fake.reject("play_scenario", { message: "That scenario no longer exists.", remedy: null, detail: null });
    fireEvent.click(scenarioButton("Hill <b>climb</b>"));
    await flushPromises();
    expect(store.getState().notices).toMatchObject([{ level: "error", message: "That scenario no longer exists." }]);
  });
});

describe("the result", () => {
  it("shows the fans, the curve, the effects, the speed and the bias", async () => {
    const { store } = await mountSimulator();
    tick(store, simulatorOn({
      fanLeftPercent: 61.6, fanRightPercent: 48.2, basePercent: 52.34, demandPercent: 57.96, directionalBias: -0.314,
      telemetry: frameFixture({ speedKmh: 143.4 }),
    }));
    const readouts = [...document.querySelectorAll(".sim-fans .bar__readout")].map((r) => r.textContent);
    expect(readouts).toEqual(["62%", "48%"]);
    const stats = [...document.querySelectorAll(".sim-stats .stat__value")].map((s) => s.textContent);
    expect(stats).toEqual(["52.3%", "58.0%", "143km/h", "−31%"]);

    tick(store, simulatorOn({ fanLeftPercent: 0, fanRightPercent: 0, basePercent: 0, demandPercent: 0, directionalBias: 0, telemetry: null }));
    expect([...document.querySelectorAll(".sim-stats .stat__value")].map((s) => s.textContent)).toEqual([
      "0.0%", "0.0%", "0km/h", "0%",
    ]);
  });
});
