import { act, cleanup, fireEvent, screen } from "@testing-library/preact";
import { options, type VNode } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import type { CurvePoint, SpeedMap, WindSettings } from "../../api/types";
import { flushPromises, removeBridge } from "../../api/testing/fakeBridge";
import { snapshotFixture } from "../../api/testing/fixtures";
import { createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { frameFixture, loadedStore, renderWith, tick } from "../dashboard/testing";
import { CurvePage } from "./CurvePage";
import { defaultCurvePoints } from "./defaults";

afterEach(() => {
  removeBridge();
  setLanguage("en");
});

const pts = (...pairs: [number, number][]): CurvePoint[] => pairs.map(([speedKmh, output]) => ({ speedKmh, output }));
const pairs = (points: readonly CurvePoint[]): [number, number][] => points.map((p) => [p.speedKmh, p.output]);

function curveMap(points: CurvePoint[], interpolation: "linear" | "monotoneCubic" = "linear"): SpeedMap {
  return { mode: "curve", config: { points, interpolation } };
}

async function mount(speedMap: SpeedMap = curveMap(defaultCurvePoints()), snapshot = snapshotFixture()) {
  const loaded = await loadedStore({ settings: { speedMap }, snapshot });
  loaded.fake.answer("set_wind_settings", null);
  renderWith(loaded.store, <CurvePage navigate={() => {}} />);
  const svg = document.querySelector("svg.curve") as SVGSVGElement | null;
  // Drawn at its own size, so that a pointer position in pixels is one in drawing units.
  if (svg) svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 640, height: 300, right: 640, bottom: 300, x: 0, y: 0, toJSON: () => ({}) });
  return { ...loaded, svg: svg as SVGSVGElement };
}

type Fake = Awaited<ReturnType<typeof mount>>["fake"];

function sentMaps(fake: Fake): SpeedMap[] {
  return fake.calls("set_wind_settings").map((a) => (a.settings as WindSettings).speedMap);
}

function sentPoints(fake: Fake): [number, number][][] {
  return sentMaps(fake).map((m) => (m.mode === "curve" ? pairs(m.config.points) : []));
}

function handles(): SVGCircleElement[] {
  return [...document.querySelectorAll<SVGCircleElement>(".curve__handle")];
}

function handle(i: number): SVGCircleElement {
  const h = handles()[i];
  if (!h) throw new Error(`no handle ${i}`);
  return h;
}

/** Drawing units of a speed and an output on an axis ending at `max`. */
const at = (speed: number, output: number, max: number) => ({ clientX: 44 + (speed / max) * 580, clientY: 270 - output * 2.54 });

function key(target: Element, k: string, shiftKey = false) {
  fireEvent.keyDown(target, { key: k, shiftKey });
}

describe("the drawing", () => {
  it("draws the axes, labels, limit band, one handle per point and the live marker", async () => {
    const live = snapshotFixture({ telemetry: frameFixture({ speedKmh: 135 }), basePercent: 52 });
    await mount(curveMap(defaultCurvePoints()), live);
    const svg = document.querySelector("svg.curve") as SVGSVGElement;
    expect(svg.getAttribute("viewBox")).toBe("0 0 640 300");
    expect(svg.getAttribute("role")).toBe("application");
    expect(svg.getAttribute("aria-label")).toBe(translate("curve.editorAria"));
    const ticks = [...svg.querySelectorAll(".curve__tick")].map((t) => t.textContent);
    // The axis ends at 270 km/h: grid every 60.
    expect(ticks).toEqual(["0", "25", "50", "75", "100", "%", "0", "60", "120", "180", "240 km/h"]);
    expect(svg.querySelectorAll(".curve__limit")).toHaveLength(1);
    expect(svg.querySelectorAll(".curve__limit-line")).toHaveLength(2);
    expect(handles()).toHaveLength(7);
    expect(handle(1).getAttribute("aria-label")).toBe(translate("curve.pointOf", { n: 2, total: 7 }));
    expect(handle(1).getAttribute("aria-valuetext")).toBe("30 km/h, 8 percent");
    expect(handle(1).getAttribute("aria-valuenow")).toBe("8");
    const line = svg.querySelector(".curve__live-line") as SVGLineElement;
    expect(Number(line.getAttribute("x1"))).toBeCloseTo(44 + (135 / 270) * 580, 6);
    expect(Number(svg.querySelector(".curve__live-dot")?.getAttribute("cy"))).toBeCloseTo(270 - 52 * 2.54, 6);
  });

  it("shows no live marker at standstill and draws one past the plot beyond the axis end", async () => {
    const { store } = await mount(curveMap(defaultCurvePoints()), snapshotFixture({ telemetry: frameFixture({ speedKmh: 0 }) }));
    expect(document.querySelector(".curve__live")).toBeNull();
    tick(store, snapshotFixture({ telemetry: frameFixture({ speedKmh: 300 }), basePercent: 100, settingsRevision: 0 }));
    expect(Number(document.querySelector(".curve__live-line")?.getAttribute("x1"))).toBeGreaterThan(624);
  });

  it("redraws only the live marker for a tick", async () => {
    const { store } = await mount(curveMap(defaultCurvePoints()), snapshotFixture({ telemetry: frameFixture({ speedKmh: 80 }) }));
    const drawn: string[] = [];
    const previous = options.diffed;
    options.diffed = (vnode: VNode) => {
      if (typeof vnode.type === "function") drawn.push((vnode.type as { displayName?: string; name: string }).displayName ?? vnode.type.name);
      previous?.(vnode);
    };
    try {
      tick(store, snapshotFixture({ telemetry: frameFixture({ speedKmh: 81.5 }), basePercent: 30 }));
    } finally {
      options.diffed = previous;
    }
    expect(drawn).toContain("LiveMarker");
    for (const still of ["CurvePage", "CustomCurvePanel", "Grid", "LimitBand", "CurveLine", "Handles", "StepRow"]) {
      expect(drawn, still).not.toContain(still);
    }
  });
});

describe("dragging a point", () => {
  it("sends the drag copy unsorted on every move and the sorted list on release", async () => {
    const { fake } = await mount(curveMap(defaultCurvePoints()));
    const svg = document.querySelector("svg.curve") as SVGSVGElement;
    fireEvent.pointerDown(handle(2), { button: 0, pointerId: 1, ...at(60, 20, 270) });
    expect(handle(2).classList.contains("curve__handle--selected")).toBe(true);
    fireEvent.pointerMove(svg, { pointerId: 1, ...at(80, 30, 270) });
    fireEvent.pointerMove(svg, { pointerId: 1, ...at(120, 45.04, 270) });
    expect(sentPoints(fake)).toEqual([
      [[0, 0], [30, 8], [80, 30], [100, 40], [150, 60], [200, 80], [250, 100]],
      [[0, 0], [30, 8], [120, 45], [100, 40], [150, 60], [200, 80], [250, 100]],
    ]);
    // While dragging the handle keeps its place in the drag copy.
    expect(handle(2).getAttribute("aria-valuetext")).toBe("120 km/h, 45 percent");
    fireEvent.pointerUp(svg, { pointerId: 1 });
    expect(sentPoints(fake)[2]).toEqual([[0, 0], [30, 8], [100, 40], [120, 45], [150, 60], [200, 80], [250, 100]]);
    // The selection follows the point to its sorted place.
    expect(handle(3).classList.contains("curve__handle--selected")).toBe(true);
    expect(document.querySelector(".curve__handle-label")?.textContent).toBe("120 · 45%");
  });

  it("holds the pointer to the axes outside the drawing and ends on leaving it", async () => {
    const { fake } = await mount(curveMap(pts([0, 0], [100, 50], [200, 100])));
    const svg = document.querySelector("svg.curve") as SVGSVGElement;
    fireEvent.pointerDown(handle(1), { button: 0, pointerId: 1, ...at(100, 50, 216) });
    fireEvent.pointerMove(svg, { pointerId: 1, clientX: -80, clientY: 900 });
    fireEvent.pointerMove(svg, { pointerId: 1, clientX: 900, clientY: 100 });
    fireEvent.pointerLeave(svg, { pointerId: 1 });
    expect(sentPoints(fake)).toEqual([
      [[0, 0], [0, 0], [200, 100]],
      [[0, 0], [216, 66.9], [200, 100]],
      [[0, 0], [200, 100], [216, 66.9]],
    ]);
    // The drag has ended: moves no longer edit.
    fireEvent.pointerMove(svg, { pointerId: 1, ...at(150, 50, 216) });
    expect(sentPoints(fake)).toHaveLength(3);
  });

  it("sends nothing for a press without a move, and ignores other buttons", async () => {
    const { fake } = await mount();
    const svg = document.querySelector("svg.curve") as SVGSVGElement;
    fireEvent.pointerDown(handle(3), { button: 0, pointerId: 1, ...at(100, 40, 270) });
    fireEvent.pointerUp(svg, { pointerId: 1 });
    fireEvent.pointerDown(handle(3), { button: 2, pointerId: 2, ...at(100, 40, 270) });
    fireEvent.pointerMove(svg, { pointerId: 2, ...at(130, 40, 270) });
    expect(sentPoints(fake)).toEqual([]);
  });

  it("stretches the axis when the last point is dragged to its end", async () => {
    const { fake } = await mount(curveMap(pts([0, 0], [250, 100])));
    const svg = document.querySelector("svg.curve") as SVGSVGElement;
    fireEvent.pointerDown(handle(1), { button: 0, pointerId: 1, ...at(250, 100, 270) });
    fireEvent.pointerMove(svg, { pointerId: 1, clientX: 640, clientY: 16 });
    fireEvent.pointerMove(svg, { pointerId: 1, clientX: 641, clientY: 16 });
    fireEvent.pointerUp(svg, { pointerId: 1 });
    const speeds = sentPoints(fake).map((list) => list[1]?.[0]);
    // 270, then 1.08 × 270 = 291.6 → 292 on the axis the first move stretched. The release has
    // nothing to add: the last move's list is in order already.
    expect(speeds).toEqual([270, 292]);
    expect([...document.querySelectorAll(".curve__tick")].at(-1)?.textContent).toBe("300 km/h");
  });
});

describe("adding and removing by pointer", () => {
  it("adds a point where the plot is double-clicked, not in the margin nor on a handle", async () => {
    const { fake } = await mount(curveMap(pts([0, 0], [100, 50], [200, 100])));
    const svg = document.querySelector("svg.curve") as SVGSVGElement;
    fireEvent.dblClick(svg, { clientX: 30, clientY: 100 });
    fireEvent.dblClick(handle(1), at(100, 50, 216));
    expect(sentPoints(fake)).toEqual([]);
    fireEvent.dblClick(svg, at(150.4, 70.04, 216));
    expect(sentPoints(fake)).toEqual([[[0, 0], [100, 50], [150, 70], [200, 100]]]);
  });

  it("removes a point by right-click, key or button, but never below two", async () => {
    const { fake } = await mount(curveMap(pts([0, 0], [100, 50], [200, 100])));
    const menu = fireEvent.contextMenu(handle(1));
    expect(menu).toBe(false);
    expect(sentPoints(fake)).toEqual([[[0, 0], [200, 100]]]);
    // Now two points are left: nothing removes one.
    expect(fireEvent.contextMenu(handle(1))).toBe(false);
    fireEvent.focus(handle(0));
    key(handle(0), "Delete");
    key(handle(0), "Backspace");
    expect(screen.queryByRole("button", { name: translate("curve.removePoint") })).toBeNull();
    expect(sentPoints(fake)).toHaveLength(1);
  });

  it("removes the selected point with the button and clears the selection", async () => {
    const { fake } = await mount();
    fireEvent.focus(handle(4));
    fireEvent.click(screen.getByRole("button", { name: translate("curve.removePoint") }));
    expect(sentPoints(fake)[0]).toEqual([[0, 0], [30, 8], [60, 20], [100, 40], [200, 80], [250, 100]]);
    expect(document.querySelector(".curve__handle--selected")).toBeNull();
    expect(screen.queryByRole("button", { name: translate("curve.removePoint") })).toBeNull();
  });
});

describe("keys on a focused point", () => {
  it("puts every point in the tab order with the attribute SVG reads, and none of a disabled drawing", async () => {
    await mount();
    // An SVG element reads only the lower-case attribute: "tabIndex" would leave it out of the tab order.
    expect(handles().map((h) => [h.getAttribute("tabindex"), h.tabIndex])).toEqual(handles().map(() => ["0", 0]));
    document.body.innerHTML = "";
    await mount({ mode: "linear", config: { maxSpeedKmh: 250 } });
    expect(handles().map((h) => [h.getAttribute("tabindex"), h.tabIndex])).toEqual([[null, -1], [null, -1]]);
  });

  it.each([
    ["ArrowRight", false, [31, 8]],
    ["ArrowLeft", true, [20, 8]],
    ["ArrowUp", false, [30, 9]],
    ["ArrowDown", true, [30, 3]],
    ["Home", false, [30, 0]],
    ["End", false, [30, 100]],
  ] as const)("%s (shift %s) moves the point to %j", async (k, shift, moved) => {
    const { fake } = await mount();
    fireEvent.focus(handle(1));
    const event = fireEvent.keyDown(handle(1), { key: k, shiftKey: shift });
    expect(event).toBe(false);
    expect(sentPoints(fake)[0]?.[1]).toEqual(moved);
  });

  it("keeps a fractional speed and holds the point to the axes", async () => {
    const { fake } = await mount(curveMap(pts([0.5, 0], [100, 98])));
    fireEvent.focus(handle(0));
    key(handle(0), "ArrowLeft");
    key(handle(1), "ArrowUp", true);
    expect(sentPoints(fake)).toEqual([[[0, 0], [100, 98]], [[0, 0], [100, 100]]]);
  });

  it("lets the focus and the selection follow a point past its neighbour", async () => {
    const { fake } = await mount(curveMap(pts([0, 0], [95, 40], [100, 50], [200, 100])));
    handle(1).focus();
    fireEvent.focus(handle(1));
    key(handle(1), "ArrowRight", true);
    await act(() => flushPromises());
    expect(sentPoints(fake)[0]).toEqual([[0, 0], [100, 50], [105, 40], [200, 100]]);
    expect(document.activeElement).toBe(handle(2));
    expect(handle(2).classList.contains("curve__handle--selected")).toBe(true);
    expect(handle(2).getAttribute("aria-valuetext")).toBe("105 km/h, 40 percent");
  });

  it("adds the midpoint to the next point with Enter or Space, and nothing on the last", async () => {
    const { fake } = await mount();
    fireEvent.focus(handle(1));
    key(handle(1), "Enter");
    expect(sentPoints(fake)[0]).toEqual([[0, 0], [30, 8], [45, 14], [60, 20], [100, 40], [150, 60], [200, 80], [250, 100]]);
    fireEvent.focus(handle(7));
    expect(fireEvent.keyDown(handle(7), { key: " " })).toBe(false);
    expect(sentPoints(fake)).toHaveLength(1);
  });

  it("extends the axis as the last point is moved to its end", async () => {
    const { fake } = await mount(curveMap(pts([0, 0], [250, 100])));
    fireEvent.focus(handle(1));
    for (let i = 0; i < 4; i++) key(handle(1), "ArrowRight", true);
    // The axis ends at 270 at first; every move stretches it by 8 % past the new last point.
    expect(sentPoints(fake).map((list) => list[1]?.[0])).toEqual([260, 270, 280, 290]);
  });

  it("leaves other keys alone", async () => {
    const { fake } = await mount();
    fireEvent.focus(handle(1));
    expect(fireEvent.keyDown(handle(1), { key: "a" })).toBe(true);
    expect(fireEvent.keyDown(handle(1), { key: "Tab" })).toBe(true);
    expect(sentPoints(fake)).toEqual([]);
  });
});

describe("modes", () => {
  it("shows the linear map as a disabled drawing that takes no edits", async () => {
    const { fake } = await mount({ mode: "linear", config: { maxSpeedKmh: 250 } });
    expect(handles().map((h) => h.getAttribute("aria-valuetext"))).toEqual(["0 km/h, 0 percent", "250 km/h, 100 percent"]);
    expect(handles().every((h) => !h.hasAttribute("tabindex"))).toBe(true);
    expect(screen.queryByText(translate("curve.editorHint"))).toBeNull();
    const svg = document.querySelector("svg.curve") as SVGSVGElement;
    fireEvent.pointerDown(handle(1), { button: 0, pointerId: 1, ...at(250, 100, 275) });
    fireEvent.pointerMove(svg, { pointerId: 1, ...at(200, 80, 275) });
    key(handle(1), "ArrowLeft");
    fireEvent.dblClick(svg, at(100, 50, 275));
    expect(fake.calls("set_wind_settings")).toEqual([]);
    const box = screen.getByLabelText(translate("curve.linearTitle")) as HTMLInputElement;
    fireEvent.focus(box);
    box.value = "180";
    fireEvent.input(box);
    expect(sentMaps(fake).at(-1)).toEqual({ mode: "linear", config: { maxSpeedKmh: 180 } });
  });

  it("brings back what each mode held when it is chosen again, and starts a mode not yet seen from its defaults", async () => {
    const { fake, svg } = await mount(curveMap(defaultCurvePoints()));
    fireEvent.dblClick(svg, at(120.4, 50.04, 270));
    fireEvent.click(screen.getByRole("button", { name: translate("curve.smooth") }));
    const drawn = curveMap(pts([0, 0], [30, 8], [60, 20], [100, 40], [120, 50], [150, 60], [200, 80], [250, 100]), "monotoneCubic");
    expect(sentMaps(fake).at(-1)).toEqual(drawn);
    const chooseMode = (key: "curve.linear" | "curve.custom" | "curve.steps") =>
      fireEvent.click(screen.getByRole("button", { name: translate(key) }));
    const typeInto = (label: string, text: string) => {
      const box = screen.getByLabelText(label) as HTMLInputElement;
      fireEvent.focus(box);
      box.value = text;
      fireEvent.input(box);
      fireEvent.blur(box);
    };

    chooseMode("curve.steps");
    const steps = (list: [number, number][]) => list.map(([fromSpeedKmh, output]) => ({ fromSpeedKmh, output }));
    expect(sentMaps(fake).at(-1)).toEqual({
      mode: "step",
      config: { steps: steps([[20, 15], [50, 30], [100, 50], [150, 70], [200, 85], [250, 100]]), hysteresisKmh: 2 },
    });
    typeInto(translate("steps.bandOutput", { n: 2 }), "44");
    const editedSteps: SpeedMap = {
      mode: "step",
      config: { steps: steps([[20, 15], [50, 44], [100, 50], [150, 70], [200, 85], [250, 100]]), hysteresisKmh: 2 },
    };
    expect(sentMaps(fake).at(-1)).toEqual(editedSteps);

    chooseMode("curve.linear");
    expect(sentMaps(fake).at(-1)).toEqual({ mode: "linear", config: { maxSpeedKmh: 250 } });
    typeInto(translate("curve.linearTitle"), "180");
    const editedLinear: SpeedMap = { mode: "linear", config: { maxSpeedKmh: 180 } };
    expect(sentMaps(fake).at(-1)).toEqual(editedLinear);

    // Each trip back sends that mode's own map, and the page shows it.
    chooseMode("curve.custom");
    expect(sentMaps(fake).at(-1)).toEqual(drawn);
    expect(handles()).toHaveLength(8);
    expect(document.querySelector(".curve__points .mono")?.textContent).toBe("8");
    chooseMode("curve.steps");
    expect(sentMaps(fake).at(-1)).toEqual(editedSteps);
    chooseMode("curve.linear");
    expect(sentMaps(fake).at(-1)).toEqual(editedLinear);
    chooseMode("curve.custom");
    expect(sentMaps(fake).at(-1)).toEqual(drawn);
    // Choosing the mode already shown sends nothing.
    const count = sentMaps(fake).length;
    chooseMode("curve.custom");
    expect(sentMaps(fake)).toHaveLength(count);
  });

  it("brings back each mode's map after the page has been left and opened again", async () => {
    const drawn = curveMap(pts([0, 10], [120, 90]), "monotoneCubic");
    const { fake, store } = await mount(drawn);
    fireEvent.click(screen.getByRole("button", { name: translate("curve.steps") }));
    cleanup();
    renderWith(store, <CurvePage navigate={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: translate("curve.custom") }));
    expect(sentMaps(fake).at(-1)).toEqual(drawn);
    expect(handles()).toHaveLength(2);
  });

  it("keeps the maps of each profile apart", async () => {
    const { fake, store } = await mount(curveMap(pts([0, 10], [120, 90])), snapshotFixture({ activeProfileId: "p1" }));
    fireEvent.click(screen.getByRole("button", { name: translate("curve.steps") }));
    tick(store, snapshotFixture({ activeProfileId: "p2" }));
    fireEvent.click(screen.getByRole("button", { name: translate("curve.custom") }));
    expect(sentMaps(fake).at(-1)).toEqual(curveMap(defaultCurvePoints()));
  });

  describe("the notice of a switch away from an edited map", () => {
    const undoButton = () => screen.queryByRole("button", { name: translate("common.undo") });
    const chooseMode = (key: "curve.linear" | "curve.custom" | "curve.steps") =>
      fireEvent.click(screen.getByRole("button", { name: translate(key) }));
    const typeLinear = (text: string) => {
      const box = screen.getByLabelText(translate("curve.linearTitle")) as HTMLInputElement;
      fireEvent.focus(box);
      box.value = text;
      fireEvent.input(box);
      fireEvent.blur(box);
    };

    it("offers to undo the switch, which brings the edited map back", async () => {
      const drawn = curveMap(pts([0, 10], [120, 90]), "monotoneCubic");
      const { fake } = await mount(drawn);
      chooseMode("curve.steps");
      const notice = document.querySelector(".curve-page .notice") as HTMLElement;
      expect(notice.getAttribute("role")).toBe("status");
      expect(notice.querySelector(".notice__title")?.textContent).toBe(translate("curve.replaced"));
      expect(notice.querySelector(".notice__body")?.textContent).toBe(translate("curve.replacedHint"));
      fireEvent.click(undoButton() as HTMLButtonElement);
      expect(sentMaps(fake).at(-1)).toEqual(drawn);
      expect(handles()).toHaveLength(2);
      expect(document.querySelector(".curve-page .notice")).toBeNull();
    });

    it("says nothing when the map replaced is its mode's defaults, and goes when dismissed", async () => {
      await mount(curveMap(defaultCurvePoints(), "monotoneCubic"));
      chooseMode("curve.steps");
      chooseMode("curve.linear");
      expect(document.querySelector(".curve-page .notice")).toBeNull();
      typeLinear("180");
      chooseMode("curve.custom");
      expect(undoButton()).not.toBeNull();
      fireEvent.click(screen.getByRole("button", { name: translate("notice.dismiss") }));
      expect(document.querySelector(".curve-page .notice")).toBeNull();
    });

    it("undoes only the latest switch, and nothing after the profile changed", async () => {
      const { fake, store } = await mount(curveMap(pts([0, 10], [120, 90])));
      chooseMode("curve.steps");
      chooseMode("curve.linear");
      // The steps were their defaults: nothing to undo any more.
      expect(undoButton()).toBeNull();
      chooseMode("curve.custom");
      chooseMode("curve.linear");
      expect(undoButton()).not.toBeNull();
      tick(store, snapshotFixture({ activeProfileId: "another" }));
      const sent = sentMaps(fake).length;
      fireEvent.click(undoButton() as HTMLButtonElement);
      expect(sentMaps(fake)).toHaveLength(sent);
    });
  });

  it("changes only the interpolation, and resets the points keeping it", async () => {
    const { fake } = await mount(curveMap(pts([0, 10], [120, 90])));
    fireEvent.click(screen.getByRole("button", { name: translate("curve.smooth") }));
    expect(sentMaps(fake)[0]).toEqual(curveMap(pts([0, 10], [120, 90]), "monotoneCubic"));
    expect(document.querySelector(".curve__points .mono")?.textContent).toBe("2");
    fireEvent.click(screen.getByRole("button", { name: translate("curve.reset") }));
    expect(sentMaps(fake)[1]).toEqual(curveMap(defaultCurvePoints(), "monotoneCubic"));
  });

  it("shows only the placeholder without wind settings", async () => {
    renderWith(createAppStore(), <CurvePage navigate={() => {}} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("curve.title"));
    expect(document.querySelector("svg.curve")).toBeNull();
  });
});
