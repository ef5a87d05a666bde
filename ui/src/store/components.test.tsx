import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { snapshotFixture } from "../api/testing/fixtures";
import { setLanguage, translate } from "../texts";
import { createAppStore, type AppStore } from "./appStore";
import { NoticeList } from "./NoticeList";
import { PageErrorBoundary } from "./PageErrorBoundary";
import { useStore } from "./useStore";
import { connectionView } from "./views";

let store: AppStore;
beforeEach(() => {
  store = createAppStore();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("useStore", () => {
  it("redraws only when the view's value changes", () => {
    let draws = 0;
    function ConnectionState() {
      draws += 1;
      return <span>{useStore(connectionView, store).state}</span>;
    }
    store.setSnapshot(snapshotFixture({ tick: 1 }));
    render(<ConnectionState />);
    expect(screen.getByText("disconnected")).toBeTruthy();
    const before = draws;
    act(() => store.setSnapshot(snapshotFixture({ tick: 2 })));
    act(() => store.setSnapshot(snapshotFixture({ tick: 2, fanLeftPercent: 30 })));
    expect(draws).toBe(before);
    act(() => store.setSnapshot(snapshotFixture({ tick: 3, connection: "connecting" })));
    expect(draws).toBe(before + 1);
    expect(screen.getByText("connecting")).toBeTruthy();
  });
});

describe("NoticeList", () => {
  it("shows nothing without notices", () => {
    const { container } = render(<NoticeList store={store} />);
    expect(container.innerHTML).toBe("");
  });

  it("shows each notice with its role, remedy, detail and dismiss button", () => {
    render(<NoticeList store={store} />);
    act(() => {
      store.notify({ level: "warning", message: "Update failed.", remedy: "Try the website." });
      store.notify({ level: "error", message: "<b>Saved</b>", detail: "EACCES" });
    });
    const [warning, error] = [screen.getByRole("status"), screen.getByRole("alert")];
    expect(warning.className).toBe("notice notice--warn");
    expect(warning.textContent).toContain("Try the website.");
    expect(error.className).toBe("notice notice--error");
    // Outside text is shown as text, never as markup.
    expect(error.querySelector("b")).toBeNull();
    expect(error.textContent).toContain("<b>Saved</b>");
    expect(error.querySelector("details pre")?.textContent).toBe("EACCES");

    const dismiss = error.querySelector(`button[aria-label="${translate("notice.dismiss")}"]`);
    act(() => {
      fireEvent.click(dismiss as Element);
    });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(store.getState().notices.map((n) => n.id)).toEqual(["n1"]);
  });

  it("shows in German each name a settings notice lists, one that holds \"; \" included", () => {
    setLanguage("de");
    try {
      const parts = ["Overall strength of the profile “Rain; Night” (reset)", "The profile “Global” (put back)"];
      render(<NoticeList store={store} />);
      act(() =>
        store.notify({
          level: "warning",
          message: `Some of your settings could not be read: ${parts.join("; ")}. Everything else was loaded as it was. The previous file was kept as /k.`,
          parts,
        }),
      );
      expect(screen.getByRole("status").querySelector(".notice__title")?.textContent).toBe(
        "Einige deiner Einstellungen konnten nicht gelesen werden: Gesamtstärke des Profils „Rain; Night“ (zurückgesetzt); Das Profil „Global“ (wiederhergestellt). Alles andere wurde unverändert geladen. Die bisherige Datei wurde als /k aufbewahrt.",
      );
    } finally {
      setLanguage("en");
    }
  });

  it("runs a notice's action", () => {
    const run = vi.fn();
    render(<NoticeList store={store} />);
    act(() => store.notify({ level: "info", message: "Done.", action: { label: "Open", run } }));
    act(() => {
      fireEvent.click(screen.getByText("Open"));
    });
    expect(run).toHaveBeenCalledOnce();
  });
});

describe("PageErrorBoundary", () => {
  function Broken({ fail }: { fail: () => boolean }) {
    if (fail()) throw new Error("speed map missing");
    return <p>page drawn</p>;
  }

  it("catches a page that fails while drawing, logs it and draws it again on retry", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    let failing = true;
    render(
      <PageErrorBoundary resetKey="wind">
        <Broken fail={() => failing} />
      </PageErrorBoundary>,
    );
    expect(screen.getByText(translate("boundary.title"))).toBeTruthy();
    expect(screen.getByText(/Error: speed map missing/)).toBeTruthy();
    expect(log).toHaveBeenCalledWith("page crashed:", expect.any(Error), expect.anything());

    failing = false;
    act(() => {
      fireEvent.click(screen.getByText(translate("common.retry")));
    });
    expect(screen.getByText("page drawn")).toBeTruthy();
  });

  it("leaves the error behind when the page changes", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let failing = true;
    let go: (page: string) => void = () => {};
    function Frame() {
      const [page, setPage] = useState("wind");
      go = setPage;
      return (
        <div>
          <nav>frame</nav>
          <PageErrorBoundary resetKey={page}>
            <Broken fail={() => failing && page === "wind"} />
          </PageErrorBoundary>
        </div>
      );
    }
    render(<Frame />);
    expect(screen.getByText(translate("boundary.title"))).toBeTruthy();
    expect(screen.getByText("frame")).toBeTruthy();
    act(() => go("fans"));
    expect(screen.getByText("page drawn")).toBeTruthy();
    failing = false;
    act(() => go("wind"));
    expect(screen.getByText("page drawn")).toBeTruthy();
  });
});
