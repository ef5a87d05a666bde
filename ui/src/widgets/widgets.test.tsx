import { fireEvent, render, screen } from "@testing-library/preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage, translate } from "../texts";
import { defaultFanChannel, defaultFanLayout, fanPosition, resizeFanLayout } from "./fanLayout";
import { FanRig } from "./FanRig";
import { Field } from "./Field";
import { turbineGauge } from "./TurbineGauge";

describe("Field", () => {
  it("shows label, description and control", () => {
    const { container } = render(
      <Field label="Start with the system" description="Opens at login.">
        <button>ctl</button>
      </Field>,
    );
    expect(container.querySelector(".field__label")?.textContent).toBe("Start with the system");
    expect(container.querySelector(".field__desc")?.textContent).toBe("Opens at login.");
    expect(container.querySelector(".field__control button")).not.toBeNull();
    expect(container.querySelector(".unavailable")).toBeNull();
  });

  it("replaces the control by the reason when unavailable", () => {
    const { container } = render(
      <Field label="Rain" unavailable="This game does not publish it.">
        <button>ctl</button>
      </Field>,
    );
    expect(container.querySelector(".field__control")).toBeNull();
    expect(container.querySelector(".unavailable")?.textContent).toBe(translate("common.unavailable"));
    expect(container.querySelector(".field__unavailable")?.textContent).toContain("This game does not publish it.");
  });
});

describe("FanRig", () => {
  it("draws each channel at its angle with its rounded output", () => {
    const layout = resizeFanLayout(defaultFanLayout(), 3);
    const { container } = render(<FanRig layout={layout} outputs={[12.5, 40]} selected={1} />);
    const svg = container.querySelector("svg.fan-rig") as SVGElement;
    expect(svg.getAttribute("role")).toBe("img");
    expect(svg.getAttribute("aria-label")).toBe(translate("fans.diagram"));
    const discs = [...container.querySelectorAll(".fan-rig__disc")];
    expect(discs).toHaveLength(3);
    const p = fanPosition(-135);
    expect(Number(discs[2]?.getAttribute("cx"))).toBeCloseTo(p.x, 6);
    expect(Number(discs[2]?.getAttribute("cy"))).toBeCloseTo(p.y, 6);
    expect((discs[1] as SVGElement).style.stroke).toBe("var(--aqua)");
    expect((discs[0] as SVGElement).style.stroke).toBe("var(--ink-tertiary)");
    const labels = [...container.querySelectorAll(".fan-rig__channel .fan-rig__label")].map((t) => t.textContent);
    expect(labels).toEqual(["13%", "40%", "0%"]);
    expect(container.querySelectorAll("[role=button]")).toHaveLength(0);
  });

  it("makes channels buttons when they can be chosen", () => {
    const onSelect = vi.fn();
    const layout = { channels: [defaultFanChannel(0), { ...defaultFanChannel(1), name: "Right", enabled: false }] };
    render(<FanRig layout={layout} outputs={[0, 55.4]} onSelect={onSelect} />);
    expect(screen.getByRole("group", { name: translate("fans.diagram") })).toBeTruthy();
    const right = screen.getByRole("button", { name: "Right, 55%" });
    expect(right.getAttribute("opacity")).toBe("0.35");
    fireEvent.click(right);
    fireEvent.keyDown(screen.getByRole("button", { name: "Fan 1, 0%" }), { key: "Enter" });
    const space = new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true });
    right.dispatchEvent(space);
    expect(space.defaultPrevented).toBe(true);
    expect(onSelect.mock.calls).toEqual([[1], [0], [1]]);
    // SVG reads only the lower-case attribute: each channel is in the tab order.
    expect(screen.getAllByRole("button").map((b) => [b.getAttribute("tabindex"), b.tabIndex]))
      .toEqual([["0", 0], ["0", 0]]);
  });
});

describe("turbineGauge", () => {
  afterEach(() => setLanguage("en"));

  it("shows the value, the side's name and the rpm with thousands separators", () => {
    const { container } = render(turbineGauge({ value: 130, side: "right", rpm: 12345 }));
    const root = container.querySelector(".turbine") as HTMLElement;
    expect(root.getAttribute("data-side")).toBe("right");
    expect(container.querySelector(".turbine__value-text")?.textContent).toBe("100");
    expect(container.querySelector(".turbine__unit")?.textContent).toBe("%");
    expect(container.querySelector(".turbine__label")?.textContent).toBe(translate("dashboard.rightFan"));
    expect(container.querySelector(".turbine__rpm")?.textContent).toBe("12,345 rpm");
    const blades = container.querySelector(".turbine__blades") as SVGElement;
    expect(blades.getAttribute("data-spinning")).toBe("true");
    expect(blades.style.getPropertyValue("--spin")).toBe("0.32s");
    expect(container.querySelectorAll(".turbine__blade")).toHaveLength(5);
    expect(container.querySelectorAll(".turbine__ticks line")).toHaveLength(11);
    for (const svg of container.querySelectorAll("svg")) expect(svg.getAttribute("aria-hidden")).toBe("true");
  });

  it("follows a change of language although it is drawn again only on new inputs", () => {
    const { container } = render(turbineGauge({ value: 10, side: "left" }));
    expect(container.querySelector(".turbine__label")?.textContent).toBe("Left fan");
    act(() => setLanguage("de"));
    expect(container.querySelector(".turbine__label")?.textContent).toBe(translate("dashboard.leftFan"));
    expect(translate("dashboard.leftFan")).not.toBe("Left fan");
  });

  it("stands still at a trace of output, and marks no tachometer and inactivity", () => {
    const { container } = render(turbineGauge({ value: 0.4, side: "left", inactive: true, label: "Fan 3" }));
    expect(container.querySelector(".turbine")?.classList.contains("turbine--inactive")).toBe(true);
    expect(container.querySelector(".turbine__label")?.textContent).toBe("Fan 3");
    const blades = container.querySelector(".turbine__blades") as SVGElement;
    expect(blades.getAttribute("data-spinning")).toBe("false");
    expect(blades.style.getPropertyValue("--spin")).toBe("0s");
    const rpm = container.querySelector(".turbine__rpm") as HTMLElement;
    expect(rpm.classList.contains("turbine__rpm--none")).toBe(true);
    expect(rpm.textContent).toBe(translate("dashboard.noTach"));
  });
});
