// bv_fake_devices: the testkit's fake controller (loopback TCP) and fake ESP32 ROM bootloader
// (a pseudo-terminal) as one program, for tests that are not written in C++ — the page's browser
// tests start it next to the test host. A test program, never installed.
//
//   bv_fake_devices [--controller IP[:PORT]] [--rom] [--rom-corrupt-block N] [--status-ms N]
//
//   --controller   listen as a controller on IP (loopback only) and PORT (default 3411, the port
//                  the network search probes)
//   --rom          start a fake ROM bootloader of an ESP32-S3 (the chip the fake controller names),
//                  already in its loader as if put there by hand (a pseudo-terminal carries no
//                  reset lines); --rom-corrupt-block makes block N arrive garbled every time, so
//                  the ROM answers it with a checksum error
//   --status-ms    how often the controller sends its status once greeted (default 500, 0: never)
//
// The first line of standard output is one JSON object: {"controller": "IP:PORT" or null,
// "rom": "/dev/pts/N" or null}. Then every line read from standard input is one request and is
// answered with exactly one JSON line:
//
//   received    {"messages": [...]}  everything the host sent, in order (see message_json)
//   clear       {"ok": true}         forgets what was received
//   applied     {"applied": [6 levels in permille]}
//   connection  {"connected": bool, "connections": n}
//   drop        {"ok": bool}         ends the current host connection (a lost link)
//   rom         {"leftLoader": bool, "flashDataBlocks": n, "errors": [...], "flash": "hex"}
//               ("flash": the first 64 bytes at 0x20000, where the application image goes)
//
// Anything else is answered with {"error": "..."}. The program ends when its input ends.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "bv/protocol/message.hpp"
#include "bv/testkit/fake_controller.hpp"
#include "bv/testkit/fake_rom_bootloader.hpp"

namespace {

using nlohmann::json;
using bv::testkit::FakeController;
using bv::testkit::FakeRomBootloader;

constexpr std::uint16_t kDefaultPort = 3411;
constexpr std::uint8_t kRomFlashData = 0x03;
// Where the flasher writes an application image (kApplicationOffset in bv-firmware).
constexpr std::size_t kAppOffset = 0x20000;
constexpr std::size_t kFlashPeek = 64;

struct Options {
  std::optional<std::string> controller_ip;
  std::uint16_t controller_port = kDefaultPort;
  bool rom = false;
  std::optional<std::uint32_t> corrupt_block;
  unsigned status_ms = 500;
};

std::optional<unsigned long> whole_number(std::string_view text, unsigned long max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--rom") {
      options.rom = true;
    } else if (arg == "--controller" && has_value) {
      std::string value = argv[++i];
      if (const auto colon = value.find(':'); colon != std::string::npos) {
        const auto port = whole_number(std::string_view(value).substr(colon + 1), 65535);
        if (!port) return std::nullopt;
        options.controller_port = static_cast<std::uint16_t>(*port);
        value.resize(colon);
      }
      // The fake only ever listens on loopback.
      if (!value.starts_with("127.")) return std::nullopt;
      options.controller_ip = value;
    } else if (arg == "--rom-corrupt-block" && has_value) {
      const auto block = whole_number(argv[++i], 1'000'000);
      if (!block) return std::nullopt;
      options.corrupt_block = static_cast<std::uint32_t>(*block);
    } else if (arg == "--status-ms" && has_value) {
      const auto ms = whole_number(argv[++i], 60'000);
      if (!ms) return std::nullopt;
      options.status_ms = static_cast<unsigned>(*ms);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// What the tests read of one received message: its type name, and the fields they compare.
// The Wi-Fi password never leaves the fake; only whether one came.
json message_json(const bv::protocol::Message& message) {
  namespace p = bv::protocol;
  json out = {{"type", std::string(p::name_of(p::type_of(message)))}};
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, p::FanSet>) {
          out["outputs"] = {m.left, m.right};
          out["seq"] = m.seq;
        } else if constexpr (std::is_same_v<M, p::FanSetMulti>) {
          out["outputs"] = m.outputs;
          out["seq"] = m.seq;
        } else if constexpr (std::is_same_v<M, p::SetConfig>) {
          out["failsafeTimeoutMs"] = m.failsafe_timeout_ms;
          out["pwmFrequencyHz"] = m.pwm_frequency_hz;
          out["statusIntervalMs"] = m.status_interval_ms;
          out["flags"] = m.flags;
        } else if constexpr (std::is_same_v<M, p::SetWifi>) {
          out["ssid"] = m.ssid;
          out["withPassword"] = !m.password.empty();
        } else if constexpr (std::is_same_v<M, p::OtaBegin>) {
          out["totalSize"] = m.total_size;
        }
      },
      message);
  return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

json answer(std::string_view request, FakeController* controller, FakeRomBootloader* rom) {
  if (request == "rom") {
    if (rom == nullptr) return {{"error", "no fake ROM bootloader was started"}};
    json errors = json::array();
    for (const auto& e : rom->protocol_errors()) errors.push_back(e);
    return {{"leftLoader", rom->left_loader()},
            {"flashDataBlocks", rom->count(kRomFlashData)},
            {"errors", errors},
            {"flash", hex(rom->flash(kAppOffset, kFlashPeek))}};
  }
  if (controller == nullptr) return {{"error", "no fake controller was started"}};
  if (request == "received") {
    json messages = json::array();
    for (const auto& m : controller->received()) messages.push_back(message_json(m));
    return {{"messages", messages}};
  }
  if (request == "clear") {
    controller->clear_received();
    return {{"ok", true}};
  }
  if (request == "applied") return {{"applied", controller->applied()}};
  if (request == "connection") {
    return {{"connected", controller->connected()}, {"connections", controller->connections()}};
  }
  if (request == "drop") {
    const bool was = controller->connected();
    controller->close_connection();
    return {{"ok", was}};
  }
  return {{"error", "unknown request"}};
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options || (!options->controller_ip && !options->rom)) {
    std::fprintf(stderr,
                 "usage: bv_fake_devices [--controller 127.x.y.z[:PORT]] [--rom] "
                 "[--rom-corrupt-block N] [--status-ms N]\n");
    return 2;
  }

  std::unique_ptr<FakeController> controller;
  if (options->controller_ip) {
    bv::testkit::FakeControllerOptions fake;
    if (options->status_ms > 0) fake.status_interval = std::chrono::milliseconds(options->status_ms);
    auto listening = FakeController::listen_tcp(fake, *options->controller_ip, options->controller_port);
    if (!listening) {
      std::fprintf(stderr, "bv_fake_devices: the fake controller cannot listen: %s\n", listening.error().c_str());
      return 1;
    }
    controller = std::move(*listening);
  }

  std::unique_ptr<FakeRomBootloader> rom;
  if (options->rom) {
    bv::testkit::FakeRomOptions fake;
    fake.chip = bv::testkit::FakeChip::Esp32S3;
    fake.boot = bv::testkit::FakeBoot::InDownloadMode;
    fake.corrupt_block = options->corrupt_block;
    auto started = FakeRomBootloader::start(fake);
    if (!started) {
      std::fprintf(stderr, "bv_fake_devices: the fake ROM bootloader cannot start: %s\n", started.error().c_str());
      return 1;
    }
    rom = std::move(*started);
  }

  const json ready = {{"controller", controller ? json(controller->address()) : json(nullptr)},
                      {"rom", rom ? json(rom->port_path()) : json(nullptr)}};
  std::cout << ready.dump() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    std::cout << answer(line, controller.get(), rom.get()).dump(-1, ' ', false, json::error_handler_t::replace)
              << std::endl;
  }
  return 0;
}
