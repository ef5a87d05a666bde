/*
 * Plays the tray watcher on a given bus, so that a test can see which tray items register and can
 * switch the presence of a host. Calls and bus signals are handled on the connection's event loop
 * thread, while the test calls in from its own; the item list and the host state that both use are
 * guarded by one mutex. The host flag is set first, then the object is exported, then the name
 * requested, then the loop started. Teardown stops the loop before it drops what the loop's
 * handlers use.
 */
#include "bv/testkit/fake_tray_watcher.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace bv::testkit {

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kDefaultItemPath = "/StatusNotifierItem";

}  // namespace

// The handlers registered here capture `this`, so an Impl must stay at one address once publish()
// has run; start() keeps it on the heap and moves only the pointer.
struct FakeTrayWatcher::Impl {
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IObject> object;
  std::unique_ptr<sdbus::IProxy> bus;  // the bus itself: names leaving
  std::mutex mutex;
  std::vector<Item> items;
  std::set<std::string> hosts;  // bus names of registered hosts
  // The host switched by the test, kept apart from `hosts` so that a real host leaving the bus
  // doesn't clear it.
  bool own_host = false;

  // With the mutex held.
  bool any_host() const { return own_host || !hosts.empty(); }

  // Takes the lock itself, so it must not be called with the mutex held; any_host() is for that
  // case.
  bool host_registered() {
    std::lock_guard lock(mutex);
    return any_host();
  }

  // Applies `change` to the hosts and, when IsStatusNotifierHostRegistered changed with it,
  // signals that, as the panels' watchers do. The signal goes out after the lock is let go: its
  // PropertiesChanged reads the property through the getter, which takes the lock.
  template <class Change>
  void change_hosts(Change&& change) {
    bool before = false;
    bool after = false;
    {
      std::lock_guard lock(mutex);
      before = any_host();
      change();
      after = any_host();
    }
    // Only the step between no host and some host is announced. With own_host true, a first
    // RegisterStatusNotifierHost leaves both values true and sends nothing.
    if (before == after) return;
    object->emitSignal(after ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered")
        .onInterface(kInterface);
    object->emitPropertiesChangedSignal(kInterface, {"IsStatusNotifierHostRegistered"});
  }

  void publish() {
    object = sdbus::createObject(*connection, kPath);
    object->registerMethod("RegisterStatusNotifierItem")
        .onInterface(kInterface)
        .withInputParamNames("service")
        .implementedAs([this](const std::string& service) {
          // The message is at hand only while the call is being handled, so the sender is read
          // here.
          const std::string sender = object->getCurrentlyProcessedMessage()->getSender();
          // An item names either its object path on the caller's connection or a bus name.
          Item item = service.starts_with('/') ? Item{sender, service} : Item{service, kDefaultItemPath};
          if (item.sender.empty()) throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "no service given");
          {
            std::lock_guard lock(mutex);
            items.push_back(item);
          }
          object->emitSignal("StatusNotifierItemRegistered").onInterface(kInterface).withArguments(item.sender + item.path);
        });
    object->registerMethod("RegisterStatusNotifierHost")
        .onInterface(kInterface)
        .withInputParamNames("service")
        .implementedAs([this](const std::string& service) {
          if (service.empty()) throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "no service given");
          // `hosts` is a set, so a host that registers again adds nothing, and one departure
          // removes it.
          change_hosts([&] { hosts.insert(service); });
        });
    object->registerProperty("RegisteredStatusNotifierItems").onInterface(kInterface).withGetter([this] {
      std::lock_guard lock(mutex);
      std::vector<std::string> names;
      for (const Item& item : items) names.push_back(item.sender + item.path);
      return names;
    });
    object->registerProperty("IsStatusNotifierHostRegistered").onInterface(kInterface).withGetter([this] {
      return host_registered();
    });
    object->registerProperty("ProtocolVersion").onInterface(kInterface).withGetter([] { return std::int32_t{0}; });
    object->registerSignal("StatusNotifierItemRegistered").onInterface(kInterface).withParameters<std::string>();
    object->registerSignal("StatusNotifierItemUnregistered").onInterface(kInterface).withParameters<std::string>();
    object->registerSignal("StatusNotifierHostRegistered").onInterface(kInterface);
    object->registerSignal("StatusNotifierHostUnregistered").onInterface(kInterface);
    object->finishRegistration();

    // An item or a host whose connection leaves the bus is forgotten.
    bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bus->uponSignal("NameOwnerChanged")
        .onInterface("org.freedesktop.DBus")
        .call([this](const std::string& name, const std::string&, const std::string& new_owner) {
          // NameOwnerChanged also reports names gained or handed over; only an empty new owner
          // means that the name is gone.
          if (!new_owner.empty()) return;
          // The removed items are noted under the lock and announced after it, one signal for
          // each.
          std::vector<std::string> gone;
          {
            std::lock_guard lock(mutex);
            for (const Item& item : items) {
              if (item.sender == name) gone.push_back(item.sender + item.path);
            }
            std::erase_if(items, [&](const Item& item) { return item.sender == name; });
          }
          for (const std::string& item : gone) {
            object->emitSignal("StatusNotifierItemUnregistered").onInterface(kInterface).withArguments(item);
          }
          // Runs for every name that leaves; erasing one that is no host changes nothing and so
          // sends no signal.
          change_hosts([&] { hosts.erase(name); });
        });
    bus->finishRegistration();
  }
};

std::expected<std::unique_ptr<FakeTrayWatcher>, std::string> FakeTrayWatcher::start(const std::string& bus_address,
                                                                                    FakeTrayWatcherOptions options) {
  auto impl = std::make_unique<Impl>();
  // Set before the object is exported, so the first read of the host property is already right and
  // no change needs signalling.
  impl->own_host = options.host;
  try {
    impl->connection = sdbus::createSessionBusConnectionWithAddress(bus_address);
    impl->publish();
    // The name last: a client that sees it finds the object answering.
    impl->connection->requestName(kName);
    impl->connection->enterEventLoopAsync();
  } catch (const sdbus::Error& e) {
    return std::unexpected(std::string("fake tray watcher: ") + e.what());
  }
  return std::unique_ptr<FakeTrayWatcher>(new FakeTrayWatcher(std::move(impl)));
}

FakeTrayWatcher::FakeTrayWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeTrayWatcher::~FakeTrayWatcher() {
  // Ends the loop thread first, since its handlers use the object and the mutex. The proxy and the
  // object go next, before the connection they were created on.
  impl_->connection->leaveEventLoop();
  impl_->bus.reset();
  impl_->object.reset();
  impl_->connection.reset();
}

void FakeTrayWatcher::set_host(bool registered) {
  // May send the signals from the caller's thread; setting the same value again sends nothing.
  impl_->change_hosts([&] { impl_->own_host = registered; });
}

std::optional<FakeTrayWatcher::Item> FakeTrayWatcher::item() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->items.empty()) return std::nullopt;
  // The earliest registration still on the bus, as a copy: once its owner leaves, the next one
  // moves to the front.
  return impl_->items.front();
}

}  // namespace bv::testkit
