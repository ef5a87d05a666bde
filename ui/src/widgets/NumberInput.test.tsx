import { fireEvent, render } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../texts";
import { NumberInput, numberDisplay, parseNumberText } from "./NumberInput";

/** A parent that takes every reported value, as a page does. */
function Controlled({
  initial, onChange, min, max, commitOnLeave,
}: { initial: number; onChange: (v: number) => void; min?: number; max?: number; commitOnLeave?: boolean }) {
  const [value, setValue] = useState(initial);
  return (
    <NumberInput
      value={value}
      min={min}
      max={max}
      commitOnLeave={commitOnLeave}
      aria-label="Level"
      onChange={(v) => {
        onChange(v);
        setValue(v);
      }}
    />
  );
}

function field(container: Element): HTMLInputElement {
  const input = container.querySelector("input");
  if (!input) throw new Error("no input");
  return input;
}

function type(input: HTMLInputElement, text: string) {
  input.value = text;
  fireEvent.input(input);
}

function typeKeys(input: HTMLInputElement, text: string) {
  for (let i = 1; i <= text.length; i++) type(input, text.slice(0, i));
}

describe("NumberInput display", () => {
  it.each([
    [33.333, "33.33"],
    [12.5, "12.5"],
    [3, "3"],
    [2.005, "2.01"],
    [-0.001, "0"],
    [Number.POSITIVE_INFINITY, "0"],
    [Number.NaN, "0"],
  ])("shows %s as %s", (value, text) => {
    expect(numberDisplay(value)).toBe(text);
    const { container } = render(<NumberInput value={value} onChange={() => {}} />);
    expect(field(container).value).toBe(text);
  });

  it("reads plain decimal numbers only", () => {
    expect(parseNumberText(" 12.5 ")).toBe(12.5);
    expect(parseNumberText("12,5")).toBe(12.5);
    expect(parseNumberText("\u22123")).toBe(-3);
    expect(parseNumberText(".5")).toBe(0.5);
    expect(parseNumberText("")).toBeNull();
    expect(parseNumberText("-")).toBeNull();
    expect(parseNumberText("0x10")).toBeNull();
    expect(parseNumberText("Infinity")).toBeNull();
    expect(parseNumberText("1e999")).toBeNull();
    expect(parseNumberText("12abc")).toBeNull();
  });
});

describe("NumberInput in German", () => {
  afterEach(() => setLanguage("en"));

  it("shows the decimal comma and takes a typed comma or point", () => {
    setLanguage("de");
    expect(numberDisplay(57.5)).toBe("57,5");
    expect(numberDisplay(33.333)).toBe("33,33");
    expect(numberDisplay(3)).toBe("3");
    const onChange = vi.fn();
    const { container } = render(<Controlled initial={57.5} onChange={onChange} />);
    const input = field(container);
    expect(input.value).toBe("57,5");
    fireEvent.focus(input);
    fireEvent.input(input, { target: { value: "12,5" } });
    fireEvent.blur(input);
    expect(onChange).toHaveBeenLastCalledWith(12.5);
    expect(input.value).toBe("12,5");
    fireEvent.focus(input);
    fireEvent.input(input, { target: { value: "7.25" } });
    fireEvent.blur(input);
    expect(onChange).toHaveBeenLastCalledWith(7.25);
    expect(input.value).toBe("7,25");
  });

  it("changes nothing when a field showing a comma is left untouched", () => {
    setLanguage("de");
    const onChange = vi.fn();
    const { container } = render(<Controlled initial={33.333} onChange={onChange} />);
    const input = field(container);
    fireEvent.focus(input);
    fireEvent.blur(input);
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("NumberInput commits", () => {
  it("reports each in-range step of typing, nothing out of range, and the clamped value on leaving", () => {
    const onChange = vi.fn();
    const { container } = render(<Controlled initial={0} onChange={onChange} />);
    const input = field(container);
    fireEvent.focus(input);
    typeKeys(input, "150");
    expect(onChange.mock.calls).toEqual([[1], [15]]);
    expect(input.value).toBe("150");
    fireEvent.blur(input);
    expect(onChange.mock.calls).toEqual([[1], [15], [100]]);
    expect(input.value).toBe("100");
  });

  it("restores the value when the field is emptied and left", () => {
    const onChange = vi.fn();
    const { container } = render(<Controlled initial={37} onChange={onChange} />);
    const input = field(container);
    fireEvent.focus(input);
    type(input, "");
    fireEvent.blur(input);
    expect(onChange).not.toHaveBeenCalled();
    expect(input.value).toBe("37");
  });

  it("restores the value after text that is not a number", () => {
    const onChange = vi.fn();
    const { container } = render(<Controlled initial={37} onChange={onChange} />);
    const input = field(container);
    fireEvent.focus(input);
    type(input, "4x");
    fireEvent.blur(input);
    expect(onChange).not.toHaveBeenCalled();
    expect(input.value).toBe("37");
  });

  it("reports nothing more on leaving once the value given back equals the typed one", () => {
    const onChange = vi.fn();
    const { container } = render(<Controlled initial={0} onChange={onChange} />);
    const input = field(container);
    fireEvent.focus(input);
    typeKeys(input, "42");
    fireEvent.blur(input);
    expect(onChange.mock.calls).toEqual([[4], [42]]);
    expect(input.value).toBe("42");
  });

  it("commits with the Enter key", () => {
    const onChange = vi.fn();
    const { container } = render(<Controlled initial={10} min={5} max={50} onChange={onChange} />);
    const input = field(container);
    input.focus();
    fireEvent.focus(input);
    type(input, "2");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onChange.mock.calls).toEqual([[5]]);
    expect(input.value).toBe("5");
  });

  it("keeps the typed text while editing even when the value changes underneath", () => {
    const { container, rerender } = render(<NumberInput value={10} onChange={() => {}} />);
    const input = field(container);
    fireEvent.focus(input);
    type(input, "7.");
    rerender(<NumberInput value={11} onChange={() => {}} />);
    expect(input.value).toBe("7.");
  });

  it("does not change a value by only visiting the field", () => {
    const onChange = vi.fn();
    const { container } = render(<NumberInput value={33.333} onChange={onChange} />);
    const input = field(container);
    fireEvent.focus(input);
    fireEvent.blur(input);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("does not report for a value that is not a number when left unchanged", () => {
    const onChange = vi.fn();
    const { container } = render(<NumberInput value={Number.NaN} onChange={onChange} />);
    const input = field(container);
    fireEvent.focus(input);
    type(input, "");
    fireEvent.blur(input);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("steps with the arrow keys within the range", () => {
    const onChange = vi.fn();
    const { container } = render(<Controlled initial={99.5} onChange={onChange} />);
    const input = field(container);
    fireEvent.focus(input);
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(onChange.mock.calls).toEqual([[98.5], [99.5], [100]]);
    fireEvent.blur(input);
    expect(onChange).toHaveBeenCalledTimes(3);
  });

  it("shows the unit and the wide variant", () => {
    const { container } = render(<NumberInput value={1} onChange={() => {}} unit="km/h" wide />);
    expect(container.querySelector(".numinput.numinput--wide")).not.toBeNull();
    expect(container.querySelector(".numinput__unit")?.textContent).toBe("km/h");
  });

  it("passes further attributes to the input", () => {
    const { getByLabelText } = render(<NumberInput value={1} onChange={() => {}} aria-label="Gain" disabled />);
    expect((getByLabelText("Gain") as HTMLInputElement).disabled).toBe(true);
  });
});

describe("NumberInput's box", () => {
  it.each([
    ["the unit", ".numinput__unit"],
    ["the padding around the field", ".numinput"],
  ])("puts the cursor at the end of the number for a press on %s", (_what, selector) => {
    const { container } = render(<NumberInput value={180} onChange={() => {}} unit="km/h" aria-label="Speed" />);
    const input = field(container);
    const pressed = fireEvent.mouseDown(container.querySelector(selector) as Element, { button: 0 });
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([3, 3]);
    // The press does not also select the unit's text or take the focus away again.
    expect(pressed).toBe(false);
    input.blur();
  });

  it("leaves a press on the field itself, another button and a disabled box alone", () => {
    const { container } = render(
      <>
        <NumberInput value={1} onChange={() => {}} unit="%" aria-label="On" />
        <NumberInput value={2} onChange={() => {}} unit="%" aria-label="Off" disabled />
      </>,
    );
    const [on, off] = [...container.querySelectorAll(".numinput")] as HTMLElement[];
    expect(fireEvent.mouseDown(on!.querySelector("input") as Element, { button: 0 })).toBe(true);
    expect(fireEvent.mouseDown(on!.querySelector(".numinput__unit") as Element, { button: 2 })).toBe(true);
    expect(fireEvent.mouseDown(off!.querySelector(".numinput__unit") as Element, { button: 0 })).toBe(true);
    expect(document.activeElement).toBe(document.body);
  });
});

describe("NumberInput committing only on leaving", () => {
  const mount = (initial: number, min: number, max: number) => {
    const onChange = vi.fn();
    const { container } = render(<Controlled initial={initial} min={min} max={max} commitOnLeave onChange={onChange} />);
    const input = field(container);
    fireEvent.focus(input);
    return { onChange, input };
  };

  it("reports nothing while typing and the clamped number once on leaving", () => {
    const { onChange, input } = mount(25000, 1000, 40000);
    typeKeys(input, "2");
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.blur(input);
    expect(onChange.mock.calls).toEqual([[1000]]);
    fireEvent.focus(input);
    typeKeys(input, "25000");
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
    expect(onChange.mock.calls).toEqual([[1000], [25000]]);
  });

  it("reports steps of the arrow keys only on leaving, and nothing when they come back to the value", () => {
    const { onChange, input } = mount(250, 0, 5000);
    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.blur(input);
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.focus(input);
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(input.value).toBe("251");
    fireEvent.blur(input);
    expect(onChange.mock.calls).toEqual([[251]]);
  });

  it("gives up the typed text with Escape", () => {
    const { onChange, input } = mount(250, 0, 5000);
    input.focus();
    typeKeys(input, "40");
    fireEvent.keyDown(input, { key: "Escape" });
    fireEvent.blur(input);
    expect(onChange).not.toHaveBeenCalled();
    expect(input.value).toBe("250");
  });
});
