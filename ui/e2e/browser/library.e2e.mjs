#!/usr/bin/env node
// The profiles, games and simulator pages in Chromium, against the test host and a real headless
// Daemon: profiles created, renamed, pinned, duplicated, reset and deleted from the page are found
// in the Daemon's profiles; an export written through the save dialog and imported back through
// the open dialog (both answered by the test host); on this platform every game shows as
// unsupported with its watch switch disabled; a scenario played from the simulator page moves the
// cockpit's levels, a looping one still shows as playing after another page was open, and a hand
// edit of an input stops it. Screenshots are kept in the output folder.
//
//   node ui/e2e/browser/library.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { answerDialog, askedDialogs, DEADLINE_MS, invoke, pageText, waitFor } from "./harness.mjs";
import { driveSimulator, exactly, goTo, noProblems, openFrame, prepare, roundedOutputs, shooter, snapshot, startSession } from "./pages.mjs";

const { program, out } = prepare();
const shot = shooter(out);
const TEST_TIMEOUT = DEADLINE_MS * 5;
let session;

before(async () => {
  session = await startSession(program, out, "library");
});
after(async () => {
  await session?.end();
});

const profiles = (page) => invoke(page, "get_profiles");

/** The list's row of the profile with this name. */
function row(page, name) {
  return page.locator("li.profile").filter({ has: page.locator(".profile__name", { hasText: exactly(name) }) });
}

async function profileNamed(page, name) {
  return (await profiles(page)).profiles.find((p) => p.name === name) ?? null;
}

async function rowAction(page, name, key) {
  await row(page, name).locator(".profile__actions button", { hasText: exactly(pageText("en", key)) }).click();
}

describe("the profiles, games and simulator pages in Chromium", { concurrency: false, timeout: TEST_TIMEOUT * 6 }, () => {
  it("creates, renames, pins, duplicates, resets and deletes profiles in the Daemon", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await driveSimulator(page, { carModel: "e2e_gt3_evo", track: "e2e_ring", speedKmh: 90 });
    await waitFor(async () => (await snapshot(page)).telemetry?.identity?.carModel === "e2e_gt3_evo", "the simulator's car in the snapshot");
    await goTo(page, "profiles");

    // "For the current car": a profile scoped to the simulator's car.
    const countBefore = (await profiles(page)).profiles.length;
    await page.locator("button", { hasText: exactly(pageText("en", "profiles.forCurrentCar")) }).click();
    const created = await waitFor(async () =>
      (await profiles(page)).profiles.find((p) => p.scope.kind === "car" && p.scope.value.carId === "e2e_gt3_evo"), "the car's profile");
    assert.deepEqual(created.scope, { kind: "car", value: { gameId: "simulator", carId: "e2e_gt3_evo" } });
    assert.equal((await profiles(page)).profiles.length, countBefore + 1);
    await row(page, created.name).waitFor({ state: "visible" });
    // The global profile has no delete button; the car's has.
    const global = (await profiles(page)).profiles.find((p) => p.scope.kind === "global");
    assert.equal(await row(page, global.name).locator(".profile__delete").count(), 0);
    assert.equal(await row(page, created.name).locator(".profile__delete").count(), 1);

    // Rename: Enter commits, Escape cancels, leaving the field commits.
    await rowAction(page, created.name, "profiles.rename");
    await page.locator("input.profile__rename").fill("Sprint car");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await profileNamed(page, "Sprint car"))?.id === created.id, "the rename by Enter");
    await row(page, "Sprint car").waitFor({ state: "visible" });

    await rowAction(page, "Sprint car", "profiles.rename");
    await page.locator("input.profile__rename").fill("Never sent");
    await page.keyboard.press("Escape");
    await waitFor(async () => (await page.locator("input.profile__rename").count()) === 0, "the field closed by Escape");
    await row(page, "Sprint car").waitFor({ state: "visible" });

    await rowAction(page, "Sprint car", "profiles.rename");
    await page.locator("input.profile__rename").fill("Endurance car");
    await page.locator("main .page__title").first().click();
    await waitFor(async () => (await profileNamed(page, "Endurance car"))?.id === created.id, "the rename by leaving the field");
    assert.equal(await profileNamed(page, "Never sent"), null, "Escape sent nothing");

    // Pin and unpin: the automatic selection follows.
    const auto = page.getByRole("switch", { name: pageText("en", "profiles.autoSelect") });
    await rowAction(page, "Endurance car", "profiles.pin");
    await waitFor(async () => (await profiles(page)).pinnedProfileId === created.id, "the profile pinned");
    await waitFor(async () => (await auto.getAttribute("aria-checked")) === "false", "automatic selection off");
    await waitFor(async () => (await snapshot(page)).activeProfileId === created.id, "the pinned profile in force");
    await row(page, "Endurance car").locator(".profile__tag", { hasText: pageText("en", "profiles.pinnedTag") }).waitFor();

    // An override on the pinned profile, then Reset takes it away.
    const wind = await invoke(page, "get_wind_settings");
    await invoke(page, "set_wind_settings", { settings: { ...wind, masterScale: wind.masterScale === 150 ? 140 : 150 }, profileId: created.id });
    await waitFor(async () => (await profileNamed(page, "Endurance car"))?.overrides.masterScale !== null, "an override stored");
    await rowAction(page, "Endurance car", "profiles.reset");
    await waitFor(async () => (await profileNamed(page, "Endurance car"))?.overrides.masterScale === null, "Reset to clear the override");

    await rowAction(page, "Endurance car", "profiles.unpin");
    await waitFor(async () => (await profiles(page)).pinnedProfileId === null, "the profile unpinned");
    await waitFor(async () => (await auto.getAttribute("aria-checked")) === "true", "automatic selection on");

    // Duplicate, then delete the copy.
    const ids = new Set((await profiles(page)).profiles.map((p) => p.id));
    await rowAction(page, "Endurance car", "profiles.duplicate");
    const copy = await waitFor(async () => (await profiles(page)).profiles.find((p) => !ids.has(p.id)), "the duplicate");
    assert.deepEqual(copy.scope, created.scope);
    assert.notEqual(copy.id, created.id);
    await row(page, copy.name).waitFor({ state: "visible" });
    await shot(page, "profiles", true);
    await row(page, copy.name).locator(".profile__delete").click();
    await waitFor(async () => !(await profiles(page)).profiles.some((p) => p.id === copy.id), "the duplicate deleted");
    assert.ok((await profiles(page)).profiles.some((p) => p.id === created.id), "the original stays");
    noProblems(opened);
    await opened.context.close();
  });

  it("exports the profiles through the save dialog and imports them back", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    // A profile of its own to carry through the file, made before the page loads the list.
    await invoke(page, "create_profile", { name: "Nordschleife <b>wet</b>", scope: { kind: "car", value: { gameId: "acc", carId: "e2e_export_car" } }, basedOnPreset: null });
    await goTo(page, "profiles");
    const folder = fs.mkdtempSync(path.join(session.host.home, "export-"));
    const file = path.join(folder, "borvane-profiles.json");
    const asked = (await askedDialogs(session.host)).asked.length;

    const mine = await profileNamed(page, "Nordschleife <b>wet</b>");
    await row(page, mine.name).waitFor({ state: "visible" });
    await answerDialog(session.host, file);
    await page.locator(".page__head button", { hasText: exactly(pageText("en", "profiles.export")) }).click();
    await waitFor(() => fs.existsSync(file), "the export file");
    const exported = JSON.parse(fs.readFileSync(file, "utf8"));
    assert.ok(JSON.stringify(exported).includes(mine.name), "the export holds the profile");
    const save = (await askedDialogs(session.host)).asked[asked];
    assert.equal(save.kind, "save");
    assert.equal(save.defaultPath, "borvane-profiles.json");
    assert.deepEqual(save.filters, [{ name: "Borvane profiles", extensions: ["json"] }]);

    // Gone from the Daemon, then back from the file with a new id.
    await row(page, mine.name).locator(".profile__delete").click();
    await waitFor(async () => (await profileNamed(page, mine.name)) === null, "the profile deleted");
    await answerDialog(session.host, file);
    await page.locator(".page__head button", { hasText: exactly(pageText("en", "profiles.import")) }).click();
    const back = await waitFor(() => profileNamed(page, mine.name), "the profile imported back");
    assert.deepEqual(back.scope, mine.scope);
    assert.notEqual(back.id, mine.id);
    await row(page, mine.name).waitFor({ state: "visible" });
    const open = (await askedDialogs(session.host)).asked[asked + 1];
    assert.equal(open.kind, "open");
    assert.deepEqual(open.filters, [{ name: "Borvane profiles", extensions: ["json"] }]);

    // A cancelled dialog changes nothing.
    const count = (await profiles(page)).profiles.length;
    await answerDialog(session.host, null);
    await page.locator(".page__head button", { hasText: exactly(pageText("en", "profiles.import")) }).click();
    await waitFor(async () => (await askedDialogs(session.host)).asked.length === asked + 3, "the cancelled dialog");
    assert.equal((await profiles(page)).profiles.length, count);
    noProblems(opened);
    await opened.context.close();
  });

  it("shows every game as unsupported here with its watch switch disabled", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await goTo(page, "games");
    const providers = (await invoke(page, "list_providers")).filter((p) => p.id !== "simulator");
    assert.ok(providers.length >= 3, "the game providers");
    const availability = await invoke(page, "provider_availability");
    const panels = page.locator(".panel.provider");
    await waitFor(async () => (await panels.count()) === providers.length, "one panel per game");
    for (const provider of providers) {
      const entry = availability.find(([id]) => id === provider.id);
      assert.equal(entry?.[1].status, "unsupported", `${provider.id} is unsupported on Linux`);
      const panel = panels.filter({ hasText: provider.name });
      const watch = panel.getByRole("switch", { name: pageText("en", "games.watchFor").replace("{game}", provider.name) });
      await waitFor(async () => (await panel.locator(".availability__unsupported").count()) === 1, `${provider.id} shown as unsupported`);
      assert.equal(await watch.isDisabled(), true, `${provider.id}'s watch switch is disabled`);
      assert.equal(await watch.getAttribute("aria-checked"), "false");
      assert.equal(await panel.locator(".channels > *").count(), 20, `${provider.id}'s channel chips`);
    }
    await shot(page, "games", true);
    noProblems(opened);
    await opened.context.close();
  });

  it("plays a scenario from the simulator page and the cockpit's levels move", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await invoke(page, "stop_scenario");
    await invoke(page, "use_auto_detection");
    await goTo(page, "simulator");

    // The head switch makes the simulator the source.
    const use = page.getByRole("switch", { name: pageText("en", "sim.use") });
    await waitFor(async () => (await use.getAttribute("aria-checked")) === "false", "the simulator off");
    await use.click();
    await waitFor(async () => (await snapshot(page)).activeGameId === "simulator", "the simulator as the source");
    await waitFor(async () => (await use.getAttribute("aria-checked")) === "true", "the switch on");

    const scenarios = await invoke(page, "list_scenarios");
    const rows = page.locator(".sim-scenarios li");
    await waitFor(async () => (await rows.count()) === scenarios.length, "a row per scenario");
    const play = rows.first().locator("button");
    await play.click();
    await waitFor(async () => typeof (await snapshot(page)).scenarioProgress === "number", "the scenario playing in the Daemon");
    await waitFor(async () => (await play.getAttribute("aria-pressed")) === "true", "the scenario marked as playing");
    await page.locator(".sim-progress").waitFor({ state: "visible" });
    await shot(page, "simulator", true);

    // The cockpit follows the scenario: its levels move while it plays, and they are the Daemon's.
    await goTo(page, "dashboard");
    const levels = () => page.locator(".cockpit-channel__level").evaluateAll((cells) => cells.map((c) => Number.parseInt(c.textContent, 10)));
    const seen = new Set();
    await waitFor(async () => {
      if ((await snapshot(page)).scenarioProgress === null) await invoke(page, "play_scenario", { scenarioId: scenarios[0].id });
      seen.add((await levels()).join(","));
      return seen.size >= 3;
    }, "the cockpit's levels to move with the scenario");
    await waitFor(async () => {
      const shown = await levels();
      const daemon = await roundedOutputs(page, shown.length);
      return shown.some((v) => v > 0) && shown.every((v, i) => v === daemon[i]);
    }, "the cockpit's levels to be the Daemon's");

    // A looping lap played from the page keeps running while another page is open; back on the
    // page it shows as playing, with its progress, and a hand edit stops it.
    const lap = scenarios.find((s) => s.loops);
    assert.ok(lap, "a looping scenario");
    await goTo(page, "simulator");
    const lapButton = rows.nth(scenarios.indexOf(lap)).locator("button");
    await lapButton.click();
    await waitFor(async () => (await snapshot(page)).scenarioId === lap.id, "the lap playing in the Daemon");
    await goTo(page, "dashboard");
    await goTo(page, "simulator");
    await waitFor(async () => (await lapButton.getAttribute("aria-pressed")) === "true", "the lap shown as playing on coming back");
    assert.equal(await lapButton.textContent(), pageText("en", "common.stop"));
    await page.locator(".sim-progress").waitFor({ state: "visible" });
    const speed = page.getByRole("spinbutton", { name: pageText("en", "ch.speed"), exact: true });
    await speed.fill("182");
    await speed.press("Enter");
    await waitFor(async () => (await invoke(page, "get_simulator_inputs")).speedKmh === 182, "the edited speed in the Daemon");
    await waitFor(async () => (await snapshot(page)).scenarioProgress === null, "the lap stopped by the edit");
    await waitFor(async () => (await lapButton.getAttribute("aria-pressed")) === "false", "the mark cleared");
    await waitFor(async () => (await snapshot(page)).telemetry?.speedKmh === 182, "the hand-set speed driving again");

    await use.click();
    await waitFor(async () => (await snapshot(page)).activeGameId !== "simulator", "auto detection again");
    noProblems(opened);
    await opened.context.close();
  });
});
