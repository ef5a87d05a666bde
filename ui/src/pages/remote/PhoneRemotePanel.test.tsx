import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, RemoteStatus } from "../../api/types";
import { removeBridge } from "../../api/testing/fakeBridge";
import { setLanguage, translate } from "../../texts";
import { advance, settle } from "../controller/testing";
import { loadedStore, renderWith } from "../dashboard/testing";
import { NO_CODE, PhoneRemotePanel, REMOTE_STATUS_POLL_MS, pauseEnd } from "./PhoneRemotePanel";

const stopped: RemoteStatus = { enabled: false, port: 3412, pairingCode: null, pairingPause: null, addresses: [], connectedClients: [] };
const running: RemoteStatus = {
  enabled: true,
  port: 3412,
  pairingCode: "482915",
  pairingPause: null,
  addresses: ["192.168.1.24", "10.0.0.5"],
  connectedClients: ["iPhone"],
};

async function mountPanel(status: () => unknown, app: Partial<AppSettings> = {}) {
  const mounted = await loadedStore({ app });
  mounted.fake.answer("remote_status", status);
  const view = renderWith(mounted.store, <PhoneRemotePanel />);
  await settle();
  return { ...mounted, view };
}

const remoteSwitch = () => screen.getByRole("switch", { name: translate("settings.phoneRemote") });
const portField = () => screen.getByRole("spinbutton", { name: translate("settings.remotePort") }) as HTMLInputElement;
const sent = (fake: { calls(c: string): Record<string, unknown>[] }) =>
  fake.calls("set_app_settings").map((a) => a.settings as AppSettings);

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("PhoneRemotePanel", () => {
  it("starts the server, shows its code, addresses and clients, stores remoteEnabled and locks the port", async () => {
    const { fake, view } = await mountPanel(() => stopped);
    expect(remoteSwitch().getAttribute("aria-checked")).toBe("false");
    expect(portField().disabled).toBe(false);
    fake.answer("start_remote", running);
    fireEvent.click(remoteSwitch());
    await settle();
    expect(fake.calls("start_remote")).toHaveLength(1);
    expect(remoteSwitch().getAttribute("aria-checked")).toBe("true");
    expect(view.container.querySelector(".pairing__code")?.textContent).toBe("482915");
    expect([...view.container.querySelectorAll(".pairing__addresses li")].map((l) => l.textContent)).toEqual([
      "192.168.1.24:3412",
      "10.0.0.5:3412",
    ]);
    expect(view.container.querySelector(".pairing__clients")?.textContent).toBe("iPhone");
    expect(view.container.querySelector(".pairing__clients .pill__dot--live")).not.toBeNull();
    expect(sent(fake).map((s) => s.remoteEnabled)).toEqual([true]);
    expect(portField().disabled).toBe(true);
  });

  it("stops the server and asks its status again before storing remoteEnabled off", async () => {
    let status = running;
    const { fake, view } = await mountPanel(() => status, { remoteEnabled: true });
    fake.answer("stop_remote", () => {
      status = stopped;
      return null;
    });
    fireEvent.click(remoteSwitch());
    await settle();
    expect(fake.invocations.map((i) => i.command).filter((c) => c.includes("remote"))).toEqual([
      "remote_status", "stop_remote", "remote_status",
    ]);
    expect(view.container.querySelector(".pairing")).toBeNull();
    expect(sent(fake).map((s) => s.remoteEnabled)).toEqual([false]);
  });

  it("leaves the switch off and the setting alone when the server cannot start", async () => {
    const { fake, store } = await mountPanel(() => stopped);
    fake.reject("start_remote", {
      message: "The phone remote could not be started.",
      remedy: "Another program may already be using that port. Try a different one in Settings.",
      detail: null,
    });
    fireEvent.click(remoteSwitch());
    await settle();
    expect(remoteSwitch().getAttribute("aria-checked")).toBe("false");
    expect(fake.calls("set_app_settings")).toHaveLength(0);
    expect(store.getState().notices.map((n) => n.message)).toEqual(["The phone remote could not be started."]);
  });

  it("shows dashes without a code and says when there is no local network", async () => {
    const { view } = await mountPanel(() => ({ ...running, pairingCode: null, pairingPause: null, addresses: [], connectedClients: [] }));
    expect(view.container.querySelector(".pairing__code")?.textContent).toBe(NO_CODE);
    expect(screen.getByText(translate("settings.noLocalNetwork"))).toBeTruthy();
    expect(view.container.querySelector(".pairing__clients")).toBeNull();
  });

  it("shows the stored setting until the first status arrives", async () => {
    await mountPanel(() => new Promise(() => {}), { remoteEnabled: true });
    expect(remoteSwitch().getAttribute("aria-checked")).toBe("true");
  });

  it("stores a port within 1024 to 65535 as a whole number, held to the range on leaving", async () => {
    const { fake } = await mountPanel(() => stopped);
    fireEvent.focus(portField());
    fireEvent.input(portField(), { target: { value: "5000.6" } });
    fireEvent.blur(portField());
    await settle();
    fireEvent.focus(portField());
    fireEvent.input(portField(), { target: { value: "80" } });
    fireEvent.blur(portField());
    await settle();
    expect(sent(fake).map((s) => s.remotePort)).toEqual([5001, 1024]);
  });

  it("polls every 3 s, reporting only the first failure, and stops when it goes away", async () => {
    vi.useFakeTimers();
    const failure = { message: "The phone remote is not reachable.", remedy: null, detail: null };
    const { fake, store, view } = await mountPanel(() => {
      throw failure;
    });
    expect(store.getState().notices).toHaveLength(1);
    store.dismiss(store.getState().notices[0]?.id ?? "");
    await advance(REMOTE_STATUS_POLL_MS * 2);
    expect(fake.calls("remote_status")).toHaveLength(3);
    expect(store.getState().notices).toHaveLength(0);
    view.unmount();
    await advance(REMOTE_STATUS_POLL_MS * 2);
    expect(fake.calls("remote_status")).toHaveLength(3);
  });

  it("says, in both languages, that pairing is paused, until when, and that switching off and on resumes it", async () => {
    const untilMs = Date.UTC(2026, 11, 17, 12, 34);
    const paused: RemoteStatus = { ...running, pairingPause: { untilMs, refusedSources: 5 } };
    for (const language of ["en", "de"] as const) {
      setLanguage(language);
      const { view } = await mountPanel(() => paused, { remoteEnabled: true });
      const notice = view.container.querySelector(".pairing__paused");
      expect(notice?.textContent).toBe(translate("settings.pairingPaused", { until: pauseEnd(untilMs), sources: 5 }));
      expect(notice?.textContent).toContain(pauseEnd(untilMs));
      expect(notice?.textContent).toContain("5");
      view.unmount();
      removeBridge();
    }
    setLanguage("en");
    expect(translate("settings.pairingPaused", { until: "12:34", sources: 5 })).toBe(
      "Pairing is paused until 12:34 after repeated wrong codes from other devices (sources refused: 5). Switch the remote off and on to resume it with a new code.",
    );
    setLanguage("de");
    expect(translate("settings.pairingPaused", { until: "12:34", sources: 5 })).toContain("bis 12:34 angehalten");
    setLanguage("en");
  });

  it("shows no pause while pairing is open", async () => {
    const { view } = await mountPanel(() => running, { remoteEnabled: true });
    expect(view.container.querySelector(".pairing__code")?.textContent).toBe("482915");
    expect(view.container.querySelector(".pairing__paused")).toBeNull();
  });
});
