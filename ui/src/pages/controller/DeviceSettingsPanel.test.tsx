import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeviceConfig } from "../../api/types";
import { removeBridge } from "../../api/testing/fakeBridge";
import { translate } from "../../texts";
import { loadedStore, renderWith } from "../dashboard/testing";
import { DeviceSettingsPanel } from "./DeviceSettingsPanel";
import { advance, connectedSnapshot, settle } from "./testing";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

const config: DeviceConfig = {
  failsafeTimeoutMs: 1000,
  pwmFrequencyHz: 25000,
  statusIntervalMs: 250,
  invertLeft: false,
  invertRight: false,
  tachEnabled: false,
};

async function mount(answer: unknown = config) {
  const { store, fake } = await loadedStore({ snapshot: connectedSnapshot() });
  fake.answer("get_device_config", answer).answer("set_device_config", null);
  const view = renderWith(store, <DeviceSettingsPanel />);
  await settle();
  return { store, fake, view };
}

const field = (name: string) => screen.getByRole("spinbutton", { name }) as HTMLInputElement;
const pwm = () => field(translate("dev.pwmFrequency"));

function typeKeys(input: HTMLInputElement, text: string) {
  fireEvent.focus(input);
  for (let i = 1; i <= text.length; i++) {
    input.value = text.slice(0, i);
    fireEvent.input(input);
  }
}

const sent = (fake: Awaited<ReturnType<typeof mount>>["fake"]) =>
  fake.calls("set_device_config").map((a) => (a.config as DeviceConfig).pwmFrequencyHz);

describe("loading", () => {
  it("asks again every second until the controller has reported, then no more", async () => {
    const { fake } = await mount(null);
    expect(screen.getByText(translate("devsettings.waiting"))).toBeTruthy();
    await advance(2000);
    expect(fake.calls("get_device_config")).toHaveLength(3);
    fake.answer("get_device_config", config);
    await advance(1000);
    expect(fake.calls("get_device_config")).toHaveLength(4);
    expect(screen.getByText(translate("dev.intro"))).toBeTruthy();
    await advance(5000);
    expect(fake.calls("get_device_config")).toHaveLength(4);
  });

  it("stops at a failure with one notice", async () => {
    const { store, fake } = await mount(null);
    fake.reject("get_device_config", "the command failed");
    await advance(1000);
    await advance(5000);
    expect(fake.calls("get_device_config")).toHaveLength(2);
    expect(store.getState().notices).toHaveLength(1);
    expect(screen.getByText(translate("devsettings.waiting"))).toBeTruthy();
  });

  it("drops an answer that comes after the panel went away", async () => {
    const { fake, view } = await mount(null);
    view.unmount();
    await advance(5000);
    expect(fake.calls("get_device_config")).toHaveLength(1);
  });
});

describe("committing", () => {
  it("sends a typed number once, when the field is left", async () => {
    const { fake } = await mount();
    typeKeys(pwm(), "18000");
    await settle();
    // Not 1000 for "1" nor 18000 yet: each value would be written to the controller's flash.
    expect(sent(fake)).toEqual([]);
    fireEvent.blur(pwm());
    await settle();
    expect(sent(fake)).toEqual([18000]);
    expect(pwm().value).toBe("18000");
  });

  it("commits on Enter, and holds the value in its range", async () => {
    const { fake } = await mount();
    typeKeys(pwm(), "2");
    fireEvent.keyDown(pwm(), { key: "Enter" });
    fireEvent.blur(pwm());
    await settle();
    expect(sent(fake)).toEqual([1000]);
    typeKeys(field(translate("devsettings.failsafeTimeout")), "99999");
    fireEvent.blur(field(translate("devsettings.failsafeTimeout")));
    await settle();
    expect(fake.calls("set_device_config").at(-1)?.config).toEqual({ ...config, pwmFrequencyHz: 1000, failsafeTimeoutMs: 10000 });
  });

  it("rounds to a whole number and sends the whole record, then reloads the app settings", async () => {
    const { fake } = await mount();
    const loads = fake.calls("get_app_settings").length;
    const interval = field(translate("dev.statusInterval"));
    typeKeys(interval, "12.6");
    fireEvent.blur(interval);
    await settle();
    expect(fake.calls("set_device_config")).toEqual([{ config: { ...config, statusIntervalMs: 13 } }]);
    expect(fake.calls("get_app_settings")).toHaveLength(loads + 1);
  });

  it("holds arrow steps back until the field is left", async () => {
    const { fake } = await mount();
    fireEvent.focus(pwm());
    fireEvent.keyDown(pwm(), { key: "ArrowUp" });
    fireEvent.keyDown(pwm(), { key: "ArrowUp" });
    await settle();
    expect(pwm().value).toBe("27000");
    expect(sent(fake)).toEqual([]);
    fireEvent.blur(pwm());
    await settle();
    expect(sent(fake)).toEqual([27000]);
  });

  it("builds each change on the last one, switches at once, and keeps the value when refused", async () => {
    const { store, fake } = await mount();
    fireEvent.click(screen.getByRole("switch", { name: translate("dev.invertLeft") }));
    fireEvent.click(screen.getByRole("switch", { name: translate("dev.tach") }));
    await settle();
    expect(fake.calls("set_device_config").map((a) => a.config)).toEqual([
      { ...config, invertLeft: true },
      { ...config, invertLeft: true, tachEnabled: true },
    ]);
    fake.reject("set_device_config", {
      message: "Your controller is not connected.", remedy: "Connect it on the Controller page, then try again.", detail: null,
    });
    fireEvent.click(screen.getByRole("switch", { name: translate("dev.invertRight") }));
    await settle();
    expect(screen.getByRole("switch", { name: translate("dev.invertRight") }).getAttribute("aria-checked")).toBe("true");
    expect(store.getState().notices.map((n) => n.remedy)).toEqual(["Connect it on the Controller page, then try again."]);
  });
});
