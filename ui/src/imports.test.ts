import { describe, expect, it } from "vitest";

// Every module of the page, by its path relative to this folder ("./frame/AppRoot.tsx").
const sources = import.meta.glob("./**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });

const importPattern = /^\s*(?:import|export)\s[^;]*?\sfrom\s+"(\.[^"]+)"|^\s*import\s+"(\.[^"]+)"/gm;

function resolve(from: string, specifier: string): string | undefined {
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  const base = parts.join("/");
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find((path) => path in sources);
}

function importsOf(path: string): string[] {
  const found: string[] = [];
  for (const match of (sources[path] ?? "").matchAll(importPattern)) {
    const target = resolve(path, match[1] ?? match[2] ?? "");
    if (target !== undefined) found.push(target);
  }
  return found;
}

/** The first import cycle found among the page's modules (tests excluded), as a path, or none. */
function findCycle(): string[] | undefined {
  const modules = Object.keys(sources).filter((path) => !/\.test\.tsx?$/.test(path));
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const visit = (path: string): string[] | undefined => {
    if (state.get(path) === "done") return undefined;
    if (state.get(path) === "open") return [...stack.slice(stack.indexOf(path)), path];
    state.set(path, "open");
    stack.push(path);
    for (const next of importsOf(path)) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    stack.pop();
    state.set(path, "done");
    return undefined;
  };
  for (const path of modules) {
    const cycle = visit(path);
    if (cycle) return cycle;
  }
  return undefined;
}

describe("the page's modules", () => {
  it("are all read, and the import graph is followed through index files", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(50);
    expect(importsOf("./frame/AppRoot.tsx")).toContain("./frame/pageRegistry.tsx");
    expect(importsOf("./frame/pageRegistry.tsx")).toContain("./pages/about/index.ts");
  });

  it("import one another without a cycle", () => {
    expect(findCycle()).toBeUndefined();
  });
});
