import { describe, expect, it } from "vitest";
import { nextOutputFit, type OutputFit } from "./outputFit";

describe("the top bar's output read-out", () => {
  it.each<[OutputFit, { overflow: number; spare: number; larger: number }, OutputFit, string]>([
    ["all", { overflow: 40, spare: 0, larger: 0 }, "range", "gives way to the range when the bar overflows"],
    ["range", { overflow: 12, spare: 0, larger: 200 }, "none", "and to nothing when even the range does not fit"],
    ["none", { overflow: 3, spare: 0, larger: 140 }, "none", "cannot give way further"],
    ["all", { overflow: 0.4, spare: 0, larger: 0 }, "all", "takes part of a pixel for rounding"],
    ["range", { overflow: -2, spare: 199, larger: 200 }, "range", "stays short while the whole list would not fit"],
    ["range", { overflow: -2, spare: 201, larger: 200 }, "all", "shows every channel again once there is room"],
    ["none", { overflow: -10, spare: 150, larger: 140 }, "range", "comes back as the range first"],
    ["all", { overflow: -10, spare: 300, larger: 0 }, "all", "stays whole with room to spare"],
  ])("from %s with %j is %s: it %s", (fit, room, expected) => {
    expect(nextOutputFit(fit, room)).toBe(expected);
  });
});
