#pragma once
// The StatusNotifier watcher a desktop's panel runs, on a bus of the test's choosing: it owns
// org.kde.StatusNotifierWatcher and serves /StatusNotifierWatcher as the panels do. Items
// register by their object path (on the caller's connection) or by a bus name; a host registers
// by its bus name and is known until that name leaves the bus. IsStatusNotifierHostRegistered
// tells whether one is, and every change of it is signalled (StatusNotifierHostRegistered or
// StatusNotifierHostUnregistered, and PropertiesChanged).
//
//   auto watcher = bv::testkit::FakeTrayWatcher::start(bus_address, {.host = true}).value();
//   watcher->item();  // the item's sender and path, once one registered
//
// It answers on a thread of its own.

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace bv::testkit {

struct FakeTrayWatcherOptions {
  // A panel's host is registered from the start (under the watcher's own connection).
  bool host = true;
};

class FakeTrayWatcher {
 public:
  static std::expected<std::unique_ptr<FakeTrayWatcher>, std::string> start(const std::string& bus_address,
                                                                            FakeTrayWatcherOptions options = {});
  ~FakeTrayWatcher();
  FakeTrayWatcher(const FakeTrayWatcher&) = delete;
  FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

  // The panel's own host comes or goes, as when a panel starts or ends.
  void set_host(bool registered);

  struct Item {
    std::string sender;  // the unique bus name of the item's connection
    std::string path;    // the object path it serves the item at
  };
  // The first item registered and still on the bus, if any.
  std::optional<Item> item() const;

  struct Impl;

 private:
  explicit FakeTrayWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::testkit
