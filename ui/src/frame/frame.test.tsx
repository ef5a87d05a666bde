import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, UiSnapshot } from "../api";
import { type FakeBridge, flushPromises, installFakeBridge, removeBridge } from "../api/testing/fakeBridge";
import { appSettingsFixture, deviceIdentityFixture, snapshotFixture } from "../api/testing/fixtures";
import { type AppStore, createAppStore } from "../store";
import { setLanguage, type TextKey, translate } from "../texts";
import { defaultFanChannel, resizeFanLayout } from "../widgets/fanLayout";
import { AppRoot, LAST_PAGE_KEY } from "./AppRoot";
import { navGroups, type PageId, pageIds } from "./navigation";
import type { PageComponent } from "./pageContract";
import { pageRegistry } from "./pageRegistry";
import { StoreContext } from "./storeContext";

interface Setup {
  app?: Partial<AppSettings>;
  snapshot?: Partial<UiSnapshot>;
  /** Run without the shell's bridge, as in a plain browser. */
  outside?: boolean;
}

function setViewportWidth(width: number) {
  const w = window as unknown as { happyDOM: { setViewport(v: { width: number; height: number }): void } };
  w.happyDOM.setViewport({ width, height: 800 });
  window.dispatchEvent(new Event("resize"));
}

async function mount({ app = {}, snapshot = {}, outside = false }: Setup = {}) {
  let fake: FakeBridge | null = null;
  if (!outside) {
    fake = installFakeBridge()
      .answerFirstLoad({
        snapshot: snapshotFixture(snapshot),
        app: appSettingsFixture({ onboardingComplete: true, heartbeatNoticeSeen: true, ...app }),
      })
      .answer("set_control_mode", null)
      .answer("set_app_settings", null);
  }
  const store: AppStore = createAppStore();
  const view = render(
    <StoreContext.Provider value={store}>
      <AppRoot />
    </StoreContext.Provider>,
  );
  await waitFor(() => expect(store.getState().ready).toBe(true));
  await flushPromises();
  return { fake, store, view };
}

function sideNav(): HTMLElement {
  return screen.getByRole("navigation", { name: translate("nav.sections") });
}

function pageLabelKey(id: PageId): TextKey {
  for (const g of navGroups) for (const p of g.pages) if (p.id === id) return p.labelKey;
  throw new Error(`no page ${id}`);
}

// Each test draws the whole frame many times; a busy machine must not fail it on time.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  localStorage.clear();
  setViewportWidth(1280);
});

afterEach(() => {
  removeBridge();
  localStorage.clear();
});

describe("navigation", () => {
  it("reaches every page id from the side navigation and remembers it", async () => {
    await mount({ app: { advancedMode: true } });
    const items = [...sideNav().querySelectorAll<HTMLButtonElement>(".nav__item")];
    const byLabel = new Map(items.map((b) => [b.querySelector(".nav__label")?.textContent, b]));
    expect(items).toHaveLength(pageIds.length);
    expect(localStorage.getItem(LAST_PAGE_KEY)).toBe("dashboard");
    for (const id of pageIds) {
      const item = byLabel.get(translate(pageLabelKey(id)));
      if (!item) throw new Error(`no navigation item for ${id}`);
      fireEvent.click(item);
      expect(items.filter((b) => b.getAttribute("aria-current") === "page")).toEqual([item]);
      expect(localStorage.getItem(LAST_PAGE_KEY)).toBe(id);
      expect(document.querySelector("main .page__title")).not.toBeNull();
    }
  });

  it("draws each page's own component", async () => {
    const original = pageRegistry.firmware;
    const Probe: PageComponent = () => <h1 class="page__title">firmware probe</h1>;
    pageRegistry.firmware = Probe;
    try {
      await mount();
      fireEvent.click(within(sideNav()).getByRole("button", { name: translate("nav.firmware") }));
      expect(await screen.findByText("firmware probe")).toBeTruthy();
    } finally {
      pageRegistry.firmware = original;
    }
  });

  it("shows the developer page only in advanced mode", async () => {
    await mount({ app: { advancedMode: false } });
    const nav = sideNav();
    expect(within(nav).queryByRole("button", { name: translate("nav.developer") })).toBeNull();
    expect(within(nav).getByRole("button", { name: translate("nav.about") })).toBeTruthy();
  });

  it("restores the last page from web storage, also the developer page outside advanced mode", async () => {
    localStorage.setItem(LAST_PAGE_KEY, "developer");
    await mount({ app: { advancedMode: false } });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("devpage.title"));
    expect(localStorage.getItem(LAST_PAGE_KEY)).toBe("developer");
  });

  it("starts on the cockpit when the stored value is not a page id, and overwrites it", async () => {
    localStorage.setItem(LAST_PAGE_KEY, "cockpit");
    await mount();
    const item = within(sideNav()).getByRole("button", { name: translate("nav.cockpit") });
    expect(item.getAttribute("aria-current")).toBe("page");
    expect(localStorage.getItem(LAST_PAGE_KEY)).toBe("dashboard");
  });

  it("starts on the cockpit when web storage refuses", async () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage refused");
    });
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    try {
      await mount();
      expect(within(sideNav()).getByRole("button", { name: translate("nav.cockpit") }).getAttribute("aria-current")).toBe("page");
    } finally {
      getItem.mockRestore();
      setItem.mockRestore();
    }
  });

  it("catches a page that fails while drawing and draws it afresh after navigating", async () => {
    const original = pageRegistry.games;
    let fail = true;
    const Flaky: PageComponent = () => {
      if (fail) throw new Error("broken page");
      return <h1 class="page__title">games again</h1>;
    };
    pageRegistry.games = Flaky;
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      await mount();
      const nav = sideNav();
      fireEvent.click(within(nav).getByRole("button", { name: translate("nav.games") }));
      expect(await screen.findByText(translate("boundary.title"))).toBeTruthy();
      // The frame keeps running around the broken page.
      expect(within(nav).getByRole("button", { name: translate("nav.games") }).getAttribute("aria-current")).toBe("page");
      fail = false;
      fireEvent.click(within(nav).getByRole("button", { name: translate("nav.about") }));
      fireEvent.click(within(nav).getByRole("button", { name: translate("nav.games") }));
      expect(await screen.findByText("games again")).toBeTruthy();
    } finally {
      pageRegistry.games = original;
      quiet.mockRestore();
    }
  });
});

describe("narrow layout", () => {
  it("below 720 px swaps brand and side navigation for the tab bar, and back", async () => {
    localStorage.setItem(LAST_PAGE_KEY, "curve");
    const { view } = await mount();
    const shell = view.container.querySelector(".shell") as HTMLElement;
    expect(shell.classList.contains("shell--mobile")).toBe(false);
    expect(view.container.querySelector(".brand")).not.toBeNull();

    setViewportWidth(719);
    await waitFor(() => expect(shell.classList.contains("shell--mobile")).toBe(true));
    expect(view.container.querySelector(".brand")).toBeNull();
    expect(view.container.querySelector(".nav")).toBeNull();
    const tabs = view.container.querySelector(".tabs") as HTMLElement;
    expect(within(tabs).getAllByRole("button")).toHaveLength(navGroups.length);
    const windTab = within(tabs).getByRole("button", { name: translate("nav.group.wind") });
    expect(windTab.getAttribute("aria-current")).toBe("page");

    // The context tabs show the other pages of the wind group.
    const context = screen.getByRole("navigation", { name: translate("nav.group.wind") });
    expect(within(context).getAllByRole("button").map((b) => b.textContent)).toEqual(
      (["nav.wind", "nav.curve", "nav.effects", "nav.profiles"] as const).map((k) => translate(k)),
    );
    fireEvent.click(within(context).getByRole("button", { name: translate("nav.profiles") }));
    expect(localStorage.getItem(LAST_PAGE_KEY)).toBe("profiles");

    // A group's tab opens its first page.
    fireEvent.click(within(tabs).getByRole("button", { name: translate("nav.rig") }));
    expect(localStorage.getItem(LAST_PAGE_KEY)).toBe("controller");

    setViewportWidth(720);
    await waitFor(() => expect(shell.classList.contains("shell--mobile")).toBe(false));
    expect(view.container.querySelector(".tabs")).toBeNull();
    expect(within(sideNav()).getByRole("button", { name: /^nav\.controller|^Controller/ }).getAttribute("aria-current")).toBe("page");
  });

  it("shows no context tabs for a group of one page, and the developer tab only in advanced mode", async () => {
    setViewportWidth(600);
    localStorage.setItem(LAST_PAGE_KEY, "settings");
    await mount({ app: { advancedMode: true } });
    const context = screen.getByRole("navigation", { name: translate("nav.settings") });
    expect(within(context).getAllByRole("button").map((b) => b.textContent)).toEqual(
      (["nav.settings", "nav.about", "nav.developer"] as const).map((k) => translate(k)),
    );
    const tabs = document.querySelector(".tabs") as HTMLElement;
    fireEvent.click(within(tabs).getByRole("button", { name: translate("nav.cockpit") }));
    await waitFor(() => expect(localStorage.getItem(LAST_PAGE_KEY)).toBe("dashboard"));
    expect(document.querySelector(".context-tabs")).toBeNull();
  });
});

describe("top bar", () => {
  it("outside the shell reads no controller, waiting for the simulator and zero output", async () => {
    await mount({ outside: true });
    const controllerItem = within(sideNav()).getByRole("button", { name: /controller|Controller/ });
    expect(controllerItem.querySelector(".nav__badge")?.textContent).toBe("!");
    expect(document.querySelector(".nav__footer")?.textContent).toContain(translate("topbar.noController"));
    expect(screen.getByText(translate("topbar.waitingForSimulator"))).toBeTruthy();
    const nums = document.querySelector(".topbar__nums") as HTMLElement;
    expect(nums.firstChild?.textContent).toBe("0 / 0");
    expect(nums.querySelector(".topbar__pct")?.textContent).toBe("%");
    expect(nums.classList.contains("topbar__nums--idle")).toBe(true);
  });

  it("shows one number per fan channel, the missing ones as 0", async () => {
    const layout = resizeFanLayout({ channels: [defaultFanChannel(0)] }, 6);
    const { fake } = await mount({
      app: { fanLayout: layout },
      snapshot: { fanOutputs: [12.4, 39.5, 0, 0, 0, 0], engineMode: "telemetry" },
    });
    const nums = document.querySelector(".topbar__nums") as HTMLElement;
    expect(nums.firstChild?.textContent).toBe("12 / 40 / 0 / 0 / 0 / 0");
    expect(nums.classList.contains("topbar__nums--idle")).toBe(false);
    // The shorter form the read-out gives way to where the bar is short of room.
    const range = document.querySelector(".topbar__nums--range") as HTMLElement;
    expect(range.firstChild?.textContent).toBe("0–40");
    expect(range.querySelector(".topbar__pct")?.textContent).toBe("%");
    const older = snapshotFixture({ fanLeftPercent: 12, fanRightPercent: 40, engineMode: "telemetry" }) as Partial<UiSnapshot>;
    delete older.fanOutputs;
    fake?.emit("bv://tick", older);
    await waitFor(() => expect(nums.firstChild?.textContent).toBe("12 / 40 / 0 / 0 / 0 / 0"));
  });

  it("names the game and the controller", async () => {
    const { fake } = await mount({
      snapshot: {
        detection: { state: "connected", detail: { gameId: "iracing", gameName: "iRacing" } },
        connection: "connected",
        device: deviceIdentityFixture({ deviceId: "BV-7F3A", firmwareVersion: "1.4.2" }),
      },
    });
    // The cockpit below names them too; these are the top bar's pills.
    const topBar = within(document.querySelector(".topbar") as HTMLElement);
    const gamePill = topBar.getByText("IRacing").closest("button") as HTMLElement;
    expect(gamePill.querySelector(".pill__dot--live")).not.toBeNull();
    expect(gamePill.querySelector(".pill__value")?.textContent).toBe(translate("topbar.telemetry"));
    expect(gamePill.title).toBe(`IRacing — ${translate("topbar.openGames")}`);
    const controllerPill = topBar.getByText("BV-7F3A").closest("button") as HTMLElement;
    expect(controllerPill.querySelector(".pill__value")?.textContent).toBe("fw 1.4.2");
    expect(document.querySelector(".nav__badge")).toBeNull();
    expect(document.querySelector(".nav__footer")?.textContent).toContain(translate("controller.connected"));

    fireEvent.click(controllerPill);
    expect(localStorage.getItem(LAST_PAGE_KEY)).toBe("controller");
    fireEvent.click(gamePill);
    expect(localStorage.getItem(LAST_PAGE_KEY)).toBe("games");

    fake?.emit("bv://tick", snapshotFixture({
      detection: { state: "gameDetected", detail: { gameId: "lmu", gameName: "Le Mans Ultimate" } },
      connection: "failed",
      deviceError: "The connection to your Borvane controller was interrupted by something",
    }));
    const lmu = await screen.findByText("Le Mans Ultimate");
    expect(lmu.closest("button")?.querySelector(".pill__dot--pending")).not.toBeNull();
    const shortened = screen.getByText("The connection to your Borvane contro…");
    expect(shortened.closest("button")?.querySelector(".pill__dot--error")).not.toBeNull();
    expect(document.querySelector(".nav__badge")?.textContent).toBe("!");
  });

  it("names the built-in simulator in the interface's language", async () => {
    setLanguage("de");
    try {
      await mount({
        app: { language: "de" },
        snapshot: { detection: { state: "connected", detail: { gameId: "simulator", gameName: "Telemetry Simulator" } } },
      });
      const topBar = within(document.querySelector(".topbar") as HTMLElement);
      const pill = topBar.getByText(translate("sim.title")).closest("button") as HTMLElement;
      expect(pill.querySelector(".pill__value")?.textContent).toBe("Telemetrie");
      expect(pill.title).toBe(`Telemetrie-Simulator — ${translate("topbar.openGames")}`);
      expect(document.body.textContent).not.toContain("Telemetry Simulator");
    } finally {
      setLanguage("en");
    }
  });

  it("mutes the fans and gives them back to telemetry through the control mode", async () => {
    const { fake } = await mount({ snapshot: { controlMode: { mode: "telemetry" } } });
    fireEvent.click(screen.getByRole("button", { name: translate("topbar.muteFans") }));
    await flushPromises();
    expect(fake?.calls("set_control_mode")).toEqual([{ mode: { mode: "disabled" } }]);
    // The label follows the next snapshot, not the click.
    expect(screen.getByRole("button", { name: translate("topbar.muteFans") })).toBeTruthy();

    fake?.emit("bv://tick", snapshotFixture({ controlMode: { mode: "disabled" } }));
    const enable = await screen.findByRole("button", { name: translate("topbar.enableWind") });
    expect(enable.title).toBe(translate("topbar.enableHint"));
    fireEvent.click(enable);
    await flushPromises();
    expect(fake?.calls("set_control_mode")).toEqual([{ mode: { mode: "disabled" } }, { mode: { mode: "telemetry" } }]);
  });

  it("offers the way back to automatic under manual control, and muting once the fans follow telemetry again", async () => {
    const { fake } = await mount({ snapshot: { controlMode: { mode: "manual", detail: { left: 40, right: 40, linked: true } } } });
    expect(screen.queryByRole("button", { name: translate("topbar.muteFans") })).toBeNull();
    const automatic = screen.getByRole("button", { name: "Back to automatic" });
    expect(automatic.title).toBe("Leave manual control and follow telemetry again");
    fireEvent.click(automatic);
    await flushPromises();
    expect(fake?.calls("set_control_mode")).toEqual([{ mode: { mode: "telemetry" } }]);
    fake?.emit("bv://tick", snapshotFixture({ controlMode: { mode: "telemetry" } }));
    await screen.findByRole("button", { name: translate("topbar.muteFans") });
    expect(screen.queryByRole("button", { name: "Back to automatic" })).toBeNull();
  });

  it("reports a failed mute as an error notice", async () => {
    const { fake } = await mount();
    fake?.reject("set_control_mode", { message: "The mode could not be set.", remedy: null, detail: null });
    fireEvent.click(screen.getByRole("button", { name: translate("topbar.muteFans") }));
    expect(await screen.findByRole("alert")).toBeTruthy();
    expect(screen.getByText("The mode could not be set.")).toBeTruthy();
  });
});

describe("frame attributes", () => {
  it("follows the reduced-motion setting on the root element", async () => {
    const { store } = await mount({ app: { reducedMotion: true } });
    await waitFor(() => expect(document.documentElement.getAttribute("data-reduced-motion")).toBe("true"));
    await store.updateApp((old) => ({ ...old, reducedMotion: false }));
    await waitFor(() => expect(document.documentElement.getAttribute("data-reduced-motion")).toBe("false"));
  });

  it("loads the four records and follows ticks inside the shell", async () => {
    const { fake, store } = await mount();
    for (const command of ["get_snapshot", "get_wind_settings", "get_app_settings", "get_profiles"]) {
      expect(fake?.calls(command)).toHaveLength(1);
    }
    expect(fake?.listenerCount("bv://tick")).toBe(1);
    expect(fake?.listenerCount("bv://notice")).toBe(1);
    fake?.emit("bv://tick", snapshotFixture({ tick: 777 }));
    expect(store.getState().snapshot?.tick).toBe(777);
  });

  it("stops the event feed when the interface goes away", async () => {
    const { fake, view } = await mount();
    view.unmount();
    await flushPromises();
    expect(fake?.listenerCount("bv://tick")).toBe(0);
    expect(fake?.listenerCount("bv://notice")).toBe(0);
  });
});

describe("language", () => {
  afterEach(() => setLanguage("en"));

  it("draws the frame again in German when the language changes", async () => {
    const { store } = await mount({ app: { language: "en" } });
    const nav = sideNav();
    expect(within(nav).getByRole("button", { name: "Wind Setup" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Mute fans" })).toBeTruthy();
    await store.updateApp((old) => ({ ...old, language: "de" }));
    await waitFor(() => expect(document.documentElement.lang).toBe("de"));
    expect(within(nav).queryByRole("button", { name: "Wind Setup" })).toBeNull();
    expect(within(nav).getByRole("button", { name: translate("nav.wind") })).toBeTruthy();
    expect(screen.getByRole("button", { name: translate("topbar.muteFans") })).toBeTruthy();
    expect(translate("topbar.muteFans")).not.toBe("Mute fans");
  });
});

describe("heartbeat notice", () => {
  it("disabling participation hides the notice at once and switches the heartbeat off", async () => {
    const { fake } = await mount({ app: { heartbeatNoticeSeen: false, heartbeatEnabled: true } });
    const notice = screen.getByText(translate("heartbeat.noticeTitle")).closest(".heartbeat-notice") as HTMLElement;
    expect(notice.getAttribute("role")).toBe("status");
    fireEvent.click(within(notice).getByRole("button", { name: translate("heartbeat.disableAction") }));
    expect(screen.queryByText(translate("heartbeat.noticeTitle"))).toBeNull();
    await flushPromises();
    const sent = fake?.calls("set_app_settings")[0]?.settings as AppSettings;
    expect(sent.heartbeatEnabled).toBe(false);
    expect(sent.heartbeatNoticeSeen).toBe(true);
  });

  it("understood leaves the heartbeat on", async () => {
    const { fake } = await mount({ app: { heartbeatNoticeSeen: false, heartbeatEnabled: true } });
    fireEvent.click(screen.getByRole("button", { name: translate("heartbeat.understood") }));
    expect(screen.queryByText(translate("heartbeat.noticeTitle"))).toBeNull();
    await flushPromises();
    const sent = fake?.calls("set_app_settings")[0]?.settings as AppSettings;
    expect(sent.heartbeatEnabled).toBe(true);
    expect(sent.heartbeatNoticeSeen).toBe(true);
  });
});

describe("page placeholder", () => {
  it("says the data could not be loaded once the first load has failed", async () => {
    installFakeBridge()
      .answerFirstLoad()
      .reject("get_profiles", { message: "Your settings could not be read.", remedy: null, detail: null });
    localStorage.setItem(LAST_PAGE_KEY, "wind");
    const store = createAppStore();
    render(
      <StoreContext.Provider value={store}>
        <AppRoot />
      </StoreContext.Provider>,
    );
    expect(screen.getByText(translate("loading.title"))).toBeTruthy();
    expect(await screen.findByText(`${translate("wind.what")} could not be loaded`)).toBeTruthy();
    expect(screen.getByText(translate("loading.serviceHint"))).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("wind.title"));
  });
});
