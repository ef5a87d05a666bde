import { render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { App } from "./App";

describe("App", () => {
  it("mounts the frame, also outside the shell", () => {
    render(<App />);
    expect(screen.getByText("BORVANE")).toBeTruthy();
    expect(document.querySelector(".shell .topbar")).not.toBeNull();
  });
});
