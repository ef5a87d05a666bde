import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, ControlMode, FanChannel, UiSnapshot } from "../../api/types";
import { deferred, type Deferred, type FakeBridge, removeBridge } from "../../api/testing/fakeBridge";
import { appSettingsFixture, deviceIdentityFixture } from "../../api/testing/fixtures";
import type { AppStore } from "../../store";
import { translate } from "../../texts";
import { defaultFanChannel } from "../../widgets/fanLayout";
import { connectedSnapshot, settle } from "../controller/testing";
import { loadedStore, renderWith, tick } from "../dashboard/testing";
import { CalibrationPage } from "./CalibrationPage";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

const fan = (i: number, patch: Partial<FanChannel> = {}): FanChannel => ({ ...defaultFanChannel(i), ...patch });
const threeFans = [fan(0), fan(1), fan(2, { enabled: false, limits: { minOutput: 5, maxOutput: 50 } })];

interface Mounted {
  store: AppStore;
  fake: FakeBridge;
  unmount: () => void;
  held: Deferred<null>[];
}

async function mount(
  channels: FanChannel[] = threeFans,
  snapshot: Partial<UiSnapshot> = {},
  holdAnswers = false,
): Promise<Mounted> {
  const { store, fake } = await loadedStore({ snapshot: connectedSnapshot(snapshot), app: { fanLayout: { channels } } });
  const held: Deferred<null>[] = [];
  fake.answer("set_control_mode", () => {
    if (!holdAnswers) return null;
    const answer = deferred<null>();
    held.push(answer);
    return answer.promise;
  });
  const view = renderWith(store, <CalibrationPage navigate={() => {}} />);
  await settle();
  return { store, fake, unmount: view.unmount, held };
}

/** The control modes sent, as short texts. */
const modes = (fake: FakeBridge) =>
  fake.calls("set_control_mode").map((a) => {
    const mode = a.mode as ControlMode;
    return mode.mode === "fans" ? `fans ${mode.detail.outputs.join(",")}${mode.detail.raw ? " raw" : ""}` : mode.mode;
  });
const button = (key: Parameters<typeof translate>[0]) =>
  screen.queryByRole("button", { name: translate(key) }) as HTMLButtonElement | null;
const recordButton = () => (button("calib.recordNext") ?? button("calib.saveFinish")) as HTMLButtonElement;
const slider = () => screen.getByRole("slider", { name: translate("fans.testOutput") }) as HTMLInputElement;
const title = () => document.querySelector(".calib__panel .panel__title")?.textContent;
const stepLabel = () => document.querySelector(".calib__step")?.textContent;

function slide(value: number) {
  slider().value = String(value);
  fireEvent.input(slider());
}

async function begin() {
  fireEvent.click(button("calib.begin") as HTMLButtonElement);
  await settle();
}

async function record(value: number) {
  slide(value);
  await settle();
  fireEvent.click(recordButton());
  await settle();
}

describe("preparation", () => {
  it.each<[string, FanChannel[], Partial<UiSnapshot>, number, boolean]>([
    ["two enabled channels", threeFans, {}, 2, true],
    ["an enabled third channel on a two-channel controller", [fan(0), fan(1), fan(2)], {}, 3, false],
    ["the same on a six-channel controller", [fan(0), fan(1), fan(2)], { device: deviceIdentityFixture({ fanChannels: 6 }) }, 3, true],
    ["no enabled channel", [fan(0, { enabled: false }), fan(1, { gain: 0 })], {}, 0, false],
    ["no controller", threeFans, { connection: "disconnected" }, 2, true],
  ])("%s", async (_name, channels, snapshot, count, reachable) => {
    await mount(channels, snapshot);
    expect(title()).toBe(translate("calib.prepare"));
    expect(document.querySelector(".calib__count")?.textContent).toBe(`${translate("fans.count")}: ${count}`);
    expect(document.querySelector(".calib__panel .notice")?.textContent ?? null).toBe(reachable ? null : translate("fans.upgrade"));
    const connected = snapshot.connection === undefined;
    expect(button("calib.begin")?.disabled).toBe(!(reachable && connected));
  });
});

describe("a calibration", () => {
  it("measures each channel in turn and saves the limits into the freshly read settings", async () => {
    const { store, fake } = await mount();
    await begin();
    expect(modes(fake)).toEqual(["disabled"]);
    expect(title()).toBe("1 · Fan 1");
    expect(stepLabel()).toBe("1 / 4");
    expect(screen.getByRole("heading", { name: translate("calib.measureMinimum") })).toBeTruthy();
    expect(recordButton().disabled).toBe(true);

    await record(18);
    expect(modes(fake)).toEqual(["disabled", "fans 18,0,0,0,0,0 raw", "disabled"]);
    expect(stepLabel()).toBe("2 / 4");
    expect(screen.getByRole("heading", { name: translate("calib.measureMaximum") })).toBeTruthy();
    // The maximum may not be below the minimum just recorded (18; the inherited maximum 100 kept).
    slide(17);
    await settle();
    expect(recordButton().disabled).toBe(true);
    await record(80);

    expect(title()).toBe("2 · Fan 2");
    await record(25);
    // Another page changed a setting meanwhile: the save starts from the back end's record.
    const fresh = appSettingsFixture({ onboardingComplete: true, advancedMode: true, fanLayout: { channels: threeFans } });
    fake.answer("get_app_settings", fresh);
    slide(90);
    await settle();
    expect(recordButton().textContent).toBe(translate("calib.saveFinish"));
    fireEvent.click(recordButton());
    await settle();

    const saved = fake.calls("set_app_settings").at(-1)?.settings as AppSettings;
    expect(saved).toEqual({
      ...fresh,
      fanLayout: {
        channels: [
          fan(0, { limits: { minOutput: 18, maxOutput: 80 } }),
          fan(1, { limits: { minOutput: 25, maxOutput: 90 } }),
          threeFans[2],
        ],
      },
    });
    expect(store.getState().app?.advancedMode).toBe(true);
    // The record silences the output, the give-back silences once more and returns the mode.
    expect(modes(fake).slice(-4)).toEqual(["fans 0,90,0,0,0,0 raw", "disabled", "disabled", "telemetry"]);
    expect(title()).toBe(translate("calib.saved"));
    expect([...document.querySelectorAll(".fan-readouts .stat")].map((s) => s.textContent)).toEqual([
      "Fan 118–80 %", "Fan 225–90 %",
    ]);
    expect(screen.getByText(translate("calib.savedHint"))).toBeTruthy();

    fireEvent.click(button("calib.startAgain") as HTMLButtonElement);
    await settle();
    expect(title()).toBe(translate("calib.prepare"));
    expect(modes(fake).at(-1)).toBe("telemetry");
  });

  it("raises a channel's own maximum to a minimum recorded above it, and gives back a disabled wind", async () => {
    const { fake } = await mount([fan(0, { limits: { minOutput: 10, maxOutput: 30 } })], { controlMode: { mode: "disabled" } });
    await begin();
    await record(45);
    slide(44);
    await settle();
    expect(recordButton().disabled).toBe(true);
    await record(60);
    const saved = fake.calls("set_app_settings").at(-1)?.settings as AppSettings;
    expect(saved.fanLayout.channels[0]?.limits).toEqual({ minOutput: 45, maxOutput: 60 });
    expect(modes(fake).at(-1)).toBe("disabled");
  });

  it("inherits the right limits on channel 2 when the sides are not linked", async () => {
    const { store, fake } = await mount([fan(0, { enabled: false }), fan(1)]);
    await store.updateWind((w) => ({ ...w, limits: { linked: false, left: { minOutput: 0, maxOutput: 100 }, right: { minOutput: 30, maxOutput: 70 } } }));
    await begin();
    await record(20);
    await record(30);
    expect((fake.calls("set_app_settings").at(-1)?.settings as AppSettings).fanLayout.channels[1]?.limits).toEqual({
      minOutput: 20, maxOutput: 30,
    });
  });

  it("stays on the last step when the save fails, and saves on a second try", async () => {
    const { store, fake } = await mount([fan(0)]);
    await begin();
    await record(20);
    fake.reject("set_app_settings", { message: "The settings could not be saved.", remedy: null, detail: null });
    await record(70);
    expect(store.getState().notices.map((n) => n.message)).toEqual(["The settings could not be saved."]);
    expect(stepLabel()).toBe("2 / 2");
    expect(slider().value).toBe("0");
    expect(recordButton().disabled).toBe(true);
    fake.answer("set_app_settings", null);
    await record(75);
    expect((fake.calls("set_app_settings").at(-1)?.settings as AppSettings).fanLayout.channels[0]?.limits).toEqual({
      minOutput: 20, maxOutput: 75,
    });
    expect(title()).toBe(translate("calib.saved"));
  });

  it("stays in preparation when the wind cannot be silenced", async () => {
    const { store, fake } = await mount();
    fake.reject("set_control_mode", { message: "Your controller is not connected.", remedy: null, detail: null });
    await begin();
    expect(title()).toBe(translate("calib.prepare"));
    expect(store.getState().notices).toHaveLength(1);
    expect(button("calib.begin")?.disabled).toBe(false);
  });

  it("locks the slider and the record button when the link drops; stopping still works", async () => {
    const { store, fake } = await mount();
    await begin();
    slide(30);
    await settle();
    tick(store, connectedSnapshot({ connection: "reconnecting" }));
    expect(slider().disabled).toBe(true);
    expect(recordButton().disabled).toBe(true);
    fireEvent.click(button("fans.stop") as HTMLButtonElement);
    await settle();
    expect(modes(fake)).toEqual(["disabled", "fans 30,0,0,0,0,0 raw", "disabled"]);
    expect(document.querySelector(".calib__output")?.textContent).toBe("0 %");
  });
});

describe("send order", () => {
  it("sends every value of a quick drag in order, one after another", async () => {
    const { fake, held } = await mount([fan(0)], {}, true);
    await begin();
    held[0]?.resolve(null);
    await settle();
    for (const v of [1, 2, 3, 4]) slide(v);
    await settle();
    // One at a time: the next leaves only when the one before has been answered.
    expect(modes(fake)).toEqual(["disabled", "fans 1,0,0,0,0,0 raw"]);
    for (let i = 1; i <= 4; i++) {
      held[i]?.resolve(null);
      await settle();
    }
    expect(modes(fake).slice(1)).toEqual([1, 2, 3, 4].map((v) => `fans ${v},0,0,0,0,0 raw`));
  });

  it("ends with disabled after a stop during the drag, dropping what was still queued", async () => {
    const { fake, held } = await mount([fan(0)], {}, true);
    await begin();
    held[0]?.resolve(null);
    await settle();
    slide(5);
    await settle();
    slide(6);
    slide(7);
    fireEvent.click(button("fans.stop") as HTMLButtonElement);
    await settle();
    for (let i = 1; i <= 3; i++) {
      held[i]?.resolve(null);
      await settle();
    }
    // 5 was under way and is followed by its "disabled"; 6 and 7 are dropped; the stop's comes last.
    expect(modes(fake)).toEqual(["disabled", "fans 5,0,0,0,0,0 raw", "disabled", "disabled"]);
  });

  it("gives back the recorded mode last when the page is left during a step, and saves nothing", async () => {
    const { fake, held, unmount } = await mount(threeFans, {}, true);
    await begin();
    held[0]?.resolve(null);
    await settle();
    slide(40);
    await settle();
    unmount();
    await settle();
    // The command under way is followed by its "disabled", then the mode found at the start.
    expect(modes(fake)).toEqual(["disabled", "fans 40,0,0,0,0,0 raw"]);
    held[1]?.resolve(null);
    await settle();
    expect(modes(fake)).toEqual(["disabled", "fans 40,0,0,0,0,0 raw", "disabled"]);
    held[2]?.resolve(null);
    await settle();
    expect(modes(fake)).toEqual(["disabled", "fans 40,0,0,0,0,0 raw", "disabled", "telemetry"]);
    expect(fake.calls("set_app_settings")).toEqual([]);
  });

  it("gives back a disabled wind when it was disabled before", async () => {
    const { fake, unmount } = await mount(threeFans, { controlMode: { mode: "disabled" } });
    await begin();
    unmount();
    await settle();
    expect(modes(fake)).toEqual(["disabled", "disabled"]);
  });

  it("sends nothing when the page is left before beginning", async () => {
    const { fake, unmount } = await mount();
    unmount();
    await settle();
    expect(modes(fake)).toEqual([]);
  });
});
