// A file imported with "?raw" is its text (a Vite feature the tests use to read files beside the page).
declare module "*?raw" {
  const text: string;
  export default text;
}
