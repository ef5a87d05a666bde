import { act, fireEvent, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import type { SpeedMap, SpeedStep, WindSettings } from "../../api/types";
import { flushPromises, removeBridge } from "../../api/testing/fakeBridge";
import { snapshotFixture } from "../../api/testing/fixtures";
import { setLanguage, translate } from "../../texts";
import { frameFixture, loadedStore, renderWith, tick } from "../dashboard/testing";
import { CurvePage } from "./CurvePage";
import { currentBand, nextStep } from "./StepsTable";

afterEach(() => {
  removeBridge();
  setLanguage("en");
});

const steps = (...pairs: [number, number][]): SpeedStep[] => pairs.map(([fromSpeedKmh, output]) => ({ fromSpeedKmh, output }));

function stepMap(list: SpeedStep[], hysteresisKmh = 2): SpeedMap {
  return { mode: "step", config: { steps: list, hysteresisKmh } };
}

async function mount(map: SpeedMap, speedKmh: number | null = null) {
  const snapshot = snapshotFixture({ telemetry: speedKmh === null ? null : frameFixture({ speedKmh }) });
  const loaded = await loadedStore({ settings: { speedMap: map }, snapshot });
  loaded.fake.answer("set_wind_settings", null);
  renderWith(loaded.store, <CurvePage navigate={() => {}} />);
  return loaded;
}

type Fake = Awaited<ReturnType<typeof mount>>["fake"];

function sentSteps(fake: Fake): [number, number][][] {
  return fake.calls("set_wind_settings").map((a) => {
    const map = (a.settings as WindSettings).speedMap;
    return map.mode === "step" ? map.config.steps.map((s) => [s.fromSpeedKmh, s.output]) : [];
  });
}

function rows() {
  return [...document.querySelectorAll<HTMLTableRowElement>(".steps__row")];
}

function rowClasses(modifier: string): number[] {
  return rows().flatMap((row, i) => (row.classList.contains(`steps__row--${modifier}`) ? [i] : []));
}

function box(label: string): HTMLInputElement {
  return screen.getByLabelText(label) as HTMLInputElement;
}

describe("the add rule", () => {
  it.each([
    [[], [20, 15]],
    [[[20, 15]], [45, 30]],
    [[[50, 30], [250, 100]], [275, 100]],
    [[[390, 95]], [400, 100]],
    [[[450, 40]], [400, 55]],
  ] as [[number, number][], [number, number]][])("after %j the new band is %j", (list, expected) => {
    const made = nextStep(steps(...list));
    expect([made.fromSpeedKmh, made.output]).toEqual(expected);
  });

  it("appends the new band unsorted and flashes the row at the place it was appended", async () => {
    const { fake } = await mount(stepMap(steps([20, 15], [450, 40])));
    fireEvent.click(screen.getByRole("button", { name: translate("steps.add") }));
    expect(sentSteps(fake)).toEqual([[[20, 15], [450, 40], [400, 55]]]);
    // Shown sorted; the flash stays on the last row, where the band was appended.
    expect(rows().map((r) => r.querySelector("input")?.value)).toEqual(["20", "400", "450"]);
    expect(rowClasses("new")).toEqual([2]);
    fireEvent.click(screen.getByRole("button", { name: translate("steps.add") }));
    expect(sentSteps(fake)[1]).toEqual([[20, 15], [400, 55], [450, 40], [400, 55]]);
    expect(rowClasses("new")).toEqual([3]);
  });

  it("starts an empty table with (20, 15)", async () => {
    const { fake } = await mount(stepMap([]));
    expect(screen.getByText(translate("steps.none"))).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: translate("steps.add") }));
    expect(sentSteps(fake)).toEqual([[[20, 15]]]);
  });
});

describe("the rows", () => {
  it("shows each band's range, marks duplicates and the band the car is in", async () => {
    const { store } = await mount(stepMap(steps([100, 50], [20, 15], [100, 55], [200, 85])), 120);
    expect(rows().map((r) => r.querySelector(".steps__range")?.textContent)).toEqual(["20–100", "100–100", "100–200", "200–∞"]);
    expect(rowClasses("dup")).toEqual([1, 2]);
    // Of two bands with the same start the later one holds the speed.
    expect(rowClasses("active")).toEqual([2]);
    expect(rows()[2]?.querySelector(".steps__dot")?.getAttribute("title")).toBe(translate("steps.currentBand"));
    tick(store, snapshotFixture({ telemetry: frameFixture({ speedKmh: 19 }) }));
    expect(rowClasses("active")).toEqual([]);
    tick(store, snapshotFixture({ telemetry: null }));
    expect(rowClasses("active")).toEqual([]);
    expect(currentBand(steps([20, 1], [50, 2]), 50)).toBe(1);
    expect(currentBand(steps([20, 1], [50, 2]), null)).toBeNull();
  });

  it("sends the sorted list with the edited field held to its range", async () => {
    const { fake } = await mount(stepMap(steps([20, 15], [50, 30], [100, 50])));
    const output = box(translate("steps.bandOutput", { n: 2 }));
    fireEvent.focus(output);
    output.value = "130";
    fireEvent.input(output);
    fireEvent.blur(output);
    expect(sentSteps(fake)).toEqual([[[20, 15], [50, 100], [100, 50]]]);
    const from = box(translate("steps.bandStart", { n: 1 }));
    fireEvent.focus(from);
    from.value = "75";
    fireEvent.input(from);
    expect(sentSteps(fake)[1]).toEqual([[50, 100], [75, 15], [100, 50]]);
  });

  it("keeps typing in the box of a band that an accepted start speed moved", async () => {
    const { fake } = await mount(stepMap(steps([20, 15], [50, 30], [100, 50])));
    const from = box(translate("steps.bandStart", { n: 1 }));
    from.focus();
    fireEvent.focus(from);
    for (const text of ["6", "60", "601"]) {
      from.value = text;
      fireEvent.input(from);
      await act(() => flushPromises());
    }
    // "6" stays first, "60" moves the band behind 50, "601" is out of range and waits.
    expect(sentSteps(fake)).toEqual([[[6, 15], [50, 30], [100, 50]], [[50, 30], [60, 15], [100, 50]]]);
    expect(document.activeElement).toBe(from);
    expect(from.getAttribute("aria-label")).toBe(translate("steps.bandStart", { n: 2 }));
    expect(from.value).toBe("601");
    fireEvent.blur(from);
    expect(sentSteps(fake)[2]).toEqual([[50, 30], [100, 50], [500, 15]]);
  });

  it("removes a band, but never the last one", async () => {
    const { fake } = await mount(stepMap(steps([20, 15], [50, 30])));
    fireEvent.click(screen.getByRole("button", { name: translate("steps.removeBandN", { n: 1 }) }));
    expect(sentSteps(fake)).toEqual([[[50, 30]]]);
    const remove = screen.getByRole("button", { name: translate("steps.removeBandN", { n: 1 }) }) as HTMLButtonElement;
    expect(remove.disabled).toBe(true);
    expect(remove.getAttribute("title")).toBe(translate("steps.removeBand"));
  });

  it("sends the hysteresis as typed, within 0 to 20", async () => {
    const { fake } = await mount(stepMap(steps([20, 15]), 2));
    const hysteresis = box(translate("steps.hysteresisAria"));
    fireEvent.focus(hysteresis);
    for (const text of ["3", "3.", "3.5", "35"]) {
      hysteresis.value = text;
      fireEvent.input(hysteresis);
    }
    const sent = fake.calls("set_wind_settings").map((a) => {
      const map = (a.settings as WindSettings).speedMap;
      return map.mode === "step" ? map.config.hysteresisKmh : null;
    });
    expect(sent).toEqual([3, 3, 3.5]);
    fireEvent.blur(hysteresis);
    expect(box(translate("steps.hysteresisAria")).value).toBe("20");
  });
});
