import { act, fireEvent, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type {
  DiscoveredDevice, FirmwareFileInfo, RecoveryStep, UiSnapshot, UpdateAvailable, UpdateStatus,
} from "../../api/types";
import { deferred, type FakeBridge, flushPromises, removeBridge } from "../../api/testing/fakeBridge";
import { deviceIdentityFixture, snapshotFixture } from "../../api/testing/fixtures";
import { type AppStore, createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { liveSnapshot, loadedStore, renderWith, tick } from "../dashboard/testing";
import { FirmwarePage } from "./FirmwarePage";
import { DEFAULT_FEED_URL, FEED_URL_KEY } from "./rules";
import { drawnWidth } from "../../testing/levelBar";

beforeEach(() => localStorage.clear());

afterEach(() => {
  removeBridge();
  setLanguage("en");
});

const steps: RecoveryStep[] = [
  { number: 1, instruction: "Find the two small buttons on your controller board", detail: "They are usually marked BOOT and RESET, or sometimes IO0 and EN." },
  { number: 2, instruction: "Press and hold BOOT", detail: null },
];

function port(address: string): DiscoveredDevice {
  return {
    address,
    transport: "serial",
    label: `CP2102 USB to UART (${address})`,
    likelyBorvane: true,
    identity: deviceIdentityFixture(),
    rssi: null,
  };
}

const usb0 = port("/dev/ttyUSB0");
const usb1 = port("/dev/ttyUSB1");

function fileInfo(overrides: Partial<FirmwareFileInfo> = {}): FirmwareFileInfo {
  return {
    path: "/home/racer/firmware/borvane-1.5.0.bin",
    chip: "esp32s3",
    sizeBytes: 1_048_576,
    sha256: "ab".repeat(32),
    version: "1.5.0",
    project: "borvane-controller",
    complete: false,
    kindLabel: "Application only",
    ...overrides,
  };
}

/** A connected controller that takes wireless updates, over Wi-Fi. */
const wireless: UiSnapshot = liveSnapshot();
/** A controller connected over USB whose firmware cannot update itself. */
const wiredOnly: UiSnapshot = liveSnapshot({
  transport: "serial",
  device: deviceIdentityFixture({ otaSupported: false, firmwareVersion: "1.2.0", hardwareVersion: "r2", protocolVersion: 1 }),
});

interface Setup {
  snapshot?: UiSnapshot;
  advanced?: boolean;
  ports?: () => DiscoveredDevice[];
  status?: (args: Record<string, unknown>) => unknown;
}

interface Mounted {
  store: AppStore;
  fake: FakeBridge;
  unmount: () => void;
}

async function mountFirmware(setup: Setup = {}): Promise<Mounted> {
  const { store, fake } = await loadedStore({
    snapshot: setup.snapshot ?? snapshotFixture(),
    app: { advancedMode: setup.advanced ?? false },
  });
  fake
    .answer("firmware_recovery_steps", steps)
    .answer("list_flashable_ports", setup.ports ?? (() => [usb0, usb1]))
    .answer("check_firmware_update", setup.status ?? ((): UpdateStatus => ({ state: "unknown" })));
  const view = renderWith(store, <FirmwarePage navigate={() => {}} />);
  await flushPromises(10);
  return { store, fake, unmount: view.unmount };
}

async function settle(): Promise<void> {
  await act(async () => {
    await flushPromises(10);
  });
}

function button(name: string): HTMLButtonElement {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}

function portSelect(): HTMLSelectElement {
  return screen.getByRole("combobox", { name: translate("firmware.serialPort") }) as HTMLSelectElement;
}

function methodSelect(): HTMLSelectElement {
  return document.getElementById("update-method") as HTMLSelectElement;
}

function notices(store: AppStore) {
  return store.getState().notices.map((n) => ({ level: n.level, message: n.message, remedy: n.remedy }));
}

async function chooseFile(fake: FakeBridge, info: FirmwareFileInfo): Promise<void> {
  fake.openDialogAnswer = info.path;
  fake.answer("inspect_firmware_file", info);
  fireEvent.click(button(translate("firmware.chooseFile")));
  await settle();
}

function readouts(): Record<string, string> {
  const read: Record<string, string> = {};
  for (const cell of document.querySelectorAll(".stat")) {
    read[cell.querySelector(".label")?.textContent ?? ""] = cell.querySelector(".stat__value")?.textContent ?? "";
  }
  return read;
}

function progressPanel(): HTMLElement | null {
  const title = screen.queryByRole("heading", { name: translate("firmware.updateStatus") });
  return title?.closest(".panel") ?? null;
}

describe("outside the desktop shell", () => {
  it("loads nothing, and the buttons end in error notices", async () => {
    const store = createAppStore();
    renderWith(store, <FirmwarePage navigate={() => {}} />);
    await settle();
    expect(screen.getByText(translate("firmware.noController"))).toBeTruthy();
    expect(progressPanel()).toBeNull();
    expect(screen.queryByRole("combobox")).toBeNull();

    fireEvent.click(button(translate("common.checkNow")));
    await settle();
    fireEvent.click(button(translate("firmware.chooseFile")));
    await settle();
    expect(store.getState().notices.map((n) => n.level)).toEqual(["error", "error"]);
  });
});

describe("entering and leaving the page", () => {
  it("loads the recovery steps and ports, checks the feed silently, and follows progress only while shown", async () => {
    const { fake, store, unmount } = await mountFirmware({
      status: () => {
        throw { message: "Your controller is not connected.", remedy: null, detail: null };
      },
    });
    expect(fake.calls("firmware_recovery_steps")).toHaveLength(1);
    expect(fake.calls("list_flashable_ports")).toHaveLength(1);
    expect(fake.calls("check_firmware_update")).toEqual([{ manifestUrl: DEFAULT_FEED_URL }]);
    // The automatic check stays silent about its failure.
    expect(notices(store)).toEqual([]);
    expect(fake.listenerCount("bv://progress")).toBe(1);

    // The recovery list, in the interface language.
    setLanguage("de");
    await settle();
    fireEvent.click(button(translate("firmware.showRecovery")));
    const items = [...document.querySelectorAll(".recovery__step")].map((li) => li.textContent);
    expect(items).toEqual([
      "1Suche die beiden kleinen Tasten auf deinem Controller-BoardSie sind meist mit BOOT und RESET beschriftet, manchmal auch mit IO0 und EN.",
      "2Halte BOOT gedrückt",
    ]);

    unmount();
    await flushPromises();
    expect(fake.listenerCount("bv://progress")).toBe(0);
    expect(fake.unlistens).toHaveLength(1);
  });

  it("shows the connected controller's firmware", async () => {
    await mountFirmware({ snapshot: wiredOnly });
    expect(readouts()).toEqual({
      [translate("settings.version")]: "1.2.0",
      [translate("controller.field.hardware")]: "r2",
      [translate("controller.field.chip")]: "ESP32-S3",
      [translate("controller.field.protocol")]: "1",
    });
    expect(screen.queryByText(translate("firmware.noController"))).toBeNull();
  });
});

describe("installing a file over USB", () => {
  it("flashes the chosen port with the five steps and the bar to the end", async () => {
    const { fake, store } = await mountFirmware();
    await chooseFile(fake, fileInfo({ complete: true, kindLabel: "Complete flash image", version: null, project: null }));
    expect(fake.openDialogs).toEqual([
      { title: translate("firmware.chooseFileDialog"), multiple: false, filters: [{ name: "Firmware", extensions: ["bin"] }] },
    ]);
    // No controller: nothing to compare the chip with.
    expect(fake.calls("inspect_firmware_file")).toEqual([{ path: "/home/racer/firmware/borvane-1.5.0.bin", expectedChip: null }]);
    expect(screen.getByText("borvane-1.5.0.bin")).toBeTruthy();
    expect(readouts()).toMatchObject({
      [translate("firmware.type")]: translate("firmware.fullImage"),
      [translate("controller.field.chip")]: "ESP32-S3",
      [translate("firmware.size")]: "1.00 MB",
      [translate("settings.version")]: translate("firmware.notStated"),
      [translate("firmware.project")]: "—",
    });
    expect(screen.getByText(translate("firmware.completeTitle"))).toBeTruthy();
    expect(portSelect().value).toBe(usb0.address);

    fireEvent.click(button(translate("firmware.showRecovery")));
    const flash = deferred();
    fake.answer("flash_firmware", () => flash.promise);
    fireEvent.click(button(translate("firmware.installUsb")));
    await settle();
    expect(fake.calls("flash_firmware")).toEqual([
      { path: "/home/racer/firmware/borvane-1.5.0.bin", port: usb0.address, eraseAll: false },
    ]);
    // The panel is there before the shell reports anything.
    const panel = progressPanel() as HTMLElement;
    expect(within(panel).getByRole("status").getAttribute("aria-live")).toBe("polite");
    expect(panel.querySelector(".bar__readout")?.textContent).toBe("connecting");
    expect(button(translate("firmware.installing")).disabled).toBe(true);

    act(() => fake.emit("bv://progress", { phase: "writing", detail: { written: 524_288, total: 1_048_576 } }));
    expect(panel.querySelector(".bar__readout")?.textContent).toBe("512 KB of 1.00 MB");
    expect(panel.querySelectorAll(".flashstep--lit")).toHaveLength(3);
    act(() => fake.emit("bv://progress", { phase: "done", detail: { durationMs: 9_870 } }));

    flash.resolve(null);
    await settle();
    expect(panel.querySelectorAll(".flashstep--lit")).toHaveLength(5);
    expect(drawnWidth(panel.querySelector(".bar__fill"))).toBe("100%");
    expect(panel.querySelector(".bar__readout")?.textContent).toBe("finished in 9.9 s");
    expect(notices(store)).toEqual([{ level: "info", message: translate("firmware.doneBody"), remedy: undefined }]);
    expect(button(translate("firmware.installUsb")).disabled).toBe(false);
    // Done: the recovery steps fold away.
    expect(document.querySelector(".recovery")).toBeNull();
  });

  it("asks for a reset by hand when the port could not restart the controller", async () => {
    const { fake, store } = await mountFirmware();
    await chooseFile(fake, fileInfo({ complete: true }));
    fake.answer("flash_firmware", () => {
      fake.emit("bv://progress", { phase: "done", detail: { durationMs: 4_000, resetByHand: true } });
      return null;
    });
    fireEvent.click(button(translate("firmware.installUsb")));
    await settle();
    const panel = progressPanel() as HTMLElement;
    expect(panel.querySelector(".notice--warn")?.textContent).toContain(translate("firmware.resetByHandBody"));
    expect(notices(store)).toEqual([{ level: "info", message: translate("firmware.resetByHandBody"), remedy: undefined }]);
  });

  it("unfolds the recovery steps when a failed flash asks for them", async () => {
    const { fake, store } = await mountFirmware();
    await chooseFile(fake, fileInfo({ complete: true }));
    fake.answer("flash_firmware", () => {
      fake.emit("bv://progress", {
        phase: "failed",
        detail: { message: "Borvane could not put your controller into update mode.", recovery: true },
      });
      throw {
        message: "Borvane could not put your controller into update mode.",
        remedy: "Your controller may need to be put into update mode by hand. Open the recovery steps below.",
        detail: "no answer to SYNC",
      };
    });
    expect(document.querySelector(".recovery")).toBeNull();
    fireEvent.click(button(translate("firmware.installUsb")));
    await settle();
    expect(within(progressPanel() as HTMLElement).getByRole("alert").textContent).toBe(
      "Borvane could not put your controller into update mode.",
    );
    expect(document.querySelectorAll(".recovery__step")).toHaveLength(2);
    expect(notices(store)).toEqual([
      {
        level: "error",
        message: "Borvane could not put your controller into update mode.",
        remedy: "Your controller may need to be put into update mode by hand. Open the recovery steps below.",
      },
    ]);
  });

  it("offers the recovery's Try again below its steps, which runs the failed USB installation again", async () => {
    const { fake } = await mountFirmware();
    fireEvent.click(button(translate("firmware.showRecovery")));
    // Nothing to try again yet.
    const retry = () => within(document.querySelector(".panel:has(.recovery)") as HTMLElement).getByRole("button", {
      name: translate("common.retry"),
    }) as HTMLButtonElement;
    expect(retry().disabled).toBe(true);

    await chooseFile(fake, fileInfo({ complete: true }));
    fake.answer("flash_firmware", () => {
      fake.emit("bv://progress", { phase: "failed", detail: { message: "Borvane could not put your controller into update mode.", recovery: true } });
      throw { message: "Borvane could not put your controller into update mode.", remedy: null, detail: null };
    });
    fireEvent.click(button(translate("firmware.installUsb")));
    await settle();
    // The button comes after the last step, which tells the user to press it.
    const list = document.querySelector(".recovery") as HTMLElement;
    expect(list.compareDocumentPosition(retry()) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(retry().disabled).toBe(false);

    const again = deferred();
    fake.answer("flash_firmware", () => again.promise);
    fireEvent.click(retry());
    await settle();
    const sameRun = { path: "/home/racer/firmware/borvane-1.5.0.bin", port: usb0.address, eraseAll: false };
    expect(fake.calls("flash_firmware")).toEqual([sameRun, sameRun]);
    expect(retry().disabled).toBe(true);
    again.resolve(null);
    await settle();
    // Done: the steps fold away and nothing is left to try again.
    expect(document.querySelector(".recovery")).toBeNull();
    fireEvent.click(button(translate("firmware.showRecovery")));
    expect(retry().disabled).toBe(true);
  });

  it("leaves the panel at Connect when the flash is refused before any progress", async () => {
    const { fake, store } = await mountFirmware();
    await chooseFile(fake, fileInfo({ complete: true }));
    fake.reject("flash_firmware", { message: "A firmware update is already running.", remedy: null, detail: null });
    fireEvent.click(button(translate("firmware.installUsb")));
    await settle();
    const panel = progressPanel() as HTMLElement;
    expect(panel.querySelectorAll(".flashstep--lit")).toHaveLength(1);
    expect(panel.querySelector(".bar__readout")?.textContent).toBe("connecting");
    expect(notices(store).map((n) => n.message)).toEqual(["A firmware update is already running."]);
  });

  it("clears a file that the inspection refuses", async () => {
    const { fake, store } = await mountFirmware({ snapshot: wiredOnly });
    await chooseFile(fake, fileInfo());
    expect(screen.getByText("borvane-1.5.0.bin")).toBeTruthy();
    fake.openDialogAnswer = "/home/racer/other.bin";
    fake.reject("inspect_firmware_file", {
      message: "That firmware is built for an ESP32 board, but your controller is an ESP32-S3.",
      remedy: null,
      detail: "chip mismatch",
    });
    fireEvent.click(button(translate("firmware.chooseFile")));
    await settle();
    expect(fake.calls("inspect_firmware_file")[1]).toEqual({ path: "/home/racer/other.bin", expectedChip: "ESP32-S3" });
    expect(screen.queryByText("borvane-1.5.0.bin")).toBeNull();
    expect(screen.queryByRole("button", { name: translate("firmware.installUsb") })).toBeNull();
    expect(notices(store)).toHaveLength(1);
  });

  it("keeps the chosen file when the dialog is cancelled", async () => {
    const { fake } = await mountFirmware();
    await chooseFile(fake, fileInfo());
    fake.openDialogAnswer = null;
    fireEvent.click(button(translate("firmware.chooseFile")));
    await settle();
    expect(fake.calls("inspect_firmware_file")).toHaveLength(1);
    expect(screen.getByText("borvane-1.5.0.bin")).toBeTruthy();
  });
});

describe("the road of an image", () => {
  it("sends an application image over the live link, and over USB when asked to", async () => {
    const { fake } = await mountFirmware({ snapshot: wireless });
    await chooseFile(fake, fileInfo());
    expect(screen.getByText(translate("firmware.appOnlyTitle"))).toBeTruthy();
    // Over the air: no port to choose.
    expect(screen.queryByRole("combobox", { name: translate("firmware.serialPort") })).toBeNull();
    expect(screen.getByText(translate("firmware.installOverLink", { transport: translate("transport.tcp") }))).toBeTruthy();
    fake.answer("install_firmware_ota", null);
    fireEvent.click(button(translate("firmware.installWireless")));
    await settle();
    expect(fake.calls("install_firmware_ota")).toEqual([{ path: "/home/racer/firmware/borvane-1.5.0.bin" }]);

    fireEvent.change(methodSelect(), { target: { value: "usb" } });
    await settle();
    expect(portSelect().value).toBe(usb0.address);
    fake.answer("flash_firmware", null);
    fireEvent.click(button(translate("firmware.installUsb")));
    await settle();
    expect(fake.calls("flash_firmware")).toHaveLength(1);
    expect(fake.calls("install_firmware_ota")).toHaveLength(1);
  });

  it("writes a complete image over USB even to a controller that updates itself", async () => {
    const { fake } = await mountFirmware({ snapshot: wireless });
    await chooseFile(fake, fileInfo({ complete: true }));
    fake.answer("flash_firmware", null);
    fireEvent.click(button(translate("firmware.installUsb")));
    await settle();
    expect(fake.calls("flash_firmware")).toHaveLength(1);
    expect(fake.invocations.some((i) => i.command === "install_firmware_ota")).toBe(false);
  });
});

describe("the serial port", () => {
  it("keeps a chosen port that is still listed, and gives up one that vanished", async () => {
    let listed = [usb0, usb1];
    const { fake, store } = await mountFirmware({ ports: () => listed });
    await chooseFile(fake, fileInfo({ complete: true }));
    fireEvent.change(portSelect(), { target: { value: usb1.address } });
    await settle();

    fireEvent.click(button(translate("games.refresh")));
    await settle();
    expect(portSelect().value).toBe(usb1.address);

    // The chosen board is unplugged and another one shows up: it is not taken in its place.
    listed = [usb0];
    fireEvent.click(button(translate("games.refresh")));
    await settle();
    expect(portSelect().value).toBe("");
    expect(screen.getByRole("option", { name: translate("firmware.choosePort") })).toBeTruthy();
    expect(button(translate("firmware.installUsb")).disabled).toBe(true);

    fireEvent.change(portSelect(), { target: { value: usb0.address } });
    await settle();
    fake.answer("flash_firmware", null);
    fireEvent.click(button(translate("firmware.installUsb")));
    await settle();
    expect(fake.calls("flash_firmware").map((a) => a.port)).toEqual([usb0.address]);
    expect(notices(store).map((n) => n.level)).toEqual(["info"]);
  });

  it("has nothing to choose without ports, and forgets the port that was chosen", async () => {
    let listed = [usb0];
    const { fake } = await mountFirmware({
      snapshot: wiredOnly,
      ports: () => listed,
      status: () => ({ state: "updateAvailable", detail: release() }),
    });
    await chooseFile(fake, fileInfo({ complete: true }));
    expect(portSelect().value).toBe(usb0.address);
    const releaseButton = () => button(translate("firmware.install", { version: "1.5.0" }));
    expect(releaseButton().disabled).toBe(false);
    listed = [];
    fireEvent.click(button(translate("games.refresh")));
    await settle();
    expect(portSelect().disabled).toBe(true);
    expect(portSelect().textContent).toBe(translate("firmware.noSerialPort"));
    expect(button(translate("firmware.installUsb")).disabled).toBe(true);
    // The release button no longer counts a port as chosen either.
    expect(releaseButton().disabled).toBe(true);
    expect(screen.getByText(translate("firmware.chooseControllerOrPort"))).toBeTruthy();
  });
});

describe("the busy rule", () => {
  it("disables every way to start another installation while one runs", async () => {
    const { fake, store } = await mountFirmware({
      status: () => ({ state: "updateAvailable", detail: release() }),
      snapshot: wiredOnly,
    });
    await chooseFile(fake, fileInfo({ complete: true }));
    const controls = () => [
      button(translate("firmware.chooseFile")),
      methodSelect(),
      portSelect(),
      button(translate("games.refresh")),
      ...document.querySelectorAll<HTMLButtonElement>(".btn--primary"),
    ];
    expect(controls().every((c) => !c.disabled)).toBe(true);

    const flash = deferred();
    fake.answer("flash_firmware", () => flash.promise);
    fireEvent.click(button(translate("firmware.installUsb")));
    await settle();
    expect(controls()).toHaveLength(6);
    expect(controls().every((c) => c.disabled)).toBe(true);
    // Checking the feed is no installation.
    expect(button(translate("common.checkNow")).disabled).toBe(false);
    flash.resolve(null);
    await settle();
    expect(controls().every((c) => !c.disabled)).toBe(true);

    // A wireless update that runs, as the snapshot says.
    tick(store, { ...wiredOnly, otaProgress: { phase: "transferring", detail: { sent: 10, total: 100 } } });
    expect(controls().every((c) => c.disabled)).toBe(true);
    tick(store, { ...wiredOnly, otaProgress: { phase: "failed", detail: { message: "x" } } });
    expect(controls().every((c) => !c.disabled)).toBe(true);
  });
});

describe("a wireless update", () => {
  it("is shown from the snapshot, also when the page is entered while it runs", async () => {
    const { store } = await mountFirmware({
      snapshot: { ...wireless, otaProgress: { phase: "transferring", detail: { sent: 262_144, total: 1_048_576 } } },
    });
    const panel = progressPanel() as HTMLElement;
    expect(panel.querySelector(".bar__readout")?.textContent).toBe("256 KB / 1.00 MB");
    expect(drawnWidth(panel.querySelector(".bar__fill"))).toBe("25%");
    tick(store, { ...wireless, otaProgress: { phase: "failed", detail: { message: "Connection lost during firmware update." } } });
    expect(panel.querySelector(".notice__title")?.textContent).toBe(translate("firmware.failedTitle"));
    tick(store, { ...wireless, otaProgress: null });
    expect(progressPanel()).toBeNull();
  });
});

function release(overrides: Partial<UpdateAvailable> = {}): UpdateAvailable {
  return {
    current: "1.2.0",
    available: "1.5.0",
    mandatory: false,
    url: "https://downloads.example.org/borvane-1.5.0.bin",
    sha256: "cd".repeat(32),
    sizeBytes: 1_048_576,
    changelog: ["Faster reconnect", "<b>Fixes</b> the <script>alert(1)</script> boot loop"],
    ...overrides,
  };
}

describe("the release feed", () => {
  it("shows an offered release as text, with its image as a link only over https", async () => {
    await mountFirmware({ snapshot: wiredOnly, status: () => ({ state: "updateAvailable", detail: release({ mandatory: true }) }) });
    expect(document.querySelector(".versionjump")?.textContent).toBe("1.2.0→1.5.0");
    expect(screen.getByText(translate("firmware.mandatoryTitle"))).toBeTruthy();
    const notes = [...document.querySelectorAll(".releasenotes li")];
    expect(notes.map((li) => li.textContent)).toEqual(["Faster reconnect", "<b>Fixes</b> the <script>alert(1)</script> boot loop"]);
    expect(document.querySelector(".releasenotes b, .releasenotes script")).toBeNull();
    const link = document.querySelector<HTMLAnchorElement>(".release__source a");
    expect(link?.getAttribute("href")).toBe("https://downloads.example.org/borvane-1.5.0.bin");
    expect(link?.getAttribute("rel")).toBe("noreferrer");
    expect(link?.getAttribute("target")).toBe("_blank");
    // A port is chosen and the controller cannot update itself: USB.
    expect(screen.getByText(translate("firmware.installOverUsb"))).toBeTruthy();
    expect(button(translate("firmware.install", { version: "1.5.0" })).disabled).toBe(false);
  });

  it.each(["http://downloads.example.org/fw.bin", "javascript:alert(1)", "file:///etc/passwd"])(
    "shows the address %s as plain text",
    async (url) => {
      await mountFirmware({ status: () => ({ state: "updateAvailable", detail: release({ url }) }) });
      expect(document.querySelector(".release__source a")).toBeNull();
      expect(document.querySelector(".release__source .release__url")?.textContent).toBe(url);
    },
  );

  it("downloads the release, inspects it and installs it over the live link", async () => {
    const { fake, store } = await mountFirmware({
      snapshot: wireless,
      status: () => ({ state: "updateAvailable", detail: release() }),
    });
    const download = deferred<string>();
    fake
      .answer("download_firmware_update", () => download.promise)
      .answer("inspect_firmware_file", fileInfo({ path: "/home/racer/.cache/borvane/firmware/borvane-controller-cdcd.bin" }))
      .answer("install_firmware_ota", null);
    fireEvent.click(button(translate("firmware.install", { version: "1.5.0" })));
    await settle();
    expect(fake.calls("download_firmware_update")).toEqual([
      { url: "https://downloads.example.org/borvane-1.5.0.bin", sha256: "cd".repeat(32), sizeBytes: 1_048_576 },
    ]);
    expect(button(translate("firmware.installing")).disabled).toBe(true);
    expect(button(translate("firmware.chooseFile")).disabled).toBe(true);
    act(() => fake.emit("bv://progress", { phase: "downloading", detail: { total: 1_048_576, written: 1_048_576 } }));
    const panel = progressPanel() as HTMLElement;
    expect(panel.querySelector(".bar__readout")?.textContent).toBe("downloading");
    expect(panel.querySelectorAll(".flashstep--lit")).toHaveLength(0);

    download.resolve("/home/racer/.cache/borvane/firmware/borvane-controller-cdcd.bin");
    await settle();
    expect(fake.calls("inspect_firmware_file")).toEqual([
      { path: "/home/racer/.cache/borvane/firmware/borvane-controller-cdcd.bin", expectedChip: "ESP32-S3" },
    ]);
    expect(fake.calls("install_firmware_ota")).toEqual([
      { path: "/home/racer/.cache/borvane/firmware/borvane-controller-cdcd.bin" },
    ]);
    expect(notices(store)).toEqual([]);
    expect(button(translate("firmware.install", { version: "1.5.0" })).disabled).toBe(false);
  });

  it("offers no install without a wireless-capable controller or a port", async () => {
    await mountFirmware({ ports: () => [], status: () => ({ state: "updateAvailable", detail: release() }) });
    expect(button(translate("firmware.install", { version: "1.5.0" })).disabled).toBe(true);
    expect(screen.getByText(translate("firmware.chooseControllerOrPort"))).toBeTruthy();
  });

  it.each([
    [{ state: "upToDate", detail: { current: "1.5.0" } } as UpdateStatus, wireless, `${translate("firmware.upToDate")}(1.5.0)`],
    [
      { state: "ahead", detail: { current: "1.6.0-dev", latest: "1.5.0" } } as UpdateStatus,
      wireless,
      translate("firmware.aheadTitle") + translate("firmware.aheadBody", { current: "1.6.0-dev", latest: "1.5.0" }),
    ],
    [{ state: "unknown" } as UpdateStatus, wireless, translate("firmware.unknownConnected")],
    [{ state: "unknown" } as UpdateStatus, wiredOnly, translate("firmware.unknownDisconnected")],
  ])("shows the status %j", async (status, snapshot, text) => {
    await mountFirmware({ snapshot, status: () => status });
    const panel = screen.getByRole("heading", { name: translate("firmware.available") }).closest(".panel") as HTMLElement;
    expect(panel.querySelector(".panel__body")?.textContent).toBe(text);
  });

  it("uses the stored feed, edits it only in advanced mode and stores it on Check now", async () => {
    localStorage.setItem(FEED_URL_KEY, "https://fw.example.org/mine.json");
    const { fake, store } = await mountFirmware({ advanced: true });
    expect(fake.calls("check_firmware_update")).toEqual([{ manifestUrl: "https://fw.example.org/mine.json" }]);
    const field = screen.getByRole("textbox", { name: translate("firmware.manifestAria") }) as HTMLInputElement;
    expect(field.value).toBe("https://fw.example.org/mine.json");
    expect(field.placeholder).toBe(DEFAULT_FEED_URL);

    fireEvent.input(field, { target: { value: "   " } });
    await settle();
    expect(button(translate("common.checkNow")).disabled).toBe(true);

    // Blanks around a pasted address are dropped before it is stored and checked.
    fireEvent.input(field, { target: { value: " \thttps://fw.example.org/other.json \n" } });
    await settle();
    expect(localStorage.getItem(FEED_URL_KEY)).toBe("https://fw.example.org/mine.json");
    fireEvent.click(button(translate("common.checkNow")));
    await settle();
    expect(localStorage.getItem(FEED_URL_KEY)).toBe("https://fw.example.org/other.json");
    expect(fake.calls("check_firmware_update")[1]).toEqual({ manifestUrl: "https://fw.example.org/other.json" });
    expect(field.value).toBe("https://fw.example.org/other.json");
    expect(notices(store)).toEqual([]);
  });

  it.each(["http://fw.example.org/feed.json", "HTTPS://fw.example.org/feed.json", "fw.example.org/feed.json"])(
    "says that the feed %s must be https, and neither stores nor asks it",
    async (address) => {
      const { fake, store } = await mountFirmware({ advanced: true });
      const asked = fake.calls("check_firmware_update").length;
      const field = screen.getByRole("textbox", { name: translate("firmware.manifestAria") }) as HTMLInputElement;
      fireEvent.input(field, { target: { value: ` ${address} ` } });
      fireEvent.click(button(translate("common.checkNow")));
      await settle();
      expect(fake.calls("check_firmware_update")).toHaveLength(asked);
      expect(localStorage.getItem(FEED_URL_KEY)).toBeNull();
      expect(notices(store)).toEqual([{ level: "error", message: translate("firmware.feedNotHttps"), remedy: undefined }]);
      expect(button(translate("common.checkNow")).disabled).toBe(false);
    },
  );

  it("hides the feed outside advanced mode and skips the check for a blank one", async () => {
    localStorage.setItem(FEED_URL_KEY, "  ");
    const { fake } = await mountFirmware();
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(fake.calls("check_firmware_update")).toEqual([]);
    expect(button(translate("common.checkNow")).disabled).toBe(true);
  });
});
