import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, DiscoveredDevice } from "../../api/types";
import { installFakeBridge, removeBridge } from "../../api/testing/fakeBridge";
import { appSettingsFixture, deviceIdentityFixture, snapshotFixture } from "../../api/testing/fixtures";
import { AppRoot } from "../../frame/AppRoot";
import { StoreContext } from "../../frame/storeContext";
import { createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { advance, connectedSnapshot, deviceFixture, otherUsb, settle } from "../controller/testing";
import { loadedStore, renderWith, tick } from "../dashboard/testing";
import { WIZARD_SEARCH_EVERY_MS, wizardDeviceMeta } from "./ControllerSearch";
import { OnboardingWizard, withGame } from "./OnboardingWizard";

const controller = deviceFixture({ identity: deviceIdentityFixture({ product: "Borvane Fan Controller" }) });

async function mountWizard(app: Partial<AppSettings> = {}) {
  const navigate = vi.fn();
  const mounted = await loadedStore({ app: { onboardingComplete: false, ...app } });
  mounted.fake
    .answer("discover_devices", []).answer("connect_device", null).answer("set_game_enabled", null)
    .answer("list_providers", []).answer("provider_availability", []);
  const view = renderWith(mounted.store, <OnboardingWizard navigate={navigate} />);
  await settle();
  return { ...mounted, view, navigate };
}

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const stepLabel = () => document.querySelector(".panel__head .label")?.textContent ?? null;
const commands = (fake: { invocations: { command: string }[] }) => fake.invocations.map((i) => i.command);

/** From the welcome to the last step: the controller skipped, the games kept, a preset chosen. */
async function walkToTheEnd(fake: Awaited<ReturnType<typeof mountWizard>>["fake"]): Promise<void> {
  fake.answer("apply_preset", {});
  click(translate("onboard.setUpController"));
  click(translate("common.skip"));
  click(translate("calib.continue"));
  fireEvent.click(document.querySelector('[data-preset="strong"]') as HTMLElement);
  await settle();
}

beforeEach(() => setLanguage("en"));
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("the wizard's steps", () => {
  it("moves only by its buttons: forward to the end, and back from steps 1 to 3", async () => {
    const { fake } = await mountWizard();
    fake.answer("apply_preset", {});
    expect(screen.getByRole("heading", { name: translate("onboard.welcome") })).toBeTruthy();
    click(translate("onboard.setUpController"));
    await settle();
    expect(stepLabel()).toBe("Step 1 of 4");
    click(translate("common.back"));
    await settle();
    expect(screen.getByRole("heading", { name: translate("onboard.welcome") })).toBeTruthy();
    click(translate("onboard.setUpController"));
    click(translate("common.skip"));
    await settle();
    expect(stepLabel()).toBe("Step 2 of 4");
    click(translate("calib.continue"));
    await settle();
    expect(stepLabel()).toBe("Step 3 of 4");
    // No way forward but a preset.
    expect(screen.queryByRole("button", { name: translate("calib.continue") })).toBeNull();
    click(translate("common.back"));
    await settle();
    expect(stepLabel()).toBe("Step 2 of 4");
    click(translate("calib.continue"));
    fireEvent.click(document.querySelector('[data-preset="quiet"]') as HTMLElement);
    await settle();
    expect(stepLabel()).toBe("Step 4 of 4");
    expect(screen.queryByRole("button", { name: translate("common.back") })).toBeNull();
    expect(fake.calls("apply_preset")).toEqual([{ presetId: "quiet", profileId: null }]);
  });

  it("offers four presets by their names and descriptions", async () => {
    await mountWizard();
    click(translate("onboard.setUpController"));
    click(translate("common.skip"));
    click(translate("calib.continue"));
    await settle();
    const presets = [...document.querySelectorAll(".preset")];
    expect(presets.map((p) => p.querySelector(".preset__name")?.textContent)).toEqual([
      translate("preset.balanced.name"), translate("preset.realistic.name"), translate("preset.strong.name"), translate("preset.quiet.name"),
    ]);
    expect(presets[0]?.querySelector(".preset__desc")?.textContent).toBe(translate("preset.balanced.desc"));
  });

  it("goes on to step 4 even when the preset fails, and reports the failure", async () => {
    const { fake, store } = await mountWizard();
    fake.reject("apply_preset", { message: "The preset could not be applied.", remedy: null, detail: null });
    click(translate("onboard.setUpController"));
    click(translate("common.skip"));
    click(translate("calib.continue"));
    fireEvent.click(document.querySelector('[data-preset="balanced"]') as HTMLElement);
    await settle();
    expect(stepLabel()).toBe("Step 4 of 4");
    expect(store.getState().notices.map((n) => n.message)).toEqual(["The preset could not be applied."]);
    expect(fake.calls("get_wind_settings")).toHaveLength(1);
  });

  it("without a controller ends with the dashboard and the later-calibration hint; with one, calibration first", async () => {
    const { store, navigate, fake } = await mountWizard();
    await walkToTheEnd(fake);
    const buttons = () => [...document.querySelectorAll(".onboarding__done .btn")].map((b) => [b.textContent, b.classList.contains("btn--primary")]);
    expect(buttons()).toEqual([[translate("onboard.toDashboard"), true]]);
    expect(screen.getByText(translate("onboard.calibrateLater"))).toBeTruthy();
    // Without a controller the fans follow nothing yet: the step says they will once one is there.
    expect(screen.queryByText(translate("onboard.doneBody"))).toBeNull();
    tick(store, connectedSnapshot());
    expect(screen.getByText(translate("onboard.doneBody"))).toBeTruthy();
    expect(buttons()).toEqual([
      [translate("onboard.calibrate"), true],
      [translate("onboard.toDashboard"), false],
    ]);
    click(translate("onboard.calibrate"));
    await settle();
    expect(navigate).toHaveBeenCalledWith("calibration");
    expect((fake.calls("set_app_settings")[0]?.settings as AppSettings).onboardingComplete).toBe(true);
  });

  it.each<["en" | "de", string]>([
    ["en", "Your fans will follow your speed once a controller is connected."],
    ["de", "Deine Lüfter folgen deiner Geschwindigkeit, sobald ein Controller verbunden ist."],
  ])("without a controller the last step says in %s that the fans will follow once one is connected", async (language, says) => {
    const { fake } = await mountWizard({ language });
    await walkToTheEnd(fake);
    const body = document.querySelector(".onboarding .panel__hint")?.textContent ?? "";
    expect(body.startsWith(says), body).toBe(true);
  });

  it("Skip for now finishes with nothing but the settings save, then opens the dashboard", async () => {
    const { fake, navigate } = await mountWizard();
    const before = fake.invocations.length;
    click(translate("onboard.skip"));
    await settle();
    expect(commands(fake).slice(before)).toEqual(["set_app_settings"]);
    expect(navigate).toHaveBeenCalledWith("dashboard");
  });
});

describe("games", () => {
  it("turning a game off and on moves it to the end, and tells the back end each time", async () => {
    const { fake, store } = await mountWizard({ enabledGames: ["acc", "lmu", "iracing"] });
    click(translate("onboard.setUpController"));
    click(translate("common.skip"));
    await settle();
    const iracing = screen.getByRole("switch", { name: "iRacing" });
    const acc = screen.getByRole("switch", { name: "Assetto Corsa Competizione" });
    fireEvent.click(acc);
    await settle();
    expect(store.getState().app?.enabledGames).toEqual(["lmu", "iracing"]);
    fireEvent.click(acc);
    await settle();
    expect(store.getState().app?.enabledGames).toEqual(["lmu", "iracing", "acc"]);
    expect(iracing.getAttribute("aria-checked")).toBe("true");
    expect(fake.calls("set_game_enabled")).toEqual([
      { gameId: "acc", enabled: false },
      { gameId: "acc", enabled: true },
    ]);
  });

  it("shows the games as the games page does: one that cannot run here off and locked, with why", async () => {
    const { fake } = await mountWizard({ enabledGames: ["acc", "lmu", "iracing"] });
    fake.answer("provider_availability", [
      ["acc", { status: "unsupported", detail: { reason: "Assetto Corsa Competizione and its telemetry interface are Windows-only." } }],
      ["lmu", { status: "unsupported", detail: { reason: "Le Mans Ultimate is a Windows-only title." } }],
      ["iracing", { status: "gameNotRunning" }],
    ]);
    click(translate("onboard.setUpController"));
    click(translate("common.skip"));
    await settle();
    const acc = screen.getByRole("switch", { name: "Assetto Corsa Competizione" }) as HTMLButtonElement;
    expect(acc.getAttribute("aria-checked")).toBe("false");
    expect(acc.disabled).toBe(true);
    expect((screen.getByRole("switch", { name: "Le Mans Ultimate" }) as HTMLButtonElement).disabled).toBe(true);
    const iracing = screen.getByRole("switch", { name: "iRacing" }) as HTMLButtonElement;
    expect(iracing.getAttribute("aria-checked")).toBe("true");
    expect(iracing.disabled).toBe(false);
    expect(screen.getAllByText(translate("games.notOnThisComputer"))).toHaveLength(2);
    expect(screen.getByText("Le Mans Ultimate is a Windows-only title.")).toBeTruthy();
    expect(screen.getByText(translate("games.notRunning"))).toBeTruthy();
  });

  it.each([
    [["acc", "lmu", "iracing"], "iracing", false, ["acc", "lmu"]],
    [["acc", "lmu"], "iracing", true, ["acc", "lmu", "iracing"]],
    [["iracing", "acc"], "iracing", true, ["acc", "iracing"]],
  ])("withGame(%j, %s, %s) is %j", (games, id, on, result) => expect(withGame(games, id, on)).toEqual(result));
});

describe("the controller search", () => {
  async function atStepOne(devices: () => DiscoveredDevice[], connectFails = false) {
    vi.useFakeTimers();
    const mounted = await mountWizard();
    mounted.fake.answer("discover_devices", () => devices());
    if (connectFails) {
      mounted.fake.reject("connect_device", { message: "The controller did not answer.", remedy: null, detail: null });
    }
    click(translate("onboard.setUpController"));
    await settle();
    return mounted;
  }

  it("connects on its own to the first likely controller, then shows it found and stops searching", async () => {
    const { fake, store } = await atStepOne(() => [otherUsb, controller]);
    expect(fake.calls("discover_devices")).toEqual([{ durationMs: 400, includeRadios: false }]);
    expect(fake.calls("connect_device").map((a) => (a.device as DiscoveredDevice).address)).toEqual([controller.address]);
    expect(fake.calls("get_app_settings").length).toBeGreaterThanOrEqual(2);
    tick(store, connectedSnapshot({ device: deviceIdentityFixture({ deviceId: "BV-7F3A21" }) }));
    await settle();
    expect(screen.getByText(`${translate("onboard.found")} · BV-7F3A21`)).toBeTruthy();
    expect(screen.queryByRole("button", { name: translate("common.skip") })).toBeNull();
    await advance(WIZARD_SEARCH_EVERY_MS * 3);
    expect(fake.calls("discover_devices")).toHaveLength(1);
  });

  it("does not try a failed controller again on its own, but does when it is clicked", async () => {
    const { fake, store } = await atStepOne(() => [controller], true);
    expect(fake.calls("connect_device")).toHaveLength(1);
    expect(store.getState().notices.map((n) => n.message)).toEqual(["The controller did not answer."]);
    await advance(WIZARD_SEARCH_EVERY_MS * 3);
    expect(fake.calls("discover_devices")).toHaveLength(4);
    expect(fake.calls("connect_device")).toHaveLength(1);
    fireEvent.click(document.querySelector(".device--likely") as HTMLElement);
    await settle();
    expect(fake.calls("connect_device")).toHaveLength(2);
    // Still on the list while it is the first likely one.
    expect(document.querySelector(".device--likely")).not.toBeNull();
  });

  it("starts no connect while the connection is failed or reconnecting", async () => {
    vi.useFakeTimers();
    const mounted = await loadedStore({ app: { onboardingComplete: false }, snapshot: snapshotFixture({ connection: "reconnecting" }) });
    mounted.fake.answer("discover_devices", [controller]).answer("connect_device", null);
    renderWith(mounted.store, <OnboardingWizard navigate={() => {}} />);
    click(translate("onboard.setUpController"));
    await settle();
    tick(mounted.store, snapshotFixture({ connection: "failed" }));
    await advance(WIZARD_SEARCH_EVERY_MS);
    expect(mounted.fake.calls("discover_devices")).toHaveLength(2);
    expect(mounted.fake.calls("connect_device")).toHaveLength(0);
  });

  it("lists found devices with their transport and product, and the controller's error from the snapshot", async () => {
    const { store } = await atStepOne(() => [otherUsb]);
    tick(store, snapshotFixture({ deviceError: "The port is busy.", deviceErrorRemedy: "Close the other program." }));
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("The port is busy.");
    expect(screen.getByRole("alert").textContent).toContain("Close the other program.");
    expect(document.querySelector(".device__label")?.textContent).toBe(otherUsb.label);
    expect(document.querySelector(".device--likely")).toBeNull();
    expect(wizardDeviceMeta(deviceFixture({ identity: deviceIdentityFixture({ product: "" }) }))).toBe(translate("transport.serial"));
    expect(wizardDeviceMeta(controller)).toBe(`${translate("transport.serial")} · Borvane Fan Controller`);
  });

  it("drops an answer that arrives after the step was left", async () => {
    let answer: ((d: DiscoveredDevice[]) => void) | null = null;
    const { fake } = await atStepOne(() => []);
    fake.answer("discover_devices", () => new Promise((resolve) => (answer = resolve)));
    click(translate("common.back"));
    await settle();
    click(translate("onboard.setUpController"));
    await settle();
    click(translate("common.skip"));
    await settle();
    (answer as unknown as (d: DiscoveredDevice[]) => void)([controller]);
    await settle();
    expect(fake.calls("connect_device")).toHaveLength(0);
  });
});

describe("finishing through the root", () => {
  it("shows the frame at once, and the wizard again from step 0 when the save fails", async () => {
    localStorage.clear();
    const fake = installFakeBridge()
      .answerFirstLoad({ app: appSettingsFixture({ onboardingComplete: false, language: "en" }) })
      .answer("discover_devices", [])
      .reject("set_app_settings", { message: "Your settings could not be saved.", remedy: null, detail: null });
    const store = createAppStore();
    render(
      <StoreContext.Provider value={store}>
        <AppRoot />
      </StoreContext.Provider>,
    );
    await waitFor(() => expect(screen.getByRole("heading", { name: translate("onboard.welcome") })).toBeTruthy());
    click(translate("onboard.setUpController"));
    await settle();
    expect(stepLabel()).toBe("Step 1 of 4");
    click(translate("common.back"));
    click(translate("onboard.skip"));
    // The store took the change: the frame stands in the wizard's place.
    expect(screen.queryByRole("heading", { name: translate("onboard.welcome") })).toBeNull();
    await settle();
    await waitFor(() => expect(screen.getByRole("heading", { name: translate("onboard.welcome") })).toBeTruthy());
    expect(store.getState().notices.map((n) => n.message)).toContain("Your settings could not be saved.");
    expect(fake.calls("set_app_settings")).toHaveLength(1);
  });

  it("shows a notice sent at start-up while the wizard is up", async () => {
    localStorage.clear();
    const fake = installFakeBridge()
      .answerFirstLoad({ app: appSettingsFixture({ onboardingComplete: false, language: "en" }) })
      .answer("discover_devices", []);
    const store = createAppStore();
    render(
      <StoreContext.Provider value={store}>
        <AppRoot />
      </StoreContext.Provider>,
    );
    await waitFor(() => expect(screen.getByRole("heading", { name: translate("onboard.welcome") })).toBeTruthy());
    fake.emit("bv://notice", { level: "warning", message: "Your settings file could not be read." });
    await waitFor(() => expect(screen.getByText("Your settings file could not be read.")).toBeTruthy());
  });
});
