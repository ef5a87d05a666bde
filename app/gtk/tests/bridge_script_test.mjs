// The page's bridge script and the shell's relay to WebKit's message channel, together in a bare
// JavaScript context with a stand-in for the channel: what the bridge sends, how it turns each
// kind of answer into a result or a rejection, and how events reach listeners.
//
//   node --test app/gtk/tests/bridge_script_test.mjs

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const read = (name) => fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "src", name), "utf8");
const relay = read("bridge_channel.js");
const source = read("bridge_script.js");

// A document with the relay and the bridge injected, as the window does (there each in its own
// script world); without `channel` the relay finds no message channel.
function inject(channel) {
  const window = channel === undefined ? {} : { webkit: { messageHandlers: { borvane: channel } } };
  const context = vm.createContext({
    window,
    document: new EventTarget(),
    CustomEvent,
    JSON,
    Object,
    Array,
    Map,
    Promise,
    String,
    setTimeout,
  });
  vm.runInContext(relay, context);
  vm.runInContext(source, context);
  return window;
}

// A page whose shell answers each post with `answer(message)` (a reply text, or a promise of one).
function page(answer) {
  const sent = [];
  const window = inject({
    postMessage(text) {
      const message = JSON.parse(text);
      sent.push(message);
      return Promise.resolve(answer(message));
    },
  });
  return { bridge: window.__BORVANE__, deliver: window.__BORVANE_EVENT__, sent, window };
}

const settle = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err }));
const turns = () => new Promise((resolve) => setTimeout(resolve, 5));

test("commands carry their name and argument text; results and both kinds of failure come back as values", async () => {
  const replies = {
    get_app_settings: 'o{"uiRateHz":25}',
    set_ui_language: "onull",
    connect_device: 'e{"message":"Your controller is not connected.","remedy":null,"detail":null}',
    nope: "runknown command `nope`",
    broken: "o{not json",
    strange: "x?",
  };
  const { bridge, sent } = page((message) => replies[message.command]);
  assert.deepEqual(await settle(bridge.invoke("get_app_settings", {})), { ok: { uiRateHz: 25 } });
  assert.deepEqual(sent[0], { op: "invoke", command: "get_app_settings", args: "{}" });
  assert.deepEqual(await settle(bridge.invoke("set_ui_language", { language: "de" })), { ok: null });
  assert.equal(sent[1].args, '{"language":"de"}');
  assert.deepEqual(await settle(bridge.invoke("connect_device", { device: null })), {
    err: { message: "Your controller is not connected.", remedy: null, detail: null },
  });
  assert.deepEqual(await settle(bridge.invoke("nope", {})), { err: "unknown command `nope`" });
  assert.deepEqual(await settle(bridge.invoke("broken", {})), { err: "the shell sent a malformed answer" });
  assert.deepEqual(await settle(bridge.invoke("strange", {})), { err: "the shell sent a malformed answer" });
});

test("arguments that are not one JSON object are refused with a plain text before anything is sent", async () => {
  const { bridge, sent } = page(() => "onull");
  const cyclic = {};
  cyclic.self = cyclic;
  for (const args of [[], null, "x", 5, cyclic]) {
    const result = await settle(bridge.invoke("set_app_settings", args));
    assert.equal(typeof result.err, "string", JSON.stringify(result));
  }
  assert.equal(typeof (await settle(bridge.invoke(42, {}))).err, "string");
  assert.equal(sent.length, 0);
  assert.deepEqual(await settle(bridge.invoke("get_snapshot")), { ok: null }, "no arguments means {}");
  assert.equal(sent[0].args, "{}");
});

test("the shell services send their own requests", async () => {
  const { bridge, sent } = page((message) => (message.op === "dialogOpen" ? 'o"/home/racer/p.json"' : "onull"));
  assert.deepEqual(await settle(bridge.dialogOpen({ multiple: false })), { ok: "/home/racer/p.json" });
  assert.deepEqual(await settle(bridge.dialogSave()), { ok: null });
  assert.deepEqual(await settle(bridge.readTextFile("/home/racer/p.json")), { ok: null });
  assert.deepEqual(await settle(bridge.writeTextFile("/home/racer/q.json", "text")), { ok: undefined });
  assert.deepEqual(sent, [
    { op: "dialogOpen", options: { multiple: false } },
    { op: "dialogSave", options: null },
    { op: "readTextFile", path: "/home/racer/p.json" },
    { op: "writeTextFile", path: "/home/racer/q.json", text: "text" },
  ]);
});

test("events reach each listener of their name with name, id and payload, each in a turn of its own", async () => {
  let next = 0;
  const { bridge, deliver } = page((message) => (message.op === "listen" ? `o${++next}` : "onull"));
  const got = [];
  const a = await bridge.listen("bv://notice", (event) => got.push(["a", event]));
  const b = await bridge.listen("bv://notice", (event) => got.push(["b", event]));
  const c = await bridge.listen("bv://tick", (event) => got.push(["c", event]));
  deliver("bv://notice", '{"level":"info","message":"</script> \\u2028"}');
  assert.equal(got.length, 0, "not within the shell's call");
  await turns();
  assert.deepEqual(
    got.map(([who, event]) => [who, event.event, event.id, event.payload.message]),
    [
      ["a", "bv://notice", a, "</script> \u2028"],
      ["b", "bv://notice", b, "</script> \u2028"],
    ],
  );
  await bridge.unlisten("bv://notice", a);
  await bridge.unlisten("bv://tick", b); // another event's name: b keeps listening
  deliver("bv://notice", '{"n":2}');
  deliver("bv://tick", '{"n":3}');
  await turns();
  assert.deepEqual(
    got.slice(2).map(([who, event]) => [who, event.payload.n]),
    [
      ["b", 2],
      ["c", 3],
    ],
  );
  assert.ok(c > b && b > a);
  const refused = await settle(bridge.listen("bv://tick", "not a function"));
  assert.equal(typeof refused.err, "string");
});

test("the bridge cannot be replaced or changed by the page", () => {
  const { bridge, window } = page(() => "onull");
  assert.throws(() => {
    "use strict";
    window.__BORVANE__ = {};
  });
  assert.equal(window.__BORVANE__, bridge);
  assert.ok(Object.isFrozen(bridge));
  assert.equal(Object.getOwnPropertyDescriptor(window, "__BORVANE__").configurable, false);
  assert.equal(Object.keys(window).includes("__BORVANE_EVENT__"), false, "the event entry is not enumerable");
});

test("answers given out of order reach the request each belongs to", async () => {
  const pending = [];
  const { bridge } = page((message) => new Promise((resolve) => pending.push(() => resolve(`o${JSON.stringify(message.command)}`))));
  const results = ["first", "second", "third"].map((command) => settle(bridge.invoke(command, {})));
  await turns();
  for (const answer of pending.reverse()) answer();
  assert.deepEqual(await Promise.all(results), [{ ok: "first" }, { ok: "second" }, { ok: "third" }]);
});

test("a channel that fails, or is not there, is a plain-text rejection", async () => {
  const failing = inject({
    postMessage() {
      return Promise.reject(new Error("the handler went away"));
    },
  });
  assert.deepEqual(await settle(failing.__BORVANE__.invoke("get_snapshot", {})), { err: "the handler went away" });
  const throwing = inject({
    postMessage() {
      throw new TypeError("not a string");
    },
  });
  assert.deepEqual(await settle(throwing.__BORVANE__.invoke("get_snapshot", {})), { err: "not a string" });
  const none = inject(undefined);
  assert.deepEqual(await settle(none.__BORVANE__.invoke("get_snapshot", {})), { err: "the shell's channel is not there" });
});
