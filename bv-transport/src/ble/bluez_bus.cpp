#include "bluez_bus.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "bv/support/fd.hpp"

namespace bv::transport::ble::bluez {

namespace {

constexpr const char* kPropertiesMatch =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged'";
constexpr const char* kObjectManagerMatch =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager'";
constexpr const char* kNameOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.bluez'";

PropertyChange read_property_change(sdbus::Message& message) {
  std::string interface;
  Properties changed;
  std::vector<std::string> invalidated;
  message >> interface >> changed >> invalidated;
  PropertyChange change;
  change.path = message.getPath();
  change.interface = interface;
  change.connected = property<bool>(changed, "Connected");
  change.services_resolved = property<bool>(changed, "ServicesResolved");
  change.rssi = property<std::int16_t>(changed, "RSSI");
  change.value = property<std::vector<std::uint8_t>>(changed, "Value");
  return change;
}

std::optional<BusEvent> read_object_manager(sdbus::Message& message) {
  if (message.getMemberName() == "InterfacesAdded") {
    sdbus::ObjectPath path;
    InterfaceMap interfaces;
    message >> path >> interfaces;
    ObjectAdded added{path, std::nullopt};
    if (auto it = interfaces.find(kDeviceInterface); it != interfaces.end()) {
      added.device = read_device(path, it->second);
    }
    return added;
  }
  if (message.getMemberName() == "InterfacesRemoved") {
    sdbus::ObjectPath path;
    std::vector<std::string> interfaces;
    message >> path >> interfaces;
    return ObjectRemoved{path, std::move(interfaces)};
  }
  return std::nullopt;
}

// The unix socket paths of a D-Bus address ("unix:path=/run/dbus/system_bus_socket;..."); none
// when any entry is of another kind, which only a real connection attempt can judge.
std::optional<std::vector<std::string>> socket_paths(const std::string& address) {
  std::vector<std::string> paths;
  std::size_t at = 0;
  while (at <= address.size()) {
    const auto end = std::min(address.find(';', at), address.size());
    const auto entry = address.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    constexpr std::string_view kPrefix = "unix:path=";
    if (!entry.starts_with(kPrefix)) return std::nullopt;
    paths.push_back(entry.substr(kPrefix.size(), entry.find(',') - kPrefix.size()));
  }
  return paths;
}

// A bus whose socket does not exist is reported without trying: sdbus-c++ leaks the half-made
// connection when connecting fails.
std::optional<std::string> missing_bus(const std::optional<std::string>& given) {
  std::string address;
  if (given) {
    address = *given;
  } else if (const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); env && *env) {
    address = env;
  } else {
    address = "unix:path=/run/dbus/system_bus_socket";
  }
  const auto paths = socket_paths(address);
  if (!paths || paths->empty()) return std::nullopt;
  for (const auto& path : *paths) {
    if (::access(path.c_str(), F_OK) == 0) return std::nullopt;
  }
  return "no D-Bus bus at " + paths->front();
}

}  // namespace

BleError ble_error(const sdbus::Error& error) {
  const std::string& name = error.getName();
  BleErrorKind kind = BleErrorKind::Failed;
  if (name == "org.bluez.Error.InProgress") {
    kind = BleErrorKind::InProgress;
  } else if (name == "org.bluez.Error.NotConnected") {
    kind = BleErrorKind::NotConnected;
  } else if (name == "org.freedesktop.DBus.Error.NoReply" && error.getMessage() == "Connection terminated") {
    // What sd-bus gives a call still waiting when the bus connection ends: the bus is gone, not slow.
    kind = BleErrorKind::BusLost;
  } else if (name == "org.freedesktop.DBus.Error.Timeout" || name == "org.freedesktop.DBus.Error.TimedOut" ||
             name == "org.freedesktop.DBus.Error.NoReply") {
    kind = BleErrorKind::TimedOut;
  } else if (name == "org.freedesktop.DBus.Error.Disconnected" ||
             name == "org.freedesktop.DBus.Error.NoServer") {
    kind = BleErrorKind::BusLost;
  }
  return BleError{kind, error.getMessage().empty() ? name : error.getMessage()};
}

// The connection's thread and what other threads hand it.
struct BluezBus::Loop {
  explicit Loop(BluezOptions o)
      : options(std::move(o)), wake_owner(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wake_fd(wake_owner.get()) {}

  BluezOptions options;
  const support::UniqueFd wake_owner;
  const int wake_fd;  // wake_owner's, read by the loop's poll
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool ended = false;
  std::promise<void> finished;

  std::mutex listeners_mutex;
  std::map<std::uint64_t, Listener> listeners;
  std::uint64_t next_listener = 1;

  // Calls handed over and not answered yet (under `mutex`): when the loop ends they are failed
  // at once as a lost bus rather than left to wait out their limit.
  using CallDone = std::function<void(sdbus::MethodReply*, const sdbus::Error*)>;
  std::map<std::uint64_t, CallDone> calls;
  std::uint64_t next_call = 1;

  // The connection's thread only:
  std::unique_ptr<sdbus::IConnection> connection;
  std::vector<sdbus::Slot> matches;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies;

  // False once the loop has ended (the connection was lost); the task is then dropped.
  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (ended) return false;
      tasks.push_back(std::move(task));
    }
    wake();
    return true;
  }
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake();
  }
  // 0 once the loop has ended.
  std::uint64_t add_call(CallDone done) {
    std::lock_guard lock(mutex);
    if (ended) return 0;
    const std::uint64_t id = next_call++;
    calls.emplace(id, std::move(done));
    return id;
  }
  // The call's completion, once: empty when it was answered or failed already.
  CallDone take_call(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto found = calls.extract(id);
    return found ? std::move(found.mapped()) : CallDone{};
  }
  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  sdbus::IProxy& proxy(const std::string& path) {
    auto& slot = proxies[path];
    if (!slot) slot = sdbus::createProxy(*connection, kService, path);
    return *slot;
  }

  void dispatch(const BusEvent& event) {
    std::lock_guard lock(listeners_mutex);
    for (const auto& [id, listener] : listeners) listener(event);
  }

  void connect() {
    connection = options.bus_address
                     ? sdbus::createSessionBusConnectionWithAddress(*options.bus_address)
                     : sdbus::createSystemBusConnection();
    connection->setMethodCallTimeout(options.call_timeout);
    matches.push_back(connection->addMatch(kPropertiesMatch, [this](sdbus::Message& m) {
      try {
        dispatch(read_property_change(m));
      } catch (...) {
        // a malformed signal is ignored
      }
    }));
    matches.push_back(connection->addMatch(kObjectManagerMatch, [this](sdbus::Message& m) {
      try {
        if (auto e = read_object_manager(m)) dispatch(*e);
      } catch (...) {
        // a malformed signal is ignored
      }
    }));
    matches.push_back(connection->addMatch(kNameOwnerMatch, [this](sdbus::Message& m) {
      try {
        std::string name, old_owner, new_owner;
        m >> name >> old_owner >> new_owner;
        if (name == kService && new_owner.empty()) dispatch(BluezGone{});
      } catch (...) {
        // a malformed signal is ignored
      }
    }));
  }

  // Runs until stopped: the tasks handed over, then every answer and signal that came in, then
  // a wait for the bus, a new task or the nearest time-out.
  void run() {
    while (true) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        now.swap(tasks);
      }
      for (auto& task : now) task();
      try {
        while (connection->processPendingRequest()) {
        }
        const auto poll_data = connection->getEventLoopPollData();
        pollfd fds[2] = {{poll_data.fd, poll_data.events, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, poll_data.getPollTimeout()) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
          std::uint64_t count = 0;
          (void)!::read(wake_fd, &count, sizeof count);
        }
      } catch (...) {
        break;  // the connection to the bus is gone
      }
    }
    std::map<std::uint64_t, CallDone> unanswered;
    {
      std::lock_guard lock(mutex);
      ended = true;
      tasks.clear();  // never run: their calls are among the unanswered
      unanswered.swap(calls);
    }
    const sdbus::Error gone("org.freedesktop.DBus.Error.Disconnected", "the connection to the D-Bus bus was lost");
    for (auto& [id, done] : unanswered) done(nullptr, &gone);
    dispatch(BluezGone{});
    matches.clear();
    proxies.clear();
    connection.reset();
  }
};

BluezBus::BluezBus(std::shared_ptr<Loop> loop, BluezOptions options)
    : loop_(std::move(loop)), options_(std::move(options)) {}

BluezBus::~BluezBus() {
  auto finished = loop_->finished.get_future();
  loop_->stop();
  finished.wait();
}

namespace {

// Connects on the connection's own thread, which then serves the connection until stopped.
// Connecting may wait for the bus's authentication; that wait happens there, away from every
// executor. (Not a coroutine: g++ 12 mishandles lambdas that capture inside one.)
asio::awaitable<BleResult<bool>> start_loop(std::shared_ptr<BluezBus::Loop> loop,
                                            std::chrono::milliseconds limit) {
  auto start = [loop](Complete<BleResult<bool>> complete) {
    std::thread([loop, complete] {
      try {
        loop->connect();
      } catch (const sdbus::Error& e) {
        complete(std::unexpected(ble_error(e)));
        loop->finished.set_value();
        return;
      } catch (const std::exception& e) {
        complete(std::unexpected(ble_failure(e.what())));
        loop->finished.set_value();
        return;
      }
      complete(true);
      loop->run();  // at once over when the opener gave up waiting and stopped it
      loop->finished.set_value();
    }).detach();
  };
  return await_foreign<BleResult<bool>>(
      std::move(start), limit + std::chrono::milliseconds(250),
      BleResult<bool>(std::unexpected(BleError{BleErrorKind::TimedOut, "timed out connecting to the D-Bus bus"})));
}

}  // namespace

asio::awaitable<BleResult<std::shared_ptr<BluezBus>>> BluezBus::open(BluezOptions options) {
  if (auto missing = missing_bus(options.bus_address)) {
    co_return std::unexpected(BleError{BleErrorKind::BusLost, std::move(*missing)});
  }
  auto loop = std::make_shared<Loop>(options);
  if (loop->wake_fd < 0) co_return std::unexpected(ble_failure("cannot create an eventfd"));
  auto started = co_await start_loop(loop, options.call_timeout);
  if (!started) {
    loop->stop();
    co_return std::unexpected(started.error());
  }
  co_return std::shared_ptr<BluezBus>(new BluezBus(std::move(loop), std::move(options)));
}

void BluezBus::start_call(std::string path, std::string interface, std::string method, Args args,
                          std::chrono::milliseconds timeout,
                          std::function<void(sdbus::MethodReply*, const sdbus::Error*)> done) {
  const sdbus::Error lost("org.freedesktop.DBus.Error.Disconnected", "the connection to the D-Bus bus was lost");
  const std::uint64_t id = loop_->add_call(done);
  if (id == 0) {
    done(nullptr, &lost);
    return;
  }
  const bool posted = loop_->post([loop = loop_.get(), id, path = std::move(path),
                                   interface = std::move(interface), method = std::move(method),
                                   args = std::move(args), timeout] {
    const auto finish = [loop, id](sdbus::MethodReply* reply, const sdbus::Error* error) {
      if (auto done = loop->take_call(id)) done(reply, error);
    };
    try {
      auto& p = loop->proxy(path);
      auto call = p.createMethodCall(interface, method);
      if (args) args(call);
      (void)p.callMethod(
          call, [finish](sdbus::MethodReply& reply, const sdbus::Error* error) { finish(&reply, error); },
          std::chrono::duration_cast<std::chrono::microseconds>(timeout));
    } catch (const sdbus::Error& e) {
      finish(nullptr, &e);
    } catch (const std::exception& e) {
      const sdbus::Error error("org.freedesktop.DBus.Error.Failed", e.what());
      finish(nullptr, &error);
    }
  });
  if (!posted) {
    if (auto failed = loop_->take_call(id)) failed(nullptr, &lost);
  }
}

asio::awaitable<BleResult<void>> BluezBus::call_void(std::string path, std::string interface,
                                                     std::string method, Args args,
                                                     std::optional<std::chrono::milliseconds> timeout) {
  auto r = co_await call<bool>(std::move(path), std::move(interface), std::move(method),
                               std::move(args), [](sdbus::MethodReply&) { return true; }, timeout);
  if (!r) co_return std::unexpected(r.error());
  co_return BleResult<void>{};
}

void BluezBus::call_and_forget(std::string path, std::string interface, std::string method) {
  start_call(std::move(path), std::move(interface), std::move(method), {}, options_.call_timeout,
             [](sdbus::MethodReply*, const sdbus::Error*) {});
}

asio::awaitable<BleResult<ManagedObjects>> BluezBus::managed_objects() {
  return call<ManagedObjects>("/", kObjectManagerInterface, "GetManagedObjects", {},
                              [](sdbus::MethodReply& reply) {
                                ObjectMap objects;
                                reply >> objects;
                                return read_managed_objects(objects);
                              });
}

asio::awaitable<BleResult<std::optional<DeviceRecord>>> BluezBus::device_record(std::string path) {
  return call<std::optional<DeviceRecord>>(
      path, kPropertiesInterface, "GetAll",
      [](sdbus::MethodCall& call) { call << std::string(kDeviceInterface); },
      [path](sdbus::MethodReply& reply) {
        Properties props;
        reply >> props;
        return read_device(path, props);
      });
}

std::uint64_t BluezBus::listen(Listener listener) {
  std::lock_guard lock(loop_->listeners_mutex);
  const auto id = loop_->next_listener++;
  loop_->listeners.emplace(id, std::move(listener));
  return id;
}

void BluezBus::unlisten(std::uint64_t id) {
  // Taking the lock also waits for a dispatch in progress, so the listener is not running
  // once this returns.
  std::lock_guard lock(loop_->listeners_mutex);
  loop_->listeners.erase(id);
}

}  // namespace bv::transport::ble::bluez
