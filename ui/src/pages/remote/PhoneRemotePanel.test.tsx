import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, RemoteStatus } from "../../api/types";
import { removeBridge } from "../../api/testing/fakeBridge";
import { setLanguage, translate } from "../../texts";
import { advance, settle } from "../controller/testing";
import { loadedStore, renderWith } from "../dashboard/testing";
import { NO_CODE, PhoneRemotePanel, REMOTE_STATUS_POLL_MS } from "./PhoneRemotePanel";

const stopped: RemoteStatus = { enabled: false, port: 3412, pairingCode: null, pairingSlowed: null, addresses: [], connectedClients: [] };
const running: RemoteStatus = {
  enabled: true,
  port: 3412,
  pairingCode: "482915",
  pairingSlowed: null,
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
    const { view } = await mountPanel(() => ({ ...running, pairingCode: null, pairingSlowed: null, addresses: [], connectedClients: [] }));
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

  it("says, in both languages, that guessing is slowed, that the phone still pairs with the code shown, and what off and on does", async () => {
    const slowed: RemoteStatus = { ...running, pairingSlowed: { wrongCodes: 35, sources: 25, newSourcesSlowed: false } };
    for (const language of ["en", "de"] as const) {
      setLanguage(language);
      const { view } = await mountPanel(() => slowed, { remoteEnabled: true, language });
      const notice = view.container.querySelector(".pairing__slowed");
      expect(notice?.textContent).toBe(translate("settings.pairingSlowed", { codes: 35, sources: 25 }));
      expect(notice?.textContent).toContain("35");
      expect(notice?.textContent).toContain("25");
      // The code stays on show beside it: the phone pairs with it.
      expect(view.container.querySelector(".pairing__code")?.textContent).toBe("482915");
      view.unmount();
      removeBridge();
    }
    setLanguage("en");
    expect(translate("settings.pairingSlowed", { codes: 35, sources: 25 })).toBe(
      "Repeated wrong pairing codes came in (since the remote was switched on: 35, from network addresses: 25), so further codes from those addresses are slowed. A phone that has sent no wrong code still pairs at once with the code shown. Switching the remote off and on shows a new code and lets every address start afresh; if the wrong codes were not yours, keep the remote off while you do not need it.",
    );
    setLanguage("de");
    const german = translate("settings.pairingSlowed", { codes: 35, sources: 25 });
    expect(german).toContain("seit dem Einschalten der Fernbedienung: 35, von Netzwerkadressen: 25");
    expect(german).toContain("koppelt sich weiterhin sofort mit dem angezeigten Code");
    expect(german).not.toContain("angehalten");
    setLanguage("en");
  });

  it("once more addresses guessed than the server keeps track of, promises no phone that it pairs at once, in both languages", async () => {
    const overflow: RemoteStatus = { ...running, pairingSlowed: { wrongCodes: 4100, sources: 1024, newSourcesSlowed: true } };
    const promises = { en: "still pairs at once", de: "koppelt sich weiterhin sofort" } as const;
    for (const language of ["en", "de"] as const) {
      setLanguage(language);
      const { view } = await mountPanel(() => overflow, { remoteEnabled: true, language });
      const notice = view.container.querySelector(".pairing__slowed")?.textContent ?? "";
      expect(notice).toBe(translate("settings.pairingSlowedEveryAddress", { codes: 4100, sources: 1024 }));
      expect(notice).not.toContain(promises[language]);
      expect(notice).toContain("4100");
      expect(notice).toContain("1024");
      view.unmount();
      removeBridge();
    }
    // What such a phone is told, as the server tells it.
    setLanguage("en");
    expect(translate("settings.pairingSlowedEveryAddress", { codes: 4100, sources: 1024 })).toContain(
      "so every code is slowed now, also from a phone that has sent no wrong code. Such a phone is told that codes from every address are slowed.",
    );
    setLanguage("de");
    expect(translate("settings.pairingSlowedEveryAddress", { codes: 4100, sources: 1024 })).toContain(
      "auch von einem Handy, das keinen falschen Code gesendet hat. Ein solches Handy erfährt, dass Codes von allen Adressen verlangsamt werden.",
    );
    setLanguage("en");
  });

  it("shows no notice while no guessing is slowed", async () => {
    const { view } = await mountPanel(() => running, { remoteEnabled: true });
    expect(view.container.querySelector(".pairing__code")?.textContent).toBe("482915");
    expect(view.container.querySelector(".pairing__slowed")).toBeNull();
  });
});
