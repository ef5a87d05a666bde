#include <string>

#include "bv/app/testhost/page_host.hpp"

namespace bv::app::testhost {
namespace embedded {
extern const char bridge_channel[];
extern const char bridge_script[];
}

namespace {

// In place of WebKit's message channel (which the window holds in the relay's own script world;
// here the relay runs in the page's world): each message POSTed to the host, numbered so that the
// host hands them on in the order sent, the reply text back.
constexpr std::string_view kChannel = R"js(
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "webkit")) return;
  const send = fetch.bind(window);
  // The browser may deliver requests out of order; the host puts them back by run and number.
  const run = Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
  let sent = 0;
  const channel = Object.freeze({
    postMessage(text) {
      return send("/__bridge", {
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
  const source = new EventSource("/__events?page=" + page);
  for (const name of ["bv://tick", "bv://notice", "bv://progress"]) {
    source.addEventListener(name, (message) => deliver(name, message.data));
  }
})();
)js";

}  // namespace

std::string init_script() {
  // Only the top frame gets the bridge, as in the window.
  std::string script = "if (window === window.top) {\n";
  script += kChannel;
  script += embedded::bridge_channel;
  script += embedded::bridge_script;
  script += kEvents;
  script += "}\n";
  return script;
}

}  // namespace bv::app::testhost
