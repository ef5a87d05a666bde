// The shell's end of the page's bridge, injected at document start into the top frame of the
// application's own page, in a script world of its own. WebKit's message channel to the shell is
// registered in that world alone, so neither the page's scripts nor any frame inside the page
// can post to it: only this relay does, for the bridge in the page's world (bridge_script.js).
// The two worlds share the document and nothing else, so they talk through events on it, in
// text: the bridge's "borvane:request" event carries "<id> <request>" and is cancelled here to
// say it was taken; the answer comes back as a "borvane:reply" event with "<id> <reply>".
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.borvane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const target = document;
  const dispatch = target.dispatchEvent.bind(target);
  const ReplyEvent = CustomEvent;
  const plain = (value) => (typeof value === "string" ? value : String(value && value.message ? value.message : value));

  target.addEventListener("borvane:request", (event) => {
    const detail = event.detail;
    const space = typeof detail === "string" ? detail.indexOf(" ") : -1;
    if (space <= 0) return;
    event.preventDefault();
    const id = detail.slice(0, space);
    const answer = (reply) => dispatch(new ReplyEvent("borvane:reply", { detail: id + " " + reply }));
    let sent;
    try {
      sent = post(detail.slice(space + 1));
    } catch (error) {
      answer("r" + plain(error));
      return;
    }
    sent.then(
      (reply) => answer(typeof reply === "string" ? reply : ""),
      (error) => answer("r" + plain(error)),
    );
  });
})();
