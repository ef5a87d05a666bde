#pragma once
// A line-protocol peer played by a script, for clients' tests: `ScriptedHost` accepts one
// connection on 127.0.0.1 (a free port) and runs the script on it in a thread of its own; `say`
// and `hear_line` are the script's words.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace bv::testkit {

class ScriptedHost {
 public:
  explicit ScriptedHost(std::function<void(int fd)> script);
  // Stops accepting and waits for the script to end.
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Sends `text` whole, or as much as the peer takes before it goes.
void say(int fd, std::string_view text);

// Reads until a line feed (kept) or the end.
std::string hear_line(int fd);

}  // namespace bv::testkit
