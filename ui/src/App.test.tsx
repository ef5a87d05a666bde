import { render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { App } from "./App";

describe("App", () => {
  it("mounts", () => {
    render(<App />);
    expect(screen.getByText("Borvane")).toBeTruthy();
  });
});
