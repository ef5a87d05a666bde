import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type {
  ChannelSupport, PluginStatus, ProviderAvailability, ProviderAvailabilityEntry, ProviderInfo, SetupStep,
} from "../../api/types";
import { type FakeBridge, flushPromises, removeBridge } from "../../api/testing/fakeBridge";
import { appSettingsFixture, snapshotFixture } from "../../api/testing/fixtures";
import { StoreContext } from "../../frame/storeContext";
import { type AppStore, createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { loadedStore, renderWith, tick } from "../dashboard/testing";
import { channelChips } from "./channels";
import { detectionLine, GamesPage } from "./GamesPage";
import { providerPollMs } from "./useProviders";
import { stepDetailText, stepTitle } from "./steps";

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  setLanguage("en");
});

const noChannels: ChannelSupport = {
  vertG: false, engineRunning: false, ignition: false, drs: false, rain: false, ambientTemp: false, trackTemp: false,
  carClass: false,
};

function provider(id: string, name: string, interfaceKey: string, channels: Partial<ChannelSupport> = {}): ProviderInfo {
  return {
    id, name, interface: `${name} interface`, interfaceKey, platforms: ["windows"], channels: { ...noChannels, ...channels },
    setupRequired: null,
  };
}

const providers: ProviderInfo[] = [
  provider("acc", "Assetto Corsa Competizione", "games.interface.acc", { carClass: true, rain: true }),
  provider("lmu", "Le Mans Ultimate", "games.interface.lmu.native"),
  provider("iracing", "iRacing", "games.interface.iracing"),
  provider("simulator", "Telemetry Simulator", "games.interface.simulator"),
];

const onLinux: ProviderAvailabilityEntry[] = [
  ["acc", { status: "unsupported", detail: { reason: "Assetto Corsa Competizione and its telemetry interface are Windows-only." } }],
  ["lmu", { status: "unsupported", detail: { reason: "Le Mans Ultimate is a Windows-only title." } }],
  ["iracing", { status: "unsupported", detail: { reason: "iRacing is a Windows-only title." } }],
  ["simulator", { status: "gameNotRunning" }],
];

const lmuSetupIncomplete: ProviderAvailability = {
  status: "setupIncomplete",
  detail: { reason: "Le Mans Ultimate is not publishing telemetry", reasonKey: "games.lmu.noInterface" },
};

function step(id: SetupStep["id"], satisfied: boolean, fixable = false): SetupStep {
  return { id, title: `backend ${id} title`, detail: `backend ${id} detail`, satisfied, fixable };
}

const pluginStatus: PluginStatus = {
  installPath: "C:\\Games\\Le Mans Ultimate",
  steps: [step("dll", false), step("enabled", false, true), step("restart", false)],
  ready: false,
  downloadUrl: "https://example.org/plugin/releases",
};

interface Mount {
  store: AppStore;
  fake: FakeBridge;
  unmount: () => void;
}

async function mountGames(
  availability: ProviderAvailabilityEntry[] = onLinux,
  enabledGames = ["acc", "lmu", "iracing"],
): Promise<Mount> {
  const { store, fake } = await loadedStore({ app: { enabledGames } });
  fake.answer("list_providers", providers).answer("provider_availability", availability);
  const view = renderWith(store, <GamesPage navigate={() => {}} />);
  await flushPromises(10);
  return { store, fake, unmount: view.unmount };
}

function panel(name: string): HTMLElement {
  const heading = screen.getByRole("heading", { name });
  const section = heading.closest("section");
  if (!section) throw new Error(`no panel ${name}`);
  return section;
}

function watchSwitch(name: string): HTMLButtonElement {
  return screen.getByRole("switch", { name: translate("games.watchFor", { game: name }) }) as HTMLButtonElement;
}

describe("on a computer where no game can run", () => {
  it("shows the three games as not available, their switches off and disabled", async () => {
    await mountGames();
    const titles = [...document.querySelectorAll(".provider .panel__title")].map((t) => t.textContent);
    expect(titles).toEqual(["Assetto Corsa Competizione", "Le Mans Ultimate", "iRacing"]);
    for (const [name, reason] of [
      ["Assetto Corsa Competizione", "Assetto Corsa Competizione and its telemetry interface are Windows-only."],
      ["Le Mans Ultimate", "Le Mans Ultimate is a Windows-only title."],
      ["iRacing", "iRacing is a Windows-only title."],
    ] as const) {
      const p = panel(name);
      expect(within(p).getByText(translate("games.notOnThisComputer"))).toBeTruthy();
      expect(within(p).getByText(reason)).toBeTruthy();
      // Enabled in the settings, but it cannot be watched here.
      expect(watchSwitch(name).getAttribute("aria-checked")).toBe("false");
      expect(watchSwitch(name).disabled).toBe(true);
    }
    expect(document.querySelector(".lmu")).toBeNull();
    expect(screen.getByText(translate("games.waitingForSim"))).toBeTruthy();
    expect(within(panel("iRacing")).getByText(translate("games.interface.iracing"))).toBeTruthy();
  });

  it("reads the same in German", async () => {
    await mountGames();
    setLanguage("de");
    await flushPromises();
    expect(screen.getByText("iRacing gibt es nur für Windows.")).toBeTruthy();
    expect(screen.getByText("Le Mans Ultimate gibt es nur für Windows.")).toBeTruthy();
    expect(screen.getAllByText(translate("games.notOnThisComputer"))).toHaveLength(3);
  });

  it("never gives the simulator a panel, but names it when it is connected", async () => {
    const { store } = await mountGames();
    expect(screen.queryByRole("heading", { name: "Telemetry Simulator" })).toBeNull();
    tick(store, snapshotFixture({
      activeGameId: "simulator",
      detection: { state: "connected", detail: { gameId: "simulator", gameName: "Telemetry Simulator" } },
    }));
    expect(screen.getByText(translate("games.telemetryConnected", { game: "Telemetry Simulator" }))).toBeTruthy();
    expect(document.querySelector(".detection .pill__dot--live")).not.toBeNull();
    expect(screen.queryByRole("heading", { name: "Telemetry Simulator" })).toBeNull();
  });
});

describe("the detection sentence", () => {
  it("follows the detection state", () => {
    const game = { gameId: "acc", gameName: "ACC" };
    expect(detectionLine({ state: "connected", detail: game })).toEqual({
      dot: "pill__dot--live", text: "ACC — telemetry connected",
    });
    expect(detectionLine({ state: "gameDetected", detail: game })).toEqual({
      dot: "pill__dot--pending", text: "ACC detected, connecting…",
    });
    expect(detectionLine({ state: "idle" })).toEqual({ dot: null, text: "Automatic detection is off" });
    expect(detectionLine({ state: "waitingForSimulator" })).toEqual({ dot: null, text: "Waiting for a simulator to start" });
  });
});

describe("channel chips", () => {
  it("light the twelve basic channels always and the optional ones as the game publishes them", () => {
    const none = channelChips(noChannels);
    expect(none).toHaveLength(20);
    expect(none.filter((c) => c.lit).map((c) => c.key)).toEqual([
      "ch.speed", "ch.rpm", "ch.gear", "ch.throttle", "ch.brake", "ch.steering", "ch.latG", "ch.longG", "ch.carModel",
      "ch.track", "ch.pit", "ch.sessionState",
    ]);
    const optional: [keyof ChannelSupport, string][] = [
      ["vertG", "ch.vertG"], ["carClass", "ch.carClass"], ["ambientTemp", "ch.airTemp"], ["trackTemp", "ch.trackTemp"],
      ["rain", "ch.rain"], ["drs", "ch.drs"], ["engineRunning", "ch.engineRunning"], ["ignition", "ch.ignition"],
    ];
    for (const [flag, key] of optional) {
      const lit = channelChips({ ...noChannels, [flag]: true }).filter((c) => c.lit).map((c) => c.key);
      expect(lit, flag).toHaveLength(13);
      expect(lit, flag).toContain(key);
    }
    expect(channelChips({ ...noChannels, ...Object.fromEntries(optional.map(([f]) => [f, true])) }).every((c) => c.lit)).toBe(true);
  });

  it("are drawn in order with the lit ones marked", async () => {
    await mountGames();
    const chips = [...panel("Assetto Corsa Competizione").querySelectorAll(".channel")];
    expect(chips.map((c) => c.textContent)).toEqual([
      "Speed", "RPM", "Gear", "Throttle", "Brake", "Steering", "Lateral G", "Longitudinal G", "Vertical G", "Car model",
      "Car class", "Track", "Pit / garage", "Session state", "Air temp", "Track temp", "Rain", "DRS", "Engine running",
      "Ignition",
    ]);
    const on = chips.filter((c) => c.classList.contains("channel--on")).map((c) => c.textContent);
    expect(on).toHaveLength(14);
    expect(on).toContain("Car class");
    expect(on).toContain("Rain");
    expect(on).not.toContain("Vertical G");
  });
});

describe("availability", () => {
  it("reads as running, not running, one step needed, or nothing when unknown", async () => {
    await mountGames([
      ["acc", { status: "ready" }],
      ["iracing", { status: "gameNotRunning" }],
      ["lmu", { status: "setupIncomplete", detail: { reason: "Some English reason.", reasonKey: "no.such.key" } }],
    ], []);
    expect(within(panel("Assetto Corsa Competizione")).getByText(translate("games.running"))).toBeTruthy();
    expect(panel("Assetto Corsa Competizione").querySelector(".availability--ready")).not.toBeNull();
    expect(within(panel("iRacing")).getByText(translate("games.notRunning"))).toBeTruthy();
    const lmu = panel("Le Mans Ultimate");
    expect(within(lmu).getByText(translate("games.oneMoreStep"))).toBeTruthy();
    // No text for the key: the back end's own reason.
    expect(within(lmu).getByText("Some English reason.")).toBeTruthy();
  });

  it("a game without an entry shows no line and its switch works as for a game not running", async () => {
    const { fake } = await mountGames([["acc", { status: "ready" }]], ["iracing"]);
    const iracing = panel("iRacing");
    expect(iracing.querySelector(".availability, .notice")).toBeNull();
    expect(watchSwitch("iRacing").disabled).toBe(false);
    expect(watchSwitch("iRacing").getAttribute("aria-checked")).toBe("true");
    expect(fake.calls("set_game_enabled")).toEqual([]);
  });

  it("uses the reason's text key for Le Mans Ultimate", async () => {
    const { fake } = await mountGames([["lmu", lmuSetupIncomplete]]);
    fake.answer("lmu_plugin_status", pluginStatus);
    expect(within(panel("Le Mans Ultimate")).getByText(translate("games.lmu.noInterface"))).toBeTruthy();
  });
});

describe("the watch switch", () => {
  it("sends the change, then follows the settings read back", async () => {
    let enabledGames = ["acc"];
    const { fake } = await mountGames([["acc", { status: "ready" }], ["iracing", { status: "gameNotRunning" }]], enabledGames);
    fake.answer("set_game_enabled", (args: Record<string, unknown>) => {
      enabledGames = enabledGames.filter((g) => g !== args.gameId);
      if (args.enabled === true) enabledGames.push(args.gameId as string);
      return null;
    });
    fake.answer("get_app_settings", () => appSettingsFixture({ language: "en", enabledGames }));
    const before = fake.calls("get_app_settings").length;

    fireEvent.click(watchSwitch("iRacing"));
    // It does not move ahead of the answer.
    expect(watchSwitch("iRacing").getAttribute("aria-checked")).toBe("false");
    await flushPromises(10);
    expect(fake.calls("set_game_enabled")).toEqual([{ gameId: "iracing", enabled: true }]);
    expect(fake.calls("get_app_settings")).toHaveLength(before + 1);
    expect(watchSwitch("iRacing").getAttribute("aria-checked")).toBe("true");

    fireEvent.click(watchSwitch("Assetto Corsa Competizione"));
    await flushPromises(10);
    expect(fake.calls("set_game_enabled").at(-1)).toEqual({ gameId: "acc", enabled: false });
    expect(watchSwitch("Assetto Corsa Competizione").getAttribute("aria-checked")).toBe("false");
  });
});

describe("polling", () => {
  it("loads at once and every 4 s while shown, and stops when left", async () => {
    vi.useFakeTimers();
    const { fake, unmount } = await mountGames();
    const count = () => fake.calls("list_providers").length;
    expect(count()).toBe(1);
    expect(fake.calls("provider_availability")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(providerPollMs - 1);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count()).toBe(2);
    await vi.advanceTimersByTimeAsync(providerPollMs * 2);
    expect(count()).toBe(4);
    expect(fake.calls("provider_availability")).toHaveLength(4);

    unmount();
    await vi.advanceTimersByTimeAsync(providerPollMs * 3);
    expect(count()).toBe(4);
  });

  it("Refresh loads at once without moving the timer", async () => {
    vi.useFakeTimers();
    const { fake } = await mountGames();
    await vi.advanceTimersByTimeAsync(1000);
    fireEvent.click(screen.getByRole("button", { name: translate("games.refresh") }));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls("list_providers")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(providerPollMs - 1000);
    expect(fake.calls("list_providers")).toHaveLength(3);
  });

  it("keeps what it showed when a load fails, and reports it", async () => {
    vi.useFakeTimers();
    const { store, fake } = await mountGames();
    fake.reject("provider_availability", { message: "boom", remedy: null, detail: null });
    await vi.advanceTimersByTimeAsync(providerPollMs);
    expect(store.getState().notices).toMatchObject([{ level: "error", message: "boom" }]);
    expect(document.querySelectorAll(".provider")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(providerPollMs);
    // The same failure again is one notice.
    expect(store.getState().notices).toHaveLength(1);
  });

  it("outside the shell asks nothing and shows no game", async () => {
    vi.useFakeTimers();
    const store = createAppStore();
    render(
      <StoreContext.Provider value={store}>
        <GamesPage navigate={() => {}} />
      </StoreContext.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: translate("games.refresh") }));
    await vi.advanceTimersByTimeAsync(providerPollMs * 2);
    expect(document.querySelector(".provider")).toBeNull();
    expect(store.getState().notices).toEqual([]);
  });
});

describe("the Le Mans Ultimate set-up", () => {
  async function mountSetup(status: PluginStatus = pluginStatus): Promise<Mount> {
    const { store, fake } = await loadedStore();
    fake
      .answer("list_providers", providers)
      .answer("provider_availability", [["lmu", lmuSetupIncomplete]])
      .answer("lmu_plugin_status", status)
      .answer("lmu_install_plugin", null)
      .answer("lmu_enable_plugin", null);
    const view = renderWith(store, <GamesPage navigate={() => {}} />);
    // The providers' answers draw the set-up block, whose first drawing asks for the status.
    for (let round = 0; round < 3; round += 1) {
      await act(async () => {
        await flushPromises(10);
      });
    }
    expect(document.querySelector(".lmu")).not.toBeNull();
    return { store, fake, unmount: view.unmount };
  }

  const steps = () => [...document.querySelectorAll(".lmu__step")];

  it("lists the steps in order with their texts, the buttons under the open ones and the folder", async () => {
    const { fake } = await mountSetup({ ...pluginStatus, steps: [step("dll", true), step("enabled", false, true), step("restart", false)] });
    expect(fake.calls("lmu_plugin_status")).toEqual([{ installPath: null }]);
    expect(steps().map((s) => s.querySelector(".lmu__num")?.textContent)).toEqual(["✓", "2", "3"]);
    expect(steps()[0]?.classList.contains("lmu__step--done")).toBe(true);
    expect(steps()[0]?.querySelector(".lmu__title")?.textContent).toBe(translate("lmu.step.dll.title"));
    expect(steps()[0]?.querySelector(".lmu__detail")?.textContent).toBe(translate("lmu.step.dll.detailDone"));
    expect(within(steps()[0] as HTMLElement).queryAllByRole("button")).toHaveLength(0);
    expect(within(steps()[0] as HTMLElement).queryByRole("link")).toBeNull();
    expect(within(steps()[1] as HTMLElement).getByRole("button", { name: translate("games.switchOn") })).toBeTruthy();
    expect(within(steps()[2] as HTMLElement).queryAllByRole("button")).toHaveLength(0);
    expect(document.querySelector(".lmu__found")?.textContent).toBe(`${translate("games.foundAt")} C:\\Games\\Le Mans Ultimate`);
  });

  it("offers the downloads page as an outside link and the file choice under the plug-in step", async () => {
    await mountSetup({ ...pluginStatus, steps: [{ ...step("dll", false), fixable: true }] });
    const dll = steps()[0] as HTMLElement;
    const link = within(dll).getByRole("link", { name: translate("games.openDownloads") });
    expect(link.getAttribute("href")).toBe("https://example.org/plugin/releases");
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noreferrer");
    // Unsatisfied, "dll" and fixable: both rows of buttons.
    expect(within(dll).getByRole("button", { name: translate("games.chooseFile") })).toBeTruthy();
    expect(within(dll).getByRole("button", { name: translate("games.switchOn") })).toBeTruthy();
  });

  it("offers no link for an address that is not https", async () => {
    await mountSetup({ ...pluginStatus, downloadUrl: "javascript:alert(1)" });
    expect(screen.queryByRole("link", { name: translate("games.openDownloads") })).toBeNull();
  });

  it("without a game folder the file choice is disabled", async () => {
    await mountSetup({ ...pluginStatus, installPath: null });
    expect((screen.getByRole("button", { name: translate("games.chooseFile") }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector(".lmu__found")).toBeNull();
  });

  it("installs the chosen file and reloads the status; a cancelled dialog does nothing", async () => {
    const { fake } = await mountSetup();
    fake.openDialogAnswer = null;
    fireEvent.click(screen.getByRole("button", { name: translate("games.chooseFile") }));
    await flushPromises(10);
    expect(fake.openDialogs).toEqual([
      { title: translate("games.chooseDllTitle"), multiple: false, filters: [{ name: "Plugin", extensions: ["dll"] }] },
    ]);
    expect(fake.calls("lmu_install_plugin")).toEqual([]);

    fake.openDialogAnswer = "/downloads/rFactor2SharedMemoryMapPlugin64.dll";
    fireEvent.click(screen.getByRole("button", { name: translate("games.chooseFile") }));
    await flushPromises(10);
    expect(fake.calls("lmu_install_plugin")).toEqual([
      { installPath: "C:\\Games\\Le Mans Ultimate", sourceDll: "/downloads/rFactor2SharedMemoryMapPlugin64.dll" },
    ]);
    expect(fake.calls("lmu_plugin_status")).toHaveLength(2);
  });

  it("switches the plug-in on, says to restart the game and reloads the status", async () => {
    const { store, fake } = await mountSetup();
    fireEvent.click(screen.getByRole("button", { name: translate("games.switchOn") }));
    expect((screen.getByRole("button", { name: translate("games.switchOn") }) as HTMLButtonElement).disabled).toBe(true);
    await flushPromises(10);
    expect(fake.calls("lmu_enable_plugin")).toEqual([{ installPath: "C:\\Games\\Le Mans Ultimate" }]);
    expect(store.getState().notices).toMatchObject([
      { level: "info", message: translate("games.pluginSwitchedOn"), remedy: translate("games.pluginRestart") },
    ]);
    expect(fake.calls("lmu_plugin_status")).toHaveLength(2);
    expect((screen.getByRole("button", { name: translate("games.switchOn") }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("reports a failed switch-on and ends the busy state", async () => {
    const { store, fake } = await mountSetup();
    fake.reject("lmu_enable_plugin", {
      message: "The plugin could not be switched on.",
      remedy: "Make sure Le Mans Ultimate is closed, then try again.",
      detail: "permission denied",
    });
    fireEvent.click(screen.getByRole("button", { name: translate("games.switchOn") }));
    await flushPromises(10);
    expect(store.getState().notices).toMatchObject([
      { level: "error", message: "The plugin could not be switched on.", remedy: "Make sure Le Mans Ultimate is closed, then try again." },
    ]);
    expect(fake.calls("lmu_plugin_status")).toHaveLength(1);
    expect((screen.getByRole("button", { name: translate("games.switchOn") }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("step texts", () => {
  it("come from the tables for known steps, done texts where there are some, else from the back end", () => {
    expect(stepTitle({ id: "enabled", title: "x" })).toBe("Enable the plugin");
    expect(stepDetailText("dll", false, "x")).toBe(translate("lmu.step.dll.detail"));
    expect(stepDetailText("dll", true, "x")).toBe("The plugin is installed.");
    expect(stepDetailText("enabled", true, "x")).toBe("The plugin is enabled.");
    expect(stepDetailText("restart", true, "x")).toBe(translate("lmu.step.restart.detail"));
    const unknown = { id: "update" as SetupStep["id"], title: "Update the game" };
    expect(stepTitle(unknown)).toBe("Update the game");
    expect(stepDetailText("update", true, "Get the latest version.")).toBe("Get the latest version.");
    setLanguage("de");
    expect(stepTitle({ id: "dll", title: "x" })).toBe(translate("lmu.step.dll.title"));
    expect(stepTitle(unknown)).toBe("Update the game");
    expect(stepTitle({ ...unknown, title: "Enable the plugin" })).toBe("Das Plugin einschalten");
  });
});
