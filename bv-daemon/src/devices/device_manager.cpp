// The device manager: connect and disconnect, the connect task with its back-off and searches,
// the event pump, and the non-blocking sends.
//
// Coroutines here follow the rules of bv/transport/async/rules.hpp: no braced temporaries or
// capturing lambdas inside a co_await expression, and no lock held across a co_await.

#include "bv/daemon/device_manager.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/daemon/background.hpp"
#include "bv/link/link.hpp"
#include "bv/transport/async/queue.hpp"
#include "bv/transport/registry.hpp"

namespace bv::daemon {

namespace {

using link::LinkCommand;
using link::LinkCommandSender;
using link::LinkEvent;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kQueuePoll{2};

// Where a controller is reached: its kind and address.
using Place = std::pair<core::TransportKind, std::string>;

Place place_of(const core::DiscoveredDevice& device) { return {device.transport, device.address}; }

class TimerSleeper final : public AsyncSleeper {
 public:
  asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(core::saturating_deadline(Clock::now(), duration));
    co_await timer.async_wait(asio::use_awaitable);
  }
};

// The handle of a connect task. Dropping it aborts the task; while the task waits out its
// back-off it is known to be idle, so whoever replaces it need not wait for it.
class LinkTask {
 public:
  LinkTask(runtime::TaskHandle handle, std::shared_ptr<std::atomic<bool>> sleeping)
      : handle_(std::move(handle)), sleeping_(std::move(sleeping)) {}
  LinkTask(LinkTask&&) noexcept = default;
  LinkTask& operator=(LinkTask&& other) noexcept {
    if (this != &other) {
      handle_.abort();
      handle_ = std::move(other.handle_);
      sleeping_ = std::move(other.sleeping_);
    }
    return *this;
  }
  ~LinkTask() { handle_.abort(); }

  const runtime::TaskHandle& handle() const { return handle_; }
  bool sleeping() const { return sleeping_ && sleeping_->load(); }

 private:
  runtime::TaskHandle handle_;
  std::shared_ptr<std::atomic<bool>> sleeping_;
};

}  // namespace

AsyncSleeper& system_async_sleeper() {
  static TimerSleeper sleeper;
  return sleeper;
}

struct DeviceManager::Core {
  explicit Core(DeviceManagerParts p) : parts(std::move(p)) {
    if (!parts.discover) {
      parts.discover = [](std::vector<core::TransportKind> kinds, std::chrono::nanoseconds limit) {
        return transport::discover(limit, std::move(kinds));
      };
    }
    if (!parts.open) parts.open = [](const core::DiscoveredDevice& device) { return transport::open(device); };
    if (parts.sleeper == nullptr) parts.sleeper = &system_async_sleeper();
    if (parts.link_clock == nullptr) parts.link_clock = &core::system_monotonic_clock();
  }

  bool is_current(std::uint64_t g) const { return generation.load() == g; }

  // Starts `task` and keeps its handle for `stop`; none once stopped.
  std::optional<runtime::TaskHandle> start(asio::awaitable<void> task) {
    std::lock_guard lock(tasks_mutex);
    if (stopped) return std::nullopt;
    std::erase_if(tasks, [](const runtime::TaskHandle& t) { return t.finished(); });
    runtime::TaskHandle handle = runtime::spawn(std::move(task));
    tasks.push_back(handle);
    return handle;
  }

  // The link's queue and the device it is linked to go: no fan update is counted as dropped for
  // it and no search leaves its address alone any longer.
  void forget_link() {
    {
      std::unique_lock sender_lock(sender_mutex);
      sender.reset();
    }
    std::unique_lock state_lock(state_mutex);
    linked.reset();
  }

  // Under connect_lock.
  void fail(const transport::TransportError& error) {
    {
      std::unique_lock lock(state_mutex);
      apply_failure(state, error);
    }
    bv::log::warn(kLogTarget, "controller error: " + error.technical_text());
  }

  bool send(LinkCommand command) {
    std::shared_lock lock(sender_mutex);
    if (!sender) return false;
    const bool reboot = std::holds_alternative<link::link_command::Reboot>(command);
    // Set first: the link ends right after sending the reboot, maybe before this returns.
    if (reboot) expect_reconnect.store(true);
    if (!sender->try_send(std::move(command))) {
      if (reboot) expect_reconnect.store(false);
      return false;
    }
    return true;
  }

  bool accept(std::uint64_t g, const LinkEvent& event) {
    std::lock_guard lock(connect_lock);
    if (!is_current(g)) return false;
    const auto* s = std::get_if<link::link_event::State>(&event);
    const bool established = s != nullptr && s->state == core::ConnectionState::Connected;
    if (established) session_established.store(true);
    std::unique_lock state_lock(state_mutex);
    apply_event(state, event);
    // The link reports its identity before it is connected: who identified itself where.
    if (established && linked) remember_identified(place_of(*linked));
    return true;
  }

  // Under connect_lock and the state lock, with the identity of the link just connected there.
  void remember_identified(Place place) {
    IdentifiedAt now{std::move(place), state.identity ? state.identity->deviceId : std::nullopt};
    if (identified_here(now.place) && identified_at->device_id != now.device_id) {
      bv::log::info(kLogTarget, "another controller answers where one identified itself before",
                    {{"address", now.place.second},
                     {"before", identified_at->device_id.value_or("")},
                     {"now", now.device_id.value_or("")}});
    }
    identified_at = std::move(now);
  }

  // Under connect_lock: whether a controller identified itself at `place` and is still taken to
  // be there.
  bool identified_here(const Place& place) const { return identified_at && identified_at->place == place; }

  DeviceManagerParts parts;
  mutable std::shared_mutex state_mutex;
  DeviceState state;
  std::optional<core::DiscoveredDevice> linked;  // under the state lock
  std::atomic<std::uint64_t> reconnects{0};
  std::atomic<std::uint64_t> dropped_fan_updates{0};
  mutable std::shared_mutex sender_mutex;
  std::optional<LinkCommandSender> sender;
  std::atomic<std::uint64_t> generation{0};
  std::shared_mutex task_mutex;
  std::optional<LinkTask> task;
  std::mutex connect_lock;
  std::atomic<bool> expect_reconnect{false};
  std::atomic<bool> session_established{false};
  // Every task started and not yet seen to end; none starts once `stopped` is set.
  std::mutex tasks_mutex;
  std::vector<runtime::TaskHandle> tasks;
  bool stopped = false;
  // Where a controller last identified itself to this manager, and as whom (under
  // connect_lock): one that hangs there later is waited for, not given up. Forgotten when
  // something else answers there, and when the user connects to that place after a search of
  // theirs listed it again (it may be another device's by now: a reused serial port name, an
  // address handed on).
  struct IdentifiedAt {
    Place place;
    std::optional<std::string> device_id;
    bool listed_since = false;
  };
  std::optional<IdentifiedAt> identified_at;
};

namespace {

using Core = DeviceManager::Core;

void log_left_behind() {
  bv::log::warn(DeviceManager::kLogTarget, "a previous controller task did not end after it was aborted");
}

// Waits for `task` to end from a plain thread, aborting it when it takes too long.
void join_or_abort(const runtime::TaskHandle& task) {
  if (task.join_for(device_timing::kPreviousTaskWait)) return;
  task.abort();
  if (!task.join_for(device_timing::kAbortedTaskWait)) log_left_behind();
}

// Closing the previous link, from a task.
asio::awaitable<void> stop_link(std::optional<LinkCommandSender>& sender, std::optional<LinkTask>& task) {
  const auto executor = co_await asio::this_coro::executor;
  if (sender) {
    const auto deadline = Clock::now() + device_timing::kCloseQueueWait;
    asio::steady_timer pause(executor);
    while (!sender->try_send(link::link_command::Close{}) && Clock::now() < deadline) {
      pause.expires_after(kQueuePoll);
      co_await pause.async_wait(asio::use_awaitable);
    }
    sender.reset();
  }
  if (task) {
    const runtime::TaskHandle handle = task->handle();
    if (task->sleeping()) handle.abort();
    bool ended = co_await handle.async_join_for(device_timing::kPreviousTaskWait);
    if (!ended) {
      handle.abort();
      ended = co_await handle.async_join_for(device_timing::kAbortedTaskWait);
      if (!ended) log_left_behind();
    }
    task.reset();
  }
}

// The same from a plain thread.
void stop_link_blocking(std::optional<LinkCommandSender>& sender, std::optional<LinkTask>& task) {
  if (sender) {
    const auto deadline = Clock::now() + device_timing::kCloseQueueWait;
    while (!sender->try_send(link::link_command::Close{}) && Clock::now() < deadline) {
      std::this_thread::sleep_for(kQueuePoll);
    }
    sender.reset();
  }
  if (task) {
    const runtime::TaskHandle& handle = task->handle();
    if (task->sleeping()) handle.abort();
    join_or_abort(handle);
    task.reset();
  }
}

// What a disconnect takes out of the manager under its lock; the link is stopped after that.
struct TakenLink {
  std::uint64_t generation = 0;
  std::optional<LinkCommandSender> sender;
  std::optional<LinkTask> task;
};

TakenLink take_link(Core& core) {
  core.expect_reconnect.store(false);
  TakenLink taken;
  std::lock_guard lock(core.connect_lock);
  taken.generation = core.generation.fetch_add(1) + 1;
  {
    std::unique_lock sender_lock(core.sender_mutex);
    taken.sender = std::exchange(core.sender, std::nullopt);
  }
  {
    std::unique_lock task_lock(core.task_mutex);
    taken.task = std::exchange(core.task, std::nullopt);
  }
  std::unique_lock state_lock(core.state_mutex);
  core.linked.reset();
  return taken;
}

// The final state once the link has stopped, unless a newer connect or disconnect came.
void settle_disconnected(Core& core, std::uint64_t generation) {
  std::lock_guard lock(core.connect_lock);
  if (!core.is_current(generation)) return;
  std::unique_lock state_lock(core.state_mutex);
  core.state.connection = core::ConnectionState::Disconnected;
  core.state.status.reset();
  if (core.state.ota_running()) {
    core.state.ota = core::OtaProgress::failed(std::string(kConnectionClosedDuringUpdate));
  }
}

// The core outlives the wait, also when the manager is dropped meanwhile.
asio::awaitable<void> disconnect_task(std::shared_ptr<Core> core) {
  TakenLink taken = take_link(*core);
  co_await stop_link(taken.sender, taken.task);
  settle_disconnected(*core, taken.generation);
}

// The caller's executor may run several threads: the waits of stopping the link pair timers with
// wake-ups posted from other threads, so they run on a strand of their own.
asio::awaitable<void> disconnect_on_strand(std::shared_ptr<Core> core) {
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, disconnect_task(std::move(core)), asio::use_awaitable);
}

asio::awaitable<void> event_pump(std::shared_ptr<Core> core, link::LinkEventReceiver events,
                                 std::uint64_t generation, DeviceEventCallback callback) {
  while (true) {
    std::optional<LinkEvent> event = co_await events.receive();
    if (!event) co_return;
    if (!core->accept(generation, *event)) co_return;
    if (!callback) continue;
    try {
      callback(*event);
    } catch (const std::exception& e) {
      bv::log::warn(DeviceManager::kLogTarget, "controller event handling failed", {{"error", e.what()}});
    }
  }
}

// Looks for the controller under the kinds it may be reachable by; a new address starts the
// attempts afresh.
asio::awaitable<void> rediscover(Core& core, core::DiscoveredDevice& target, std::uint32_t& attempts) {
  std::optional<std::string> device_id;
  std::vector<core::TransportKind> kinds;
  {
    std::shared_lock lock(core.state_mutex);
    if (core.state.identity) device_id = core.state.identity->deviceId;
    kinds = search_kinds(target.transport, core.state.wifi);
  }
  bv::log::info(DeviceManager::kLogTarget, "looking for the controller elsewhere",
                {{"kinds", core::text_form(kinds)}, {"attempt", attempts}});
  const std::chrono::nanoseconds limit = device_timing::kRediscoveryTime;
  std::vector<core::DiscoveredDevice> found = co_await core.parts.discover(kinds, limit);
  const auto picked = pick_rediscovered(found, device_id, target);
  if (picked && picked->address != target.address) {
    bv::log::info(DeviceManager::kLogTarget, "controller found at a new address",
                  {{"from", target.address}, {"to", picked->address}});
    target = *picked;
    attempts = 0;
  }
}

asio::awaitable<void> connect_task(std::shared_ptr<Core> core, core::DiscoveredDevice target,
                                   std::uint64_t generation, std::optional<LinkTask> old_task,
                                   std::optional<LinkCommandSender> old_sender, DeviceEventCallback callback,
                                   std::shared_ptr<std::atomic<bool>> sleeping) {
  co_await stop_link(old_sender, old_task);
  std::uint32_t attempts = 0;
  if (!core->is_current(generation)) co_return;
  while (true) {
    if (attempts >= device_timing::kRediscoveryEvery && attempts % device_timing::kRediscoveryEvery == 0) {
      co_await rediscover(*core, target, attempts);
    }

    std::unique_ptr<transport::DeviceTransport> transport;
    std::optional<link::LinkCommandReceiver> commands;
    {
      std::lock_guard lock(core->connect_lock);
      if (!core->is_current(generation)) co_return;
      auto opened = core->parts.open(target);
      if (!opened) {
        // The previous connection's sender may still be in the slot; with no link behind it,
        // fan updates must not count as dropped. Gone before the state says failed.
        core->forget_link();
        core->fail(opened.error());
        co_return;
      }
      transport = std::move(*opened);
      auto queue = transport::make_queue<LinkCommand>(link::kLinkCommandQueueSize);
      commands.emplace(std::move(queue.second));
      {
        std::unique_lock sender_lock(core->sender_mutex);
        core->sender.emplace(std::move(queue.first));
      }
      // Told only once the link's queue takes commands: whoever sees "connecting" can send.
      std::unique_lock state_lock(core->state_mutex);
      core->linked = target;
      core->state.transport = target.transport;
      core->state.connection =
          attempts == 0 ? core::ConnectionState::Connecting : core::ConnectionState::Reconnecting;
    }

    auto event_queue = transport::make_queue<LinkEvent>(link::kLinkEventQueueSize);
    const std::optional<runtime::TaskHandle> started_pump =
        core->start(event_pump(core, std::move(event_queue.second), generation, callback));
    if (!started_pump) co_return;
    const runtime::TaskHandle pump = *started_pump;
    const transport::TransportResult<void> result = co_await link::run_link(
        std::move(transport), std::move(*commands), std::move(event_queue.first), *core->parts.link_clock);
    if (!co_await pump.async_join_for(device_timing::kPumpWait)) {
      bv::log::warn(DeviceManager::kLogTarget, "controller events were still being handled; given up");
      pump.abort();
    }

    const bool established = core->session_established.exchange(false);
    if (established) attempts = 0;
    std::chrono::nanoseconds delay{};
    {
      // The failure and its "retrying" line are one record group: a full log keeps both or neither.
      const bv::log::RecordGroup failure_and_retry;
      {
        std::lock_guard lock(core->connect_lock);
        if (!core->is_current(generation)) co_return;
        core->forget_link();
        if (!result) {
          const Place place = place_of(target);
          if (answered_as_another(result.error()) && core->identified_here(place)) core->identified_at.reset();
          const transport::TransportError failure = counted_failure(result.error(), core->identified_here(place));
          core->fail(failure);
          if (!retried(failure)) co_return;
          core->reconnects.fetch_add(1);
          delay = backoff_delay(attempts);
        } else if (core->expect_reconnect.exchange(false)) {
          std::unique_lock state_lock(core->state_mutex);
          core->state.connection = core::ConnectionState::Reconnecting;
          delay = device_timing::kAfterReboot;
        } else {
          std::unique_lock state_lock(core->state_mutex);
          core->state.connection = core::ConnectionState::Disconnected;
          co_return;
        }
      }
      const auto delay_ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
      bv::log::info(DeviceManager::kLogTarget, "controller link lost; retrying",
                    {{"retry", fmt::format("{}ms", delay_ms)}, {"attempt", attempts}});
      if (attempts < std::numeric_limits<std::uint32_t>::max()) ++attempts;
    }

    sleeping->store(true);
    co_await core->parts.sleeper->sleep_for(delay);
    sleeping->store(false);
    pump.abort();
    if (!core->is_current(generation)) co_return;
  }
}

}  // namespace

DeviceManager::DeviceManager(DeviceManagerParts parts) : core_(std::make_shared<Core>(std::move(parts))) {}

DeviceManager::~DeviceManager() { stop(); }

void DeviceManager::stop() {
  {
    std::lock_guard lock(core_->tasks_mutex);
    core_->stopped = true;
  }
  disconnect();
  std::vector<runtime::TaskHandle> tasks;
  {
    std::lock_guard lock(core_->tasks_mutex);
    tasks = std::exchange(core_->tasks, {});
  }
  // What is left: event pumps, and tasks that a newer connect replaced and that are still
  // closing their link.
  for (const runtime::TaskHandle& task : tasks) join_or_abort(task);
}

void DeviceManager::connect(core::DiscoveredDevice device, DeviceEventCallback events) {
  std::lock_guard lock(core_->connect_lock);
  // Chosen from a search made since it identified itself there: whatever is there now must say
  // who it is.
  if (core_->identified_here(place_of(device)) && core_->identified_at->listed_since) core_->identified_at.reset();
  const std::uint64_t generation = core_->generation.fetch_add(1) + 1;
  std::optional<LinkTask> old_task;
  {
    std::unique_lock task_lock(core_->task_mutex);
    old_task = std::exchange(core_->task, std::nullopt);
  }
  std::optional<LinkCommandSender> old_sender;
  {
    std::shared_lock sender_lock(core_->sender_mutex);
    old_sender = core_->sender;
  }
  auto sleeping = std::make_shared<std::atomic<bool>>(false);
  std::optional<runtime::TaskHandle> handle = core_->start(connect_task(
      core_, std::move(device), generation, std::move(old_task), std::move(old_sender), std::move(events), sleeping));
  if (!handle) return;
  std::unique_lock task_lock(core_->task_mutex);
  if (core_->task) core_->task->handle().abort();
  core_->task.emplace(std::move(*handle), std::move(sleeping));
}

void DeviceManager::disconnect() {
  TakenLink taken = take_link(*core_);
  stop_link_blocking(taken.sender, taken.task);
  settle_disconnected(*core_, taken.generation);
}

asio::awaitable<void> DeviceManager::async_disconnect() { return disconnect_on_strand(core_); }

bool DeviceManager::send(link::LinkCommand command) { return core_->send(std::move(command)); }

void DeviceManager::send_fans(const core::FanOutput& fans) {
  {
    std::shared_lock lock(core_->state_mutex);
    if (core_->state.ota_running()) return;
  }
  std::shared_lock lock(core_->sender_mutex);
  if (!core_->sender) return;
  if (!core_->sender->try_send(link::link_command::SetFans{fans})) core_->dropped_fan_updates.fetch_add(1);
}

bool DeviceManager::stop_fans() {
  bool connected = false;
  {
    std::shared_lock lock(core_->state_mutex);
    if (core_->state.ota_running()) return false;
    connected = core_->state.connection == core::ConnectionState::Connected;
  }
  auto written = std::make_shared<std::promise<void>>();
  std::future<void> word = written->get_future();
  {
    std::shared_lock lock(core_->sender_mutex);
    if (!core_->sender) return false;
    if (!core_->sender->try_send(link::link_command::StopFans{std::move(written)})) {
      core_->dropped_fan_updates.fetch_add(1);
      return false;
    }
  }
  // A link that has not finished its handshake writes no fan frame yet: not waited for.
  if (!connected) return false;
  if (link::written_within(word, core_->parts.stop_wait)) return true;
  bv::log::warn(kLogTarget, "the zero fan frame was not written; stopping anyway");
  return false;
}

DeviceState DeviceManager::state() const {
  std::shared_lock lock(core_->state_mutex);
  return core_->state;
}

bool DeviceManager::ota_running() const {
  std::shared_lock lock(core_->state_mutex);
  return core_->state.ota_running();
}

bool DeviceManager::start_ota(std::shared_ptr<const std::vector<std::uint8_t>> image, std::uint16_t chunk_size,
                              const core::DeviceIdentity& identity) {
  std::lock_guard lock(core_->connect_lock);
  std::unique_lock state_lock(core_->state_mutex);
  const DeviceState& s = core_->state;
  if (s.connection != core::ConnectionState::Connected || !s.identity || *s.identity != identity ||
      s.ota_running()) {
    return false;
  }
  if (!core_->send(link::link_command::StartOta{std::move(image), chunk_size})) return false;
  core_->state.ota = core::OtaProgress::preparing();
  return true;
}

bool DeviceManager::current(std::uint64_t generation) const { return core_->is_current(generation); }

void DeviceManager::found_by_search(const std::vector<core::DiscoveredDevice>& found) {
  std::lock_guard lock(core_->connect_lock);
  if (!core_->identified_at) return;
  const bool listed = std::ranges::any_of(
      found, [&](const core::DiscoveredDevice& d) { return place_of(d) == core_->identified_at->place; });
  if (listed) core_->identified_at->listed_since = true;
}

std::optional<core::DiscoveredDevice> DeviceManager::linked_device() const {
  std::shared_lock lock(core_->state_mutex);
  return core_->linked;
}
std::uint64_t DeviceManager::generation() const { return core_->generation.load(); }
std::uint64_t DeviceManager::reconnects() const { return core_->reconnects.load(); }
std::uint64_t DeviceManager::dropped_fan_updates() const { return core_->dropped_fan_updates.load(); }

bool DeviceManager::accept_event(std::uint64_t generation, const link::LinkEvent& event) {
  return core_->accept(generation, event);
}

}  // namespace bv::daemon
