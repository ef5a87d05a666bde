export { FirmwarePage } from "./FirmwarePage";
export { installPathFor, isBusy, otaRunning, portAfterRefresh } from "./rules";
