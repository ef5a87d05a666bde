import { act, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { removeBridge } from "../../api/testing/fakeBridge";
import { deviceIdentityFixture } from "../../api/testing/fixtures";
import { createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { liveSnapshot, loadedStore, renderWith } from "../dashboard/testing";
import { AboutPage } from "./AboutPage";
import { credits } from "./credits";

afterEach(() => {
  removeBridge();
  setLanguage("en");
});

function readouts(): Record<string, string> {
  const read: Record<string, string> = {};
  for (const cell of document.querySelectorAll(".stat")) {
    read[cell.querySelector(".label")?.textContent ?? ""] = cell.querySelector(".stat__value")?.textContent ?? "";
  }
  return read;
}

describe("AboutPage", () => {
  it("states the fixed build whatever the controller reports", async () => {
    const { store } = await loadedStore({
      snapshot: liveSnapshot({ device: deviceIdentityFixture({ firmwareVersion: "9.9.9", protocolVersion: 7 }) }),
    });
    renderWith(store, <AboutPage navigate={() => {}} />);
    expect(readouts()).toEqual({
      [translate("about.application")]: "0.6.0",
      [translate("controller.field.protocol")]: "1",
      [translate("about.platform")]: navigator.platform || "—",
      [translate("settings.developer")]: "Borvane",
    });
    const site = screen.getByRole("link");
    expect(site.getAttribute("href")).toBe("https://borvane.com/");
    expect(site.getAttribute("rel")).toBe("noreferrer");
    expect(site.getAttribute("target")).toBe("_blank");
    expect(site.textContent).toBe("borvane.com");
  });

  it("credits the components in a table, their use in the interface language", () => {
    renderWith(createAppStore(), <AboutPage navigate={() => {}} />);
    act(() => setLanguage("de"));
    const header = [...document.querySelectorAll("thead th")].map((th) => th.textContent);
    expect(header).toEqual(["Komponente", "Verwendet für", "Lizenz"]);
    const rows = [...document.querySelectorAll("tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent));
    expect(rows).toEqual(credits.map((c) => [c.component, translate(c.usedFor), c.licence]));
    expect(rows).toContainEqual(["GTK 3", "Anwendungsrahmen", "LGPL-2.0-or-later"]);
    // A licence expression may wrap between its identifiers, never inside one.
    const tokens = [...document.querySelectorAll(".about__token")].map((t) => t.textContent);
    expect(tokens).toEqual(credits.flatMap((c) => c.licence.split(" ")));
    expect(screen.getByText(translate("about.lmuNote"))).toBeTruthy();
    expect(screen.getByText(translate("about.explain"))).toBeTruthy();
  });
});
