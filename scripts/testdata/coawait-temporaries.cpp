// Each marked line must be reported by scripts/check-coawait-temporaries; the others must not.
asio::awaitable<void> patterns(Executor ex, Fn fn, int ms, int seq) {
  co_await asio::co_spawn(ex, [fn = std::move(fn)]() mutable -> asio::awaitable<int> { co_return fn(); }, asio::use_awaitable);  // FINDING
  co_await send(protocol::Heartbeat{ms, seq});  // FINDING
  co_await report(Event{});  // FINDING
  const protocol::Heartbeat beat{ms, seq};
  co_await send(beat);
  auto task = make_task(std::move(fn));
  co_await asio::co_spawn(ex, std::move(task), asio::use_awaitable);
  co_await lookup(std::string("named by a constructor"));
  co_await pause(Millis{5});  // coawait-temporary: trivial
}
