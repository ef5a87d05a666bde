export { SettingsPage } from "./SettingsPage";
export { AppUpdatePanel } from "./AppUpdatePanel";
