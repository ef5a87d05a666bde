#include <string>

#include "bv/app/testhost/page_host.hpp"

namespace bv::app::testhost {
namespace embedded {
extern const char bridge_channel[];
extern const char bridge_script[];
}

namespace {

// The parts below share `listens`: the listen calls whose answers the page has not taken yet.
// An answer comes over a request of its own and the events over the stream, so an event the host
// sends once the page listens (a notice that waited for it) could otherwise reach the bridge
// before the bridge has entered the listener, and be lost; in the window the answer always comes
// first. Events wait while a listen is on its way. Only the top frame gets any of it, as in the
// window.
constexpr std::string_view kOpen = R"js(
(() => {
"use strict";
if (window !== window.top) return;
const listens = { pending: 0, waiting: [], deliver: null };
)js";

// In place of WebKit's message channel (which the window holds in the relay's own script world;
// here the relay runs in the page's world): each message POSTed to the host, numbered so that the
// host hands them on in the order sent, the reply text back.
constexpr std::string_view kChannel = R"js(
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "webkit")) return;
  const send = fetch.bind(window);
  const parse = JSON.parse;
  // The browser may deliver requests out of order; the host puts them back by run and number.
  const run = Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
  let sent = 0;
  const post = (text) =>
    send("/__bridge", {
      method: "POST",
      body: text,
      headers: { "Content-Type": "text/plain;charset=UTF-8", "X-Borvane-Order": run + ":" + sent++ },
      cache: "no-store",
      credentials: "same-origin",
    }).then((response) =>
      response.text().then((body) => {
        if (!response.ok) throw "the test host refused the call (" + response.status + "): " + body;
        return body;
      }),
    );
  const isListen = (text) => {
    try {
      return parse(text).op === "listen";
    } catch {
      return false;
    }
  };
  // After the bridge's own handling of the answer, which it finishes before the next task.
  const answered = () =>
    setTimeout(() => {
      listens.pending -= 1;
      if (listens.pending === 0 && listens.deliver !== null) {
        for (const [name, data] of listens.waiting.splice(0)) listens.deliver(name, data);
      }
    }, 0);
  const channel = Object.freeze({
    postMessage(text) {
      if (!isListen(text)) return post(text);
      listens.pending += 1;
      const answer = post(text);
      answer.then(answered, answered);
      return answer;
    },
  });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ borvane: channel }) }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)js";

// The shell's events from the host's stream into the bridge's event entry.
constexpr std::string_view kEvents = R"js(
(() => {
  "use strict";
  const deliver = window.__BORVANE_EVENT__;
  if (typeof deliver !== "function") return;
  // The page's own name, so that the host tells its reconnects from an older page's.
  const page = Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
  listens.deliver = deliver;
  const source = new EventSource("/__events?page=" + page);
  for (const name of ["bv://tick", "bv://notice", "bv://progress"]) {
    source.addEventListener(name, (message) => {
      if (listens.pending === 0) deliver(name, message.data);
      else listens.waiting.push([name, message.data]);
    });
  }
})();
)js";

constexpr std::string_view kClose = R"js(
})();
)js";

}  // namespace

std::string init_script() {
  std::string script(kOpen);
  script += kChannel;
  script += embedded::bridge_channel;
  script += embedded::bridge_script;
  script += kEvents;
  script += kClose;
  return script;
}

}  // namespace bv::app::testhost
