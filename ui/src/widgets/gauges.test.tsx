import { render } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { levelBar } from "./LevelBar";
import { RING_CIRCUMFERENCE, turbineGeometry, turbineTicks } from "./turbine";
import { drawnWidth } from "../testing/levelBar";

const C = RING_CIRCUMFERENCE;
const dash = (text: string) => text.split(" ").map(Number);

describe("turbine geometry", () => {
  it("draws the track over three quarters of the ring", () => {
    const [on, off] = dash(turbineGeometry(0).trackDash);
    expect(on).toBeCloseTo(C * 0.75, 9);
    expect(off).toBeCloseTo(C * 0.25, 9);
  });

  it.each([
    [0, 0],
    [50, 0.5],
    [100, 1],
    [130, 1],
    [-10, 0],
  ])("value %s fills %s of the arc", (value, share) => {
    const g = turbineGeometry(value);
    const [on, off] = dash(g.valueDash);
    expect(on).toBeCloseTo(share * C * 0.75, 9);
    expect((on ?? 0) + (off ?? 0)).toBeCloseTo(C, 9);
    expect(g.level).toBe(Math.min(100, Math.max(0, value)));
  });

  it.each<[number, boolean, boolean, string]>([
    [0.4, false, false, "0s"],
    [0.5, false, false, "0s"],
    [0.6, false, true, `${Math.round((3.6 - 0.006 * 3.28) * 1000) / 1000}s`],
    [50, false, true, "1.96s"],
    [100, false, true, "0.32s"],
    [130, false, true, "0.32s"],
    [80, true, false, "0s"],
  ])("value %s still %s spins %s with --spin %s", (value, still, spinning, spin) => {
    const g = turbineGeometry(value, still);
    expect(g.spinning).toBe(spinning);
    expect(g.spin).toBe(spin);
  });

  it("sets eleven ticks from −225° over 270°, the ends and the middle longer", () => {
    const ticks = turbineTicks();
    expect(ticks).toHaveLength(11);
    const first = ticks[0];
    const middle = ticks[5];
    const other = ticks[1];
    if (!first || !middle || !other) throw new Error("ticks missing");
    // −225° points to the lower left of the centre (screen y grows downwards).
    expect(first.x2).toBeCloseTo(64 - 45 * Math.SQRT1_2, 9);
    expect(first.y2).toBeCloseTo(64 + 45 * Math.SQRT1_2, 9);
    expect(first.width).toBe(1.4);
    expect(Math.hypot(first.x1 - 64, first.y1 - 64)).toBeCloseTo(40, 9);
    // The middle tick (−90°) points straight up.
    expect(middle.x2).toBeCloseTo(64, 9);
    expect(middle.y2).toBeCloseTo(19, 9);
    expect(other.width).toBe(1);
    expect(Math.hypot(other.x1 - 64, other.y1 - 64)).toBeCloseTo(43, 9);
  });
});

describe("levelBar", () => {
  const widths = (container: Element) => ({
    fill: drawnWidth(container.querySelector(".bar__fill")),
    ghost: drawnWidth(container.querySelector(".bar__ghost")),
  });

  it.each([
    [0.5, "50%"],
    [1.7, "100%"],
    [-0.2, "0%"],
    [Number.NaN, "0%"],
  ])("draws %s as %s wide", (value, width) => {
    const { container } = render(levelBar({ value }));
    expect(widths(container).fill).toBe(width);
  });

  it("has no head row without label and readout", () => {
    const { container } = render(levelBar({ value: 0.3 }));
    expect(container.querySelector(".bar__head")).toBeNull();
    expect(container.querySelector(".bar__ghost")).toBeNull();
    expect((container.querySelector(".bar__track") as HTMLElement).style.height).toBe("6px");
    expect((container.querySelector(".bar__fill") as HTMLElement).style.background).toContain("var(--aqua)");
  });

  it("shows label, readout, ghost, colour and height", () => {
    const { container } = render(
      levelBar({ value: 0.25, ghost: 1.5, label: "Left", readout: "25%", color: "var(--green)", height: 10 }),
    );
    expect(container.querySelector(".bar__head .label")?.textContent).toBe("Left");
    expect(container.querySelector(".bar__readout.mono")?.textContent).toBe("25%");
    expect(widths(container)).toEqual({ fill: "25%", ghost: "100%" });
    expect((container.querySelector(".bar__track") as HTMLElement).style.height).toBe("10px");
    expect((container.querySelector(".bar__fill") as HTMLElement).style.background).toContain("var(--green)");
  });
});
