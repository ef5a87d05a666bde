// The testkit's fake devices for the browser tests: build/testkit/bv_fake_devices runs the fake
// controller on a loopback address of its own (the port the network search probes) and, when
// asked, the fake ESP32 ROM bootloader on a pseudo-terminal. Requests go one line at a time over
// its standard input and come back as one JSON line each; every wait has a deadline.

import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { argument, DEADLINE_MS, endThroughInput } from "./harness.mjs";

/** The fakes' program: --fakes, else beside the test host's build folder. */
export function fakesProgram(hostProgram) {
  return path.resolve(argument("--fakes", path.join(path.dirname(hostProgram), "..", "testkit", "bv_fake_devices")));
}

function withDeadline(promise, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the fake devices gave no ${what} in ${DEADLINE_MS} ms`)), DEADLINE_MS);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

async function startOnce(program, args, log) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", log ?? "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const queued = [];
  lines.on("line", (line) => {
    const next = waiting.shift();
    if (next) next(line);
    else queued.push(line);
  });
  const nextLine = () =>
    new Promise((resolve, reject) => {
      if (queued.length > 0) return resolve(queued.shift());
      waiting.push(resolve);
      exited.then(({ code, signal }) => reject(new Error(`the fake devices ended (${code ?? signal})`)));
    });

  let ready;
  try {
    ready = JSON.parse(await withDeadline(nextLine(), "first line"));
  } catch (error) {
    child.kill("SIGKILL");
    return { error };
  }
  // One request at a time: answers come back in order.
  let chain = Promise.resolve();
  const request = (name) => {
    const result = chain.then(async () => {
      child.stdin.write(`${name}\n`);
      const answer = JSON.parse(await withDeadline(nextLine(), `answer to ${name}`));
      if ("error" in answer) throw new Error(`fake devices: ${name}: ${answer.error}`);
      return answer;
    });
    chain = result.catch(() => {});
    return result;
  };
  return {
    controller: ready.controller,
    rom: ready.rom,
    request,
    /** The FanSet / FanSetMulti frames received, oldest first. */
    async fanFrames() {
      const { messages } = await request("received");
      return messages.filter((m) => m.type === "FanSet" || m.type === "FanSetMulti");
    },
    stop: () => endThroughInput(child, exited),
  };
}

/**
 * Starts the fake controller on 127.0.0.<n> (n picked at random, so that parallel runs on one
 * machine rarely meet; a taken address is tried again with another n) and, with `rom`, the fake
 * ROM bootloader.
 */
export async function startFakes(program, { rom = false, romCorruptBlock, controller = true, log } = {}) {
  if (!fs.existsSync(program)) throw new Error(`no fake devices program at ${program}`);
  let lastError;
  for (let attempt = 0; attempt < 8; attempt += 1) {
    const args = [];
    if (controller) args.push("--controller", `127.0.0.${20 + Math.floor(Math.random() * 220)}`);
    if (rom) args.push("--rom");
    if (romCorruptBlock !== undefined) args.push("--rom-corrupt-block", String(romCorruptBlock));
    const started = await startOnce(program, args, log);
    if (!("error" in started)) return started;
    lastError = started.error;
    if (!controller) break;
  }
  throw lastError;
}
