// What the profiles page asks of the back end and the shell. Each action reports its own failure
// as an error notice and never throws.

import { backendApi } from "../../api/backendApi";
import type { DialogFilter } from "../../api/bridge";
import { openFileDialog, readTextFile, saveFileDialog, writeTextFile } from "../../api/client";
import type { ProfileScope, UiSnapshot } from "../../api/types";
import type { AppStore } from "../../store";
import { translate, translateCount } from "../../texts";
import { humanizeId } from "../../widgets/format";

export const exportFileName = "borvane-profiles.json";

/** The file dialogs' filter, named in the page's language. */
export function profileFileFilter(): DialogFilter {
  return { name: translate("profiles.fileFilter"), extensions: ["json"] };
}

/**
 * Sends one profile command, then reloads the list. The list is reloaded after a failure too: a
 * command whose save failed has still changed the profiles in the back end, and the page should
 * show what is in force rather than what it had before.
 */
export async function runProfileCommand(store: AppStore, command: () => Promise<unknown>): Promise<void> {
  try {
    await command();
  } catch (failure) {
    store.reportError(failure);
  }
  await store.refreshProfiles();
}

/** Pins the profile, or with null hands the choice back to automatic selection. */
export function pinProfile(store: AppStore, profileId: string | null): Promise<void> {
  return runProfileCommand(store, () => backendApi.pinProfile({ profileId }));
}

/**
 * Creates an empty profile for the car now being driven, or says why there is none. The car is
 * the Daemon's at the press, not the page's last tick's: a tick reaches the page a while after
 * the car changed (seconds on a busy machine), and a press meanwhile would say no car is loaded.
 */
export async function createForCurrentCar(store: AppStore): Promise<void> {
  let snapshot: UiSnapshot;
  try {
    snapshot = await backendApi.getSnapshot();
  } catch (failure) {
    store.reportError(failure);
    return;
  }
  const gameId = snapshot.activeGameId ?? null;
  const carModel = snapshot.telemetry?.identity?.carModel ?? null;
  if (gameId === null || gameId === "" || carModel === null || carModel === "") {
    store.notify({ level: "info", message: translate("profiles.noCar"), remedy: translate("profiles.noCarHint") });
    return;
  }
  // The car id goes exactly as the game reported it: the runtime matches sessions on it.
  const scope: ProfileScope = { kind: "car", value: { gameId, carId: carModel } };
  await runProfileCommand(store, () =>
    backendApi.createProfile({ name: humanizeId(carModel), scope, basedOnPreset: null }),
  );
}

/** Writes every profile of the store's copy to a file the user chooses. */
export async function exportAllProfiles(store: AppStore): Promise<void> {
  const profiles = store.getState().profiles;
  if (profiles === null) return;
  try {
    const text = await backendApi.exportProfiles({ profileIds: profiles.profiles.map((p) => p.id) });
    const path = await saveFileDialog({ defaultPath: exportFileName, filters: [profileFileFilter()] });
    if (path === null) return;
    await writeTextFile(path, text);
    store.notify({ level: "info", message: translate("profiles.exported") });
  } catch (failure) {
    store.reportError(failure);
  }
}

/** Takes in the profiles of a file the user chooses. */
export async function importProfilesFromFile(store: AppStore): Promise<void> {
  let text: string;
  try {
    const path = await openFileDialog({ multiple: false, filters: [profileFileFilter()] });
    if (path === null) return;
    text = await readTextFile(path);
  } catch (failure) {
    store.reportError(failure);
    return;
  }
  let count: number;
  try {
    count = await backendApi.importProfiles({ json: text });
  } catch (failure) {
    store.reportError(failure);
    await store.refreshProfiles();
    return;
  }
  await store.refreshProfiles();
  store.notify({ level: "info", message: translateCount("profiles.imported", count) });
}
