export { FansPage } from "./FansPage";
export { ManualPanel } from "./ManualPanel";
export { FanTestPanel } from "./FanTestPanel";
