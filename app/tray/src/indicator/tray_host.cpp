/*
 * Follows the tray watcher on the session bus and keeps one flag: whether a tray host is
 * registered. When the watcher's name gets an owner, its signals are subscribed to and the
 * property is read; each relevant signal starts another read, and losing the name sets the flag to
 * false. Every outcome ends in set_present(), which calls back on the first answer and on changes.
 * All callbacks carry a raw pointer to Impl, so its destructor must cancel the read and end the
 * subscriptions and the name watch.
 */
#include "bv/app/tray/tray_host.hpp"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "bv/core/log.hpp"

namespace bv::app::tray {
namespace {

constexpr std::string_view kLogTarget = "bv_app::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// A watcher that stays silent for five seconds makes the call fail, which on_read() treats as no
// host.
constexpr int kReadLimitMs = 5000;

}  // namespace

// Holds the state shared by the D-Bus callbacks. bus, owner and the two signal ids belong to the
// present watcher and are set and cleared together; heard and present outlast a change of watcher.
struct TrayHostWatch::Impl {
  explicit Impl(std::function<void(bool)> changed) : changed(std::move(changed)) {}

  ~Impl() {
    forget_watcher();
    if (watch != 0) g_bus_unwatch_name(watch);
  }

  // The first answer is told even when it leaves the state as it was (no host): a window that
  // started hidden must learn that nothing would show it.
  void set_present(bool now) {
    // heard tells "no answer yet" from "answered: no host", since present is false in both cases.
    // A first false passes, a second one stops here.
    if (heard && now == present) return;
    heard = true;
    if (now) {
      log::info(kLogTarget, "a tray host is there: closing the window keeps it in the tray");
    } else {
      log::info(kLogTarget, "no tray host: closing the window minimises it");
    }
    present = now;
    // present is already updated, so a callback that asks host_present() sees the new value.
    if (changed) changed(present);
  }

  static void on_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Drops the subscriptions and the running read of an earlier owner; otherwise their ids would
    // be overwritten below and could no longer be ended.
    self->forget_watcher();
    self->bus = G_DBUS_CONNECTION(g_object_ref(connection));
    // The unique name ties the signals and reads to this one owner of the well-known name, not to
    // a successor.
    self->owner = owner;
    // Any of the host signals, and a change of the property itself, is read again.
    self->host_signals = g_dbus_connection_signal_subscribe(connection, owner, kWatcherInterface, nullptr, kWatcherPath,
                                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, self,
                                                            nullptr);
    self->property_signals = g_dbus_connection_signal_subscribe(
        connection, owner, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath, kWatcherInterface,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, self, nullptr);
    self->read();
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->forget_watcher();
    self->set_present(false);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name(member);
    // "StatusNotifierHostRegistered" passes, while a signal such as "StatusNotifierItemRegistered"
    // is about icons and causes no read. The signal's own arguments are not used; the property is
    // asked for again.
    if (name.starts_with("StatusNotifierHost") || name == "PropertiesChanged") self->read();
  }

  // Asks the watcher; a newer question or the watcher's leaving makes an older answer void.
  void read() {
    if (bus == nullptr) return;
    // A cancelled GCancellable stays cancelled, so each read gets a new one. The running call
    // holds its own reference, so ours can be released at once.
    if (pending != nullptr) g_cancellable_cancel(pending);
    g_clear_object(&pending);
    pending = g_cancellable_new();
    // The no-auto-start flag keeps the question from launching a watcher that is not running.
    g_dbus_connection_call(bus, owner.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadLimitMs, pending,
                           &Impl::on_read, this);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      // Cancelled: `data` may be gone, and a newer question is on its way or none is wanted.
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!cancelled) {
        log::warn(kLogTarget, "the tray watcher did not tell whether a host is there", {{"error", error->message}});
        // Any failure other than a cancellation, a timeout included, counts as no host. Only here
        // is data used in the error path, since after a cancellation Impl may already be
        // destroyed.
        static_cast<Impl*>(data)->set_present(false);
      }
      g_error_free(error);
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The call only guarantees that the reply is a "(v)"; what the inner variant holds must be
    // tested before it is read as a boolean. Another type counts as not registered.
    const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
    // Reading with "v" hands out a new reference, so the value and the reply are each released.
    g_variant_unref(value);
    g_variant_unref(reply);
    static_cast<Impl*>(data)->set_present(registered);
  }

  void forget_watcher() {
    if (pending != nullptr) g_cancellable_cancel(pending);
    g_clear_object(&pending);
    // Unsubscribing needs the connection, so it comes before our reference to it is dropped. With
    // everything cleared the method can be repeated, as happens when the watcher vanishes and the
    // object is then destroyed.
    if (bus != nullptr) {
      if (host_signals != 0) g_dbus_connection_signal_unsubscribe(bus, host_signals);
      if (property_signals != 0) g_dbus_connection_signal_unsubscribe(bus, property_signals);
      g_clear_object(&bus);
    }
    host_signals = 0;
    property_signals = 0;
    owner.clear();
  }

  std::function<void(bool)> changed;
  bool present = false;
  bool heard = false;
  guint watch = 0;
  GDBusConnection* bus = nullptr;
  std::string owner;  // the watcher's unique name
  guint host_signals = 0;
  guint property_signals = 0;
  GCancellable* pending = nullptr;
};

TrayHostWatch::TrayHostWatch(std::function<void(bool present)> changed)
    : impl_(std::make_unique<Impl>(std::move(changed))) {
  // GLib calls one of the two handlers from the main loop after this, even when nobody owns the
  // name, which is how a desktop without a watcher still gets its first answer. The pointer handed
  // over stays valid because Impl lives on the heap until the destructor has ended the watch.
  impl_->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Impl::on_appeared,
                                  &Impl::on_vanished, impl_.get(), nullptr);
}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::host_present() const { return impl_->present; }

}  // namespace bv::app::tray
