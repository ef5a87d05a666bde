export { CockpitPage } from "./CockpitPage";
export { TelemetryDetails } from "./details/TelemetryDetails";
