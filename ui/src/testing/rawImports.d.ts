// A file imported with "?raw" is its text (a Vite feature the tests use to read files beside the page).
declare module "*?raw" {
  const text: string;
  export default text;
}

// Vite's import.meta.glob, in the one form the tests use: every matching file's text, by its path.
interface ImportMeta {
  glob(pattern: string, options: { query: "?raw"; import: "default"; eager: true }): Record<string, string>;
}
