import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppUpdateStatus } from "../../api/types";
import { deferred, removeBridge } from "../../api/testing/fakeBridge";
import { translate } from "../../texts";
import { settle } from "../controller/testing";
import { loadedStore, renderWith } from "../dashboard/testing";
import { AppUpdatePanel } from "./AppUpdatePanel";
import { drawnWidth } from "../../testing/levelBar";

const upToDate: AppUpdateStatus = { state: "upToDate", detail: { current: "0.6.0" } };
const available: AppUpdateStatus = {
  state: "available",
  detail: { current: "0.6.0", version: "0.7.0", notes: "Faster <b>start</b>\nFixes", date: "2025-03-14T09:30:00Z" },
};

async function mountPanel(answer: unknown) {
  const mounted = await loadedStore();
  mounted.fake.answer("check_app_update", answer);
  const view = renderWith(mounted.store, <AppUpdatePanel />);
  await settle();
  return { ...mounted, view };
}

function checkButton(): HTMLButtonElement {
  return document.querySelector(".panel__actions .btn") as HTMLButtonElement;
}

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("AppUpdatePanel", () => {
  it("checks once on showing without a notice, and a user check that finds nothing new says so", async () => {
    const { fake, store } = await mountPanel(upToDate);
    expect(fake.calls("check_app_update")).toHaveLength(1);
    expect(screen.getByRole("status").textContent).toContain(translate("update.upToDate"));
    expect(screen.getByRole("status").textContent).toContain("(0.6.0)");
    expect(store.getState().notices).toHaveLength(0);
    fireEvent.click(checkButton());
    await settle();
    expect(fake.calls("check_app_update")).toHaveLength(2);
    expect(store.getState().notices.map((n) => [n.level, n.message])).toEqual([["info", translate("update.upToDateNotice")]]);
  });

  it("shows the reason when updates are unavailable, and a failed check as an error notice", async () => {
    const { fake, store } = await mountPanel({ state: "unavailable", detail: { reason: "Update checking is not set up in this build." } });
    expect(screen.getByText(translate("update.unavailable"))).toBeTruthy();
    expect(screen.getByText("Update checking is not set up in this build.")).toBeTruthy();
    expect(store.getState().notices).toHaveLength(0);
    fake.reject("check_app_update", { message: "Borvane could not reach the update server.", remedy: null, detail: null });
    fireEvent.click(checkButton());
    await settle();
    expect(store.getState().notices.map((n) => n.message)).toEqual(["Borvane could not reach the update server."]);
    expect(checkButton().disabled).toBe(false);
  });

  it("in a build without an updater shows it as unavailable, with the check off and no notice on any visit", async () => {
    const { fake, store } = await loadedStore();
    const notSetUp = "Update checking is not set up in this build.";
    fake.reject("check_app_update", { message: notSetUp, remedy: null, detail: "no update endpoint is set" });
    for (let visit = 1; visit <= 2; visit += 1) {
      const view = renderWith(store, <AppUpdatePanel />);
      await settle();
      expect(fake.calls("check_app_update")).toHaveLength(visit);
      expect(screen.getByText(translate("update.unavailable"))).toBeTruthy();
      expect(screen.getByText(notSetUp)).toBeTruthy();
      expect(screen.queryByText(translate("common.checking"))).toBeNull();
      expect(checkButton().disabled).toBe(true);
      expect(checkButton().textContent).toBe(translate("common.checkNow"));
      fireEvent.click(checkButton());
      await settle();
      expect(fake.calls("check_app_update")).toHaveLength(visit);
      expect(store.getState().notices).toEqual([]);
      view.unmount();
    }
  });

  it("shows the version jump, the day and the notes as plain text", async () => {
    const { view } = await mountPanel(available);
    expect(view.container.querySelector(".versionjump")?.textContent).toContain("0.6.0→0.7.0");
    expect(view.container.querySelector(".update-date")?.textContent).toBe("2025-03-14");
    const notes = view.container.querySelector(".releasenotes");
    expect(notes?.textContent).toBe("Faster <b>start</b>\nFixes");
    expect(notes?.querySelector("b")).toBeNull();
  });

  it("without notes and date shows only the jump and the install row", async () => {
    const { view } = await mountPanel({ state: "available", detail: { current: "0.6.0", version: "0.7.0", notes: null, date: null } });
    expect(view.container.querySelector(".releasenotes")).toBeNull();
    expect(view.container.querySelector(".update-date")).toBeNull();
    expect(screen.queryByText(translate("update.whatChanged"))).toBeNull();
    expect(screen.getByRole("button", { name: translate("update.installRestart") })).toBeTruthy();
  });

  it("installs with the download bar fed by progress events, then tells the restart is coming", async () => {
    const { fake, store, view } = await mountPanel(available);
    const install = deferred();
    fake.answer("install_app_update", () => install.promise);
    fireEvent.click(screen.getByRole("button", { name: translate("update.installRestart") }));
    await settle();
    // The bar replaces the button at once, at nothing of nothing.
    expect(screen.queryByRole("button", { name: translate("update.installRestart") })).toBeNull();
    expect(view.container.querySelector(".bar__readout")?.textContent).toBe("0 B");
    expect(checkButton().disabled).toBe(true);

    fake.emit("bv://progress", { phase: "downloading", detail: { written: 512 * 1024, total: 2 * 1024 * 1024 } });
    await settle();
    expect(view.container.querySelector(".bar__readout")?.textContent).toBe(
      translate("common.ofBytes", { written: "512 KB", total: "2.00 MB" }),
    );
    expect(drawnWidth(view.container.querySelector(".bar__fill"))).toBe("25%");
    // Payloads of other phases or without a detail leave the bar alone.
    fake.emit("bv://progress", { phase: "downloading" });
    fake.emit("bv://progress", { phase: "writing", detail: { written: 1, total: 1 } });
    await settle();
    expect(drawnWidth(view.container.querySelector(".bar__fill"))).toBe("25%");

    install.resolve(null);
    await settle();
    expect(store.getState().notices.map((n) => [n.message, n.remedy])).toEqual([
      [translate("update.installed"), translate("update.installedHint")],
    ]);
    expect(screen.getByRole("button", { name: translate("update.installRestart") })).toBeTruthy();
  });

  it("reports a failed installation and offers the button again", async () => {
    const { fake, store } = await mountPanel(available);
    fake.reject("install_app_update", { message: "There is no update to install.", remedy: null, detail: null });
    fireEvent.click(screen.getByRole("button", { name: translate("update.installRestart") }));
    await settle();
    expect(store.getState().notices.map((n) => n.message)).toEqual(["There is no update to install."]);
    expect((screen.getByRole("button", { name: translate("update.installRestart") }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("outside the shell stays at checking and listens to nothing", async () => {
    removeBridge();
    const { store } = await loadedStore();
    removeBridge();
    renderWith(store, <AppUpdatePanel />);
    await settle();
    expect(screen.getByText(translate("common.checking"), { selector: "p" })).toBeTruthy();
  });

  it("stops listening for progress when it goes away", async () => {
    const { fake, view } = await mountPanel(upToDate);
    expect(fake.listenerCount("bv://progress")).toBe(1);
    view.unmount();
    await settle();
    expect(fake.listenerCount("bv://progress")).toBe(0);
  });
});
