import { describe, expect, it } from "vitest";
import {
  defaultFanChannel, defaultFanLayout, fanOutputsOf, fanPosition, resizeFanLayout, resumeModeFor,
} from "./fanLayout";

const angles = (layout: { channels: { angleDeg: number }[] }) => layout.channels.map((c) => c.angleDeg);
const names = (layout: { channels: { name: string }[] }) => layout.channels.map((c) => c.name);

describe("fan layout defaults", () => {
  it("names channels from one and places them by index", () => {
    expect(defaultFanChannel(2)).toEqual({ name: "Fan 3", enabled: true, angleDeg: -135, gain: 100, limits: null });
    expect(defaultFanChannel(7).angleDeg).toBe(0);
    expect(defaultFanChannel(0, 30).angleDeg).toBe(30);
    expect(angles(defaultFanLayout())).toEqual([-90, 90]);
  });
});

describe("resizeFanLayout", () => {
  it("adds the default channels around the driver", () => {
    const six = resizeFanLayout(defaultFanLayout(), 6);
    expect(names(six)).toEqual(["Fan 1", "Fan 2", "Fan 3", "Fan 4", "Fan 5", "Fan 6"]);
    expect(angles(six)).toEqual([-90, 90, -135, 135, 0, 180]);
  });

  it("keeps existing channels and drops those beyond the count", () => {
    const custom = { channels: [{ ...defaultFanChannel(0), name: "Left", gain: 80 }, defaultFanChannel(1)] };
    const one = resizeFanLayout(custom, 1);
    expect(one.channels).toEqual([custom.channels[0]]);
    expect(angles(one)).toEqual([-90]);
  });

  it("puts a single new fan in front", () => {
    expect(resizeFanLayout({ channels: [] }, 1).channels).toEqual([defaultFanChannel(0, 0)]);
    expect(resizeFanLayout(null, 1).channels[0]?.angleDeg).toBe(0);
  });

  it.each([
    [3.5, 4], [2.49, 2], [0, 1], [-2, 1], [9, 6], [Number.NaN, 2], [Number.POSITIVE_INFINITY, 2],
  ])("a count of %s gives %s channels", (count, n) => {
    expect(resizeFanLayout(defaultFanLayout(), count).channels).toHaveLength(n);
  });
});

describe("fanOutputsOf", () => {
  it("takes the six outputs when the snapshot has them", () => {
    expect(fanOutputsOf({ fanOutputs: [12, 40, 1, 2, 3, 4], fanLeftPercent: 99 })).toEqual([12, 40, 1, 2, 3, 4]);
  });

  it("falls back to left and right", () => {
    expect(fanOutputsOf({ fanLeftPercent: 40, fanRightPercent: 60 })).toEqual([40, 60, 0, 0, 0, 0]);
    expect(fanOutputsOf({ fanOutputs: null, fanLeftPercent: 40 })).toEqual([40, 0, 0, 0, 0, 0]);
  });

  it("gives six zeros without a snapshot", () => {
    expect(fanOutputsOf(null)).toEqual([0, 0, 0, 0, 0, 0]);
  });

  it("always gives six finite numbers", () => {
    expect(fanOutputsOf({ fanOutputs: [5, Number.NaN] })).toEqual([5, 0, 0, 0, 0, 0]);
  });
});

describe("fanPosition", () => {
  it.each([
    [0, 180, 55],
    [90, 302, 165],
    [180, 180, 275],
    [-90, 58, 165],
  ])("%s° is at (%s, %s)", (angle, x, y) => {
    const p = fanPosition(angle);
    expect(p.x).toBeCloseTo(x, 9);
    expect(p.y).toBeCloseTo(y, 9);
  });
});

describe("resumeModeFor", () => {
  it("returns to telemetry unless the fans were muted", () => {
    expect(resumeModeFor({ mode: "manual" })).toEqual({ mode: "telemetry" });
    expect(resumeModeFor({ mode: "fans" })).toEqual({ mode: "telemetry" });
    expect(resumeModeFor(null)).toEqual({ mode: "telemetry" });
    expect(resumeModeFor(undefined)).toEqual({ mode: "telemetry" });
    expect(resumeModeFor({ mode: "disabled" })).toEqual({ mode: "disabled" });
  });
});
