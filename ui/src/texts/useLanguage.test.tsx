import { act, cleanup, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage, translate } from "./index";
import { useLanguage } from "./useLanguage";

function Title() {
  useLanguage();
  return <h1>{translate("settings.title")}</h1>;
}

afterEach(() => {
  cleanup();
  setLanguage("en");
});

describe("useLanguage", () => {
  it("draws the component again in the new language", () => {
    render(<Title />);
    expect(screen.getByRole("heading").textContent).toBe("Settings");
    act(() => setLanguage("de"));
    expect(screen.getByRole("heading").textContent).toBe("Einstellungen");
    act(() => setLanguage("en"));
    expect(screen.getByRole("heading").textContent).toBe("Settings");
  });

  it("stops listening once the component is gone", () => {
    const { unmount } = render(<Title />);
    unmount();
    expect(() => act(() => setLanguage("de"))).not.toThrow();
  });
});
