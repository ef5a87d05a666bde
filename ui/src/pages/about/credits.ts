// The outside components the product is built from, credited on the about page. Every library
// package of scripts/install-deps and every run-time dependency of ui/package.json has its row
// here; the tests beside this file check both lists, so a new dependency cannot land without its
// credit. Licences are SPDX expressions, as the packages' copyright files state them.

import type { TextKey } from "../../texts";

export type CreditSource =
  /** Linked into the program; the Debian packages that install-deps adds for it. */
  | { kind: "debian"; packages: readonly string[] }
  /** Part of the page; a run-time dependency in ui/package.json. */
  | { kind: "npm"; name: string }
  /** Not shipped: installed by the user, and relied on by the product. */
  | { kind: "outside" };

export interface Credit {
  /** The component's own name, never translated. */
  component: string;
  usedFor: TextKey;
  licence: string;
  source: CreditSource;
}

const debian = (...packages: string[]): CreditSource => ({ kind: "debian", packages });

export const credits: readonly Credit[] = [
  { component: "GTK 3", usedFor: "about.appShell", licence: "LGPL-2.0-or-later", source: debian("libgtk-3-dev") },
  {
    component: "WebKitGTK",
    usedFor: "about.webView",
    licence: "LGPL-2.0-or-later AND BSD-2-Clause",
    source: debian("libwebkit2gtk-4.1-dev"),
  },
  {
    component: "libayatana-appindicator",
    usedFor: "about.trayIcon",
    licence: "LGPL-2.1-only OR LGPL-3.0-only",
    source: debian("libayatana-appindicator3-dev"),
  },
  { component: "Preact", usedFor: "about.interface", licence: "MIT", source: { kind: "npm", name: "preact" } },
  { component: "Asio", usedFor: "about.async", licence: "BSL-1.0", source: debian("libasio-dev") },
  { component: "libserialport", usedFor: "about.serialPorts", licence: "LGPL-3.0-or-later", source: debian("libserialport-dev") },
  { component: "sdbus-c++", usedFor: "about.ble", licence: "LGPL-2.1-or-later", source: debian("libsdbus-c++-dev") },
  { component: "libcurl", usedFor: "about.https", licence: "curl", source: debian("libcurl4-openssl-dev") },
  { component: "OpenSSL", usedFor: "about.crypto", licence: "Apache-2.0", source: debian("libssl-dev") },
  { component: "libsodium", usedFor: "about.signatures", licence: "ISC", source: debian("libsodium-dev") },
  { component: "uriparser", usedFor: "about.urls", licence: "BSD-3-Clause", source: debian("liburiparser-dev") },
  { component: "libarchive", usedFor: "about.archives", licence: "BSD-2-Clause", source: debian("libarchive-dev") },
  { component: "Brotli", usedFor: "about.compression", licence: "MIT", source: debian("libbrotli-dev") },
  { component: "nlohmann/json", usedFor: "about.json", licence: "MIT", source: debian("nlohmann-json3-dev") },
  { component: "spdlog", usedFor: "about.logging", licence: "MIT", source: debian("libspdlog-dev") },
  { component: "{fmt}", usedFor: "about.formatting", licence: "MIT", source: debian("libfmt-dev") },
  {
    component: "rFactor 2 Shared Memory Map Plugin",
    usedFor: "about.lmuTelemetry",
    licence: "MIT",
    source: { kind: "outside" },
  },
];

/**
 * The packages of scripts/install-deps that only build, test or check the program: none of them
 * is part of what a user runs, so none is credited.
 */
export const toolPackages: readonly string[] = [
  "g++", "make", "cmake", "ninja-build", "pkg-config", "ccache", "lld", "git",
  "clang-16", "libclang-rt-16-dev", "llvm-16",
  "libgtest-dev", "libgmock-dev", "libbenchmark-dev", "minisign", "openssl", "libcpp-httplib-dev",
  "webkit2gtk-driver", "xvfb", "xauth", "x11-apps", "x11-utils", "libxtst-dev", "openbox", "wmctrl",
  "dbus", "dbus-daemon",
  "nodejs", "npm", "chromium",
];
