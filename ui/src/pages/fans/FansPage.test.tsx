import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, ControlMode, FanChannel, UiSnapshot } from "../../api/types";
import { deferred, type Deferred, type FakeBridge, removeBridge } from "../../api/testing/fakeBridge";
import { deviceIdentityFixture } from "../../api/testing/fixtures";
import type { AppStore } from "../../store";
import { translate } from "../../texts";
import { defaultFanChannel } from "../../widgets/fanLayout";
import { advance, connectedSnapshot, settle, statusFixture } from "../controller/testing";
import { loadedStore, renderWith, tick } from "../dashboard/testing";
import { FansPage } from "./FansPage";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

const channels = (n: number): FanChannel[] => Array.from({ length: n }, (_, i) => defaultFanChannel(i));

interface Mounted {
  store: AppStore;
  fake: FakeBridge;
  unmount: () => void;
  /** Every set_control_mode waits for the test to answer it. */
  held: Deferred<null>[];
}

async function mount(
  snapshot: Partial<UiSnapshot> = {},
  app: Partial<AppSettings> = {},
  settings = {},
  holdAnswers = false,
): Promise<Mounted> {
  const { store, fake } = await loadedStore({ snapshot: connectedSnapshot(snapshot), app, settings });
  const held: Deferred<null>[] = [];
  fake.answer("set_control_mode", () => {
    if (!holdAnswers) return null;
    const answer = deferred<null>();
    held.push(answer);
    return answer.promise;
  });
  const view = renderWith(store, <FansPage navigate={() => {}} />);
  await settle();
  return { store, fake, unmount: view.unmount, held };
}

const sentModes = (fake: FakeBridge) => fake.calls("set_control_mode").map((a) => a.mode as ControlMode);
const names = (fake: FakeBridge) => sentModes(fake).map((m) => m.mode);
const startButton = () => screen.getByRole("button", { name: translate("fans.startTest") }) as HTMLButtonElement;
const stopButton = () => screen.getByRole("button", { name: translate("fans.stop") }) as HTMLButtonElement;
const resumeButton = () => screen.getByRole("button", { name: translate("fans.resume") }) as HTMLButtonElement;
const countBox = () => screen.getByRole("spinbutton", { name: translate("fans.count") }) as HTMLInputElement;
const channelButton = (i: number) =>
  document.querySelectorAll<HTMLButtonElement>(".fans-layout__channels .btn")[i] as HTMLButtonElement;
const readout = (key: Parameters<typeof translate>[0]) =>
  [...document.querySelectorAll(".fan-readouts .stat")]
    .find((s) => s.querySelector(".label")?.textContent === translate(key))
    ?.querySelector(".stat__value")?.textContent;

/** The snapshot after the back end took a mode. */
const showMode = (store: AppStore, controlMode: ControlMode) => tick(store, connectedSnapshot({ controlMode }));

describe("channel test", () => {
  it("runs the chosen channel alone for 3 s and returns to disabled when wind was disabled", async () => {
    const { store, fake } = await mount({ controlMode: { mode: "disabled" } });
    fireEvent.click(channelButton(1));
    fireEvent.click(startButton());
    await settle();
    expect(sentModes(fake)).toEqual([{ mode: "fans", detail: { outputs: [0, 30, 0, 0, 0, 0], raw: false } }]);
    showMode(store, sentModes(fake)[0] as ControlMode);
    // The layout, the selection and the test settings are locked while it runs.
    expect(startButton().disabled).toBe(true);
    expect(stopButton().disabled).toBe(false);
    expect(resumeButton().disabled).toBe(true);
    expect(countBox().disabled).toBe(true);
    expect(channelButton(0).disabled).toBe(true);
    expect((document.querySelector(".fans-channel .fan-fields") as HTMLFieldSetElement).disabled).toBe(true);
    await advance(2999);
    expect(names(fake)).toEqual(["fans"]);
    await advance(1);
    expect(sentModes(fake).at(-1)).toEqual({ mode: "disabled" });
    expect(startButton().disabled).toBe(false);
    expect(countBox().disabled).toBe(false);
  });

  it("returns to telemetry after a test started in manual mode, with the demand and raw chosen", async () => {
    const { store, fake } = await mount({ controlMode: { mode: "manual", detail: { left: 40, right: 40, linked: true } } });
    const demand = screen.getAllByRole("spinbutton", { name: translate("fans.testOutput") })[0] as HTMLInputElement;
    fireEvent.focus(demand);
    demand.value = "55";
    fireEvent.input(demand);
    fireEvent.blur(demand);
    fireEvent.click(screen.getByRole("switch", { name: translate("fans.raw") }));
    fireEvent.click(startButton());
    await settle();
    showMode(store, sentModes(fake)[0] as ControlMode);
    await advance(3000);
    expect(sentModes(fake)).toEqual([
      { mode: "fans", detail: { outputs: [55, 0, 0, 0, 0, 0], raw: true } },
      { mode: "telemetry" },
    ]);
  });

  it("stops at once with the stop button and cancels the pending end", async () => {
    const { store, fake } = await mount();
    fireEvent.click(startButton());
    await settle();
    showMode(store, sentModes(fake)[0] as ControlMode);
    await advance(1000);
    fireEvent.click(stopButton());
    await settle();
    expect(names(fake)).toEqual(["fans", "telemetry"]);
    await advance(5000);
    expect(names(fake)).toEqual(["fans", "telemetry"]);
    expect(stopButton().disabled).toBe(true);
  });

  it("undoes a start whose answer arrives after the stop", async () => {
    const { fake, held } = await mount({}, {}, {}, true);
    fireEvent.click(startButton());
    await settle();
    fireEvent.click(stopButton());
    await settle();
    // The snapshot never showed "fans": nothing to give back yet.
    expect(names(fake)).toEqual(["fans"]);
    held[0]?.resolve(null);
    await settle();
    expect(names(fake)).toEqual(["fans", "telemetry"]);
    held[1]?.resolve(null);
    await advance(5000);
    expect(names(fake)).toEqual(["fans", "telemetry"]);
  });

  it("undoes a start whose answer arrives after the page was left", async () => {
    const { fake, held, unmount } = await mount({ controlMode: { mode: "disabled" } }, {}, {}, true);
    fireEvent.click(startButton());
    await settle();
    unmount();
    held[0]?.resolve(null);
    await settle();
    expect(sentModes(fake)).toEqual([expect.objectContaining({ mode: "fans" }), { mode: "disabled" }]);
  });

  it("lets a newer start keep the mode when the older answer comes late", async () => {
    const { store, fake, held } = await mount({ controlMode: { mode: "disabled" } }, {}, {}, true);
    fireEvent.click(startButton());
    await settle();
    fireEvent.click(stopButton());
    await settle();
    fireEvent.click(startButton());
    await settle();
    held[0]?.resolve(null);
    held[1]?.resolve(null);
    await settle();
    // The first start's undo would end the second test: it is not sent.
    expect(names(fake)).toEqual(["fans", "fans"]);
    showMode(store, sentModes(fake)[1] as ControlMode);
    await advance(3000);
    held[2]?.resolve(null);
    await settle();
    expect(sentModes(fake).at(-1)).toEqual({ mode: "disabled" });
  });

  it("keeps the recorded mode for a test started again while the snapshot still shows the last one", async () => {
    const { store, fake } = await mount({ controlMode: { mode: "disabled" } });
    fireEvent.click(startButton());
    await settle();
    showMode(store, sentModes(fake)[0] as ControlMode);
    fireEvent.click(stopButton());
    await settle();
    fireEvent.click(startButton());
    await settle();
    await advance(3000);
    expect(names(fake)).toEqual(["fans", "disabled", "fans", "disabled"]);
  });

  it("gives the mode back when the page is left during a test, also after the engine ended it", async () => {
    const { store, fake, unmount } = await mount();
    fireEvent.click(startButton());
    await settle();
    showMode(store, sentModes(fake)[0] as ControlMode);
    unmount();
    await settle();
    expect(names(fake)).toEqual(["fans", "telemetry"]);
    await advance(5000);
    expect(names(fake)).toEqual(["fans", "telemetry"]);
  });

  it("gives the mode back when left right after the start was accepted, before a snapshot shows it", async () => {
    const { fake, unmount } = await mount({ controlMode: { mode: "disabled" } });
    fireEvent.click(startButton());
    await settle();
    unmount();
    await settle();
    expect(names(fake)).toEqual(["fans", "disabled"]);
  });

  it("keeps a mode chosen by someone else during the test", async () => {
    const { store, fake } = await mount();
    fireEvent.click(startButton());
    await settle();
    showMode(store, { mode: "disabled" });
    fireEvent.click(stopButton());
    await settle();
    expect(names(fake)).toEqual(["fans"]);
  });

  it("shows a failed start and ends the test without touching the mode", async () => {
    const { store, fake } = await mount({ controlMode: { mode: "manual", detail: { left: 10, right: 10, linked: true } } });
    fake.reject("set_control_mode", { message: "Your controller is not connected.", remedy: null, detail: null });
    fireEvent.click(startButton());
    await settle();
    expect(names(fake)).toEqual(["fans"]);
    expect(store.getState().notices.map((n) => n.message)).toEqual(["Your controller is not connected."]);
    expect(startButton().disabled).toBe(false);
    expect(stopButton().disabled).toBe(true);
  });

  it("resumes telemetry on request", async () => {
    const { fake } = await mount({ controlMode: { mode: "disabled" } });
    fireEvent.click(resumeButton());
    await settle();
    expect(sentModes(fake)).toEqual([{ mode: "telemetry" }]);
  });
});

describe("what can be tested", () => {
  it.each<[string, Partial<UiSnapshot>, FanChannel[], number, boolean]>([
    ["channel 1 of a connected controller", {}, channels(2), 0, true],
    ["channel 3 of a two-channel controller", {}, channels(3), 2, false],
    ["channel 3 of a six-channel controller", { device: deviceIdentityFixture({ fanChannels: 6 }) }, channels(3), 2, true],
    ["a disabled channel", {}, [{ ...defaultFanChannel(0), enabled: false }], 0, false],
    ["a channel of strength 0", {}, [{ ...defaultFanChannel(0), gain: 0 }], 0, false],
    ["no controller", { connection: "reconnecting" }, channels(2), 0, false],
  ])("%s", async (_name, snapshot, layout, index, enabled) => {
    await mount(snapshot, { fanLayout: { channels: layout } });
    fireEvent.click(channelButton(index));
    expect(startButton().disabled).toBe(!enabled);
  });

  it("reads out the engine, the controller, the tach and the boost per channel", async () => {
    const live: Partial<UiSnapshot> = {
      fanOutputs: [42.25, 18, 7, 0, 0, 0],
      fanBoosting: [false, true, false, false, false, false],
      deviceStatus: statusFixture({ applied: { left: 423, right: 181, extra: [70, 0, 0, 0] }, rpmLeft: 1450, rpmRight: 980 }),
    };
    await mount(live, { fanLayout: { channels: channels(3) } });
    expect([readout("fans.requested"), readout("fans.applied"), readout("fans.rpm"), readout("wind.boost")]).toEqual([
      "42.3 %", "42.3 %", "1450 rpm", "—",
    ]);
    fireEvent.click(channelButton(1));
    expect([readout("fans.requested"), readout("fans.applied"), readout("fans.rpm"), readout("wind.boost")]).toEqual([
      "18.0 %", "18.1 %", "980 rpm", translate("fans.active"),
    ]);
    fireEvent.click(channelButton(2));
    expect([readout("fans.applied"), readout("fans.rpm")]).toEqual(["—", translate("fans.noTach")]);
    expect(document.querySelector(".fans-layout .notice")?.textContent).toBe(translate("fans.upgrade"));
    expect(document.querySelector(".fans-channel .label")?.textContent).toBe(`${translate("fans.channel")} 3 · GPIO 27`);
  });
});

describe("layout edits", () => {
  const savedChannels = (fake: FakeBridge) =>
    (fake.calls("set_app_settings").at(-1)?.settings as AppSettings).fanLayout.channels;

  it("shows the last channel as current when the count drops below the selection", async () => {
    const { fake } = await mount({}, { fanLayout: { channels: channels(4) } });
    fireEvent.click(channelButton(3));
    expect(screen.getByRole("heading", { name: "Fan 4" })).toBeTruthy();
    fireEvent.focus(countBox());
    countBox().value = "2";
    fireEvent.input(countBox());
    await settle();
    expect(savedChannels(fake).map((c) => c.name)).toEqual(["Fan 1", "Fan 2"]);
    expect(screen.getByRole("heading", { name: "Fan 2" })).toBeTruthy();
    expect(channelButton(1).getAttribute("aria-pressed")).toBe("true");
  });

  it("shows the default names in German and stores them as they were until one is edited", async () => {
    const layout = { channels: [defaultFanChannel(0), { ...defaultFanChannel(1), name: "Fan rechts" }] };
    const { fake } = await mount({}, { fanLayout: layout, language: "de" });
    expect([channelButton(0).textContent, channelButton(1).textContent]).toEqual(["1 · Lüfter 1", "2 · Fan rechts"]);
    expect(screen.getByRole("heading", { name: "Lüfter 1" })).toBeTruthy();
    const name = screen.getByRole("textbox", { name: translate("fans.name") }) as HTMLInputElement;
    expect(name.value).toBe("Lüfter 1");
    expect(fake.calls("set_app_settings")).toEqual([]);
    name.value = "Lüfter links";
    fireEvent.input(name);
    await settle();
    expect(savedChannels(fake).map((c) => c.name)).toEqual(["Lüfter links", "Fan rechts"]);
  });

  it("changes only the current channel, on every keystroke of its name", async () => {
    const { fake } = await mount();
    fireEvent.click(channelButton(1));
    const name = screen.getByRole("textbox", { name: translate("fans.name") }) as HTMLInputElement;
    name.value = "Right side";
    fireEvent.input(name);
    await settle();
    expect(savedChannels(fake)).toEqual([defaultFanChannel(0), { ...defaultFanChannel(1), name: "Right side" }]);
  });

  it.each<[string, number, boolean, { minOutput: number; maxOutput: number }]>([
    ["channel 2 with unlinked limits takes the right ones", 1, false, { minOutput: 20, maxOutput: 80 }],
    ["channel 2 with linked limits takes the left ones", 1, true, { minOutput: 10, maxOutput: 90 }],
    ["channel 1 takes the left ones", 0, false, { minOutput: 10, maxOutput: 90 }],
  ])("own limits: %s", async (_name, index, linked, expected) => {
    const limits = { linked, left: { minOutput: 10, maxOutput: 90 }, right: { minOutput: 20, maxOutput: 80 } };
    const { fake } = await mount({}, {}, { limits });
    fireEvent.click(channelButton(index));
    fireEvent.click(screen.getByRole("switch", { name: translate("fans.ownLimits") }));
    await settle();
    expect(savedChannels(fake)[index]?.limits).toEqual(expected);
    // The minimum cannot pass the maximum, nor the maximum go below the minimum.
    const [minimum, maximum] = screen.getAllByRole("slider") .filter((s) =>
      [translate("wind.minimumOutput"), translate("wind.maximumOutput")].includes(s.getAttribute("aria-label") ?? ""),
    ) as HTMLInputElement[];
    expect([minimum?.min, minimum?.max, maximum?.min, maximum?.max]).toEqual([
      "0", String(expected.maxOutput), String(expected.minOutput), "100",
    ]);
    fireEvent.click(screen.getByRole("switch", { name: translate("fans.ownLimits") }));
    await settle();
    expect(savedChannels(fake)[index]?.limits).toBeNull();
  });
});
