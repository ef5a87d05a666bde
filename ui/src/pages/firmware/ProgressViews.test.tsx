import { render } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import type { OtaProgress } from "../../api/types";
import { setLanguage, translate } from "../../texts";
import { FlashProgressView, type HeldProgress, OtaProgressView } from "./ProgressViews";
import { drawnWidth } from "../../testing/levelBar";

afterEach(() => setLanguage("en"));

function shownFlash(progress: HeldProgress) {
  render(<FlashProgressView progress={progress} />);
  const steps = [...document.querySelectorAll(".flashstep")];
  const fill = document.querySelector<HTMLElement>(".bar__fill");
  return {
    lit: steps.map((s) => s.classList.contains("flashstep--lit")),
    current: steps.findIndex((s) => s.getAttribute("aria-current") === "step"),
    width: drawnWidth(fill),
    readout: document.querySelector(".bar__readout")?.textContent,
    label: document.querySelector(".bar .label")?.textContent,
    alert: document.querySelector("[role=alert]")?.textContent ?? null,
  };
}

const none = [false, false, false, false, false];
const upTo = (n: number) => none.map((_, i) => i <= n);

describe("FlashProgressView", () => {
  const cases: readonly [string, HeldProgress, boolean[], string, string][] = [
    ["connecting", { phase: "connecting" }, upTo(0), "0%", "connecting"],
    ["detected", { phase: "detected", detail: { chip: "ESP32-D0WD-V3", mac: "24:6f:28:aa:bb:cc" } }, upTo(0), "0%", "ESP32-D0WD-V3 · 24:6f:28:aa:bb:cc"],
    ["erasing", { phase: "erasing" }, upTo(1), "0%", "erasing"],
    ["writing", { phase: "writing", detail: { written: 262_144, total: 1_048_576 } }, upTo(2), "25%", "256 KB of 1.00 MB"],
    ["writing before the size is known", { phase: "writing", detail: { written: 0, total: 0 } }, upTo(2), "0%", "0 B of 0 B"],
    ["verifying", { phase: "verifying", detail: { verified: 10, total: 20 } }, upTo(3), "100%", "verifying"],
    ["rebooting", { phase: "rebooting" }, upTo(4), "0%", "rebooting"],
    ["done", { phase: "done", detail: { durationMs: 12_345 } }, upTo(4), "100%", "finished in 12.3 s"],
    // A release download reports on the same event: no step is lit.
    ["downloading", { phase: "downloading", detail: { written: 10, total: 10 } }, none, "0%", "downloading"],
    ["an unknown phase", { phase: "somethingNew" }, none, "0%", "somethingNew"],
    ["no phase at all", {}, none, "0%", "ready"],
  ];

  it.each(cases)("%s", (_, progress, lit, width, readout) => {
    const shown = shownFlash(progress);
    expect(shown.lit).toEqual(lit);
    expect(shown.width).toBe(width);
    expect(shown.readout).toBe(readout);
    expect(shown.label).toBe(translate("firmware.progress"));
    expect(shown.alert).toBeNull();
  });

  it("marks the step in progress, and none once all are done", () => {
    expect(shownFlash({ phase: "writing", detail: { written: 1, total: 2 } }).current).toBe(2);
    document.body.innerHTML = "";
    expect(shownFlash({ phase: "done", detail: { durationMs: 1 } }).current).toBe(-1);
  });

  it("asks for a reset by hand when the port could not restart the board, in the interface language", () => {
    render(<FlashProgressView progress={{ phase: "done", detail: { durationMs: 1, resetByHand: false } }} />);
    expect(document.querySelector(".notice")).toBeNull();
    document.body.innerHTML = "";
    setLanguage("de");
    render(<FlashProgressView progress={{ phase: "done", detail: { durationMs: 1, resetByHand: true } }} />);
    const notice = document.querySelector(".notice--warn");
    expect(notice?.textContent).toContain(translate("firmware.resetByHandTitle"));
    expect(notice?.textContent).toContain(translate("firmware.resetByHandBody"));
    expect(translate("firmware.resetByHandBody")).toContain("Reset-Knopf");
    expect(document.querySelectorAll(".flashstep--lit")).toHaveLength(5);
  });

  it("shows a failure as an alert alone, in the interface language", () => {
    setLanguage("de");
    const shown = shownFlash({ phase: "failed", detail: { message: "The firmware could not be installed.", recovery: true } });
    expect(shown.alert).toBe("Die Firmware konnte nicht installiert werden.");
    expect(shown.lit).toEqual([]);
    expect(shown.readout).toBeUndefined();
  });
});

describe("OtaProgressView", () => {
  function shownOta(progress: OtaProgress) {
    render(<OtaProgressView progress={progress} />);
    return {
      text: document.body.textContent,
      dot: document.querySelector(".status-dot")?.className ?? null,
      width: drawnWidth(document.querySelector(".bar__fill")) ?? null,
    };
  }

  it("shows the transfer with its bar", () => {
    const shown = shownOta({ phase: "transferring", detail: { sent: 524_288, total: 1_048_576 } });
    expect(shown.text).toBe(`${translate("firmware.sending")}512 KB / 1.00 MB`);
    expect(shown.width).toBe("50%");
  });

  it("keeps the bar empty while the size is unknown", () => {
    expect(shownOta({ phase: "transferring", detail: { sent: 100, total: 0 } }).width).toBe("0%");
  });

  const waiting: readonly [OtaProgress, string][] = [
    [{ phase: "preparing" }, translate("firmware.preparing")],
    [{ phase: "verifying" }, translate("firmware.verifying")],
    [{ phase: "rebooting" }, translate("firmware.rebooting")],
    [{ phase: "somethingNew" } as unknown as OtaProgress, translate("firmware.working")],
  ];
  it.each(waiting)("shows %j with a pending dot", (progress, text) => {
    const shown = shownOta(progress);
    expect(shown.text).toBe(text);
    expect(shown.dot).toContain("status-dot--pending");
  });

  it("shows the end with a lit dot", () => {
    const shown = shownOta({ phase: "done", detail: { durationMs: 1 } });
    expect(shown.text).toBe(translate("firmware.doneBody"));
    expect(shown.dot).toContain("status-dot--live");
  });

  it("shows a failure as a warning with the translated message", () => {
    setLanguage("de");
    render(<OtaProgressView progress={{ phase: "failed", detail: { message: "The controller refused the update. Its firmware is unchanged." } }} />);
    const notice = document.querySelector(".notice--warn");
    expect(notice?.querySelector(".notice__title")?.textContent).toBe(translate("firmware.failedTitle"));
    expect(notice?.querySelector(".notice__body")?.textContent).toBe(
      translate("firmware.failedBody", { message: "Der Controller hat das Update abgelehnt. Seine Firmware ist unverändert." }),
    );
  });
});
