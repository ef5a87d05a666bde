import { AppRoot } from "./frame/AppRoot";

export function App() {
  return <AppRoot />;
}
