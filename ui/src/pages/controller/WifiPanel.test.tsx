import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeviceWifiState, UiSnapshot, WifiNetwork } from "../../api/types";
import { removeBridge } from "../../api/testing/fakeBridge";
import { setLanguage, translate } from "../../texts";
import { loadedStore, renderWith, tick } from "../dashboard/testing";
import { advance, connectedSnapshot, settle } from "./testing";
import { WifiPanel } from "./WifiPanel";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  setLanguage("en");
});

const networks: WifiNetwork[] = [
  { ssid: "Pit wall", rssi: -50, secure: true },
  { ssid: "Paddock guests", rssi: -70, secure: false },
  { ssid: "", rssi: -40, secure: true },
];

const wifiState = (overrides: Partial<DeviceWifiState> = {}): DeviceWifiState => ({
  state: "disabled", rssi: 0, ip: null, ssid: null, ...overrides,
});

async function mount(snapshot: Partial<UiSnapshot> = {}) {
  const { store, fake } = await loadedStore({
    snapshot: connectedSnapshot({ deviceWifi: wifiState(), wifiNetworks: networks, ...snapshot }),
  });
  fake
    .answer("refresh_controller_wifi", null)
    .answer("scan_controller_wifi", null)
    .answer("set_controller_wifi", null)
    .answer("forget_controller_wifi", null);
  renderWith(store, <WifiPanel />);
  await settle();
  return { store, fake };
}

const select = () => screen.getByRole("combobox", { name: translate("wifi.networkAria") }) as HTMLSelectElement;
const nameBox = () => screen.queryByRole("textbox", { name: translate("wifi.hiddenName") }) as HTMLInputElement | null;
const passwordBox = () => document.querySelector("input[type=password]") as HTMLInputElement;
const sendButton = () => document.querySelector(".wifi__form button[type=submit]") as HTMLButtonElement;
const shortHint = () => document.querySelector(".wifi__short")?.textContent ?? null;

function type(input: HTMLInputElement, text: string) {
  input.value = text;
  fireEvent.input(input);
}

function choose(ssid: string) {
  select().value = ssid;
  fireEvent.change(select());
}

describe("refresh loop", () => {
  it("asks at once and every 2 s while unsettled, once on every change of settled, and ignores failures", async () => {
    const { store, fake } = await mount({ deviceWifi: null });
    const count = () => fake.calls("refresh_controller_wifi").length;
    expect(count()).toBe(1);
    await advance(4000);
    expect(count()).toBe(3);

    tick(store, connectedSnapshot({ deviceWifi: wifiState({ state: "connected", ssid: "Pit wall", ip: "10.0.0.9" }) }));
    await settle();
    expect(count()).toBe(4);
    await advance(10_000);
    expect(count()).toBe(4);

    fake.reject("refresh_controller_wifi", { message: "Your controller is not connected.", remedy: null, detail: null });
    tick(store, connectedSnapshot({ deviceWifi: wifiState({ state: "connecting", ssid: "Pit wall" }) }));
    await settle();
    expect(count()).toBe(5);
    await advance(2000);
    expect(count()).toBe(6);
    expect(store.getState().notices).toEqual([]);
  });
});

describe("scan", () => {
  it("is busy for exactly 4 s after it was accepted", async () => {
    const { fake } = await mount();
    fireEvent.click(screen.getByRole("button", { name: translate("wifi.scan") }));
    await settle();
    expect(fake.calls("scan_controller_wifi")).toHaveLength(1);
    const busy = screen.getByRole("button", { name: translate("wifi.scanning") }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await advance(3999);
    expect(screen.queryByRole("button", { name: translate("wifi.scanning") })).not.toBeNull();
    await advance(1);
    expect((screen.getByRole("button", { name: translate("wifi.scan") }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("ends at once and shows a refusal", async () => {
    const { store, fake } = await mount();
    fake.reject("scan_controller_wifi", {
      message: "Your controller is not connected.", remedy: "Connect it by USB on the Controller page first.", detail: null,
    });
    fireEvent.click(screen.getByRole("button", { name: translate("wifi.scan") }));
    await settle();
    expect(screen.getByRole("button", { name: translate("wifi.scan") })).toBeTruthy();
    expect(store.getState().notices.map((n) => n.remedy)).toEqual(["Connect it by USB on the Controller page first."]);
  });
});

describe("the form", () => {
  it.each<[string, UiSnapshot["transport"], string | null]>([
    ["over USB", "serial", null],
    ["over the network", "tcp", "wifi.alreadyWireless"],
    ["over Bluetooth LE", "ble", "wifi.usbFirst"],
    ["with an unknown link", null, "wifi.usbFirst"],
  ])("is offered only over USB: %s", async (_name, transport, box) => {
    await mount({ transport, deviceWifi: wifiState({ state: "connected", ssid: "Pit wall", rssi: -60 }) });
    expect(document.querySelector(".wifi__form") !== null).toBe(box === null);
    expect(document.querySelector("input[type=password]") !== null).toBe(box === null);
    const titles = [...document.querySelectorAll(".wifi__box .notice__title")].map((t) => t.textContent);
    expect(titles).toEqual(box === null ? [] : [translate(box as "wifi.usbFirst")]);
    // The status line and the forget button stay.
    expect(document.querySelector(".wifi__status-text")?.textContent).toBe(translate("wifi.connectedTo", { ssid: "Pit wall" }));
    expect(screen.getByRole("button", { name: translate("wifi.forget") })).toBeTruthy();
  });

  it("goes away when the link changes to Bluetooth", async () => {
    const { store } = await mount();
    type(passwordBox(), "secret-password");
    tick(store, connectedSnapshot({ transport: "ble", deviceWifi: wifiState(), wifiNetworks: networks }));
    expect(document.querySelector(".wifi__form")).toBeNull();
  });

  it("lists the controller's networks with their bars, open ones marked, nameless ones left out", async () => {
    await mount();
    expect([...select().options].map((o) => [o.value, o.textContent])).toEqual([
      ["", translate("wifi.typeAName")],
      ["Pit wall", "Pit wall ▮▮▮▮"],
      ["Paddock guests", `Paddock guests ▮▮ (${translate("wifi.open")})`],
    ]);
  });

  it("needs a name that is not blank and a password of at least 8 characters", async () => {
    await mount();
    expect(sendButton().disabled).toBe(true);
    type(nameBox() as HTMLInputElement, "   ");
    type(passwordBox(), "12345678");
    expect(sendButton().disabled).toBe(true);

    type(nameBox() as HTMLInputElement, " Hidden net");
    type(passwordBox(), "");
    expect(sendButton().disabled).toBe(true);
    expect(shortHint()).toBeNull();
    type(passwordBox(), "1234567");
    expect(sendButton().disabled).toBe(true);
    expect(shortHint()).toBe(translate("wifi.passwordTooShort"));
    type(passwordBox(), "12345678");
    expect(sendButton().disabled).toBe(false);
    expect(shortHint()).toBeNull();
    expect(nameBox()?.maxLength).toBe(32);
    expect(passwordBox().maxLength).toBe(63);
    expect(nameBox()?.getAttribute("autocapitalize")).toBe("off");
  });

  it("sends a typed name with its blanks, clears the password and says it was sent", async () => {
    const { store, fake } = await mount();
    type(nameBox() as HTMLInputElement, " Hidden net");
    type(passwordBox(), "correct horse");
    fireEvent.click(sendButton());
    await settle();
    expect(fake.calls("set_controller_wifi")).toEqual([{ ssid: " Hidden net", password: "correct horse" }]);
    expect(passwordBox().value).toBe("");
    expect(store.getState().notices.map((n) => [n.level, n.message, n.remedy])).toEqual([
      ["info", translate("wifi.sent", { ssid: " Hidden net" }), translate("wifi.sentHint")],
    ]);
  });

  it("keeps the password when the controller refuses it", async () => {
    const { store, fake } = await mount();
    fake.reject("set_controller_wifi", { message: "That network name is too long for the controller.", remedy: null, detail: null });
    type(nameBox() as HTMLInputElement, "ÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖ");
    type(passwordBox(), "x".repeat(63));
    expect(sendButton().disabled).toBe(false);
    fireEvent.click(sendButton());
    await settle();
    expect(fake.calls("set_controller_wifi")).toHaveLength(1);
    expect(passwordBox().value).toBe("x".repeat(63));
    expect(store.getState().notices.map((n) => n.message)).toEqual(["That network name is too long for the controller."]);
    expect(sendButton().textContent).toBe(translate("wifi.connectController"));
  });

  it("sends no password for an open network, whatever the disabled box holds", async () => {
    const { fake } = await mount();
    type(passwordBox(), "left over");
    choose("Paddock guests");
    expect(passwordBox().disabled).toBe(true);
    expect(passwordBox().value).toBe("left over");
    expect(document.querySelectorAll(".field__desc")[1]?.textContent).toBe(translate("wifi.passwordOpenHint"));
    expect(sendButton().disabled).toBe(false);
    fireEvent.click(sendButton());
    await settle();
    expect(fake.calls("set_controller_wifi")).toEqual([{ ssid: "Paddock guests", password: "" }]);
  });

  it("hides the name box while a network is chosen and keeps what was typed in it", async () => {
    await mount();
    type(nameBox() as HTMLInputElement, "Hidden net");
    choose("Pit wall");
    expect(nameBox()).toBeNull();
    choose("");
    expect(nameBox()?.value).toBe("Hidden net");
  });

  it("treats a chosen network that is no longer listed as secure", async () => {
    const { store } = await mount();
    choose("Paddock guests");
    expect(passwordBox().disabled).toBe(true);
    tick(store, connectedSnapshot({ deviceWifi: wifiState(), wifiNetworks: [networks[0] as WifiNetwork] }));
    expect(passwordBox().disabled).toBe(false);
    expect(select().value).toBe("Paddock guests");
  });
});

describe("status line", () => {
  it.each<[string, Partial<DeviceWifiState> | null, string | null, string, string | null, boolean, boolean]>([
    ["no state yet", null, null, translate("wifi.notSetUp"), null, false, true],
    ["disabled", { state: "disabled" }, null, translate("wifi.notSetUp"), null, false, false],
    ["connected without a reading", { state: "connected", rssi: 0, ssid: "Pit wall", ip: "10.0.0.9" }, "live",
      translate("wifi.connectedTo", { ssid: "Pit wall" }), "10.0.0.9", false, true],
    ["connected with a weak signal", { state: "connected", rssi: -72, ssid: "", ip: "10.0.0.9" }, "warn",
      translate("wifi.connectedToUnnamed"), "10.0.0.9", true, true],
    ["connected with no usable signal", { state: "connected", rssi: -100, ssid: "Pit wall" }, "warn",
      translate("wifi.connectedTo", { ssid: "Pit wall" }), null, false, true],
    ["joining", { state: "connecting", ssid: "Pit wall" }, "pending", translate("wifi.joining", { ssid: "Pit wall" }),
      translate("wifi.joiningHint"), false, true],
    ["joining a nameless network", { state: "connecting" }, "pending", translate("wifi.joiningUnnamed"),
      translate("wifi.joiningHint"), false, true],
    ["refused", { state: "authFailed", ssid: "Pit wall" }, "error", translate("wifi.authFailed"),
      translate("wifi.authFailedHint"), false, true],
    ["out of range", { state: "notFound", ssid: "Pit wall" }, "warn", translate("wifi.notFound", { ssid: "Pit wall" }),
      translate("wifi.notFoundHint"), false, true],
  ])("%s", async (_name, wifi, dot, text, sub, weak, forget) => {
    await mount({ deviceWifi: wifi === null ? null : wifiState(wifi) });
    const dotClasses = [...(document.querySelector(".wifi__status .pill__dot")?.classList ?? [])];
    expect(dotClasses).toEqual(dot === null ? ["pill__dot"] : ["pill__dot", `pill__dot--${dot}`]);
    expect(document.querySelector(".wifi__status-text")?.textContent).toBe(text);
    expect(document.querySelector(".wifi__status-sub")?.textContent ?? null).toBe(sub);
    const weakBox = [...document.querySelectorAll(".notice__title")].find((t) => t.textContent?.startsWith("Weak signal"));
    expect(weakBox?.textContent ?? null).toBe(weak ? translate("wifi.weakTitle", { rssi: "−72" }) : null);
    expect(screen.queryByRole("button", { name: translate("wifi.forget") }) !== null).toBe(forget);
  });

  it("forgets the network and shows only a failure", async () => {
    const { store, fake } = await mount({ deviceWifi: wifiState({ state: "connected", ssid: "Pit wall" }) });
    fireEvent.click(screen.getByRole("button", { name: translate("wifi.forget") }));
    await settle();
    expect(fake.calls("forget_controller_wifi")).toHaveLength(1);
    expect(store.getState().notices).toEqual([]);
    fake.reject("forget_controller_wifi", { message: "Your controller is not connected.", remedy: null, detail: null });
    fireEvent.click(screen.getByRole("button", { name: translate("wifi.forget") }));
    await settle();
    expect(store.getState().notices.map((n) => n.message)).toEqual(["Your controller is not connected."]);
  });
});
