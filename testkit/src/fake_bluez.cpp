// The fake BlueZ. Method calls are answered on the connection's own thread; the GATT objects that
// appear and go, and the notifications, are the work of one worker thread. No lock of ours is
// ever held while sd-bus works, so an sd-bus call never waits for a lock of ours.

#include "bv/testkit/fake_bluez.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

namespace bv::testkit {

namespace {

constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kAdapter1 = "org.bluez.Adapter1";
constexpr const char* kDevice1 = "org.bluez.Device1";
constexpr const char* kGattService1 = "org.bluez.GattService1";
constexpr const char* kGattCharacteristic1 = "org.bluez.GattCharacteristic1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Colons may not stand in a D-Bus object path, so the address is written with underscores:
// "AA:BB:CC:DD:EE:FF" gives "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF".
std::string device_path(const std::string& address) {
  std::string tail = address;
  std::ranges::replace(tail, ':', '_');
  return std::string(kAdapterPath) + "/dev_" + tail;
}

// The alias of a device without a name: "AA:BB:CC:DD:EE:FF" becomes "AA-BB-CC-DD-EE-FF".
std::string hyphenated(const std::string& address) {
  std::string out = address;
  std::ranges::replace(out, ':', '-');
  return out;
}

bool has_flag(const FakeGattCharacteristic& c, const std::string& flag) {
  return std::ranges::find(c.flags, flag) != c.flags.end();
}

// Runs work in order on one thread; work may be delayed.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  // The flag is set under the lock, so the thread cannot miss it between its check and its wait. A
  // job that is running is finished first; jobs still queued are dropped.
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // May be called from any thread, also from a job, since no lock is held while a job runs. Jobs
  // are kept by due time: one posted with 50 ms delay is overtaken by one posted right after it
  // without delay.
  void post(std::function<void()> work, std::chrono::milliseconds delay = {}) {
    {
      std::lock_guard lock(mutex_);
      // The running number keeps jobs with the same due time in the order they were posted. It
      // also keeps the keys distinct: `emplace` on a map drops an entry whose key is already
      // there.
      queue_.emplace(std::make_pair(std::chrono::steady_clock::now() + delay, next_++),
                     std::move(work));
    }
    cv_.notify_all();
  }
  // Runs `work` on the worker and waits for it.
  void run_and_wait(std::function<void()> work) {
    // Must not be called from a job: the worker would wait for work that only it can run. Because
    // the caller stays here until the job is done, the job may refer to the caller's locals.
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
      work();
      done.set_value();
    });
    finished.wait();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      // Looked at before the queue, so a stop wins over work that is already due.
      if (stopping_) return;
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const auto due = queue_.begin()->first.first;
      if (std::chrono::steady_clock::now() < due) {
        // Wakes at the due time or at a new post. Either way the loop starts again from the top,
        // because the new job may be due before this one, and a wake-up may also be spurious.
        cv_.wait_until(lock, due);
        continue;
      }
      auto work = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      // The job runs unlocked: it may post more work or take the fake's own mutex, and callers of
      // `post` need not wait for it to end.
      lock.unlock();
      try {
        work();
      } catch (...) {
        // a failing emission must not end the fake
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, std::function<void()>>
      queue_;
  std::uint64_t next_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

// The notify characteristic stands second, so `notify_index` gives 1 for this device and its
// object path ends in "/char0013". `controller` is what makes `start` give the device a
// `FakeControllerCore` that answers writes.
FakeBleDevice fake_controller_device(std::string address, std::optional<std::string> name,
                                     std::optional<std::int16_t> rssi) {
  FakeBleDevice d;
  d.address = std::move(address);
  d.name = std::move(name);
  d.advertised_uuids = {kFakeControllerService};
  d.rssi = rssi;
  d.characteristics = {{kFakeControllerWrite, {"write-without-response", "write"}},
                       {kFakeControllerNotify, {"notify"}}};
  d.controller = true;
  return d;
}

// The state of one device. The flags, counters, `values` and `core` are shared between threads and
// guarded by `Impl::mutex`. `spec` and `path` are set in `start` and read without the lock
// afterwards. The getters and method handlers keep a reference to this struct, so it must not move
// or go before its D-Bus objects.
struct FakeBluezDevice {
  FakeBleDevice spec;
  std::string path;
  bool visible = false;
  bool connected = false;
  bool resolved = false;
  bool notifying = false;
  int connects = 0;
  int disconnects = 0;
  std::vector<std::vector<std::uint8_t>> values;  // per characteristic
  std::unique_ptr<FakeControllerCore> core;
  // Worker thread only:
  std::unique_ptr<sdbus::IObject> object;
  std::unique_ptr<sdbus::IObject> service;
  std::vector<std::unique_ptr<sdbus::IObject>> characteristics;

  std::string service_path() const { return path + "/service0010"; }
  std::string characteristic_path(std::size_t i) const {
    char tail[16];
    // Numbers go up in steps of two from 0x11: index 0 gives "/char0011", index 1 "/char0013",
    // index 2 "/char0015".
    std::snprintf(tail, sizeof tail, "/char%04zx", 0x11 + 2 * i);
    return service_path() + tail;
  }
  // Both the UUID and the "notify" flag must fit, so a device scripted without the flag on that
  // characteristic has no notify index, and nothing is sent for it.
  std::optional<std::size_t> notify_index() const {
    for (std::size_t i = 0; i < spec.characteristics.size(); ++i) {
      if (spec.characteristics[i].uuid == kFakeControllerNotify &&
          has_flag(spec.characteristics[i], "notify")) {
        return i;
      }
    }
    return std::nullopt;
  }
};

struct FakeBluez::Impl {
  FakeBluezOptions options;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IObject> root;
  std::unique_ptr<sdbus::IObject> adapter;
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<FakeBluezDevice>> devices;
  std::vector<Write> writes;
  std::optional<Filter> filter;
  bool discovering = false;
  int scans = 0;
  std::unique_ptr<Worker> worker;

  // The caller holds `mutex`. The pointer stays valid after the lock is released, since devices
  // are added in `start` alone and stay until the fake goes. Null for an unknown address.
  FakeBluezDevice* find(const std::string& address) const {
    for (const auto& d : devices) {
      if (d->spec.address == address) return d.get();
    }
    return nullptr;
  }

  // -- worker thread

  void publish_adapter() {
    // Called from `start`, before the event loop and the worker run. The handlers registered here
    // run later, on the connection's thread.
    adapter = sdbus::createObject(*connection, kAdapterPath);
    adapter->registerMethod("SetDiscoveryFilter")
        .onInterface(kAdapter1)
        .implementedAs([this](const std::map<std::string, sdbus::Variant>& f) {
          // A call replaces the whole filter: a key the client leaves out falls back to the
          // default of `Filter` and does not keep its earlier value.
          Filter seen;
          if (auto it = f.find("UUIDs"); it != f.end()) {
            seen.uuids = it->second.get<std::vector<std::string>>();
          }
          if (auto it = f.find("Transport"); it != f.end()) {
            seen.transport = it->second.get<std::string>();
          }
          std::lock_guard lock(mutex);
          filter = std::move(seen);
        });
    adapter->registerMethod("StartDiscovery").onInterface(kAdapter1).implementedAs([this] {
      std::vector<FakeBluezDevice*> appearing;
      {
        std::lock_guard lock(mutex);
        if (discovering) throw sdbus::Error("org.bluez.Error.InProgress", "Operation already in progress");
        discovering = true;
        ++scans;
        for (auto& d : devices) {
          // A device is published once: cached ones are visible from the start, and those found by
          // an earlier scan stay visible after it stops. A second scan therefore adds only devices
          // that a changed filter now lets through.
          if (d->visible) continue;
          // No filter, or one without UUIDs, lets every device through; otherwise one advertised
          // UUID in common is enough.
          const bool matches =
              !filter || filter->uuids.empty() ||
              std::ranges::any_of(d->spec.advertised_uuids, [&](const std::string& u) {
                return std::ranges::find(filter->uuids, u) != filter->uuids.end();
              });
          if (!matches) continue;
          d->visible = true;
          appearing.push_back(d.get());
        }
      }
      // Published before the answer, so a scan that has started has seen them. (This thread
      // holds none of our locks here, so it may work with sd-bus.)
      for (auto* d : appearing) publish_device(*d);
      // Emitting a property change reads the value through its getter, which locks `mutex`. The
      // lock must be released before this, or the thread would wait for itself.
      adapter->emitPropertiesChangedSignal(kAdapter1, {"Discovering"});
    });
    adapter->registerMethod("StopDiscovery").onInterface(kAdapter1).implementedAs([this] {
      {
        std::lock_guard lock(mutex);
        if (!discovering) throw sdbus::Error("org.bluez.Error.Failed", "No discovery started");
        discovering = false;
      }
      worker->post([this] { adapter->emitPropertiesChangedSignal(kAdapter1, {"Discovering"}); });
    });
    adapter->registerProperty("Address").onInterface(kAdapter1).withGetter([] {
      return std::string("00:1A:7D:DA:71:13");
    });
    adapter->registerProperty("Powered").onInterface(kAdapter1).withGetter([] { return true; });
    adapter->registerProperty("Discovering").onInterface(kAdapter1).withGetter([this] {
      std::lock_guard lock(mutex);
      return discovering;
    });
    adapter->finishRegistration();
    adapter->emitInterfacesAddedSignal();
  }

  // Runs in `start` for cached devices and on the connection's thread for those a scan finds.
  // Fixed properties are captured by value; `Connected` and `ServicesResolved` are read from the
  // device under the lock at each request.
  void publish_device(FakeBluezDevice& d) {
    auto object = sdbus::createObject(*connection, d.path);
    const auto& s = d.spec;
    object->registerProperty("Address").onInterface(kDevice1).withGetter([a = s.address] { return a; });
    object->registerProperty("Alias").onInterface(kDevice1).withGetter(
        [alias = s.name.value_or(hyphenated(s.address))] { return alias; });
    // Without a name or a signal strength the property is left out altogether, so a client sees it
    // as absent and not as empty or zero.
    if (s.name) {
      object->registerProperty("Name").onInterface(kDevice1).withGetter([n = *s.name] { return n; });
    }
    object->registerProperty("UUIDs").onInterface(kDevice1).withGetter(
        [u = s.advertised_uuids] { return u; });
    if (s.rssi) {
      object->registerProperty("RSSI").onInterface(kDevice1).withGetter([r = *s.rssi] { return r; });
    }
    object->registerProperty("Adapter").onInterface(kDevice1).withGetter(
        [] { return sdbus::ObjectPath(kAdapterPath); });
    object->registerProperty("Connected").onInterface(kDevice1).withGetter([this, &d] {
      std::lock_guard lock(mutex);
      return d.connected;
    });
    object->registerProperty("ServicesResolved").onInterface(kDevice1).withGetter([this, &d] {
      std::lock_guard lock(mutex);
      return d.resolved;
    });
    object->registerMethod("Connect").onInterface(kDevice1).implementedAs([this, &d] {
      {
        std::lock_guard lock(mutex);
        // A refused attempt is turned away before the counter, so `connects` does not include it.
        if (d.spec.refuse_connect) {
          throw sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-local");
        }
        ++d.connects;
        // A call on an existing connection is counted and answered with success, but starts no new
        // session and publishes nothing again.
        if (d.connected) return;
        d.connected = true;
        if (d.core) d.core->begin_session();
      }
      // As with BlueZ, the services are resolved a moment after the connection is up.
      worker->post([this, &d] {
        d.object->emitPropertiesChangedSignal(kDevice1, {"Connected"});
        // The GATT objects go out before `ServicesResolved` is signalled, so a client that waits
        // for that signal finds them already there.
        publish_gatt(d);
        {
          std::lock_guard lock(mutex);
          // Copied from `connected`, not set to true: a tear-down that ran before this job may
          // have ended the connection, and services must not count as resolved without one.
          d.resolved = d.connected;
        }
        d.object->emitPropertiesChangedSignal(kDevice1, {"ServicesResolved"});
      });
    });
    // As with BlueZ, the answer comes once the connection is down and that has been signalled.
    object->registerMethod("Disconnect").onInterface(kDevice1).implementedAs(
        [this, &d](sdbus::Result<>&& result) {
          {
            std::lock_guard lock(mutex);
            // Counts what the client asked for, whether or not the device was connected. Drops
            // made through `drop_connection` or by the controller core are not included.
            ++d.disconnects;
          }
          // The pending reply can be moved but not copied, while a `std::function` needs copyable
          // captures; the shared pointer bridges the two.
          auto reply = std::make_shared<sdbus::Result<>>(std::move(result));
          worker->post([this, &d, reply] {
            tear_down(d);
            reply->returnResults();
          });
        });
    object->finishRegistration();
    // Stored before the signal that announces the device. From then on a client may call
    // `Connect`, whose job uses `d.object`.
    d.object = std::move(object);
    d.object->emitInterfacesAddedSignal();
  }

  void publish_gatt(FakeBluezDevice& d) {
    // The service object doubles as the mark that the GATT tree is up; `tear_down` resets it, so
    // the next connection publishes the tree anew.
    if (d.service) return;
    d.service = sdbus::createObject(*connection, d.service_path());
    d.service->registerProperty("UUID").onInterface(kGattService1).withGetter(
        [] { return std::string(kFakeControllerService); });
    d.service->registerProperty("Device").onInterface(kGattService1).withGetter(
        [p = d.path] { return sdbus::ObjectPath(p); });
    d.service->registerProperty("Primary").onInterface(kGattService1).withGetter([] { return true; });
    d.service->finishRegistration();
    d.service->emitInterfacesAddedSignal();
    // Objects are added in the order of `spec.characteristics`, so one index serves the spec,
    // `values` and `characteristics` alike.
    for (std::size_t i = 0; i < d.spec.characteristics.size(); ++i) {
      const auto& c = d.spec.characteristics[i];
      auto object = sdbus::createObject(*connection, d.characteristic_path(i));
      object->registerProperty("UUID").onInterface(kGattCharacteristic1).withGetter(
          [u = c.uuid] { return u; });
      object->registerProperty("Service").onInterface(kGattCharacteristic1).withGetter(
          [p = d.service_path()] { return sdbus::ObjectPath(p); });
      object->registerProperty("Flags").onInterface(kGattCharacteristic1).withGetter(
          [f = c.flags] { return f; });
      object->registerProperty("Value").onInterface(kGattCharacteristic1).withGetter([this, &d, i] {
        std::lock_guard lock(mutex);
        return d.values[i];
      });
      object->registerProperty("Notifying").onInterface(kGattCharacteristic1).withGetter([this, &d] {
        std::lock_guard lock(mutex);
        return d.notifying;
      });
      object->registerMethod("WriteValue")
          .onInterface(kGattCharacteristic1)
          .implementedAs([this, &d, i](const std::vector<std::uint8_t>& value,
                                       const std::map<std::string, sdbus::Variant>& options) {
            on_write(d, i, value, options);
          });
      object->registerMethod("ReadValue")
          .onInterface(kGattCharacteristic1)
          .implementedAs([this, &d, i](const std::map<std::string, sdbus::Variant>&) {
            std::lock_guard lock(mutex);
            return d.values[i];
          });
      object->registerMethod("StartNotify").onInterface(kGattCharacteristic1).implementedAs(
          [this, &d, i] {
            {
              std::lock_guard lock(mutex);
              if (!has_flag(d.spec.characteristics[i], "notify")) {
                throw sdbus::Error("org.bluez.Error.NotSupported", "Operation is not supported");
              }
              d.notifying = true;
            }
            worker->post([&d, i] {
              // A tear-down queued earlier may have removed the characteristics before this job
              // gets its turn.
              if (i < d.characteristics.size()) {
                d.characteristics[i]->emitPropertiesChangedSignal(kGattCharacteristic1, {"Notifying"});
              }
            });
          });
      object->registerMethod("StopNotify").onInterface(kGattCharacteristic1).implementedAs([this, &d] {
        std::lock_guard lock(mutex);
        // The flag belongs to the device, not to one characteristic. Notifications still queued
        // are dropped once it is false, as `send_notifications` looks at it again.
        d.notifying = false;
      });
      object->finishRegistration();
      object->emitInterfacesAddedSignal();
      d.characteristics.push_back(std::move(object));
    }
  }

  // Ends a connection; runs on the worker. The device object itself stays published, so the client
  // can connect again. A second call finds `was_connected` false and no GATT objects, and so
  // signals nothing.
  void tear_down(FakeBluezDevice& d) {
    bool was_connected = false;
    {
      // The state changes before the signals, because the signals take their values from the
      // getters.
      std::lock_guard lock(mutex);
      was_connected = d.connected;
      d.connected = false;
      d.resolved = false;
      d.notifying = false;
    }
    // A device that no scan has shown yet has no object to signal on.
    if (!d.object) return;
    if (was_connected) d.object->emitPropertiesChangedSignal(kDevice1, {"Connected", "ServicesResolved"});
    for (auto& c : d.characteristics) c->emitInterfacesRemovedSignal();
    d.characteristics.clear();
    if (d.service) d.service->emitInterfacesRemovedSignal();
    d.service.reset();
  }

  // One notification of the notify characteristic, as BlueZ sends it.
  void emit_value(FakeBluezDevice& d, std::size_t index, const std::vector<std::uint8_t>& value) {
    if (index >= d.characteristics.size()) return;
    auto& object = *d.characteristics[index];
    // Built by hand so that the signal carries exactly this piece. The ready-made property signal
    // would read the `Value` getter, which gives the whole message when `send_notifications` has
    // cut it up.
    auto signal = object.createSignal(kProperties, "PropertiesChanged");
    signal << std::string(kGattCharacteristic1)
           << std::map<std::string, sdbus::Variant>{{"Value", sdbus::Variant(value)}}
           << std::vector<std::string>{};
    object.emitSignal(signal);
  }

  // Cuts `bytes` into notifications; worker thread.
  void send_notifications(FakeBluezDevice& d, const std::vector<std::uint8_t>& bytes) {
    std::optional<std::size_t> index;
    std::size_t size = 20;
    {
      std::lock_guard lock(mutex);
      // Checked when the job runs, not when it was posted: a client that stopped notifications or
      // disconnected in the meantime gets nothing.
      if (!d.notifying) return;
      index = d.notify_index();
      // At least 1, since a size of 0 would keep the loop below from moving on.
      size = std::max<std::size_t>(1, d.spec.notification_size);
      if (index) d.values[*index] = bytes;
    }
    if (!index) return;
    // With a size of 20, 45 bytes go out as 20, 20 and 5; empty input sends nothing.
    for (std::size_t at = 0; at < bytes.size(); at += size) {
      const auto end = std::min(bytes.size(), at + size);
      emit_value(d, *index, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                      bytes.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }

  // -- connection thread

  void on_write(FakeBluezDevice& d, std::size_t index, const std::vector<std::uint8_t>& value,
                const std::map<std::string, sdbus::Variant>& options) {
    // Stays empty when the client gave no "type" or one that is not a string, so a test can tell
    // that apart from a given value.
    std::optional<std::string> type;
    if (auto it = options.find("type"); it != options.end() &&
                                        it->second.containsValueOfType<std::string>()) {
      type = it->second.get<std::string>();
    }
    CoreOutput output;
    {
      std::lock_guard lock(mutex);
      // Refused before it is recorded, so `writes` holds only what arrived over a connection.
      if (!d.connected) throw sdbus::Error("org.bluez.Error.Failed", "Not connected");
      const auto& c = d.spec.characteristics[index];
      writes.push_back({d.spec.address, c.uuid, value, type});
      d.values[index] = value;
      // Writes to other characteristics, or to a device without a controller core, are recorded
      // and stored but get no answer.
      if (!d.core || c.uuid != kFakeControllerWrite) return;
      output = d.core->on_bytes(value);
    }
    std::vector<std::uint8_t> bytes;
    // The frames are joined before they are cut, so a notification can span two of them: two
    // frames of 12 bytes at size 20 give notifications of 20 and 4 bytes.
    for (const auto& f : output.frames) bytes.insert(bytes.end(), f.begin(), f.end());
    const bool close = output.close_after;
    // Handed to the worker with the core's delay, so the write call returns without waiting for
    // it. Answer and close share one job: the last notifications are out before the connection
    // goes down.
    worker->post(
        [this, &d, bytes = std::move(bytes), close] {
          send_notifications(d, bytes);
          if (close) tear_down(d);
        },
        output.delay);
  }
};

std::expected<std::unique_ptr<FakeBluez>, std::string> FakeBluez::start(
    const std::string& bus_address, FakeBluezOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  try {
    impl->connection = sdbus::createSessionBusConnectionWithAddress(bus_address);
    impl->connection->requestName("org.bluez");
    // A stuck fake owns the name but runs no event loop, so calls to it get no answer. It has no
    // worker either, which is why `notify`, `send` and `drop_connection` check for one.
    if (impl->options.stuck) return std::unique_ptr<FakeBluez>(new FakeBluez(std::move(impl)));

    for (const auto& spec : impl->options.devices) {
      auto d = std::make_unique<FakeBluezDevice>();
      d->spec = spec;
      d->path = device_path(spec.address);
      // One slot per characteristic from the start, so the index held by a handler or getter is in
      // range before anything is written.
      d->values.resize(spec.characteristics.size());
      if (spec.controller) d->core = std::make_unique<FakeControllerCore>(spec.controller_options);
      impl->devices.push_back(std::move(d));
    }
    impl->root = sdbus::createObject(*impl->connection, "/");
    // Objects are announced and withdrawn through the object manager above them, so it must exist
    // before the adapter and the devices are published.
    impl->root->addObjectManager();
    impl->root->finishRegistration();
    // Without an adapter no device is published either, cached or not, since only the adapter can
    // start a scan.
    if (impl->options.adapter) {
      impl->publish_adapter();
      for (auto& d : impl->devices) {
        if (!d->spec.cached) continue;
        d->visible = true;
        impl->publish_device(*d);
      }
    }
    // Made before the event loop starts, because the method handlers post to it. The handlers hold
    // the address of `Impl`, which stays the same when the pointer moves into the `FakeBluez`.
    impl->worker = std::make_unique<Worker>();
    impl->connection->enterEventLoopAsync();
  } catch (const sdbus::Error& e) {
    return std::unexpected(std::string("fake BlueZ: ") + e.what());
  }
  return std::unique_ptr<FakeBluez>(new FakeBluez(std::move(impl)));
}

FakeBluez::FakeBluez(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeBluez::~FakeBluez() {
  // The worker is joined first, so no job is using the objects released below.
  impl_->worker.reset();
  // A stuck fake never entered the loop, so there is none to leave.
  if (impl_->connection && !impl_->options.stuck) impl_->connection->leaveEventLoop();
  // The D-Bus objects were made on the connection and are released before it.
  for (auto& d : impl_->devices) {
    d->characteristics.clear();
    d->service.reset();
    d->object.reset();
  }
  impl_->adapter.reset();
  impl_->root.reset();
  impl_->connection.reset();
}

std::vector<FakeBluez::Write> FakeBluez::writes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->writes;
}

std::optional<FakeBluez::Filter> FakeBluez::discovery_filter() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->filter;
}

bool FakeBluez::discovering() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->discovering;
}

int FakeBluez::scans_started() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->scans;
}

// False for an unknown address as well; the counters below give 0 in that case.
bool FakeBluez::connected(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  const auto* d = impl_->find(address);
  return d && d->connected;
}

int FakeBluez::connects(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  const auto* d = impl_->find(address);
  return d ? d->connects : 0;
}

int FakeBluez::disconnects(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  const auto* d = impl_->find(address);
  return d ? d->disconnects : 0;
}

bool FakeBluez::notifying(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  const auto* d = impl_->find(address);
  return d && d->notifying;
}

// `done` is called without the lock, so it may use the accessors above, which take it themselves.
// It is asked before the deadline is looked at, so even a limit of 0 gives it one try.
bool FakeBluez::wait_until(const std::function<bool(const FakeBluez&)>& done,
                           std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(*this)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void FakeBluez::with_controller(const std::string& address,
                                const std::function<void(FakeControllerCore&)>& fn) {
  // `fn` runs under the lock, which keeps writes from reaching the core meanwhile. It must not
  // call back into this `FakeBluez`: the mutex is not recursive. For an unknown device, or one
  // without a core, `fn` is not called.
  std::lock_guard lock(impl_->mutex);
  auto* d = impl_->find(address);
  if (d && d->core) fn(*d->core);
}

// Sends `value` as a single notification whatever the device's notification size; `send` is the
// one that cuts. False when the device is unknown, is not notifying or has no notify
// characteristic.
bool FakeBluez::notify(const std::string& address, std::vector<std::uint8_t> value) {
  FakeBluezDevice* d = nullptr;
  std::optional<std::size_t> index;
  {
    std::lock_guard lock(impl_->mutex);
    d = impl_->find(address);
    if (!d || !d->notifying) return false;
    index = d->notify_index();
    if (!index) return false;
    d->values[*index] = value;
  }
  if (!impl_->worker) return false;
  // The lock is released by now, as sd-bus work requires. The index is checked again in
  // `emit_value`, since a tear-down queued earlier may run first.
  impl_->worker->run_and_wait([&] { impl_->emit_value(*d, *index, value); });
  return true;
}

bool FakeBluez::send(const std::string& address, const protocol::Message& message) {
  FakeBluezDevice* d = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    d = impl_->find(address);
    if (!d || !d->notifying) return false;
  }
  if (!impl_->worker) return false;
  const auto frame = FakeControllerCore::frame(message);
  impl_->worker->run_and_wait([&] { impl_->send_notifications(*d, frame); });
  return true;
}

bool FakeBluez::send_status(const std::string& address) {
  std::optional<protocol::Message> status;
  {
    std::lock_guard lock(impl_->mutex);
    auto* d = impl_->find(address);
    if (!d || !d->core) return false;
    // Copied out under the lock and sent after it is released, because `send` locks the same
    // mutex.
    status = d->core->status();
  }
  return send(address, *status);
}

// A drop from the device's side: the disconnect counter stays as it is, and the signals have been
// emitted when this returns. Unknown addresses are ignored.
void FakeBluez::drop_connection(const std::string& address) {
  FakeBluezDevice* d = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    d = impl_->find(address);
  }
  if (!d || !impl_->worker) return;
  impl_->worker->run_and_wait([&] { impl_->tear_down(*d); });
}

}  // namespace bv::testkit
