import { describe, expect, it } from "vitest";
import { germanBackendMessages } from "./backendMessages.de";
import { germanTexts } from "./de";
import { englishTexts } from "./en";

// The key inventory: group, number of keys, names after the group.
const inventory: readonly (readonly [string, number, readonly string[]])[] = [
  ["about", 20, [
    "title", "tagline", "build", "application", "platform", "howItWorks", "fromTelemetry",
    "explain", "credits", "thirdParty", "component", "usedFor", "licence", "appShell", "flashing",
    "ble", "lmuTelemetry", "controllerFirmware", "lmuNote", "iracingTelemetry"
  ]],
  ["boundary", 4, [
    "title", "body", "reload", "details"
  ]],
  ["calib", 16, [
    "multiIntro", "prepare", "multiHint", "begin", "measureMinimum", "measureMaximum",
    "minimumHelp", "maximumHelp", "rawWarning", "recordNext", "saved", "savedHint", "title",
    "saveFinish", "startAgain", "continue"
  ]],
  ["ch", 21, [
    "speed", "rpm", "gear", "throttle", "brake", "steering", "latG", "longG", "vertG", "carModel",
    "carClass", "track", "pit", "sessionState", "airTemp", "trackTemp", "rain", "drs", "drsOpen",
    "engineRunning", "ignition"
  ]],
  ["cockpit", 38, [
    "connectTitle", "paused", "liveTitle", "readyTitle", "connectHint", "pausedHint", "readyHint",
    "pausedShort", "ready", "offline", "connectAction", "connectionOptions", "fanCount", "fanSetup",
    "waiting", "autoDetect", "airflow", "rigLive", "editRig", "outputHint", "session", "noSession",
    "sessionHint", "gear", "defaultProfile", "health", "controllerHealth", "failsafe", "active",
    "standby", "openDiagnostics", "moreHint", "hideDetails", "showDetails", "history", "now",
    "windCard", "windSummary"
  ]],
  ["common", 25, [
    "connect", "disconnect", "retry", "searchAgain", "checkNow", "checking", "searching", "stop",
    "run", "yes", "no", "none", "unavailable", "left", "right", "both", "somethingWrong", "back",
    "skip", "play", "open", "closed", "na", "msAgo", "ofBytes"
  ]],
  ["connection", 7, [
    "disconnected", "discovering", "connecting", "handshaking", "connected", "reconnecting",
    "failed"
  ]],
  ["controller", 41, [
    "title", "subtitle", "connected", "defaultName", "field.connection", "field.firmware",
    "field.hardware", "field.protocol", "field.chip", "field.uptime", "field.latency",
    "field.packetRate", "selfTestStarted", "selfTestPassed", "field.selfTest", "selfTest",
    "restart", "setup", "findYours", "noneAnywhere", "noneAnywhereBody", "reconnectingTitle",
    "reconnectingBody", "noneOverUsb", "noneOverUsbBody", "lookingWireless", "lookingWirelessBody",
    "searchRadios", "restartedBrownout", "restartedBrownoutBody", "restartedWatchdog",
    "restartedPanic", "restartedBody", "failsafeTitle", "failsafeBody", "usbCable", "usbDriver",
    "usbAutomatic", "fanPageHint", "legacyTests", "bothFans"
  ]],
  ["curve", 21, [
    "title", "subtitle", "linear", "custom", "steps", "mode", "linearTitle", "linearIntro",
    "fullOutputAt", "fullOutputAtHint", "customTitle", "stepsTitle", "points", "reset", "straight",
    "smooth", "editorAria", "editorHint", "removePoint", "smoothHint", "pointOf"
  ]],
  ["dashboard", 35, [
    "noSimulator", "noCar", "noTrack", "waitingHint", "airflow", "fanOutput", "leftFan", "rightFan",
    "noTach", "driver", "inputs", "throttle", "brake", "steering", "chassis", "gForces", "lateral",
    "longitudinal", "vertical", "link", "connection", "latency", "updateRate", "engine",
    "telemetryAge", "signal", "session", "conditions", "air", "track", "rain", "errors", "location",
    "directional", "notProvided"
  ]],
  ["dev", 14, [
    "intro", "safetyCutout", "safetyCutoutHint", "pwmFrequency", "pwmFrequencyHint",
    "statusInterval", "statusIntervalHint", "tach", "tachHint", "invertLeftLabel", "invertHint",
    "invertLeft", "invertRightLabel", "invertRight"
  ]],
  ["devpage", 29, [
    "title", "subtitle", "input", "rawFrame", "noTelemetry", "working", "fanCalc", "speedIn",
    "afterMap", "effectsTotal", "acceleration", "brakingItem", "gearShift", "drsItem", "demand",
    "bias", "leftOutput", "rightOutput", "engineMode", "timing", "ratesLink", "engineLoop",
    "deviceTx", "deviceRx", "packetId", "snapshotTick", "droppedFrames", "deviceStatus",
    "noController"
  ]],
  ["devsettings", 4, [
    "section", "title", "waiting", "failsafeTimeout"
  ]],
  ["diag", 48, [
    "level.error", "level.warn", "level.info", "level.debug", "level.trace", "source.device",
    "source.firmware", "source.remote", "source.test", "title", "subtitle", "device", "state",
    "deviceId", "uptime", "resetReason", "brownout", "freeMemory", "fanRpm", "quality", "sent",
    "received", "dropped", "crcErrors", "framingErrors", "txRate", "rxRate", "lastPacket",
    "simulatorLink", "game", "discarded", "profile", "loopRate", "overruns", "reconnects",
    "appVersion", "history", "export", "collecting", "windSettings", "clear", "nothingWrong",
    "failsafeActive", "failsafeClear", "notMeasured", "recentEvents", "saved", "savedHint"
  ]],
  ["err", 20, [
    "transport.notFound", "transport.notFound.fix", "transport.portBusy", "transport.portBusy.fix",
    "transport.permissionDenied", "transport.permissionDenied.fix", "transport.disconnected",
    "transport.disconnected.fix", "transport.timeout", "transport.timeout.fix",
    "transport.handshakeFailed", "transport.handshakeFailed.fix", "transport.protocolMismatch",
    "transport.protocolMismatch.fix", "transport.bluetooth", "transport.bluetooth.fix",
    "transport.unsupportedPlatform", "transport.unsupportedPlatform.fix", "transport.io",
    "transport.io.fix"
  ]],
  ["fans", 33, [
    "title", "subtitle", "layout", "hardware", "count", "pst", "diagram", "front", "capacity",
    "upgrade", "polarity", "channel", "name", "enabled", "angle", "angleHint", "gain", "ownLimits",
    "limitsHint", "test", "measure", "requested", "applied", "rpm", "noTach", "active", "testHint",
    "testOutput", "raw", "rawHint", "startTest", "stop", "resume"
  ]],
  ["fantest", 4, [
    "section", "title", "intro", "needController"
  ]],
  ["firmware", 73, [
    "title", "subtitle", "installed", "current", "noController", "noControllerBody", "updates",
    "available", "upToDate", "releaseFeed", "releaseFeedHint", "install", "installing",
    "installOverLink", "installOverUsb", "chooseControllerOrPort", "mandatoryTitle",
    "mandatoryBody", "aheadTitle", "manualInstall", "installFromFile", "manualIntro",
    "chooseFileDialog", "chooseFileFirst", "chooseFile", "sending", "verifying", "preparing",
    "rebooting", "doneBody", "resetByHandTitle", "resetByHandBody", "failedTitle", "failedBody", "type", "size", "project", "checksum",
    "serialPort", "noSerialPort", "progress", "help", "wontRespond", "recoveryIntro",
    "completeTitle", "completeBody", "appOnlyTitle", "manifestAria", "usbRequired",
    "applicationHelp", "method", "methodAuto", "methodUsb", "installWireless", "installUsb",
    "updateStatus", "hideRecovery", "showRecovery", "fullImage", "applicationImage", "notStated",
    "working", "aheadBody", "unknownConnected", "unknownDisconnected", "phase.connect",
    "phase.erase", "phase.write", "phase.verify", "phase.restart", "ready", "verifyingShort",
    "finishedIn"
  ]],
  ["fx", 48, [
    "title", "subtitle", "cornering", "directional", "directionalIntro", "strengthLabel",
    "strengthHint", "drivenBy", "drivenByHint", "fullScaleCorner", "referenceLatG",
    "referenceLatGHint", "steeringShare", "steeringShareHint", "swapSides", "swapSidesHint",
    "immersion", "accelGust", "accelGustIntro", "strength", "startsAbove", "accelThreshold",
    "duration", "accelDuration", "braking", "brakingEffect", "brakingIntro", "behaviour",
    "behaviourHint", "fullEffectAt", "referenceDecel", "shiftPulse", "shiftPulseIntro",
    "shiftDuration", "drs", "drsEffect", "drsIntro", "notReported", "contributing", "sourceLatG",
    "sourceSteering", "natural", "dip", "pulse", "rightHander", "leftHander", "atStrength",
    "drsNotPublished"
  ]],
  ["games", 29, [
    "title", "subtitle", "status", "detection", "refresh", "provides", "providesHint", "running",
    "notRunning", "oneMoreStep", "notOnThisComputer", "lmuSetup", "openDownloads", "chooseFile",
    "switchOn", "foundAt", "detectedConnecting", "telemetryConnected", "detectionOff",
    "waitingForSim", "pluginSwitchedOn", "pluginRestart", "chooseDllTitle", "watchFor",
    "interface.acc", "interface.iracing", "interface.simulator", "interface.lmu.native",
    "interface.lmu.plugin"
  ]],
  ["heartbeat", 22, [
    "section", "title", "participate", "description", "disabled", "localOnly", "waiting", "sent",
    "error", "removing", "statusUnavailable", "lastSent", "interval", "intervalValue",
    "dataExplanation", "showData", "noEndpoint", "noPayload", "noticeTitle", "noticeBody",
    "understood", "disableAction"
  ]],
  ["lmu", 10, [
    "step.install.title", "step.install.detail", "step.dll.title", "step.dll.detail",
    "step.dll.detailDone", "step.enabled.title", "step.enabled.detail", "step.enabled.detailDone",
    "step.restart.title", "step.restart.detail"
  ]],
  ["loading", 3, [
    "title", "settings", "serviceHint"
  ]],
  ["location", 4, [
    "garage", "pitLane", "track", "offTrack"
  ]],
  ["manual", 6, [
    "section", "title", "intro", "noControllerHint", "linkFans", "testProgress"
  ]],
  ["mode", 6, [
    "telemetry", "manual", "failsafe", "windOff", "standbyWaiting", "standbyPits"
  ]],
  ["nav", 22, [
    "fans", "group.wind", "wind", "curve", "effects", "profiles", "controller", "calibration",
    "firmware", "games", "telemetry", "remote", "diagnostics", "settings", "developer", "sections",
    "about", "cockpit", "rig", "connections", "workspace", "localControl"
  ]],
  ["notice", 1, [
    "dismiss"
  ]],
  ["onboard", 21, [
    "calibrateLater", "step", "welcome", "welcomeBody", "setUpController", "skip", "connectTitle",
    "connectBody", "gamesTitle", "gamesBody", "windowsOnly", "feelTitle", "feelBody", "doneTitle",
    "doneBody", "calibrate", "toDashboard", "found", "foundBody", "looking", "lookingBody"
  ]],
  ["preset", 16, [
    "balanced.name", "balanced.desc", "realistic.name", "realistic.desc", "strong.name",
    "strong.desc", "immersive.name", "immersive.desc", "quiet.name", "quiet.desc", "formula.name",
    "formula.desc", "gt.name", "gt.desc", "prototype.name", "prototype.desc"
  ]],
  ["profiles", 31, [
    "title", "what", "subtitle", "activeNow", "inUse", "autoSelect", "all", "import", "export",
    "nothingResolved", "pickAutomatically", "pickAutomaticallyHint", "forCurrentCar", "rename",
    "duplicate", "reset", "scopeEverything", "noCar", "noCarHint", "exported", "imported",
    "pinnedTo", "pinnedTag", "inUseTag", "baseSettings", "inheritsAll", "overridesCount", "pin",
    "unpin", "deleteAria", "count"
  ]],
  ["remote", 26, [
    "selfPair", "connectTo", "subtitle", "connected", "address", "hostVersion", "latency",
    "lastUpdate", "pairing", "findComputer", "hostAddress", "hostAddressHint", "port", "portHint",
    "code", "codeHint", "codeChanges", "why", "whatFor", "connectedBody", "whyBody", "settingsPath",
    "connecting", "connectedNotice", "connectedNoticeBody", "pairingIntro"
  ]],
  ["reset", 8, [
    "unknown", "powerOn", "externalPin", "software", "panic", "watchdog", "deepSleep", "brownout"
  ]],
  ["scenario", 10, [
    "acceleration.name", "acceleration.desc", "braking.name", "braking.desc", "fast_lap.name",
    "fast_lap.desc", "corners.name", "corners.desc", "gears.name", "gears.desc"
  ]],
  ["selftest", 10, [
    "steps.name", "steps.desc", "rampUp.name", "rampUp.desc", "rampDown.name", "rampDown.desc",
    "alternating.name", "alternating.desc", "full.name", "full.desc"
  ]],
  ["session", 9, [
    "off", "loading", "practice", "qualifying", "race", "hotlap", "replay", "paused", "finished"
  ]],
  ["settings", 68, [
    "startWithOs", "startWithOsHint", "startMinimised", "startMinimisedHint", "autoConnect",
    "autoConnectShort", "autoConnectHint", "autoDetect", "autoDetectHint", "tray", "trayHint",
    "reducedMotion", "reducedMotionHint", "advancedMode", "advancedModeHint", "advanced",
    "performance", "performanceIntro", "engineRateLabel", "engineRateHint", "engineRate", "uiRate",
    "uiRateHint", "logDetail", "remote", "phoneRemote", "allowPhone", "allowPhoneHint", "port",
    "portHint", "remotePort", "pairingCode", "pairingCodeHint", "thisComputer", "connected",
    "title", "subtitle", "startup", "startupTitle", "interface", "interfaceTitle", "language",
    "languageHint", "languageSystem", "channels", "channelsTitle", "autoUpdate", "autoUpdateHint",
    "appUpdates", "appUpdatesHint", "firmwareUpdates", "firmwareUpdatesHint", "channelStable",
    "channelBeta", "iosAppStore", "about", "thisBuild", "developer", "version", "website",
    "log.error", "log.warn", "log.info", "log.debug", "log.trace", "noLocalNetwork",
    "iosNoAutostart", "iosNoTray"
  ]],
  ["sim", 19, [
    "title", "subtitle", "use", "channels", "inputs", "off", "offHint", "waiting", "waitingHint",
    "scripted", "scenarios", "scenariosHint", "scenariosNeedRuntime", "result", "whatFansDo",
    "fromCurve", "afterEffects", "speedSeen", "bias"
  ]],
  ["steps", 13, [
    "currentBand", "removeBand", "fromSpeed", "fanOutput", "none", "add", "hysteresis",
    "hysteresisAria", "hysteresisHint", "band", "bandStart", "bandOutput", "removeBandN"
  ]],
  ["topbar", 16, [
    "output", "muteFans", "enableWind", "muteHint", "enableHint", "waitingForSimulator",
    "detectionOff", "noController", "connecting", "reconnecting", "searching", "controllerError",
    "telemetry", "connectingShort", "openGames", "openController"
  ]],
  ["transport", 4, [
    "serial", "ble", "tcp", "current"
  ]],
  ["update", 11, [
    "application", "title", "downloading", "unavailable", "whatChanged", "installRestart",
    "stopsFans", "upToDate", "upToDateNotice", "installed", "installedHint"
  ]],
  ["wifi", 37, [
    "section", "title", "intro", "forget", "notSetUp", "connectedTo", "connectedToUnnamed",
    "joining", "joiningUnnamed", "joiningHint", "authFailed", "authFailedHint", "notFound",
    "notFoundUnnamed", "notFoundHint", "alreadyWireless", "alreadyWirelessBody", "network",
    "networkHint", "typeAName", "open", "scan", "scanning", "hiddenName", "hiddenHint", "password",
    "passwordHint", "passwordOpenHint", "connectController", "sending", "passwordTooShort", "sent",
    "sentHint", "weakTitle", "weakBody", "networkAria", "passwordAria"
  ]],
  ["wind", 63, [
    "fast.label", "fast.title", "fast.apply", "fast.hint", "title", "what", "subtitle",
    "presets.section", "presets.title", "presets.intro", "presets.needRuntime", "output.section",
    "output.title", "linkFans", "linkFansHint", "minimumHint", "maximumHint", "minimumOutput",
    "leftMinimum", "maximumOutput", "leftMaximum", "rightMinimum", "rightMaximum", "strength",
    "strengthHint", "threshold.section", "threshold.title", "startsAt", "startsAtHint", "idle",
    "idleHint", "idleOutput", "boost", "boostHint", "boostPower", "boostDuration",
    "response.section", "response.title", "response.intro", "rampUp", "rampUpHint", "rampDown",
    "rampDownHint", "filtering", "filteringHint", "smooth.off", "smooth.direct", "smooth.low",
    "smooth.medium", "smooth.high", "smooth.advanced", "overshoot", "overshootHint",
    "overshootDecay", "overshootDecayHint", "updateRate", "updateRateHint", "fanUp", "fanDown",
    "advanced", "failsafe", "telemetryTimeout", "telemetryTimeoutHint"
  ]],
];

// Used by the games page for the Le Mans Ultimate set-up hint; not part of the inventory above.
const extraKeys = [
  "games.lmu.noInterface",
  // The controller page's box that asks for USB before the Wi-Fi password is sent.
  "wifi.usbFirst",
  "wifi.usbFirstBody",
  // What the about page credits each library for: its credits name the components this build
  // really uses.
  "about.webView",
  "about.trayIcon",
  "about.interface",
  "about.async",
  "about.serialPorts",
  "about.https",
  "about.crypto",
  "about.signatures",
  "about.urls",
  "about.compression",
  "about.archives",
  "about.json",
  "about.logging",
  "about.formatting",
  // The controller page while a first connection is being made (not a reconnection).
  "controller.connectingTitle",
  "controller.connectingBody",
  // The firmware page's port choice after the chosen port vanished, a release's image address,
  // and why a release feed that is not https is not asked.
  "firmware.choosePort",
  "firmware.releaseImage",
  "firmware.feedNotHttps",
  // Manual control told in the cockpit, and the way back to automatic there and in the top bar.
  "cockpit.manualTitle",
  "cockpit.manualHint",
  "cockpit.manualShort",
  "cockpit.manualLevel",
  "cockpit.manualLevels",
  "topbar.automatic",
  "topbar.automaticHint",
  // The settings page's note beside the tray option on a desktop that shows no tray icon, and
  // the Quit entry beside it.
  "settings.trayNoHost",
  "settings.quitLabel",
  "settings.quitHint",
  "settings.quit",
  // The singular of a count's text, chosen by the language's plural rules; the key itself holds
  // the plural.
  "cockpit.fanCount.one",
  "profiles.imported.one",
  "profiles.overridesCount.one",
  "profiles.count.one",
  "diag.summary.curve.one",
  "diag.summary.steps.one",
  // The profile files' name in the file dialogs.
  "profiles.fileFilter",
  // The wizard's last step while no controller is connected.
  "onboard.doneBodyLater",
  // The back end's default fan names ("Fan 1") in the page's language.
  "fans.defaultName",
  // The unit of an effect's contribution.
  "fx.points",
  // The diagnostics report's wind settings summary in words of the page.
  "diag.summary.settings",
  "diag.summary.linear",
  "diag.summary.curve",
  "diag.summary.steps",
  "diag.summary.on",
  "diag.summary.off",
  // The remote page while guessing is slowed after repeated wrong codes, and while more addresses
  // guessed than the server keeps track of.
  "settings.pairingSlowed",
  "settings.pairingSlowedEveryAddress",
  // The curve page's notice when a change of mode replaced an edited map, with its undo.
  "curve.replaced",
  "curve.replacedHint",
  "common.undo",
];

// The keys that carry placeholders, with their names; no other key carries any.
const placeholderKeys: Readonly<Record<string, readonly string[]>> = {
  "fans.capacity": ["count"],
  "settings.pairingSlowed": ["codes", "sources"],
  "settings.pairingSlowedEveryAddress": ["codes", "sources"],
  "wifi.connectedTo": ["ssid"],
  "wifi.joining": ["ssid"],
  "wifi.notFound": ["ssid"],
  "wifi.sent": ["ssid"],
  "wifi.weakTitle": ["rssi"],
  "games.detectedConnecting": ["game"],
  "games.telemetryConnected": ["game"],
  "games.watchFor": ["game"],
  "firmware.install": ["version"],
  "firmware.installOverLink": ["transport"],
  "firmware.failedBody": ["message"],
  "onboard.step": ["n", "total"],
  "cockpit.fanCount": ["count"],
  "common.msAgo": ["ms"],
  "common.ofBytes": ["total", "written"],
  "cockpit.windSummary": ["strength"],
  "profiles.imported": ["count"],
  "profiles.overridesCount": ["count"],
  "profiles.count": ["count"],
  "profiles.pinnedTo": ["name"],
  "profiles.deleteAria": ["name"],
  "fx.atStrength": ["strength"],
  "remote.pairingIntro": ["path"],
  "diag.recentEvents": ["count"],
  "firmware.aheadBody": ["current", "latest"],
  "firmware.finishedIn": ["seconds"],
  "steps.bandStart": ["n"],
  "steps.bandOutput": ["n"],
  "steps.removeBandN": ["n"],
  "curve.pointOf": ["n", "total"],
  "cockpit.manualHint": ["level"],
  "cockpit.manualLevel": ["level"],
  "cockpit.manualLevels": ["left", "right"],
  "cockpit.fanCount.one": ["count"],
  "profiles.imported.one": ["count"],
  "profiles.overridesCount.one": ["count"],
  "profiles.count.one": ["count"],
  "fans.defaultName": ["n"],
  "fx.points": ["value"],
  "diag.summary.settings": [
    "map", "leftMin", "leftMax", "rightMin", "rightMax", "deadzone", "smoothing", "directional", "master",
  ],
  "diag.summary.linear": ["speed"],
  "diag.summary.curve": ["count", "interpolation"],
  "diag.summary.curve.one": ["count", "interpolation"],
  "diag.summary.steps": ["count"],
  "diag.summary.steps.one": ["count"],
};

const english: Readonly<Record<string, string>> = englishTexts;
const german: Readonly<Record<string, string>> = germanTexts;

function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1] as string).sort();
}

function groupsOf(text: string): number {
  return (text.match(/\{[^}]*\}/g) ?? []).length;
}

describe("text tables", () => {
  const inventoryKeys = inventory.flatMap(([group, , names]) => names.map((n) => `${group}.${n}`));

  it("list each inventory group with its stated number of keys", () => {
    for (const [group, count, names] of inventory) {
      expect(names, group).toHaveLength(count);
    }
    expect(inventoryKeys).toHaveLength(966);
    expect(new Set(inventoryKeys).size).toBe(966);
  });

  it("hold exactly the inventory's keys plus the extra keys of the pages, in both languages", () => {
    const expected = [...inventoryKeys, ...extraKeys].sort();
    expect(Object.keys(english).sort()).toEqual(expected);
    expect(Object.keys(german).sort()).toEqual(expected);
  });

  it("count the inventory's keys per group in both languages", () => {
    for (const [group, count] of inventory) {
      const extra = extraKeys.filter((k) => k.startsWith(`${group}.`)).length;
      const inGroup = (table: Readonly<Record<string, string>>) =>
        Object.keys(table).filter((k) => k.startsWith(`${group}.`)).length;
      expect(inGroup(english), group).toBe(count + extra);
      expect(inGroup(german), group).toBe(count + extra);
    }
  });

  it("give every key the same placeholders in both languages", () => {
    for (const key of Object.keys(english)) {
      expect(placeholdersOf(german[key] as string), key).toEqual(placeholdersOf(english[key] as string));
    }
  });

  it("carry placeholders on exactly the listed keys, with the listed names", () => {
    const withPlaceholders = Object.keys(english).filter((k) => placeholdersOf(english[k] as string).length > 0);
    expect(withPlaceholders.sort()).toEqual(Object.keys(placeholderKeys).sort());
    for (const [key, names] of Object.entries(placeholderKeys)) {
      expect(placeholdersOf(english[key] as string), key).toEqual([...names].sort());
    }
  });

  it("have no empty or padded text", () => {
    for (const table of [english, german]) {
      for (const [key, text] of Object.entries(table)) {
        expect(text.trim(), key).not.toBe("");
        expect(text, key).toBe(text.trim());
      }
    }
  });

  it("use typographic characters, and the German style for ellipses, Wi-Fi, quotes and percentages", () => {
    for (const [key, text] of Object.entries(english)) {
      expect(text, key).not.toMatch(/\.\.\.|"/);
      expect(text, key).not.toMatch(/ …$/);
    }
    for (const [key, text] of Object.entries(german)) {
      expect(text, key).not.toMatch(/\.\.\.|"/);
      if (text.endsWith("…")) expect(text, key).toMatch(/ …$/);
      expect(text, key).not.toMatch(/Wi-Fi|\bSie\b|\bIhre?[mnrs]?\b/);
      // A number keeps its percent sign on its line: the space between them does not break.
      expect(text, key).not.toMatch(/[\d}] %/);
    }
    expect(german["wifi.title"]).toBe("WLAN");
    expect(german["loading.title"]).toBe("Wird geladen …");
  });

  it("write counts in words chosen by the plural rules, never a bracketed plural", () => {
    for (const table of [english, german]) {
      for (const [key, text] of Object.entries(table)) {
        expect(text, key).not.toMatch(/\p{L}\((s|e|en|n)\)/u);
      }
    }
    // Each singular stands beside the plural its key holds.
    for (const key of Object.keys(english).filter((k) => k.endsWith(".one"))) {
      expect(Object.hasOwn(english, key.slice(0, -".one".length)), key).toBe(true);
    }
  });
});

describe("German back-end messages", () => {
  const entries = [...germanBackendMessages];
  const templates = entries.filter(([english]) => groupsOf(english) > 0);

  it("hold 247 entries; the templates are those with brace groups", () => {
    // The 181 of the message inventory, the iRacing provider's reason on this platform, the
    // settings file's notices for a file that could not be set aside and for one read in part,
    // the phone remote's replies to a code not compared while its address, or every address, is
    // slowed, the remedy for such a reply, the 57 forms and labels by which those notices name a
    // value that could not be read or was put back, and the refusals of an image for a chip the
    // chip table does not name and of a file laid out from 0x0 without a bootloader at 0x1000.
    expect(entries).toHaveLength(247);
    // The thirteen of the back end's placeholder messages, the failed-update remedy, whose website
    // host is the back end's setting, the settings file's three notices beside the first, and the
    // nine forms of the names in a notice of a file read in part.
    expect(templates.map(([english]) => english)).toEqual([
      "Installing Borvane {}…",
      "Install it from Settings, or download it from {}.",
      "The firmware server answered {}.",
      "Your settings could not be read and have been reset. The previous file was kept as {}.",
      "Your settings could not be read and have been reset for this session. The file {} was left untouched and will not be overwritten.",
      "Some of your settings could not be read: {}. Everything else was loaded as it was. The previous file was kept as {}.",
      "Some of your settings could not be read: {}. Everything else was loaded as it was, for this session: the file {} was left untouched and will not be overwritten.",
      "{} (reset)",
      "{} (left out)",
      "{} (put back)",
      "{} of the profile “{}”",
      "{} of the fan “{}”",
      "The profile “{}”",
      "The fan “{}”",
      "Point {} of the response curve",
      "Band {} of the speed bands",
      "connecting to {}",
      "That firmware is built for an {found} board, but your controller is an {expected}.",
      "That firmware is built for another chip (chip id {id}), but your controller is an {expected}.",
      "That complete flash image is laid out for an ESP32, so an {chip} board could not start from it. Choose the complete image built for your controller.",
      "This version of Le Mans Ultimate does not publish telemetry itself, so it needs {PLUGIN_DLL}. Download it from the official releases page and choose the file — Borvane will copy it into the game's Plugins folder.",
      "Expected a file named {PLUGIN_DLL}.",
      "Borvane could not read telemetry from {game}.",
      "The connection to {game} was lost.",
      "Bluetooth is switched off by {DISABLE_ENV}",
      "This app is not allowed to open {port}.",
      "self test: passed 0x{:X} of 0x{:X}",
    ]);
  });

  it("give every German side as many brace groups as its English side, and no empty text", () => {
    for (const [englishSide, germanSide] of entries) {
      expect(groupsOf(germanSide), englishSide).toBe(groupsOf(englishSide));
      expect(germanSide.trim(), englishSide).not.toBe("");
    }
  });

  it("translate the sample rows as given", () => {
    const rows: readonly [string, string][] = [
      ["Your controller is not connected.", "Dein Controller ist nicht verbunden."],
      ["Installing Borvane {}…", "Borvane {} wird installiert…"],
      ["connecting to {}", "Verbinde mit {}"],
      ["disconnected", "getrennt"],
      [
        "That firmware is built for an {found} board, but your controller is an {expected}.",
        "Diese Firmware ist für ein {found}-Board gebaut, dein Controller ist aber ein {expected}.",
      ],
      ["handshake required", "Handshake erforderlich"],
      ["fan set", "ungültiger Lüfterbefehl"],
      ["self test: passed 0x{:X} of 0x{:X}", "Selbsttest: 0x{:X} von 0x{:X} bestanden"],
    ];
    for (const [englishSide, germanSide] of rows) {
      expect(germanBackendMessages.get(englishSide)).toBe(germanSide);
    }
  });

  it("agree with the interface's own tables wherever a message is also a text of a key", () => {
    // The back end sends some of these beside a text key: the key and the message must read alike.
    let shared = 0;
    for (const [englishSide, germanSide] of entries) {
      for (const key of Object.keys(english)) {
        if (english[key] !== englishSide) continue;
        shared += 1;
        expect(german[key], key).toBe(germanSide);
      }
    }
    expect(shared).toBeGreaterThan(20);
  });
});
