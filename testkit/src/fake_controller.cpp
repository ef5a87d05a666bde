#include "bv/testkit/fake_controller.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "bv/support/fd.hpp"
#include "bv/testkit/pty.hpp"

namespace bv::testkit {

namespace {

constexpr auto kToken = asio::experimental::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

// The kernel stamps received bytes on CLOCK_REALTIME; the tests compare with the steady clock.
// The offset between the two is measured once, from the narrowest of a few readings of both
// clocks: the gaps between stamps stay the kernel's own, and no conversion taken later, on a
// thread that may be preempted, can shift one frame against another.
class KernelStamps {
 public:
  KernelStamps() {
    auto narrowest = Clock::duration::max();
    for (int i = 0; i < 16; ++i) {
      const auto before = Clock::now();
      const std::chrono::nanoseconds real = realtime();
      const auto after = Clock::now();
      if (after - before < narrowest) {
        narrowest = after - before;
        offset_ = (before + (after - before) / 2).time_since_epoch() - real;
      }
    }
  }
  Clock::time_point steady(const timespec& stamp) const {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch(stamp) + offset_));
  }

 private:
  static std::chrono::nanoseconds since_epoch(const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
  static std::chrono::nanoseconds realtime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return since_epoch(now);
  }
  std::chrono::nanoseconds offset_{};
};

// One read from a socket that asks for stamps, with the kernel's stamp of the bytes' arrival
// when it gave one.
struct StampedRead {
  ssize_t bytes = 0;  // 0 at the end of the stream, -1 on an error (`error`)
  int error = 0;
  std::optional<timespec> stamp;
};

StampedRead read_stamped(int fd, std::span<std::uint8_t> buffer, int flags) {
  iovec part{buffer.data(), buffer.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  StampedRead r;
  r.bytes = ::recvmsg(fd, &message, flags);
  r.error = r.bytes < 0 ? errno : 0;
  if (r.bytes <= 0) return r;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      r.stamp = stamp;
    }
  }
  return r;
}

// Linux switches its stamping of received segments on through deferred work when the first
// socket asks for it, so segments that arrive just after that come unstamped. Whether stamping
// is on yet: one byte sent over loopback to a socket that asks for stamps comes with one.
std::expected<bool, std::string> loopback_segment_is_stamped() {
  const auto failed = [](std::string_view step) {
    return std::unexpected(std::string(step) + ": " + std::strerror(errno));
  };
  const int on = 1;
  const timeval wait{1, 0};
  support::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return failed("stamp probe socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::setsockopt(listener.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      ::setsockopt(listener.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failed("stamp probe listener");
  }
  support::UniqueFd sender(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sender || ::connect(sender.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failed("stamp probe connect");
  }
  support::UniqueFd receiver(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!receiver || ::setsockopt(receiver.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
    return failed("stamp probe accept");
  }
  if (::send(sender.get(), "s", 1, MSG_NOSIGNAL) != 1) return failed("stamp probe send");
  std::array<std::uint8_t, 1> byte{};
  const StampedRead read = read_stamped(receiver.get(), byte, 0);
  if (read.bytes != 1) return failed("stamp probe receive");
  return read.stamp.has_value();
}

// Waits until received segments are stamped; the listener's own request keeps stamping on after.
std::expected<void, std::string> wait_until_segments_are_stamped() {
  const auto until = Clock::now() + kWaitLimit;
  while (true) {
    const auto stamped = loopback_segment_is_stamped();
    if (!stamped) return std::unexpected(stamped.error());
    if (*stamped) return {};
    if (Clock::now() >= until) return std::unexpected("the kernel stamps no received segment");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct Outgoing {
  Clock::time_point due;
  std::vector<std::uint8_t> bytes;
  bool close_after = false;
};

// One host connection: its outgoing queue (answers may be delayed, order is kept) and the
// timers of its writer and status tasks.
struct Session {
  explicit Session(const asio::any_io_executor& executor) : wake(executor), status_timer(executor) {}
  virtual ~Session() = default;
  virtual asio::awaitable<std::error_code> write(std::span<const std::uint8_t> bytes) = 0;
  virtual void close_stream() = 0;

  std::deque<Outgoing> queue;
  Clock::time_point last_due{};
  asio::steady_timer wake;
  asio::steady_timer status_timer;
  bool closed = false;
};

struct TcpSession final : Session {
  explicit TcpSession(asio::ip::tcp::socket s) : Session(s.get_executor()), socket(std::move(s)) {}
  asio::awaitable<std::error_code> write(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                              kToken);
    (void)n;
    co_return ec;
  }
  void close_stream() override {
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  asio::ip::tcp::socket socket;
};

}  // namespace

struct FakeController::Impl {
  explicit Impl(FakeControllerOptions options) : core(std::move(options)) {}

  asio::io_context io;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Guarded by `mutex`.
  FakeControllerCore core;
  std::size_t connections = 0;
  bool connected = false;

  // Set at creation.
  core::TransportKind kind = core::TransportKind::Tcp;
  std::string address;
  std::uint16_t port = 0;

  std::atomic<bool> reading{true};
  KernelStamps stamps;

  // Used on the fake's thread only.
  bool stopping = false;
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::optional<PtyPair> pty;
  std::optional<asio::posix::stream_descriptor> master;
  std::shared_ptr<Session> session;

  std::thread thread;

  // -- the fake's thread

  void start_session(const std::shared_ptr<Session>& s) {
    {
      std::lock_guard lock(mutex);
      core.begin_session();
      ++connections;
      connected = true;
    }
    changed.notify_all();
    session = s;
    asio::co_spawn(io, writer(s), asio::detached);
    asio::co_spawn(io, status_loop(s), asio::detached);
  }

  // `by_us`: the fake ends it (a scripted close), as opposed to the host going away.
  void end_session(const std::shared_ptr<Session>& s, bool by_us) {
    if (s->closed) return;
    s->closed = true;
    s->wake.cancel();
    s->status_timer.cancel();
    if (kind == core::TransportKind::Tcp) {
      s->close_stream();
    } else if (by_us) {
      close_master();
    }
    if (session == s) session.reset();
    {
      std::lock_guard lock(mutex);
      connected = false;
    }
    changed.notify_all();
  }

  void close_master() {
    if (master) {
      master->release();  // cancels waits without closing; the pair closes the descriptor
      master.reset();
    }
    if (pty) pty->close_master();
  }

  void enqueue(const std::shared_ptr<Session>& s, std::vector<std::uint8_t> bytes,
               std::chrono::milliseconds delay, bool close_after) {
    if (s->closed) return;
    const auto due = std::max(Clock::now() + delay, s->last_due);
    s->last_due = due;
    s->queue.push_back(Outgoing{due, std::move(bytes), close_after});
    s->wake.cancel();
  }

  // `arrived`: when the bytes reached the fake.
  void handle_bytes(const std::shared_ptr<Session>& s, std::span<const std::uint8_t> bytes,
                    Clock::time_point arrived) {
    CoreOutput out;
    {
      std::lock_guard lock(mutex);
      out = core.on_bytes(bytes, arrived);
    }
    changed.notify_all();
    for (auto& frame : out.frames) enqueue(s, std::move(frame), out.delay, false);
    if (out.close_after) enqueue(s, {}, out.delay, true);
  }

  asio::awaitable<void> writer(std::shared_ptr<Session> s) {
    while (!s->closed) {
      if (s->queue.empty()) {
        s->wake.expires_at(Clock::time_point::max());
        co_await s->wake.async_wait(kToken);
        continue;
      }
      if (s->queue.front().due > Clock::now()) {
        s->wake.expires_at(s->queue.front().due);
        co_await s->wake.async_wait(kToken);
        continue;
      }
      Outgoing item = std::move(s->queue.front());
      s->queue.pop_front();
      if (!item.bytes.empty()) {
        const auto ec = co_await s->write(item.bytes);
        if (ec) {
          end_session(s, false);
          break;
        }
      }
      if (item.close_after) {
        end_session(s, true);
        break;
      }
    }
  }

  asio::awaitable<void> status_loop(std::shared_ptr<Session> s) {
    while (!s->closed) {
      std::optional<std::chrono::milliseconds> interval;
      {
        std::lock_guard lock(mutex);
        interval = core.options().status_interval;
      }
      // Without an interval, look again now and then whether one has been set.
      s->status_timer.expires_after(interval.value_or(std::chrono::milliseconds(20)));
      co_await s->status_timer.async_wait(kToken);
      if (s->closed || !interval) continue;
      std::vector<std::uint8_t> frame;
      {
        std::lock_guard lock(mutex);
        if (core.handshake_answered() && core.options().answering) {
          frame = FakeControllerCore::frame(core.status());
        }
      }
      if (!frame.empty()) enqueue(s, std::move(frame), std::chrono::milliseconds(0), false);
    }
  }

  asio::awaitable<void> accept_loop() {
    while (!stopping && acceptor) {
      auto [ec, socket] = co_await acceptor->async_accept(kToken);
      if (stopping) co_return;
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      if (session) end_session(session, true);
      std::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      socket.non_blocking(true, ignored);  // a read after a readiness that went away must not block
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      auto s = std::make_shared<TcpSession>(std::move(socket));
      start_session(s);
      asio::co_spawn(io, tcp_reader(s), asio::detached);
    }
  }

  // Waits while reading is switched off; false when the session ended meanwhile.
  asio::awaitable<bool> wait_while_not_reading(const std::shared_ptr<Session>& s) {
    asio::steady_timer pause(io);
    while (!reading.load() && !stopping && !(s && s->closed)) {
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(kToken);
    }
    co_return !stopping && !(s && s->closed);
  }

  struct Received {
    ssize_t bytes = 0;  // 0 at the end of the stream, -1 on an error (`error`)
    int error = 0;
    Clock::time_point arrived;
  };

  // One read of what has arrived, with the kernel's time of its arrival: this thread may get
  // round to the read late, the stamp is not. The bytes of one read carry one time, that of the
  // latest of them, which none of them came after.
  Received receive(TcpSession& s, std::span<std::uint8_t> buffer) const {
    const StampedRead read = read_stamped(s.socket.native_handle(), buffer, MSG_DONTWAIT);
    // Every segment is stamped once the listener has asked for it; the read's own time, which is
    // never earlier than the arrival, only stands in should one not be.
    const Clock::time_point now = Clock::now();
    return {read.bytes, read.error, read.stamp ? stamps.steady(*read.stamp) : now};
  }

  // Reads wait for readiness first and look at `reading` again before they read, so that once
  // `set_reading(false)` has returned nothing more is read.
  asio::awaitable<void> tcp_reader(std::shared_ptr<TcpSession> s) {
    std::array<std::uint8_t, 2048> buffer{};
    while (!s->closed) {
      if (!co_await wait_while_not_reading(s)) co_return;
      auto [waited] = co_await s->socket.async_wait(asio::ip::tcp::socket::wait_read, kToken);
      if (s->closed) co_return;
      if (!waited && !reading.load()) continue;
      if (waited) {
        end_session(s, false);
        co_return;
      }
      const Received got = receive(*s, buffer);
      if (got.bytes < 0 && (got.error == EAGAIN || got.error == EWOULDBLOCK || got.error == EINTR)) continue;
      if (got.bytes <= 0) {
        end_session(s, false);
        co_return;
      }
      handle_bytes(s, std::span(buffer.data(), static_cast<std::size_t>(got.bytes)), got.arrived);
    }
  }

  struct PtySession;

  asio::awaitable<void> pty_reader();
};

// The pseudo-terminal's session writes to the master end, which outlives sessions.
struct FakeController::Impl::PtySession final : Session {
  PtySession(Impl& i) : Session(i.io.get_executor()), impl(i) {}
  asio::awaitable<std::error_code> write(std::span<const std::uint8_t> bytes) override {
    if (!impl.master) co_return asio::error::make_error_code(asio::error::not_connected);
    auto [ec, n] = co_await asio::async_write(
        *impl.master, asio::buffer(bytes.data(), bytes.size()), kToken);
    (void)n;
    co_return ec;
  }
  void close_stream() override {}
  Impl& impl;
};

asio::awaitable<void> FakeController::Impl::pty_reader() {
  std::array<std::uint8_t, 2048> buffer{};
  asio::steady_timer retry(io);
  while (!stopping && master) {
    if (!reading.load()) {
      const std::shared_ptr<Session> none;
      if (!co_await wait_while_not_reading(none)) co_return;
      continue;
    }
    auto [ec] = co_await master->async_wait(asio::posix::descriptor_base::wait_read, kToken);
    if (stopping || !master || ec) co_return;
    if (!reading.load()) continue;  // as in `tcp_reader`
    const ssize_t n = ::read(master->native_handle(), buffer.data(), buffer.size());
    if (n > 0) {
      if (!session) start_session(std::make_shared<PtySession>(*this));
      // A terminal keeps no arrival time: the bytes count as arrived when this thread read them,
      // late by however long it took to get round to that.
      handle_bytes(session, std::span(buffer.data(), static_cast<std::size_t>(n)), Clock::now());
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // EIO: nobody holds the slave end open. The session (if any) is over; look again shortly
    // whether the host reopened the port.
    if (session) end_session(session, false);
    retry.expires_after(std::chrono::milliseconds(5));
    co_await retry.async_wait(kToken);
  }
}

// -- creation and shutdown

std::expected<std::unique_ptr<FakeController>, std::string> FakeController::listen_tcp(
    FakeControllerOptions options, const std::string& ip, std::uint16_t port) {
  std::error_code ec;
  const auto address = asio::ip::make_address_v4(ip, ec);
  if (ec || address.to_bytes()[0] != 127) {
    return std::unexpected("the fake controller listens on loopback (127.0.0.0/8) only, not " + ip);
  }
  auto impl = std::make_unique<Impl>(std::move(options));
  impl->kind = core::TransportKind::Tcp;
  auto& acceptor = impl->acceptor.emplace(impl->io);
  // No address reuse: a port that is taken on this address must fail here.
  acceptor.open(asio::ip::tcp::v4(), ec);
  if (!ec) {
    // A small receive buffer (inherited by accepted sockets): a fake that stops reading makes the
    // host's writes block after a few kilobytes, as a stalled controller's tiny buffers do. The
    // listener is close-on-exec like the product's sockets.
    acceptor.set_option(asio::socket_base::receive_buffer_size(4096), ec);
    ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  }
  if (!ec) {
    // The kernel stamps every segment it receives for an accepted socket (which inherits the
    // option) with its arrival, which the reader hands on with the bytes.
    const int on = 1;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
      ec = std::error_code(errno, std::system_category());
    }
  }
  if (!ec) acceptor.bind(asio::ip::tcp::endpoint(address, port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("listen on " + ip + ":" + std::to_string(port) + ": " + ec.message());
  if (auto stamped = wait_until_segments_are_stamped(); !stamped) return std::unexpected(stamped.error());
  impl->port = acceptor.local_endpoint().port();
  impl->address = ip + ":" + std::to_string(impl->port);
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  return std::unique_ptr<FakeController>(new FakeController(std::move(impl)));
}

std::expected<std::unique_ptr<FakeController>, std::string> FakeController::open_pty(
    FakeControllerOptions options) {
  auto pair = PtyPair::open();
  if (!pair) return std::unexpected(pair.error());
  auto impl = std::make_unique<Impl>(std::move(options));
  impl->kind = core::TransportKind::Serial;
  impl->address = pair->slave_path();
  impl->pty.emplace(std::move(*pair));
  impl->master.emplace(impl->io, impl->pty->master_fd());
  asio::co_spawn(impl->io, impl->pty_reader(), asio::detached);
  return std::unique_ptr<FakeController>(new FakeController(std::move(impl)));
}

FakeController::FakeController(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeController::~FakeController() {
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->stopping = true;
    if (impl->acceptor) {
      std::error_code ignored;
      impl->acceptor->close(ignored);
    }
    if (impl->session) impl->end_session(impl->session, false);
    impl->close_master();
  });
  impl_->thread.join();
}

// -- how the host reaches it

core::TransportKind FakeController::kind() const { return impl_->kind; }
std::string FakeController::address() const { return impl_->address; }
std::uint16_t FakeController::port() const { return impl_->port; }

core::DiscoveredDevice FakeController::device() const {
  core::DiscoveredDevice d;
  d.address = impl_->address;
  d.transport = impl_->kind;
  d.label = "Fake controller (" + impl_->address + ")";
  d.likelyBorvane = true;
  return d;
}

// -- scripting

void FakeController::set_handshake(HandshakeMode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->core.options().handshake = mode;
}

void FakeController::set_identity(FakeIdentity identity) {
  std::lock_guard lock(impl_->mutex);
  impl_->core.options().identity = std::move(identity);
}

void FakeController::set_echo_heartbeats(bool echo) {
  std::lock_guard lock(impl_->mutex);
  impl_->core.options().echo_heartbeats = echo;
}

void FakeController::set_answering(bool answering) {
  std::lock_guard lock(impl_->mutex);
  impl_->core.options().answering = answering;
}

void FakeController::go_silent() {
  std::lock_guard lock(impl_->mutex);
  impl_->core.options().answering = false;
  impl_->core.options().status_interval.reset();
}

void FakeController::set_reading(bool reading) {
  impl_->reading.store(reading);
  if (reading) return;
  // The readers run on the fake's thread and look at the flag right before they read: once
  // something posted there now has run, no read is under way that could still take bytes.
  auto passed = std::make_shared<std::promise<void>>();
  asio::post(impl_->io, [passed] { passed->set_value(); });
  passed->get_future().wait_for(kWaitLimit);
}

void FakeController::drop_next_answers(std::size_t count) {
  std::lock_guard lock(impl_->mutex);
  impl_->core.drop_next_answers(count);
}

void FakeController::set_reply_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->core.options().reply_delay = delay;
}

void FakeController::set_status_interval(std::optional<std::chrono::milliseconds> interval) {
  std::lock_guard lock(impl_->mutex);
  impl_->core.options().status_interval = interval;
}

void FakeController::set_responder(Responder responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->core.set_responder(std::move(responder));
}

bool FakeController::send_bytes(std::vector<std::uint8_t> bytes) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->connected) return false;
  }
  asio::post(impl_->io, [impl = impl_.get(), bytes = std::move(bytes)]() mutable {
    if (impl->session) impl->enqueue(impl->session, std::move(bytes), std::chrono::milliseconds(0), false);
  });
  return true;
}

bool FakeController::send(const protocol::Message& message) {
  auto frame = FakeControllerCore::frame(message);
  if (frame.empty()) return false;
  return send_bytes(std::move(frame));
}

bool FakeController::send_status() {
  protocol::Message status = [&] {
    std::lock_guard lock(impl_->mutex);
    return impl_->core.status();
  }();
  return send(status);
}

void FakeController::close_connection() {
  asio::post(impl_->io, [impl = impl_.get()] {
    if (impl->session) {
      // After whatever is queued, so earlier sends still go out.
      impl->enqueue(impl->session, {}, std::chrono::milliseconds(0), true);
    } else if (impl->kind == core::TransportKind::Serial) {
      impl->close_master();
    }
  });
}

// -- observing

std::vector<protocol::Message> FakeController::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->core.received();
}

std::vector<FanFrame> FakeController::fan_frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->core.fan_frames();
}

void FakeController::clear_received() {
  std::lock_guard lock(impl_->mutex);
  impl_->core.clear_received();
}

bool FakeController::wait_until(const std::function<bool(const FakeControllerCore&)>& done,
                                std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return done(impl_->core); });
}

std::size_t FakeController::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool FakeController::connected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connected;
}

bool FakeController::wait_for_connections(std::size_t count,
                                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->connections >= count; });
}

bool FakeController::wait_for_disconnect(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return !impl_->connected; });
}

std::array<std::uint16_t, 6> FakeController::applied() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->core.applied();
}

std::vector<std::uint8_t> FakeController::ota_image() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->core.ota_image();
}

bool FakeController::ota_verified() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->core.ota_verified();
}

std::size_t FakeController::dropped_answers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->core.dropped_answers();
}

}  // namespace bv::testkit
