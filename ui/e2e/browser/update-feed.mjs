// A local, signed application-update feed for the page's browser tests, made with independent
// tools: a certificate authority and a certificate for 127.0.0.1 by the openssl tool, a key pair
// by the minisign tool, release archives by tar, each signed by minisign with its version as the
// trusted comment. Served over HTTPS on 127.0.0.1 in the feed's form; a download can be held
// halfway until the test lets it go on, so the page's progress can be seen.

import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";

function run(program, args, cwd) {
  execFileSync(program, args, { cwd, stdio: ["ignore", "ignore", "pipe"] });
}

// The authority and the server's certificate for 127.0.0.1, valid for two days.
function makeCertificates(folder) {
  const curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  run("openssl", ["req", "-x509", ...curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
    "-subj", "/CN=Borvane test update authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder);
  run("openssl", ["req", ...curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], folder);
  fs.writeFileSync(path.join(folder, "server.ext"),
    "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\n");
  run("openssl", ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-out", "server.pem", "-days", "2", "-extfile", "server.ext"], folder);
}

/**
 * Starts the feed. `endpoint` is the updater's feed address (BORVANE_UPDATE_URL), `authority` the
 * file the client trusts (CURL_CA_BUNDLE), `publicKey` the key releases are checked against
 * (the .pub file as one base64 text). Nothing is offered until `offer` is called.
 */
export async function startUpdateFeed() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "bv-e2e-feed-"));
  makeCertificates(folder);
  run("minisign", ["-G", "-W", "-p", "key.pub", "-s", "key.sec"], folder);
  const publicKey = fs.readFileSync(path.join(folder, "key.pub")).toString("base64");

  let offered = null;
  let held = null;
  const requests = [];

  const server = https.createServer({
    key: fs.readFileSync(path.join(folder, "server.key")),
    cert: fs.readFileSync(path.join(folder, "server.pem")),
  }, (request, response) => {
    requests.push(request.url);
    if (/^\/updates\/linux\/[^/]+\/[^/]+$/.test(request.url)) {
      if (offered === null) {
        response.writeHead(204).end();
        return;
      }
      const arch = request.url.split("/")[3];
      const body = JSON.stringify({
        version: offered.version, notes: offered.notes, pub_date: "2026-12-01T08:30:00Z",
        platforms: { [`linux-${arch}`]: { url: `${origin}/release.tar.gz`, signature: offered.signature } },
      });
      response.writeHead(200, { "content-type": "application/json" }).end(body);
      return;
    }
    if (request.url === "/release.tar.gz" && offered !== null) {
      const archive = offered.archive;
      response.writeHead(200, { "content-type": "application/gzip", "content-length": archive.length });
      const half = Math.floor(archive.length / 2);
      response.write(archive.subarray(0, half));
      if (held === null) {
        response.end(archive.subarray(half));
        return;
      }
      held.waiting = true;
      held.release = () => response.end(archive.subarray(half));
      return;
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const origin = `https://127.0.0.1:${server.address().port}`;
  let releases = 0;

  return {
    endpoint: `${origin}/updates/{{target}}/{{arch}}/{{current_version}}`,
    authority: path.join(folder, "ca.pem"),
    publicKey,
    /** The request paths the feed answered, in order. */
    requests,

    /**
     * A release archive of `version` (the program and half a megabyte of data that does not
     * compress, so the download takes a few pieces), signed with `signedAs` as its version.
     */
    release(version, { signedAs = version } = {}) {
      releases += 1;
      const content = path.join(folder, `release-${releases}`);
      fs.mkdirSync(path.join(content, "share"), { recursive: true });
      fs.writeFileSync(path.join(content, "borvane"), `#!/bin/sh\necho borvane ${version}\n`, { mode: 0o755 });
      fs.writeFileSync(path.join(content, "share", "data.bin"), crypto.randomBytes(512 * 1024));
      const file = path.join(folder, `release-${releases}.tar.gz`);
      run("tar", ["-czf", file, "-C", content, "borvane", "share"], folder);
      run("minisign", ["-S", "-s", "key.sec", "-m", file, "-t", `version:${signedAs}`, "-x", `${file}.minisig`], folder);
      return { version, archive: fs.readFileSync(file), signature: fs.readFileSync(`${file}.minisig`).toString("base64") };
    },

    /** Offers `release` with `notes` from now on; null offers nothing newer (204). */
    offer(release, notes = null) {
      offered = release === null ? null : { ...release, notes };
    },

    /** The next download stops halfway until `go()` of the returned handle; `reached()` says it got there. */
    holdDownload() {
      held = { waiting: false, release: null };
      const handle = held;
      return {
        reached: () => handle.waiting,
        go: () => {
          held = null;
          handle.release?.();
        },
      };
    },

    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}
