export function App() {
  return <main class="app-loading">Borvane</main>;
}
