// The BlueZ central: Adapter1 for scans, Device1 for peripherals, GattCharacteristic1 for the
// characteristics, their writes and their notifications (PropertiesChanged of Value).

#include <algorithm>
#include <limits>
#include <utility>

#include <asio/this_coro.hpp>

#include "bluez_bus.hpp"
#include "bv/transport/async/queue.hpp"
#include "bv/transport/ble_bluez.hpp"

namespace bv::transport::ble {

namespace {

using bluez::BluezBus;

// The signal strengths seen while scanning, by device path. BlueZ forgets a device's RSSI when
// discovery stops, so the value seen during the scan is kept for the listing that follows it.
struct ScanMemory {
  // The D-Bus thread writes here through the adapter's listener while tasks read through recall,
  // so each access takes the mutex.
  std::mutex mutex;
  std::map<std::string, std::int16_t> rssi;

  // A later value for the same path replaces the earlier one, so recall gives the latest strength,
  // not the strongest.
  void remember(const std::string& path, std::int16_t value) {
    std::lock_guard lock(mutex);
    rssi[path] = value;
  }
  std::optional<std::int16_t> recall(const std::string& path) {
    std::lock_guard lock(mutex);
    const auto it = rssi.find(path);
    return it == rssi.end() ? std::nullopt : std::optional<std::int16_t>(it->second);
  }
  void forget() {
    std::lock_guard lock(mutex);
    rssi.clear();
  }
};

// The notification streams of a connection are unbounded on this side: the D-Bus thread must
// never wait, and the transport's bounded queue is where the controller is held back.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// One remote device, reached by its D-Bus object path. connect opens the streams,
// discover_services fills the characteristic list and the path-to-UUID map, and from then on
// State::on_event turns value changes into notifications tagged with their UUID. The tasks and the
// D-Bus thread meet only in State, under its mutex.
class BluezPeripheral final : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<BluezBus> bus, std::shared_ptr<ScanMemory> memory,
                  bluez::DeviceRecord record)
      : bus_(std::move(bus)),
        memory_(std::move(memory)),
        path_(record.path),
        address_(record.address),
        state_(std::make_shared<State>()) {
    // Seeded before the listener is registered, because from that point on the D-Bus thread may
    // write the same field.
    state_->resolved = record.services_resolved;
    // The listener holds a plain pointer to the state, not a share of it, so it has to be removed
    // before state_ is destroyed. The destructor body does this, as members are destroyed only
    // after it has run.
    listener_ = bus_->listen([state = state_.get(), path = path_](const bluez::BusEvent& e) {
      state->on_event(path, e);
    });
  }

  ~BluezPeripheral() override { bus_->unlisten(listener_); }

  std::string id() const override { return address_; }
  std::string device_address() const override { return address_; }

  // Has three outcomes: an error when the record can't be read, an empty optional when there is no
  // record for this path, and otherwise the properties.
  asio::awaitable<BleResult<std::optional<PeripheralProperties>>> properties() override {
    auto record = co_await bus_->device_record(path_);
    if (!record) co_return std::unexpected(record.error());
    if (!*record) co_return std::optional<PeripheralProperties>{};
    const auto& d = **record;
    PeripheralProperties p;
    p.address = d.address;
    p.local_name = bluez::local_name(d);
    p.service_uuids = d.uuids;
    // A strength in the record wins; the one remembered from the scan only fills the gap, and with
    // neither the field stays empty.
    p.rssi = d.rssi ? d.rssi : memory_->recall(path_);
    co_return p;
  }

  asio::awaitable<BleResult<void>> connect() override {
    // The streams open before the call, so a notification that arrives before Connect has
    // answered, or before notifications() is called, already has a queue to wait in. A failed call
    // closes them again.
    state_->open_streams();
    const BluezBus::Args no_arguments;
    auto r = co_await bus_->call_void(path_, bluez::kDeviceInterface, "Connect", no_arguments,
                                      bus_->options().connect_timeout);
    if (!r) state_->close_streams();
    co_return r;
  }

  // Waits until the services are resolved, then reads the whole object tree once and picks out
  // this device's part. The time limit covers the wait for resolution, including the first record
  // read, but not the tree read that follows.
  asio::awaitable<BleResult<void>> discover_services() override {
    const Wakeup wakeup(co_await asio::this_coro::executor);
    // Registered before the record is read. A change that comes between the read and the wait then
    // still finds this waiter; in the other order it could pass unnoticed and leave the task
    // asleep until the deadline.
    const auto waiter = state_->add_resolve_waiter(wakeup);
    const auto deadline = std::chrono::steady_clock::now() + bus_->options().services_timeout;
    auto current = co_await bus_->device_record(path_);
    // A failed or empty read is not an error here: it counts as not yet resolved, and the loop
    // waits for the signal instead.
    bool resolved = current && *current && (*current)->services_resolved;
    while (!resolved && !state_->is_resolved()) {
      // Recomputed on every pass, since a wakeup only means that ServicesResolved changed,
      // possibly to false. With a 10 s limit and a wakeup after 4 s, the next wait lasts at most 6
      // s.
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) {
        state_->remove_resolve_waiter(waiter);
        co_return std::unexpected(BleError{BleErrorKind::TimedOut, "timed out waiting for the GATT services"});
      }
      co_await wakeup.wait_for(left);
    }
    state_->remove_resolve_waiter(waiter);

    auto objects = co_await bus_->managed_objects();
    if (!objects) co_return std::unexpected(objects.error());
    std::vector<Characteristic> found;
    std::map<std::string, std::string> uuid_by_path;
    for (const auto& service : objects->services) {
      if (service.device != path_) continue;
      for (const auto& c : objects->characteristics) {
        if (c.service != service.path) continue;
        Characteristic out;
        out.uuid = c.uuid;
        out.service_uuid = service.uuid;
        out.properties = bluez::property_bits(c.flags);
        // The handle is the characteristic's object path, which is what subscribe and
        // write_without_response later address their calls to.
        out.handle = c.path;
        for (const auto& d : objects->descriptors) {
          if (d.characteristic == c.path) out.descriptors.push_back(d.uuid);
        }
        uuid_by_path[c.path] = c.uuid;
        found.push_back(std::move(out));
      }
    }
    // The list and the map are replaced together under one lock, so on_event never looks up a path
    // in a map that belongs to another discovery.
    state_->set_characteristics(std::move(found), std::move(uuid_by_path));
    co_return BleResult<void>{};
  }

  std::vector<Characteristic> characteristics() const override {
    std::lock_guard lock(state_->mutex);
    return state_->characteristics;
  }

  asio::awaitable<BleResult<void>> subscribe(const Characteristic& characteristic) override {
    co_return co_await bus_->call_void(characteristic.handle, bluez::kGattCharacteristicInterface,
                                       "StartNotify");
  }

  // The first call after connect gets the stream opened there, with everything queued since. Later
  // calls get a new stream that starts empty.
  asio::awaitable<BleResult<NotificationStream>> notifications() override {
    auto stream = state_->take_stream();
    if (!stream) {
      co_return std::unexpected(BleError{BleErrorKind::NotConnected, "the peripheral is not connected"});
    }
    co_return std::move(*stream);
  }

  // Not coroutines: g++ 12 mishandles lambdas that capture inside a coroutine.
  asio::awaitable<BleResult<void>> write_without_response(
      const Characteristic& characteristic, std::span<const std::uint8_t> value,
      std::chrono::milliseconds timeout) override {
    // The span only borrows the caller's memory, while the returned awaitable may run after that
    // memory has changed or gone. The bytes are therefore copied now and travel inside the
    // argument writer.
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    return bus_->call_void(
        characteristic.handle, bluez::kGattCharacteristicInterface, "WriteValue",
        [bytes = std::move(bytes)](sdbus::MethodCall& call) {
          // The type "command" asks BlueZ for a write without response; "request" would be the
          // acknowledged kind.
          call << bytes
               << std::map<std::string, sdbus::Variant>{{"type", sdbus::Variant(std::string("command"))}};
        },
        timeout);
  }

  asio::awaitable<BleResult<void>> disconnect() override {
    // Closed before the call, so readers see the end of their streams even if Disconnect fails or
    // takes long.
    state_->close_streams();
    co_return co_await bus_->call_void(path_, bluez::kDeviceInterface, "Disconnect");
  }

  // For callers that can't await: it ends the streams and sends Disconnect without waiting for the
  // answer. As the method is noexcept, an exception leaving it would end the program, hence the
  // catch.
  void release() noexcept override {
    state_->close_streams();
    try {
      bus_->call_and_forget(path_, bluez::kDeviceInterface, "Disconnect");
    } catch (...) {
      // nothing more can be done for a connection nobody awaits
    }
  }

 private:
  // What the D-Bus thread and the awaiting tasks share.
  struct State {
    std::mutex mutex;
    // The last known ServicesResolved. Signals set it and open_streams clears it, so that a new
    // connection doesn't rely on the previous one's value.
    bool resolved = false;
    std::vector<std::pair<std::uint64_t, Wakeup>> resolve_waiters;
    std::uint64_t next_waiter = 1;
    std::vector<Characteristic> characteristics;
    std::map<std::string, std::string> uuid_by_path;
    // True from open_streams to close_streams, thus already while Connect is pending. It lets
    // take_stream tell a first stream that was already taken from a connection that has ended.
    bool live = false;
    // One sender for each open stream; every notification is offered to all of them.
    std::vector<Sender<Notification>> sinks;
    std::optional<Receiver<Notification>> first_stream;

    void open_streams() {
      auto [sender, receiver] = make_queue<Notification>(kUnbounded);
      std::lock_guard lock(mutex);
      resolved = false;
      live = true;
      sinks.clear();
      sinks.push_back(std::move(sender));
      first_stream.emplace(std::move(receiver));
    }
    // Ends every stream of the connection (their receivers then see the end).
    void close_streams() {
      // Declared outside the locked block so that the senders and the unused receiver are
      // destroyed after the mutex is released. Whatever their destruction sets off then doesn't
      // run under the lock. Calling this twice does no harm, as the second call swaps out empty
      // members.
      std::vector<Sender<Notification>> ended;
      std::optional<Receiver<Notification>> unused;
      {
        std::lock_guard lock(mutex);
        live = false;
        ended.swap(sinks);
        unused.swap(first_stream);
      }
    }
    std::optional<NotificationStream> take_stream() {
      std::lock_guard lock(mutex);
      if (first_stream) {
        auto s = std::move(first_stream);
        // Moving from an optional leaves it engaged with a moved-from value. Without the reset,
        // the next call would hand out that empty shell instead of making a new queue.
        first_stream.reset();
        return s;
      }
      if (!live) return std::nullopt;
      auto [sender, receiver] = make_queue<Notification>(kUnbounded);
      sinks.push_back(std::move(sender));
      return std::move(receiver);
    }
    bool is_resolved() {
      std::lock_guard lock(mutex);
      return resolved;
    }
    // Ids count up from 1 and are not reused, so removing one waiter can't hit another that
    // registered later.
    std::uint64_t add_resolve_waiter(const Wakeup& w) {
      std::lock_guard lock(mutex);
      resolve_waiters.emplace_back(next_waiter, w);
      return next_waiter++;
    }
    void remove_resolve_waiter(std::uint64_t id) {
      std::lock_guard lock(mutex);
      std::erase_if(resolve_waiters, [id](const auto& w) { return w.first == id; });
    }
    void set_characteristics(std::vector<Characteristic> all,
                             std::map<std::string, std::string> by_path) {
      std::lock_guard lock(mutex);
      characteristics = std::move(all);
      uuid_by_path = std::move(by_path);
    }

    // Called by the bus for events of any object, so each branch first checks that the event
    // concerns this device. BluezGone has no path and ends the streams of every peripheral that
    // hears it.
    void on_event(const std::string& path, const bluez::BusEvent& event) {
      if (const auto* change = std::get_if<bluez::PropertyChange>(&event)) {
        if (change->path == path && change->interface == bluez::kDeviceInterface) {
          if (change->services_resolved) {
            // The wakeups are copied under the lock and notified after it, so a task that resumes
            // and calls is_resolved or remove_resolve_waiter doesn't meet a mutex still held here.
            std::vector<Wakeup> wake;
            {
              std::lock_guard lock(mutex);
              resolved = *change->services_resolved;
              for (const auto& w : resolve_waiters) wake.push_back(w.second);
            }
            for (const auto& w : wake) w.notify();
          }
          if (change->connected == false) close_streams();
        } else if (change->value && change->interface == bluez::kGattCharacteristicInterface &&
                   bluez::is_below(change->path, path)) {
          std::lock_guard lock(mutex);
          const auto it = uuid_by_path.find(change->path);
          // A value from a characteristic not in the map, for example before discover_services has
          // finished, is still delivered, with an empty UUID.
          Notification n{it == uuid_by_path.end() ? std::string() : it->second, *change->value};
          // A stream whose receiver is gone is dropped.
          std::erase_if(sinks, [&](const Sender<Notification>& s) { return !s.try_send(n); });
        }
      } else if (const auto* removed = std::get_if<bluez::ObjectRemoved>(&event)) {
        if (removed->path == path) close_streams();
      } else if (std::holds_alternative<bluez::BluezGone>(event)) {
        close_streams();
      }
    }
  };

  std::shared_ptr<BluezBus> bus_;
  std::shared_ptr<ScanMemory> memory_;
  std::string path_;
  std::string address_;
  std::shared_ptr<State> state_;
  std::uint64_t listener_ = 0;
};

// An LE scan for the given services (made outside a coroutine, see write_without_response).
BluezBus::Args filter_args(std::vector<std::string> service_uuids) {
  // The list is captured by value because the writer runs later, when the call is built, and the
  // parameter is gone by then.
  return [service_uuids = std::move(service_uuids)](sdbus::MethodCall& call) {
    call << std::map<std::string, sdbus::Variant>{{"UUIDs", sdbus::Variant(service_uuids)},
                                                  {"Transport", sdbus::Variant(std::string("le"))}};
  };
}

// One adapter, with a counted scan and a table of its peripherals. Its listener records signal
// strengths for devices below its own path only. The peripherals hold their own shares of the bus
// and the scan memory, so they can outlive the adapter.
class BluezAdapter final : public Adapter {
 public:
  BluezAdapter(std::shared_ptr<BluezBus> bus, std::string path)
      : bus_(std::move(bus)), path_(std::move(path)), memory_(std::make_shared<ScanMemory>()) {
    listener_ = bus_->listen([memory = memory_.get(), path = path_](const bluez::BusEvent& e) {
      if (const auto* added = std::get_if<bluez::ObjectAdded>(&e)) {
        if (added->device && added->device->rssi && bluez::is_below(added->path, path)) {
          memory->remember(added->path, *added->device->rssi);
        }
      } else if (const auto* change = std::get_if<bluez::PropertyChange>(&e)) {
        if (change->rssi && change->interface == bluez::kDeviceInterface &&
            bluez::is_below(change->path, path)) {
          memory->remember(change->path, *change->rssi);
        }
      }
    });
  }
  ~BluezAdapter() override { bus_->unlisten(listener_); }

  asio::awaitable<BleResult<void>> start_scan(std::vector<std::string> service_uuids) override {
    {
      std::lock_guard lock(mutex_);
      // Only the step from 0 to 1 starts a discovery; a caller that finds the count at 1 or more
      // returns at once, and the running scan keeps the first caller's filter. The block ends the
      // lock before the first co_await, so it is not held while the coroutine is suspended.
      if (scans_++ > 0) co_return BleResult<void>{};
    }
    // Cleared before discovery starts, so that strengths from an earlier scan don't pass for
    // current ones.
    memory_->forget();
    auto filtered = co_await bus_->call_void(path_, bluez::kAdapterInterface, "SetDiscoveryFilter",
                                             filter_args(std::move(service_uuids)));
    // The filter has to be in place before discovery starts; if setting it fails, StartDiscovery
    // is skipped and that error is carried on.
    auto started = filtered ? co_await bus_->call_void(path_, bluez::kAdapterInterface,
                                                       "StartDiscovery")
                            : filtered;
    // Our own scan already running (a stop that did not get through) is as good as a start.
    if (!started && started.error().kind != BleErrorKind::InProgress) {
      std::lock_guard lock(mutex_);
      // Takes back this caller's count; otherwise the next start_scan would believe a scan was
      // running and do nothing.
      --scans_;
      co_return started;
    }
    co_return BleResult<void>{};
  }

  asio::awaitable<BleResult<void>> stop_scan() override {
    {
      std::lock_guard lock(mutex_);
      // With two users the first stop goes from 2 to 1 and returns; the second reaches 0 and stops
      // discovery. A stop without a start finds 0 and is ignored, and the short circuit keeps the
      // count from going negative.
      if (scans_ == 0 || --scans_ > 0) co_return BleResult<void>{};
    }
    co_return co_await bus_->call_void(path_, bluez::kAdapterInterface, "StopDiscovery");
  }

  asio::awaitable<BleResult<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override {
    auto objects = co_await bus_->managed_objects();
    if (!objects) co_return std::unexpected(objects.error());
    std::vector<std::shared_ptr<Peripheral>> list;
    // Taken after the await and held to the end, with no suspension in between.
    std::lock_guard lock(mutex_);
    for (auto& device : objects->devices) {
      if (device.adapter != path_) continue;
      auto& known = peripherals_[device.path];
      // The record only serves to build a new entry. A device already known keeps its object,
      // streams and characteristics, whatever the fresh record says.
      if (!known) known = std::make_shared<BluezPeripheral>(bus_, memory_, device);
      list.push_back(known);
    }
    co_return list;
  }

 private:
  std::shared_ptr<BluezBus> bus_;
  std::string path_;
  std::shared_ptr<ScanMemory> memory_;
  std::uint64_t listener_ = 0;
  std::mutex mutex_;
  int scans_ = 0;
  // One object per device, so that every user of a device shares its connection state.
  std::map<std::string, std::shared_ptr<BluezPeripheral>> peripherals_;
};

class BluezCentral final : public BleCentral {
 public:
  explicit BluezCentral(BluezOptions options) : options_(std::move(options)) {}

  asio::awaitable<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() override {
    // The bus is opened on first use and then kept. If opening fails, bus_ stays empty and the
    // next call tries again.
    if (!bus_) {
      auto bus = co_await BluezBus::open(options_);
      if (!bus) co_return std::unexpected(bus.error());
      bus_ = std::move(*bus);
    }
    auto objects = co_await bus_->managed_objects();
    if (!objects) co_return std::unexpected(objects.error());
    std::vector<std::shared_ptr<Adapter>> list;
    // Each call builds new adapter objects, and the scan count and peripheral table belong to the
    // object. Users who want to share a scan or a connection must share the same adapter.
    for (const auto& a : objects->adapters) list.push_back(std::make_shared<BluezAdapter>(bus_, a.path));
    co_return list;
  }

 private:
  BluezOptions options_;
  std::shared_ptr<BluezBus> bus_;
};

}  // namespace

// Only stores the options; D-Bus is first contacted by adapters().
std::shared_ptr<BleCentral> make_bluez_central(BluezOptions options) {
  return std::make_shared<BluezCentral>(std::move(options));
}

}  // namespace bv::transport::ble
