import { fireEvent, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, RemoteClientStatus } from "../../api/types";
import { removeBridge } from "../../api/testing/fakeBridge";
import { setLanguage, translate, translateBackendMessage } from "../../texts";
import { advance, settle } from "../controller/testing";
import { loadedStore, renderWith } from "../dashboard/testing";
import { clientDeviceName, pairingCodeDigits } from "./clientDeviceName";
import { REMOTE_CLIENT_POLL_MS, RemotePage } from "./RemotePage";

const disconnected: RemoteClientStatus = {
  state: { state: "disconnected" }, host: null, latencyMs: null, snapshotAgeMs: null, profiles: [],
};

function connected(latencyMs: number | null, extra: Partial<RemoteClientStatus> = {}): RemoteClientStatus {
  return {
    state: { state: "connected", detail: { hostName: "RACING-PC", hostVersion: "0.6.0" } },
    host: "192.168.1.24:3412",
    latencyMs,
    snapshotAgeMs: 42,
    profiles: [],
    ...extra,
  };
}

async function mountRemote(status: () => unknown = () => disconnected, app: Partial<AppSettings> = {}) {
  const mounted = await loadedStore({ app });
  mounted.fake.answer("remote_client_status", status);
  const view = renderWith(mounted.store, <RemotePage navigate={() => {}} />);
  await settle();
  return { ...mounted, view };
}

const hostInput = () => screen.getByRole("textbox", { name: translate("remote.hostAddress") }) as HTMLInputElement;
const codeInput = () => screen.getByRole("textbox", { name: translate("remote.code") }) as HTMLInputElement;
const connectButton = () => screen.getByRole("button", { name: translate("common.connect") }) as HTMLButtonElement;

function tile(label: string): string | null | undefined {
  const caption = [...document.querySelectorAll(".remote-stat .label")].find((l) => l.textContent === label);
  return caption?.parentElement?.querySelector(".stat__value")?.textContent;
}

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("clientDeviceName and the code filter", () => {
  it.each([
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iPhone"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "iPad"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows PC"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Borvane"],
  ])("%s → %s", (ua, name) => expect(clientDeviceName(ua)).toBe(name));

  it.each([
    ["12-34 56", "123456"],
    ["a1b2c3d4e5f6g7", "123456"],
    ["１２3", "3"],
    ["", ""],
  ])("%j keeps %j", (typed, kept) => expect(pairingCodeDigits(typed)).toBe(kept));
});

describe("RemotePage", () => {
  it("allows Connect only with a non-blank host and exactly six digits, and sends the host trimmed", async () => {
    const { fake, store } = await mountRemote();
    fake.answer("remote_connect", connected(4.26));
    expect(connectButton().disabled).toBe(true);
    fireEvent.input(hostInput(), { target: { value: "   " } });
    fireEvent.input(codeInput(), { target: { value: "12 34-5x6" } });
    expect(codeInput().value).toBe("123456");
    expect(connectButton().disabled).toBe(true);
    fireEvent.input(hostInput(), { target: { value: "  racing pc.local " } });
    fireEvent.input(codeInput(), { target: { value: "12345" } });
    expect(connectButton().disabled).toBe(true);
    fireEvent.input(codeInput(), { target: { value: "1234567" } });
    expect(codeInput().value).toBe("123456");
    expect(connectButton().disabled).toBe(false);
    fireEvent.click(connectButton());
    await settle();
    expect(fake.calls("remote_connect")).toEqual([
      { host: "racing pc.local", port: 3412, code: "123456", clientName: "Borvane" },
    ]);
    expect(store.getState().notices.map((n) => [n.message, n.remedy])).toEqual([
      [translate("remote.connectedNotice"), translate("remote.connectedNoticeBody")],
    ]);
    expect(screen.getByRole("heading", { name: "RACING-PC" })).toBeTruthy();
  });

  it("shows the connection in four tiles and disconnects", async () => {
    let status: RemoteClientStatus = connected(4.26);
    const { fake } = await mountRemote(() => status);
    expect(tile(translate("remote.address"))).toBe("192.168.1.24:3412");
    expect(tile(translate("remote.hostVersion"))).toBe("0.6.0");
    expect(tile(translate("remote.latency"))).toBe("4.3 ms");
    expect(tile(translate("remote.lastUpdate"))).toBe(translate("common.msAgo", { ms: 42 }));
    fake.answer("remote_disconnect", () => {
      status = disconnected;
      return null;
    });
    fireEvent.click(screen.getByRole("button", { name: translate("common.disconnect") }));
    await settle();
    expect(fake.calls("remote_disconnect")).toHaveLength(1);
    expect(screen.getByText(translate("remote.findComputer"))).toBeTruthy();
  });

  it("shows a latency from 10 ms without decimals and missing values as dashes", async () => {
    await mountRemote(() => connected(12.7, { host: null, snapshotAgeMs: null }));
    expect(tile(translate("remote.latency"))).toBe("13 ms");
    expect(tile(translate("remote.address"))).toBe("—");
    expect(tile(translate("remote.lastUpdate"))).toBe("—");
  });

  it("after a failed pairing with this computer shows the self-pair title from the next status", async () => {
    let status: RemoteClientStatus = disconnected;
    const { fake, store } = await mountRemote(() => status);
    fake.answer("remote_connect", () => {
      status = {
        ...disconnected,
        state: { state: "failed", detail: { reason: "That address is this computer.", needsNewCode: false, reasonKey: "self" } },
      };
      throw { message: "That address is this computer.", remedy: "Pair from your phone.", detail: null };
    });
    fireEvent.input(hostInput(), { target: { value: "127.0.0.1" } });
    fireEvent.input(codeInput(), { target: { value: "654321" } });
    fireEvent.click(connectButton());
    await settle();
    expect(store.getState().notices.map((n) => n.message)).toEqual(["That address is this computer."]);
    expect(fake.calls("remote_client_status")).toHaveLength(2);
    expect(screen.getByRole("alert").textContent).toContain(translate("remote.selfPair"));
    expect(connectButton().disabled).toBe(false);
  });

  it("shows a failure's reason and, when the code is stale, that it changes", async () => {
    await mountRemote(() => ({
      ...disconnected,
      state: { state: "failed", detail: { reason: "The pairing code is wrong.", needsNewCode: true, reasonKey: null } },
    }));
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("The pairing code is wrong.");
    expect(alert.textContent).toContain(translate("remote.codeChanges"));
  });

  it.each([
    [
      "this address",
      "Pairing codes from this address are slowed for now. Switching the remote off and on at the computer shows a new code.",
      "Kopplungscodes von dieser Adresse werden vorerst verlangsamt.",
    ],
    [
      "every address",
      "Pairing codes from every address are slowed for now. Switching the remote off and on at the computer shows a new code.",
      "Kopplungscodes von allen Adressen werden vorerst verlangsamt.",
    ],
  ])("after a code not compared, for codes from %s are slowed, shows the host's reply and its remedy in the page's language, never that the code changes", async (_, reason, german) => {
    const remedy = "Try again in a minute, or with a new code from the other computer.";
    const failed: RemoteClientStatus = {
      ...disconnected,
      state: { state: "failed", detail: { reason, needsNewCode: false, reasonKey: "slowed" } },
    };
    for (const [language, title, shownRemedy] of [
      ["en", reason, remedy],
      ["de", german, "Versuche es in einer Minute noch einmal oder mit einem neuen Code vom anderen Computer."],
    ] as const) {
      let status: RemoteClientStatus = disconnected;
      const { fake, store, view } = await mountRemote(() => status, { language });
      fake.answer("remote_connect", () => {
        status = failed;
        throw { message: reason, remedy, detail: reason };
      });
      fireEvent.input(hostInput(), { target: { value: "192.168.1.24" } });
      fireEvent.input(codeInput(), { target: { value: "482915" } });
      fireEvent.click(connectButton());
      await settle();
      const alert = screen.getByRole("alert").textContent;
      expect(alert).toContain(title);
      expect(alert).not.toContain(translate("remote.codeChanges"));
      expect(store.getState().notices.map((n) => [translateBackendMessage(n.message), translateBackendMessage(n.remedy ?? "")]))
        .toEqual([[translateBackendMessage(reason), shownRemedy]]);
      expect(translateBackendMessage(reason)).toContain(title);
      view.unmount();
      removeBridge();
    }
    setLanguage("en");
  });

  it("polls every 1.5 s while shown, keeping the last status through failures, and stops when left", async () => {
    vi.useFakeTimers();
    let fail = false;
    const { fake, view } = await mountRemote(() => {
      if (fail) throw { message: "gone", remedy: null, detail: null };
      return connected(4);
    });
    expect(fake.calls("remote_client_status")).toHaveLength(1);
    fail = true;
    await advance(REMOTE_CLIENT_POLL_MS);
    expect(fake.calls("remote_client_status")).toHaveLength(2);
    expect(screen.getByRole("heading", { name: "RACING-PC" })).toBeTruthy();
    view.unmount();
    await advance(REMOTE_CLIENT_POLL_MS * 3);
    expect(fake.calls("remote_client_status")).toHaveLength(2);
  });

  it("outside the shell does not poll, and Connect reports the generic error", async () => {
    const { store, fake } = await loadedStore();
    removeBridge();
    renderWith(store, <RemotePage navigate={() => {}} />);
    await settle();
    expect(fake.calls("remote_client_status")).toHaveLength(0);
    fireEvent.input(hostInput(), { target: { value: "10.0.0.2" } });
    fireEvent.input(codeInput(), { target: { value: "111111" } });
    fireEvent.click(connectButton());
    await settle();
    expect(store.getState().notices.map((n) => n.message)).toEqual([translate("common.somethingWrong")]);
  });
});
