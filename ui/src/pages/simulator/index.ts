export { SimulatorPage } from "./SimulatorPage";
