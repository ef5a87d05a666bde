import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DiscoveredDevice, UiSnapshot } from "../../api/types";
import { deferred, type Deferred, removeBridge } from "../../api/testing/fakeBridge";
import { deviceIdentityFixture, snapshotFixture } from "../../api/testing/fixtures";
import { createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { loadedStore, renderWith, tick } from "../dashboard/testing";
import { ControllerPage } from "./ControllerPage";
import {
  advance, bleController, connectedSnapshot, deviceFixture, otherUsb, settle, statusFixture, tcpController,
  usbController,
} from "./testing";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  setLanguage("en");
});

/** Every search waits for the test to answer it. */
function searches() {
  const pending: { args: Record<string, unknown>; answer: Deferred<DiscoveredDevice[]> }[] = [];
  return {
    pending,
    handler: (args: Record<string, unknown>) => {
      const answer = deferred<DiscoveredDevice[]>();
      pending.push({ args, answer });
      return answer.promise;
    },
    async answer(index: number, devices: DiscoveredDevice[]) {
      pending[index]?.answer.resolve(devices);
      await settle();
    },
    async fail(index: number, error: unknown) {
      pending[index]?.answer.reject(error);
      await settle();
    },
  };
}

async function mount(snapshot: UiSnapshot = snapshotFixture(), found: unknown = [], app = {}) {
  const { store, fake } = await loadedStore({ snapshot, app });
  fake.answer("discover_devices", found).answer("connect_device", null).answer("refresh_controller_wifi", null);
  const navigate = vi.fn();
  const view = renderWith(store, <ControllerPage navigate={navigate} />);
  await settle();
  return { store, fake, navigate, view };
}

const listed = () =>
  [...document.querySelectorAll<HTMLButtonElement>(".device")].map((d) => d.querySelector(".device__label")?.textContent);
const emptyTitle = () => document.querySelector(".devices__empty .empty__title")?.textContent;
const emptyBody = () => document.querySelector(".devices__empty .empty__body")?.textContent;
const radioButton = () => document.querySelector(".field__control .btn") as HTMLButtonElement;
const headButton = () => document.querySelector(".panel__actions .btn") as HTMLButtonElement;

describe("USB polling", () => {
  it("searches USB for 400 ms at once and every 2.5 s while not connected, in every state but connected", async () => {
    const { store, fake } = await mount();
    expect(fake.calls("discover_devices")).toEqual([{ durationMs: 400, includeRadios: false }]);
    await advance(2500);
    expect(fake.calls("discover_devices")).toHaveLength(2);

    tick(store, connectedSnapshot());
    await advance(10_000);
    expect(fake.calls("discover_devices")).toHaveLength(2);

    // Restarting the controller: the reconnecting panel shows, and the polling runs again at once.
    tick(store, snapshotFixture({ connection: "reconnecting" }));
    await settle();
    expect(fake.calls("discover_devices")).toHaveLength(3);
    expect(screen.getByRole("heading", { name: translate("controller.reconnectingTitle") })).toBeTruthy();
    expect(document.querySelector(".devices__empty")).toBeNull();
    await advance(2500);
    expect(fake.calls("discover_devices")).toHaveLength(4);
  });

  it("says connecting on a first attempt, and reconnecting once a link was made or lost", async () => {
    const { store } = await mount();
    const heading = () => document.querySelector(".controller .panel__title")?.textContent;
    const body = () => document.querySelector(".controller .notice")?.textContent;
    // The link says "connecting" and "handshaking" on every attempt, a first one and a reconnection.
    const first = ["controller.connectingTitle", "controller.connectingBody"] as const;
    const again = ["controller.reconnectingTitle", "controller.reconnectingBody"] as const;
    const steps: [UiSnapshot["connection"], typeof first | typeof again | null][] = [
      ["connecting", first],
      ["handshaking", first],
      ["connected", null],
      ["reconnecting", again],
      ["connecting", again],
      ["handshaking", again],
      ["connected", null],
      ["disconnected", null],
      ["connecting", first],
      ["failed", null],
      ["connecting", again],
    ];
    for (const [connection, texts] of steps) {
      tick(store, connection === "connected" ? connectedSnapshot() : snapshotFixture({ connection }));
      await settle();
      if (texts === null) continue;
      expect(heading(), connection).toBe(translate(texts[0]));
      expect(body(), connection).toBe(translate(texts[1]));
    }
  });

  it("stops when the page is left and drops what arrives afterwards", async () => {
    const search = searches();
    const { store, fake, view } = await mount(snapshotFixture(), search.handler);
    view.unmount();
    await search.fail(0, { message: "late", remedy: null, detail: null });
    await advance(10_000);
    expect(fake.calls("discover_devices")).toHaveLength(1);
    expect(store.getState().notices).toEqual([]);
  });

  it("alternates the empty state between searching and nothing found over USB", async () => {
    const search = searches();
    await mount(snapshotFixture(), search.handler);
    expect(emptyTitle()).toBe(translate("common.searching"));
    expect(headButton().textContent).toBe(translate("common.searching"));
    expect(headButton().disabled).toBe(true);
    await search.answer(0, []);
    expect(emptyTitle()).toBe(translate("controller.noneOverUsb"));
    expect(emptyBody()).toBe(translate("controller.noneOverUsbBody"));
    expect(headButton().textContent).toBe(translate("common.searchAgain"));
    expect([...document.querySelectorAll(".usb-checks li")].map((li) => li.textContent)).toEqual([
      translate("controller.usbCable"), translate("controller.usbDriver"), translate("controller.usbAutomatic"),
    ]);
    await advance(2500);
    expect(emptyTitle()).toBe(translate("common.searching"));
  });

  it("does nothing outside the shell", async () => {
    removeBridge();
    const store = createAppStore();
    renderWith(store, <ControllerPage navigate={() => {}} />);
    await advance(5000);
    fireEvent.click(headButton());
    fireEvent.click(radioButton());
    await settle();
    expect(emptyTitle()).toBe(translate("controller.noneOverUsb"));
    expect(store.getState().notices).toEqual([]);
  });
});

describe("search guard and list merging", () => {
  it("skips a poll that falls while a radio search runs, and keeps wireless finds after USB searches", async () => {
    const search = searches();
    const { fake } = await mount(snapshotFixture(), search.handler);
    await search.answer(0, [usbController]);
    expect(listed()).toEqual(["Borvane Controller"]);

    fireEvent.click(radioButton());
    await settle();
    expect(search.pending[1]?.args).toEqual({ durationMs: 2500, includeRadios: true });
    // Both buttons are disabled while any search runs; the poll in the meantime is dropped.
    expect(headButton().disabled).toBe(true);
    expect(radioButton().disabled).toBe(true);
    await advance(2500);
    expect(fake.calls("discover_devices")).toHaveLength(2);
    fireEvent.click(headButton());
    await settle();
    expect(fake.calls("discover_devices")).toHaveLength(2);

    await search.answer(1, [bleController, usbController]);
    expect(listed()).toEqual(["BV-BLE", "Borvane Controller"]);

    // USB entries are always fresh; the wireless one stays at the end.
    await advance(2500);
    await search.answer(2, [otherUsb]);
    expect(listed()).toEqual(["CP2102", "BV-BLE"]);
    await advance(2500);
    await search.answer(3, [usbController, otherUsb]);
    expect(listed()).toEqual(["Borvane Controller", "CP2102", "BV-BLE"]);

    // A radio search that no longer finds it removes it.
    fireEvent.click(radioButton());
    await settle();
    await search.answer(4, [tcpController]);
    expect(listed()).toEqual(["BV-TCP"]);
  });

  it.each<["en" | "de", RegExp, RegExp]>([
    ["en", /Bluetooth, check that it is switched on in the system settings and that the Bluetooth service \(BlueZ\) is running/, /permission/],
    ["de", /Bluetooth prüfe, ob es in den Systemeinstellungen eingeschaltet ist und der Bluetooth-Dienst \(BlueZ\) läuft/, /Berechtigung/],
  ])("after finding nothing anywhere says in %s what Bluetooth needs on Linux", async (language, says, never) => {
    const search = searches();
    await mount(snapshotFixture(), search.handler, { language });
    await search.answer(0, []);
    fireEvent.click(radioButton());
    await settle();
    await search.answer(1, []);
    expect(emptyTitle()).toBe(translate("controller.noneAnywhere"));
    expect(emptyBody()).toMatch(says);
    // No text of the page speaks of a permission prompt, which Linux does not show.
    expect(document.body.textContent).not.toMatch(never);
  });

  it("keeps the USB texts after a radio search that failed, and the list as it was", async () => {
    const search = searches();
    const { store } = await mount(snapshotFixture(), search.handler);
    await search.answer(0, []);
    fireEvent.click(radioButton());
    await settle();
    await search.fail(1, { message: "Bluetooth is not available right now.", remedy: null, detail: null });
    expect(store.getState().notices.map((n) => n.message)).toEqual(["Bluetooth is not available right now."]);
    expect(emptyTitle()).toBe(translate("controller.noneOverUsb"));
    expect(radioButton().textContent).toBe(translate("controller.searchRadios"));

    fireEvent.click(radioButton());
    await settle();
    expect(radioButton().textContent).toBe(translate("common.searching"));
    await search.answer(2, []);
    expect(emptyTitle()).toBe(translate("controller.noneAnywhere"));
    expect(emptyBody()).toBe(translate("controller.noneAnywhereBody"));
    await advance(2500);
    // Searching again over USB once the radios were searched: the radio button says so too.
    expect(emptyTitle()).toBe(translate("common.searching"));
    expect(emptyBody()).toBe(translate("controller.noneOverUsbBody"));
    expect(radioButton().textContent).toBe(translate("common.searching"));
  });

  it("shows one notice for repeated failures of the polling search", async () => {
    const { store, fake } = await mount();
    fake.reject("discover_devices", "the serial port list could not be read");
    await advance(2500);
    await advance(2500);
    expect(store.getState().notices).toHaveLength(1);
    expect(fake.calls("discover_devices")).toHaveLength(3);
  });

  it("ignores an answer that is not a list", async () => {
    await mount(snapshotFixture(), { devices: [] });
    expect(emptyTitle()).toBe(translate("controller.noneOverUsb"));
  });
});

describe("device entries and connecting", () => {
  it("show the label, transport, signal and product, and the likely mark", async () => {
    const product = deviceIdentityFixture({ product: "" });
    await mount(snapshotFixture(), [
      deviceFixture({ identity: product }),
      deviceFixture({ ...bleController, identity: deviceIdentityFixture({ product: "Borvane Controller" }) }),
      deviceFixture({ ...otherUsb, identity: deviceIdentityFixture({ product: "CP2102 UART Bridge" }) }),
    ]);
    const entries = [...document.querySelectorAll<HTMLButtonElement>(".device")];
    expect(entries.map((e) => e.querySelector(".device__meta")?.textContent)).toEqual([
      "USB",
      "Bluetooth LE · −61 dBm · Borvane Controller",
      "USB · CP2102 UART Bridge",
    ]);
    expect(entries.map((e) => e.classList.contains("device--likely"))).toEqual([true, true, false]);
    expect(entries.map((e) => e.querySelector(".device__icon svg") !== null)).toEqual([true, true, false]);
    expect(entries[0]?.querySelector(".device__connect")?.textContent).toBe(translate("common.connect"));
  });

  it("connect with the entry exactly as received, then reload the app settings", async () => {
    const found = deviceFixture({ ...bleController, identity: deviceIdentityFixture({ deviceId: null, chip: null }) });
    const { fake } = await mount(snapshotFixture(), [found]);
    const loads = fake.calls("get_app_settings").length;
    fireEvent.click(document.querySelector(".device") as HTMLButtonElement);
    await settle();
    expect(fake.calls("connect_device")).toEqual([{ device: found }]);
    expect(fake.calls("get_app_settings")).toHaveLength(loads + 1);
  });

  it("show a refused connect as a notice", async () => {
    const { store, fake } = await mount(snapshotFixture(), [usbController]);
    fake.reject("connect_device", { message: "A firmware update is already running.", remedy: null, detail: null });
    fireEvent.click(document.querySelector(".device") as HTMLButtonElement);
    await settle();
    expect(store.getState().notices.map((n) => [n.level, n.message])).toEqual([
      ["error", "A firmware update is already running."],
    ]);
  });

  it("show the connection error with its remedy from the interface's own texts", async () => {
    const failed = snapshotFixture({
      connection: "failed",
      deviceError: "That port is being used by another program.",
      deviceErrorRemedy: "close it",
      deviceErrorKey: "err.transport.portBusy",
      deviceErrorRemedyKey: "err.transport.portBusy.fix",
    });
    const { store } = await mount(failed);
    const box = document.querySelector(".devices__error") as HTMLElement;
    expect(box.querySelector(".notice__title")?.textContent).toBe(translate("err.transport.portBusy"));
    expect(box.querySelector(".notice__body")?.textContent).toBe(translate("err.transport.portBusy.fix"));
    await store.updateApp((app) => ({ ...app, language: "de" }));
    await settle();
    expect(document.querySelector(".devices__error .notice__title")?.textContent).toBe(
      translate("err.transport.portBusy"),
    );
    expect(translate("err.transport.portBusy")).not.toBe("That port is being used by another program.");
  });
});

describe("connected panel", () => {
  const cells = () =>
    [...document.querySelectorAll(".controller__grid .stat")].map((c) => [
      c.querySelector(".label")?.textContent,
      c.querySelector(".stat__value")?.textContent,
    ]);

  it("shows the nine read-outs", async () => {
    await mount(connectedSnapshot({ deviceStatus: statusFixture({ selfTestPassed: true }) }));
    expect(screen.getByRole("heading", { name: "BV-1A2B3C" })).toBeTruthy();
    expect(cells()).toEqual([
      [translate("controller.field.connection"), "USB"],
      [translate("controller.field.firmware"), "1.4.0"],
      [translate("controller.field.hardware"), "r1"],
      [translate("controller.field.protocol"), "1"],
      [translate("controller.field.chip"), "ESP32-S3"],
      [translate("controller.field.uptime"), "3m 7s"],
      [translate("controller.field.latency"), "4.2 ms"],
      [translate("controller.field.packetRate"), "100 Hz"],
      [translate("controller.field.selfTest"), translate("controller.selfTestPassed")],
    ]);
  });

  it.each<[string, Partial<UiSnapshot>, string[]]>([
    ["over the network", { transport: "tcp" }, [translate("transport.tcp"), "1.4.0"]],
    ["over Bluetooth", { transport: "ble" }, ["Bluetooth LE", "1.4.0"]],
    ["without a status or identity", { transport: "spp", deviceStatus: null, device: null }, ["—", "—"]],
  ])("fills the cells %s", async (_name, snapshot, firstTwo) => {
    await mount(connectedSnapshot(snapshot));
    expect(cells().slice(0, 2).map(([, v]) => v)).toEqual(firstTwo);
    if (snapshot.device === null) {
      expect(screen.getByRole("heading", { name: translate("controller.defaultName") })).toBeTruthy();
      expect(cells().map(([, v]) => v)).toEqual(["—", "—", "—", "—", "—", "—", "4.2 ms", "100 Hz", "—"]);
    }
  });

  it("shows the brownout box before the watchdog box, and the failsafe box last", async () => {
    const { store } = await mount(
      connectedSnapshot({
        deviceStatus: statusFixture({ brownoutDetected: true, resetReason: "watchdog", failsafeActive: true }),
      }),
    );
    const titles = () => [...document.querySelectorAll(".controller__boxes .notice__title")].map((t) => t.textContent);
    expect(titles()).toEqual([
      translate("controller.restartedBrownout"),
      translate("controller.restartedWatchdog"),
      translate("controller.failsafeTitle"),
    ]);
    tick(store, connectedSnapshot({ deviceStatus: statusFixture({ resetReason: "panic" }) }));
    expect(titles()).toEqual([translate("controller.restartedPanic")]);
    expect(document.querySelector(".controller__boxes .notice__body")?.textContent).toBe(
      translate("controller.restartedBody"),
    );
    tick(store, connectedSnapshot());
    expect(document.querySelector(".controller__boxes")).toBeNull();
  });

  it("runs the self test, restarts and disconnects, showing failures", async () => {
    const { store, fake } = await mount(connectedSnapshot());
    fake.answer("run_device_self_test", null).answer("disconnect_device", null);
    fake.reject("reboot_device", { message: "Your controller is not connected.", remedy: null, detail: null });
    fireEvent.click(screen.getByRole("button", { name: translate("controller.selfTest") }));
    fireEvent.click(screen.getByRole("button", { name: translate("controller.restart") }));
    fireEvent.click(screen.getByRole("button", { name: translate("common.disconnect") }));
    await settle();
    expect(fake.invocations.map((i) => i.command).filter((c) => /self_test|reboot|disconnect/.test(c))).toEqual([
      "run_device_self_test", "reboot_device", "disconnect_device",
    ]);
    expect(store.getState().notices.map((n) => [n.level, n.message])).toEqual([
      ["info", translate("controller.selfTestStarted")],
      ["error", "Your controller is not connected."],
    ]);
  });
});

describe("page layout", () => {
  it("without a controller: the two-channel disclosure, no Wi-Fi and no controller settings", async () => {
    const { navigate } = await mount(snapshotFixture(), [], { advancedMode: true });
    const disclosure = document.querySelector("details.controller__legacy") as HTMLDetailsElement;
    expect(disclosure.open).toBe(false);
    expect(disclosure.querySelector("summary")?.textContent).toBe(translate("controller.legacyTests"));
    expect(disclosure.querySelectorAll(".panel__title")).toHaveLength(2);
    expect(document.querySelector(".wifi")).toBeNull();
    expect(document.querySelector(".devsettings")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: translate("nav.fans") }));
    expect(navigate).toHaveBeenCalledWith("fans");
  });

  it("connected: Wi-Fi, the settings in advanced mode, and no disclosure for a six-channel controller", async () => {
    const six = connectedSnapshot({ device: deviceIdentityFixture({ fanChannels: 6 }) });
    const { store, fake } = await mount(six, [], { advancedMode: false });
    fake.answer("get_device_config", null);
    expect(document.querySelector(".wifi")).not.toBeNull();
    expect(document.querySelector(".devsettings")).toBeNull();
    expect(document.querySelector("details.controller__legacy")).toBeNull();
    await store.updateApp((app) => ({ ...app, advancedMode: true }));
    await settle();
    expect(document.querySelector(".devsettings")).not.toBeNull();
    tick(store, connectedSnapshot({ device: deviceIdentityFixture({ fanChannels: null }) }));
    expect(document.querySelector("details.controller__legacy")).not.toBeNull();
  });
});
