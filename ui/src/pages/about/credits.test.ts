// The credits against the project's real dependency lists: the system packages that
// scripts/install-deps installs, and the page's run-time packages in ui/package.json.
import { describe, expect, it } from "vitest";
import installDeps from "../../../../scripts/install-deps?raw";
import packageJson from "../../../package.json";
import { isTextKey } from "../../texts";
import { credits, toolPackages } from "./credits";

/** The entries of the PACKAGES list, without their comments. */
function listedPackages(script: string): string[] {
  const list = /^PACKAGES=\(\n([\s\S]*?)^\)/m.exec(script);
  if (list === null) throw new Error("scripts/install-deps has no PACKAGES list");
  return (list[1] ?? "")
    .split("\n")
    .map((line) => line.replace(/#.*/, "").trim())
    .filter((line) => line !== "");
}

const debianCredited = credits.flatMap((c) => (c.source.kind === "debian" ? c.source.packages : []));
const npmCredited = credits.flatMap((c) => (c.source.kind === "npm" ? [c.source.name] : []));

describe("the credits", () => {
  const packages = listedPackages(installDeps);

  it("read the package list", () => {
    expect(packages).toContain("libgtk-3-dev");
    expect(packages).toContain("g++");
  });

  it("credit every library that install-deps installs, and name only packages it installs", () => {
    const uncredited = packages.filter((p) => !debianCredited.includes(p) && !toolPackages.includes(p));
    expect(uncredited, "packages without a credit (or a place among the tools)").toEqual([]);
    const unknown = [...debianCredited, ...toolPackages].filter((p) => !packages.includes(p));
    expect(unknown, "credited or tool packages that install-deps does not install").toEqual([]);
    expect(debianCredited.filter((p) => toolPackages.includes(p))).toEqual([]);
  });

  it("credit every run-time package of the page, and only those", () => {
    const runtime = Object.keys((packageJson as { dependencies?: Record<string, string> }).dependencies ?? {});
    expect([...npmCredited].sort()).toEqual([...runtime].sort());
  });

  it("give every row a name, a translated use and a licence", () => {
    expect(new Set(credits.map((c) => c.component)).size).toBe(credits.length);
    for (const credit of credits) {
      expect(credit.component.trim(), credit.component).not.toBe("");
      expect(isTextKey(credit.usedFor), credit.component).toBe(true);
      // SPDX identifiers joined by AND / OR.
      expect(credit.licence, credit.component).toMatch(/^[A-Za-z0-9.+-]+( (AND|OR) [A-Za-z0-9.+-]+)*$/);
    }
  });
});
