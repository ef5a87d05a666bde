#include "bluez_bus.hpp"

#include <thread>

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

}  // namespace

std::string error_text(const sdbus::Error& error) {
  return error.getMessage().empty() ? error.getName() : error.getMessage();
}

BluezBus::BluezBus(BluezOptions options) : options_(std::move(options)) {}

BluezBus::~BluezBus() {
  if (connection_) {
    try {
      connection_->leaveEventLoop();
    } catch (...) {
      // the loop thread is gone either way once the connection is destroyed
    }
  }
  matches_.clear();
  proxies_.clear();  // calls still pending are dropped; their waiters resume at their limit
  connection_.reset();
}

asio::awaitable<BleResult<std::shared_ptr<BluezBus>>> BluezBus::open(BluezOptions options) {
  using Result = BleResult<std::shared_ptr<BluezBus>>;
  const auto limit = options.call_timeout;
  co_return co_await detail::await_foreign<Result>(
      [options = std::move(options)](detail::Complete<Result> complete) {
        // Connecting may wait for the bus's authentication; a thread of its own keeps that wait
        // away from every executor. If it outlasts the limit, its result is dropped with it.
        std::thread([options, complete] {
          try {
            std::shared_ptr<BluezBus> bus(new BluezBus(options));
            bus->connection_ = options.bus_address
                                   ? sdbus::createSessionBusConnectionWithAddress(*options.bus_address)
                                   : sdbus::createSystemBusConnection();
            bus->connection_->setMethodCallTimeout(options.call_timeout);
            BluezBus* raw = bus.get();
            bus->matches_.push_back(bus->connection_->addMatch(
                kPropertiesMatch, [raw](sdbus::Message& m) { raw->on_properties_changed(m); }));
            bus->matches_.push_back(bus->connection_->addMatch(
                kObjectManagerMatch, [raw](sdbus::Message& m) { raw->on_object_manager(m); }));
            bus->matches_.push_back(bus->connection_->addMatch(
                kNameOwnerMatch, [raw](sdbus::Message& m) { raw->on_name_owner_changed(m); }));
            bus->connection_->enterEventLoopAsync();
            complete(std::move(bus));
          } catch (const sdbus::Error& e) {
            complete(std::unexpected(error_text(e)));
          } catch (const std::exception& e) {
            complete(std::unexpected(std::string(e.what())));
          }
        }).detach();
      },
      limit + std::chrono::milliseconds(250),
      Result(std::unexpected(std::string("timed out connecting to the D-Bus bus"))));
}

sdbus::IProxy& BluezBus::proxy(const std::string& path) {
  std::lock_guard lock(proxies_mutex_);
  auto& slot = proxies_[path];
  if (!slot) slot = sdbus::createProxy(*connection_, kService, path);
  return *slot;
}

void BluezBus::start_call(const std::string& path, const std::string& interface,
                          const std::string& method, const Args& args,
                          std::chrono::milliseconds timeout,
                          std::function<void(sdbus::MethodReply*, const sdbus::Error*)> done) {
  try {
    auto& p = proxy(path);
    auto call = p.createMethodCall(interface, method);
    if (args) args(call);
    (void)p.callMethod(
        call,
        [done](sdbus::MethodReply& reply, const sdbus::Error* error) { done(&reply, error); },
        std::chrono::duration_cast<std::chrono::microseconds>(timeout));
  } catch (const sdbus::Error& e) {
    done(nullptr, &e);
  } catch (const std::exception& e) {
    const sdbus::Error error("org.freedesktop.DBus.Error.Failed", e.what());
    done(nullptr, &error);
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
  start_call(path, interface, method, {}, options_.call_timeout,
             [](sdbus::MethodReply*, const sdbus::Error*) {});
}

asio::awaitable<BleResult<ManagedObjects>> BluezBus::managed_objects() {
  co_return co_await call<ManagedObjects>("/", kObjectManagerInterface, "GetManagedObjects", {},
                                          [](sdbus::MethodReply& reply) {
                                            ObjectMap objects;
                                            reply >> objects;
                                            return read_managed_objects(objects);
                                          });
}

asio::awaitable<BleResult<std::optional<DeviceRecord>>> BluezBus::device_record(std::string path) {
  co_return co_await call<std::optional<DeviceRecord>>(
      path, kPropertiesInterface, "GetAll",
      [](sdbus::MethodCall& call) { call << std::string(kDeviceInterface); },
      [path](sdbus::MethodReply& reply) {
        Properties props;
        reply >> props;
        return read_device(path, props);
      });
}

std::uint64_t BluezBus::listen(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  const auto id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void BluezBus::unlisten(std::uint64_t id) {
  // Taking the lock also waits for a dispatch in progress, so the listener is not running
  // once this returns.
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void BluezBus::dispatch(const BusEvent& event) {
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [id, listener] : listeners_) listener(event);
}

void BluezBus::on_properties_changed(sdbus::Message& message) {
  try {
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
    dispatch(change);
  } catch (...) {
    // a malformed signal is ignored
  }
}

void BluezBus::on_object_manager(sdbus::Message& message) {
  try {
    if (message.getMemberName() == "InterfacesAdded") {
      sdbus::ObjectPath path;
      InterfaceMap interfaces;
      message >> path >> interfaces;
      ObjectAdded added{path, std::nullopt};
      if (auto it = interfaces.find(kDeviceInterface); it != interfaces.end()) {
        added.device = read_device(path, it->second);
      }
      dispatch(added);
    } else if (message.getMemberName() == "InterfacesRemoved") {
      sdbus::ObjectPath path;
      std::vector<std::string> interfaces;
      message >> path >> interfaces;
      dispatch(ObjectRemoved{path, std::move(interfaces)});
    }
  } catch (...) {
    // a malformed signal is ignored
  }
}

void BluezBus::on_name_owner_changed(sdbus::Message& message) {
  try {
    std::string name, old_owner, new_owner;
    message >> name >> old_owner >> new_owner;
    if (name == kService && new_owner.empty()) dispatch(BluezGone{});
  } catch (...) {
    // a malformed signal is ignored
  }
}

}  // namespace bv::transport::ble::bluez
