import { fireEvent, render } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { Panel } from "./Panel";
import { Segmented } from "./Segmented";
import { Slider, sliderFill } from "./Slider";
import { SliderField } from "./SliderField";
import { Toggle } from "./Toggle";

describe("Slider", () => {
  it.each([
    [50, 0, 100, "50%"],
    [150, 0, 100, "100%"],
    [-5, 0, 100, "0%"],
    [30, 20, 40, "50%"],
    [5, 5, 5, "0%"],
    [7, 5, 5, "0%"],
  ])("value %s in %s..%s fills %s", (value, min, max, fill) => {
    expect(sliderFill(value, min, max)).toBe(fill);
  });

  it("paints the fill and reports each movement as a number", () => {
    const onChange = vi.fn();
    const { container } = render(<Slider value={25} onChange={onChange} large aria-label="Scale" />);
    const input = container.querySelector("input") as HTMLInputElement;
    expect(input.type).toBe("range");
    expect(input.className).toBe("slider slider--large");
    expect(input.style.getPropertyValue("--fill")).toBe("25%");
    expect(input.getAttribute("aria-label")).toBe("Scale");
    input.value = "60";
    fireEvent.input(input);
    expect(onChange).toHaveBeenCalledWith(60);
  });
});

describe("Toggle", () => {
  it("is a switch that reports the opposite state", () => {
    const onChange = vi.fn();
    const { getByRole } = render(<Toggle checked onChange={onChange} aria-label="Heartbeat" />);
    const button = getByRole("switch");
    expect(button.getAttribute("aria-checked")).toBe("true");
    expect(button.getAttribute("type")).toBe("button");
    fireEvent.click(button);
    expect(onChange).toHaveBeenCalledWith(false);
  });

  it("does nothing while disabled", () => {
    const onChange = vi.fn();
    const { getByRole } = render(<Toggle checked={false} onChange={onChange} disabled />);
    fireEvent.click(getByRole("switch"));
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("Segmented", () => {
  it("marks the chosen option and reports a click", () => {
    const onChange = vi.fn();
    const { getAllByRole } = render(
      <Segmented
        value="b"
        options={[{ value: "a", label: "A" }, { value: "b", label: "B" }, { value: "c", label: "C" }]}
        onChange={onChange}
      />,
    );
    const buttons = getAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "true", "false"]);
    fireEvent.click(buttons[2] as HTMLElement);
    expect(onChange).toHaveBeenCalledWith("c");
  });
});

describe("Panel", () => {
  it("has a head only when a title, label or actions are given", () => {
    const bare = render(<Panel>body</Panel>);
    expect(bare.container.querySelector(".panel__head")).toBeNull();
    expect(bare.container.querySelector(".panel__body")?.textContent).toBe("body");
    const full = render(<Panel title="Title" label="Label" actions={<button>Go</button>} ticks className="x">b</Panel>);
    const section = full.container.querySelector("section") as HTMLElement;
    expect(section.className).toBe("panel panel--ticks x");
    expect(section.querySelector("h2.panel__title")?.textContent).toBe("Title");
    expect(section.querySelector(".label")?.textContent).toBe("Label");
    expect(section.querySelector(".panel__actions button")?.textContent).toBe("Go");
  });
});

describe("SliderField", () => {
  it("pairs a number box and a slider on one value, both named by the label", () => {
    const onChange = vi.fn();
    const { getAllByLabelText } = render(<SliderField label="Master" value={40} max={200} onChange={onChange} />);
    const [box, slider] = getAllByLabelText("Master") as HTMLInputElement[];
    expect(box?.value).toBe("40");
    expect(slider?.type).toBe("range");
    expect(slider?.max).toBe("200");
    if (!slider) throw new Error("no slider");
    slider.value = "120";
    fireEvent.input(slider);
    expect(onChange).toHaveBeenCalledWith(120);
  });
});
