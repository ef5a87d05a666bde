// The page's bridge to the shell, injected at document start into the top frame of the
// application's own page, before any script of the page runs. It defines `window.__BORVANE__`
// (frozen, not writable) and the hidden event entry the shell calls with each event as function
// arguments. Requests go to the shell through the relay in the bridge's own script world
// (bridge_channel.js), as "borvane:request" events on the document; the answers come back as
// "borvane:reply" events. Every value crossing the bridge is JSON text; replies and events are
// parsed here, never evaluated.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__BORVANE__")) return;

  // Taken now, so that later changes to the page's globals cannot reach the bridge.
  const target = document;
  const dispatch = target.dispatchEvent.bind(target);
  const RequestEvent = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const isArray = Array.isArray;
  const schedule = setTimeout;
  const PromiseClass = Promise;
  const listeners = new Map();

  const plain = (value) => (typeof value === "string" ? value : String(value && value.message ? value.message : value));

  // Requests waiting for their reply, by id.
  const waiting = new Map();
  let sent = 0;
  target.addEventListener("borvane:reply", (event) => {
    const detail = event.detail;
    const space = typeof detail === "string" ? detail.indexOf(" ") : -1;
    if (space <= 0) return;
    const id = detail.slice(0, space);
    const settle = waiting.get(id);
    if (settle === undefined) return;
    waiting.delete(id);
    settle(detail.slice(space + 1));
  });
  // The reply text for one request; rejected when nothing took it.
  const post = (text) =>
    new PromiseClass((resolve, reject) => {
      const id = String(++sent);
      waiting.set(id, resolve);
      const taken = !dispatch(new RequestEvent("borvane:request", { detail: id + " " + text, cancelable: true }));
      if (!taken) {
        waiting.delete(id);
        reject("the shell's channel is not there");
      }
    });

  // One request; the reply's first character tells a result ("o"), a command error ("e") or a
  // plain-text refusal ("r").
  const request = (message) => {
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      return PromiseClass.reject("the request could not be sent to the shell: " + plain(error));
    }
    return post(text).then(
      (reply) => {
        if (typeof reply !== "string" || reply.length === 0) throw "the shell sent no answer";
        const kind = reply[0];
        const body = reply.slice(1);
        if (kind === "r") throw body;
        if (kind !== "o" && kind !== "e") throw "the shell sent a malformed answer";
        let value;
        try {
          value = parse(body);
        } catch {
          throw "the shell sent a malformed answer";
        }
        if (kind === "o") return value;
        throw value;
      },
      (error) => {
        throw plain(error);
      },
    );
  };

  const isObject = (value) => typeof value === "object" && value !== null && !isArray(value);

  const bridge = freeze({
    invoke(command, args) {
      if (typeof command !== "string") return PromiseClass.reject("a command needs a name");
      if (args === undefined) args = {};
      if (!isObject(args)) return PromiseClass.reject("the arguments of `" + command + "` must be one JSON object");
      let argsText;
      try {
        argsText = stringify(args);
      } catch (error) {
        return PromiseClass.reject("the arguments of `" + command + "` are not JSON: " + plain(error));
      }
      return request({ op: "invoke", command, args: argsText });
    },
    listen(event, handler) {
      if (typeof handler !== "function") return PromiseClass.reject("listen needs a handler function");
      return request({ op: "listen", event }).then((id) => {
        listeners.set(id, { event, handler });
        return id;
      });
    },
    unlisten(event, listenerId) {
      const entry = listeners.get(listenerId);
      if (entry && entry.event === event) listeners.delete(listenerId);
      return request({ op: "unlisten", event, id: listenerId }).then(() => undefined);
    },
    dialogOpen(options) {
      return request({ op: "dialogOpen", options: options === undefined ? null : options });
    },
    dialogSave(options) {
      return request({ op: "dialogSave", options: options === undefined ? null : options });
    },
    readTextFile(path) {
      return request({ op: "readTextFile", path });
    },
    writeTextFile(path, text) {
      return request({ op: "writeTextFile", path, text }).then(() => undefined);
    },
  });

  // The shell's entry for events: each listener is called in a turn of its own.
  const deliver = (event, payloadText) => {
    const payload = parse(payloadText);
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      schedule(() => {
        if (listeners.get(id) === entry) entry.handler({ event, id, payload });
      }, 0);
    }
  };

  defineProperty(window, "__BORVANE__", { value: bridge, writable: false, enumerable: false, configurable: false });
  defineProperty(window, "__BORVANE_EVENT__", { value: deliver, writable: false, enumerable: false, configurable: false });
})();
