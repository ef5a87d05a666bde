import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, HeartbeatStatus } from "../api";
import { deferred, flushPromises, installFakeBridge, removeBridge } from "../api/testing/fakeBridge";
import { appSettingsFixture } from "../api/testing/fixtures";
import { createAppStore } from "../store";
import { setLanguage, translate } from "../texts";
import { HEARTBEAT_POLL_MS, HeartbeatPanel } from "./HeartbeatPanel";
import { StoreContext } from "./storeContext";

const sentStatus: HeartbeatStatus = {
  enabled: true,
  delivery: "sent",
  endpoint: "https://example.invalid/heartbeat",
  lastSuccessMs: 1_700_000_000_000,
  payload: null,
};

async function mountPanel(status: () => unknown, app: Partial<AppSettings> = {}) {
  const fake = installFakeBridge()
    .answerFirstLoad({ app: appSettingsFixture({ heartbeatEnabled: true, ...app }) })
    .answer("set_app_settings", null)
    .answer("heartbeat_status", status);
  const store = createAppStore();
  await store.loadAll();
  const view = render(
    <StoreContext.Provider value={store}>
      <HeartbeatPanel />
    </StoreContext.Provider>,
  );
  return { fake, store, view };
}

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  setLanguage("en");
});

describe("HeartbeatPanel", () => {
  it("polls at once and every 3 s, keeping the last status when a poll fails", async () => {
    vi.useFakeTimers();
    let fail = false;
    const { fake } = await mountPanel(() => {
      if (fail) throw { message: "boom", remedy: null, detail: null };
      return sentStatus;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls("heartbeat_status")).toHaveLength(1);
    expect(screen.getByRole("status").textContent).toBe(translate("heartbeat.sent"));
    expect(document.querySelector(".heartbeat-status .status-dot--live")).not.toBeNull();
    expect(screen.getByText(new Date(sentStatus.lastSuccessMs as number).toLocaleString("en"))).toBeTruthy();
    expect(document.querySelector(".heartbeat-data")?.textContent).toContain(sentStatus.endpoint);
    expect(document.querySelector(".heartbeat-data")?.textContent).toContain(translate("heartbeat.noPayload"));

    fail = true;
    await vi.advanceTimersByTimeAsync(HEARTBEAT_POLL_MS);
    expect(fake.calls("heartbeat_status")).toHaveLength(2);
    expect(screen.getByRole("status").textContent).toBe(translate("heartbeat.statusUnavailable"));
    // The date and endpoint of the last good status stay.
    expect(document.querySelector(".heartbeat-data")?.textContent).toContain(sentStatus.endpoint);
  });

  it("restarts polling when the switch changes, dropping answers of the old round", async () => {
    const slow = deferred<HeartbeatStatus>();
    let first = true;
    const { fake } = await mountPanel(() => {
      if (first) {
        first = false;
        return slow.promise;
      }
      return { ...sentStatus, enabled: false, delivery: "disabled", lastSuccessMs: 0 };
    });
    const toggle = screen.getByRole("switch", { name: translate("heartbeat.participate") });
    fireEvent.click(toggle);
    await waitFor(() => expect(fake.calls("heartbeat_status")).toHaveLength(2));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(translate("heartbeat.disabled")));
    slow.resolve(sentStatus);
    await flushPromises();
    expect(screen.getByRole("status").textContent).toBe(translate("heartbeat.disabled"));
    expect(document.querySelector(".heartbeat-facts dd")?.textContent).toBe("—");
    const sent = fake.calls("set_app_settings")[0]?.settings as AppSettings;
    expect(sent.heartbeatEnabled).toBe(false);
    expect(sent.heartbeatNoticeSeen).toBe(true);
  });

  it("writes the last delivery's time as the page's language writes a date", async () => {
    await mountPanel(() => sentStatus, { language: "de" });
    await flushPromises(5);
    const when = new Date(sentStatus.lastSuccessMs as number);
    expect(screen.getByText(when.toLocaleString("de"))).toBeTruthy();
    expect(when.toLocaleString("de")).not.toBe(when.toLocaleString("en"));
  });

  it("reads an unknown delivery as waiting", async () => {
    await mountPanel(() => ({ ...sentStatus, delivery: "somethingNew" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(translate("heartbeat.waiting")));
    expect(document.querySelector(".heartbeat-status .status-dot--live")).toBeNull();
  });
});
