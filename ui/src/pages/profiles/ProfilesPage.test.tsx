import { fireEvent, screen, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Profile, ProfileScope, ProfileStore, UiSnapshot } from "../../api/types";
import { type FakeBridge, flushPromises, removeBridge } from "../../api/testing/fakeBridge";
import { emptyOverrides, profileFixture, profileStoreFixture, snapshotFixture } from "../../api/testing/fixtures";
import { createAppStore, type AppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { frameFixture, loadedStore, renderWith, tick } from "../dashboard/testing";
import { ProfilesPage } from "./ProfilesPage";

afterEach(() => {
  removeBridge();
  setLanguage("en");
  vi.useRealTimers();
});

const accCar: ProfileScope = { kind: "car", value: { gameId: "acc", carId: "bmw_m4_gt3" } };

function profile(id: string, name: string, scope: ProfileScope, overrides = emptyOverrides()): Profile {
  return profileFixture({ id, name, scope, overrides });
}

const mixedStore: ProfileStore = profileStoreFixture({
  profiles: [
    profile("t1", "Spa wet", { kind: "track", value: { gameId: "acc", carId: "bmw_m4_gt3", trackId: "spa" } }),
    profile("c2", "Zonda", { kind: "car", value: { gameId: "acc", carId: "zonda" } }),
    profile("c1", "BMW", accCar, { ...emptyOverrides(), masterScale: 80, effects: null, limits: null, speedMap: null, enabled: true }),
    profile("g1", "ACC", { kind: "game", value: { gameId: "acc" } }),
    profileFixture(),
  ],
});

interface Mount {
  store: AppStore;
  fake: FakeBridge;
}

/** The page on a store loaded from the fake bridge; `get_profiles` answers the given store each time. */
async function mountPage(
  profiles: ProfileStore = mixedStore,
  snapshot: UiSnapshot = snapshotFixture({ activeProfileId: "c1", profileChain: ["global", "g1", "c1"] }),
  language: "en" | "de" = "en",
): Promise<Mount> {
  const mounted = await loadedStore({ profiles, snapshot, app: { language } });
  renderWith(mounted.store, <ProfilesPage navigate={() => {}} />);
  await flushPromises();
  return mounted;
}

function rowNames(): string[] {
  return [...document.querySelectorAll(".profile .profile__name, .profile .profile__rename")].map((n) =>
    n instanceof HTMLInputElement ? `[${n.value}]` : (n.textContent ?? ""),
  );
}

function row(name: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>(".profile")].find(
    (r) => r.querySelector(".profile__name")?.textContent === name,
  );
  if (!found) throw new Error(`no row ${name}`);
  return found;
}

function autoSwitch(): HTMLElement {
  return screen.getByRole("switch", { name: translate("profiles.autoSelect") });
}

/** Lets a command, the list's reload and the redraw finish. */
async function settle(): Promise<void> {
  await flushPromises(10);
}

describe("loading", () => {
  it("asks for the profiles when shown", async () => {
    const { fake } = await mountPage();
    // Once by the first load, once by the page.
    expect(fake.calls("get_profiles")).toHaveLength(2);
  });

  it("shows why it has nothing while the store holds no profiles", async () => {
    const store = createAppStore();
    await store.loadAll(); // outside the shell: ready, nothing loaded
    renderWith(store, <ProfilesPage navigate={() => {}} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(translate("profiles.title"));
    expect(screen.getByText(`${translate("profiles.what")} could not be loaded`)).toBeTruthy();
  });
});

describe("the list", () => {
  it("with only the global profile: one row of base settings without a delete button", async () => {
    await mountPage(profileStoreFixture(), snapshotFixture());
    expect(screen.getByRole("heading", { name: "1 profile" })).toBeTruthy();
    expect(rowNames()).toEqual(["Global"]);
    expect(row("Global").querySelector(".profile__scope")?.textContent).toBe("Everything · base settings");
    expect(within(row("Global")).queryByRole("button", { name: "Delete Global" })).toBeNull();
  });

  it("sorts by scope, then by name, and marks the active profile and its chain", async () => {
    await mountPage();
    expect(rowNames()).toEqual(["Global", "ACC", "BMW", "Zonda", "Spa wet"]);
    expect(screen.getByRole("heading", { name: "5 profiles" })).toBeTruthy();
    const bmw = row("BMW");
    expect(bmw.classList.contains("profile--active")).toBe(true);
    expect(bmw.classList.contains("profile--chain")).toBe(true);
    expect(bmw.style.getPropertyValue("--depth")).toBe("2");
    expect(within(bmw).getByText(translate("profiles.inUseTag")).classList.contains("profile__tag--active")).toBe(true);
    expect(bmw.querySelector(".profile__scope")?.textContent).toBe("Acc · BMW M4 GT3 · overrides 2 settings");
    expect(row("ACC").classList.contains("profile--chain")).toBe(true);
    expect(row("ACC").classList.contains("profile--active")).toBe(false);
    expect(row("Zonda").classList.contains("profile--chain")).toBe(false);
    expect(row("Spa wet").querySelector(".profile__scope")?.textContent).toBe("BMW M4 GT3 · Spa · inherits everything");
    expect(within(row("Spa wet")).getByRole("button", { name: "Delete Spa wet" })).toBeTruthy();
  });

  it("shows profile names from outside as text", async () => {
    const hostile = "<img src=x onerror=alert(1)>";
    await mountPage(
      profileStoreFixture({ profiles: [profileFixture(), profile("x", hostile, accCar)], pinnedProfileId: "x" }),
      snapshotFixture({ activeProfileId: "x", profileChain: ["global", "x"] }),
    );
    expect(document.querySelector(".profile img, .chain img, .panel__hint img")).toBeNull();
    expect(screen.getAllByText(hostile).length).toBeGreaterThan(0);
    expect(screen.getByText(translate("profiles.pinnedTo", { name: hostile }))).toBeTruthy();
  });
});

describe("the chain", () => {
  it("names the profiles in chain order, the last one marked, an unknown id as itself", async () => {
    const { store } = await mountPage();
    const names = () => [...document.querySelectorAll(".chain__name")].map((n) => n.textContent);
    expect(names()).toEqual(["Global", "ACC", "BMW"]);
    expect(document.querySelectorAll(".chain__arrow")).toHaveLength(2);
    expect(document.querySelector(".chain__name--last")?.textContent).toBe("BMW");

    tick(store, snapshotFixture({ activeProfileId: "gone", profileChain: ["global", "gone"] }));
    expect(names()).toEqual(["Global", "gone"]);
    expect(document.querySelector(".chain__name--last")?.textContent).toBe("gone");

    tick(store, snapshotFixture({ activeProfileId: null, profileChain: [] }));
    expect(document.querySelector(".chain")).toBeNull();
    expect(screen.getByText(translate("profiles.nothingResolved"))).toBeTruthy();
  });
});

describe("automatic selection", () => {
  it("is on while nothing is pinned; turning it off pins the profile in use", async () => {
    const { fake } = await mountPage();
    fake.answer("pin_profile", null);
    expect(autoSwitch().getAttribute("aria-checked")).toBe("true");
    fireEvent.click(autoSwitch());
    await settle();
    expect(fake.calls("pin_profile")).toEqual([{ profileId: "c1" }]);
    expect(fake.calls("get_profiles")).toHaveLength(3);
  });

  it("turned off while no profile is active sends a null pin and stays on", async () => {
    const { fake } = await mountPage(mixedStore, snapshotFixture({ activeProfileId: null, profileChain: [] }));
    fake.answer("pin_profile", null);
    fireEvent.click(autoSwitch());
    await settle();
    expect(fake.calls("pin_profile")).toEqual([{ profileId: null }]);
    expect(autoSwitch().getAttribute("aria-checked")).toBe("true");
  });

  it("is off while a profile is pinned, says which, and turning it on unpins", async () => {
    const { fake } = await mountPage({ ...mixedStore, pinnedProfileId: "t1" });
    fake.answer("pin_profile", null);
    expect(autoSwitch().getAttribute("aria-checked")).toBe("false");
    expect(screen.getByText(translate("profiles.pinnedTo", { name: "Spa wet" }))).toBeTruthy();
    expect(within(row("Spa wet")).getByText(translate("profiles.pinnedTag"))).toBeTruthy();
    fireEvent.click(autoSwitch());
    await settle();
    expect(fake.calls("pin_profile")).toEqual([{ profileId: null }]);
  });

  it("is off when the store does not select automatically", async () => {
    await mountPage({ ...mixedStore, autoSelect: false });
    expect(autoSwitch().getAttribute("aria-checked")).toBe("false");
  });
});

describe("row actions", () => {
  it("pinning moves the pin; Unpin on the pinned profile clears it", async () => {
    let stored: ProfileStore = { ...mixedStore, pinnedProfileId: "g1" };
    const { fake } = await mountPage(stored);
    fake.answer("pin_profile", (args: Record<string, unknown>) => {
      stored = { ...stored, pinnedProfileId: (args.profileId as string | null) ?? null };
      return null;
    });
    fake.answer("get_profiles", () => stored);

    fireEvent.click(within(row("Zonda")).getByRole("button", { name: translate("profiles.pin") }));
    await settle();
    expect(fake.calls("pin_profile")).toEqual([{ profileId: "c2" }]);
    expect(within(row("ACC")).queryByText(translate("profiles.pinnedTag"))).toBeNull();

    fireEvent.click(within(row("Zonda")).getByRole("button", { name: translate("profiles.unpin") }));
    await settle();
    expect(fake.calls("pin_profile")).toEqual([{ profileId: "c2" }, { profileId: null }]);
    expect(autoSwitch().getAttribute("aria-checked")).toBe("true");
  });

  it("duplicate, reset and delete act at once and reload the list", async () => {
    const { fake } = await mountPage();
    fake.answer("duplicate_profile", profile("c3", "BMW (copy)", accCar)).answer("reset_profile", null).answer("delete_profile", null);
    fireEvent.click(within(row("BMW")).getByRole("button", { name: translate("profiles.duplicate") }));
    fireEvent.click(within(row("Global")).getByRole("button", { name: translate("profiles.reset") }));
    fireEvent.click(within(row("Zonda")).getByRole("button", { name: "Delete Zonda" }));
    await settle();
    expect(fake.calls("duplicate_profile")).toEqual([{ profileId: "c1" }]);
    expect(fake.calls("reset_profile")).toEqual([{ profileId: "global" }]);
    expect(fake.calls("delete_profile")).toEqual([{ profileId: "c2" }]);
    expect(fake.calls("get_profiles")).toHaveLength(5);
  });

  it("reports a failed command, then shows what the back end holds", async () => {
    const { store, fake } = await mountPage();
    fake.reject("duplicate_profile", { message: "That profile no longer exists.", remedy: null, detail: null });
    fireEvent.click(within(row("Zonda")).getByRole("button", { name: translate("profiles.duplicate") }));
    await settle();
    expect(store.getState().notices).toMatchObject([{ level: "error", message: "That profile no longer exists." }]);
    expect(fake.calls("get_profiles")).toHaveLength(3);
  });
});

describe("rename", () => {
  async function startRename(name: string): Promise<HTMLInputElement> {
    fireEvent.dblClick(within(row(name)).getByRole("button", { name }));
    await flushPromises();
    const field = document.querySelector<HTMLInputElement>(".profile__rename");
    if (!field) throw new Error("no rename field");
    return field;
  }

  it("double-click opens a focused field with the name; Enter sends the trimmed name once", async () => {
    const { fake } = await mountPage();
    fake.answer("rename_profile", null);
    const field = await startRename("Zonda");
    expect(field.value).toBe("Zonda");
    expect(document.activeElement).toBe(field);
    expect(rowNames()).toEqual(["Global", "ACC", "BMW", "[Zonda]", "Spa wet"]);

    fireEvent.input(field, { target: { value: "  Zonda R  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    // The field going away takes the focus with it; that must not send a second time.
    fireEvent.blur(field);
    await settle();
    expect(fake.calls("rename_profile")).toEqual([{ profileId: "c2", name: "Zonda R" }]);
    expect(document.querySelector(".profile__rename")).toBeNull();
  });

  it("leaving the field commits; the Rename button opens it too, on one row at a time", async () => {
    const { fake } = await mountPage();
    fake.answer("rename_profile", null);
    fireEvent.click(within(row("ACC")).getByRole("button", { name: translate("profiles.rename") }));
    await flushPromises();
    const acc = document.querySelector<HTMLInputElement>(".profile__rename");
    expect(acc?.value).toBe("ACC");
    fireEvent.input(acc as HTMLInputElement, { target: { value: "Competizione" } });
    fireEvent.blur(acc as HTMLInputElement);
    await settle();
    expect(fake.calls("rename_profile")).toEqual([{ profileId: "g1", name: "Competizione" }]);

    await startRename("BMW");
    fireEvent.click(within(row("Spa wet")).getByRole("button", { name: translate("profiles.rename") }));
    await flushPromises();
    expect(document.querySelectorAll(".profile__rename")).toHaveLength(1);
    expect(document.querySelector<HTMLInputElement>(".profile__rename")?.value).toBe("Spa wet");
  });

  it("sends nothing for Escape, a blank name or the same name", async () => {
    const { fake } = await mountPage();
    fake.answer("rename_profile", null);
    let field = await startRename("BMW");
    fireEvent.input(field, { target: { value: "Something else" } });
    fireEvent.keyDown(field, { key: "Escape" });
    fireEvent.blur(field);
    await settle();
    expect(document.querySelector(".profile__rename")).toBeNull();
    expect(row("BMW")).toBeTruthy();

    field = await startRename("BMW");
    fireEvent.input(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    field = await startRename("BMW");
    fireEvent.input(field, { target: { value: " BMW " } });
    fireEvent.blur(field);
    await settle();
    expect(fake.calls("rename_profile")).toEqual([]);
  });
});

describe("for the current car", () => {
  it("creates an empty car profile named after the car, once per press", async () => {
    const snapshot = snapshotFixture({
      activeGameId: "acc",
      telemetry: frameFixture({ identity: { carModel: "porsche_911_gt3_r", carClass: null, track: null, trackConfig: null } }),
    });
    const { fake } = await mountPage(mixedStore, snapshot);
    fake.answer("create_profile", (args: Record<string, unknown>) => ({ ...profileFixture(), id: "new", name: args.name, scope: args.scope }));
    const button = screen.getByRole("button", { name: translate("profiles.forCurrentCar") });
    fireEvent.click(button);
    fireEvent.click(button);
    await settle();
    const expected = {
      name: "Porsche 911 GT3 R",
      scope: { kind: "car", value: { gameId: "acc", carId: "porsche_911_gt3_r" } },
      basedOnPreset: null,
    };
    expect(fake.calls("create_profile")).toEqual([expected, expected]);
    expect(fake.calls("get_profiles")).toHaveLength(4);
  });

  it("takes the car from the Daemon at the press, not from the page's last tick", async () => {
    // The last tick came before the car did: on a busy machine ticks reach the page late.
    const { store, fake } = await mountPage(mixedStore, snapshotFixture({ activeGameId: null, telemetry: null }));
    fake.answer("get_snapshot", snapshotFixture({
      activeGameId: "simulator",
      telemetry: frameFixture({ identity: { carModel: "porsche_911_gt3_r", carClass: null, track: null, trackConfig: null } }),
    }));
    fake.answer("create_profile", (args: Record<string, unknown>) => ({ ...profileFixture(), id: "new", name: args.name, scope: args.scope }));
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.forCurrentCar") }));
    await settle();
    expect(fake.calls("create_profile")).toEqual([{
      name: "Porsche 911 GT3 R",
      scope: { kind: "car", value: { gameId: "simulator", carId: "porsche_911_gt3_r" } },
      basedOnPreset: null,
    }]);
    expect(store.getState().notices).toEqual([]);
  });

  it("without a car in the Daemon says so instead, whatever the last tick showed", async () => {
    const withCar = snapshotFixture({
      activeGameId: "acc",
      telemetry: frameFixture({ identity: { carModel: "porsche_911_gt3_r", carClass: null, track: null, trackConfig: null } }),
    });
    const cases: UiSnapshot[] = [
      snapshotFixture({ activeGameId: null, telemetry: frameFixture() }),
      snapshotFixture({ activeGameId: "simulator", telemetry: null }),
      snapshotFixture({
        activeGameId: "simulator",
        telemetry: frameFixture({ identity: { carModel: null, carClass: null, track: null, trackConfig: null } }),
      }),
      snapshotFixture({
        activeGameId: "simulator",
        telemetry: frameFixture({ identity: { carModel: "", carClass: null, track: null, trackConfig: null } }),
      }),
    ];
    const { store, fake } = await mountPage(mixedStore, withCar);
    for (const snapshot of cases) {
      fake.answer("get_snapshot", snapshot);
      for (const notice of store.getState().notices) store.dismiss(notice.id);
      fireEvent.click(screen.getByRole("button", { name: translate("profiles.forCurrentCar") }));
      await settle();
      expect(store.getState().notices).toMatchObject([
        { level: "info", message: translate("profiles.noCar"), remedy: translate("profiles.noCarHint") },
      ]);
    }
    expect(fake.calls("create_profile")).toEqual([]);
  });

  it("reports a snapshot that cannot be had and creates nothing", async () => {
    const { store, fake } = await mountPage();
    fake.answer("get_snapshot", () => {
      throw { message: "The snapshot is not there.", remedy: null, detail: null };
    });
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.forCurrentCar") }));
    await settle();
    expect(store.getState().notices).toMatchObject([{ level: "error", message: "The snapshot is not there." }]);
    expect(fake.calls("create_profile")).toEqual([]);
  });
});

describe("export", () => {
  it("saves the export of every profile, in store order, to the chosen file", async () => {
    const { store, fake } = await mountPage();
    fake.answer("export_profiles", '{"kind": "borvane-profiles"}');
    fake.saveDialogAnswer = "/home/me/borvane-profiles.json";
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.export") }));
    await settle();
    expect(fake.calls("export_profiles")).toEqual([{ profileIds: ["t1", "c2", "c1", "g1", "global"] }]);
    expect(fake.saveDialogs).toEqual([
      { defaultPath: "borvane-profiles.json", filters: [{ name: "Borvane profiles", extensions: ["json"] }] },
    ]);
    expect(fake.files.get("/home/me/borvane-profiles.json")).toBe('{"kind": "borvane-profiles"}');
    expect(store.getState().notices).toMatchObject([{ level: "info", message: translate("profiles.exported") }]);
  });

  it("names the dialogs' file type in German on a German page", async () => {
    const { fake } = await mountPage(mixedStore, undefined, "de");
    fake.answer("export_profiles", "{}");
    fake.saveDialogAnswer = null;
    fake.openDialogAnswer = null;
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.export") }));
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.import") }));
    await settle();
    const filters = [{ name: "Borvane-Profile", extensions: ["json"] }];
    expect(fake.saveDialogs).toEqual([{ defaultPath: "borvane-profiles.json", filters }]);
    expect(fake.openDialogs).toEqual([{ multiple: false, filters }]);
    expect(screen.getByRole("heading", { name: "5 Profile" })).toBeTruthy();
  });

  it("cancelled in the dialog writes nothing and says nothing", async () => {
    const { store, fake } = await mountPage();
    fake.answer("export_profiles", "{}");
    fake.saveDialogAnswer = null;
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.export") }));
    await settle();
    expect(fake.saveDialogs).toHaveLength(1);
    expect(fake.files.size).toBe(0);
    expect(store.getState().notices).toEqual([]);
  });

  it("reports a failed export or write", async () => {
    const { store, fake } = await mountPage();
    fake.reject("export_profiles", { message: "The profiles could not be exported.", remedy: null, detail: "x" });
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.export") }));
    await settle();
    expect(fake.saveDialogs).toHaveLength(0);
    expect(store.getState().notices).toMatchObject([{ level: "error", message: "The profiles could not be exported." }]);

    fake.answer("export_profiles", "{}");
    fake.saveDialogAnswer = "/denied.json";
    fake.bridge.writeTextFile = () => Promise.reject("path not allowed");
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.export") }));
    await settle();
    expect(store.getState().notices.at(-1)).toMatchObject({ level: "error", detail: "path not allowed" });
  });
});

describe("import", () => {
  it("sends the chosen file's text, reloads the list and says how many came in", async () => {
    const { store, fake } = await mountPage();
    const text = '{"kind":"borvane-profiles","profiles":[],"version":1}\n';
    fake.files.set("/home/me/mine.json", text);
    fake.openDialogAnswer = "/home/me/mine.json";
    fake.answer("import_profiles", 3);
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.import") }));
    await settle();
    expect(fake.openDialogs).toEqual([{ multiple: false, filters: [{ name: "Borvane profiles", extensions: ["json"] }] }]);
    expect(fake.calls("import_profiles")).toEqual([{ json: text }]);
    expect(fake.calls("get_profiles")).toHaveLength(3);
    expect(store.getState().notices).toMatchObject([{ level: "info", message: "3 profiles imported." }]);
  });

  it("cancelled shows nothing and sends nothing", async () => {
    const { store, fake } = await mountPage();
    fake.openDialogAnswer = null;
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.import") }));
    await settle();
    expect(fake.calls("import_profiles")).toEqual([]);
    expect(store.getState().notices).toEqual([]);
  });

  it("a file that is not an export shows the import error and leaves the list as it is", async () => {
    const { store, fake } = await mountPage();
    fake.files.set("/x.json", '{"kind":"something-else"}');
    fake.openDialogAnswer = "/x.json";
    fake.reject("import_profiles", {
      message: "That file could not be imported.",
      remedy: "Choose a file that was exported from Borvane.",
      detail: "could not read the settings file: This file is not a Borvane profile export.",
    });
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.import") }));
    await settle();
    expect(store.getState().notices).toMatchObject([
      {
        level: "error",
        message: "That file could not be imported.",
        remedy: "Choose a file that was exported from Borvane.",
        detail: "could not read the settings file: This file is not a Borvane profile export.",
      },
    ]);
    expect(rowNames()).toEqual(["Global", "ACC", "BMW", "Zonda", "Spa wet"]);
  });

  it("reports a file that cannot be read", async () => {
    const { store, fake } = await mountPage();
    fake.openDialogAnswer = "/missing.json";
    fireEvent.click(screen.getByRole("button", { name: translate("profiles.import") }));
    await settle();
    expect(store.getState().notices).toHaveLength(1);
    expect(store.getState().notices[0]).toMatchObject({ level: "error", message: translate("common.somethingWrong") });
    expect(fake.calls("import_profiles")).toEqual([]);
  });
});
