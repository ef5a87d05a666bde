// bv_fake_tray_watcher: the testkit's StatusNotifier watcher with a panel's host registered, as a
// program for tests that are not written in C++ — the real window's tests start it on their
// private session bus to stand for a desktop that shows tray icons. A test program, never
// installed.
//
//   bv_fake_tray_watcher        (on the bus of DBUS_SESSION_BUS_ADDRESS)
//
// Once the watcher's name is on the bus it prints one line, {"watcher": true}; it ends when its
// standard input ends.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bv/testkit/fake_tray_watcher.hpp"

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    std::fprintf(stderr, "bv_fake_tray_watcher: DBUS_SESSION_BUS_ADDRESS is not set\n");
    return 2;
  }
  auto watcher = bv::testkit::FakeTrayWatcher::start(address, {.host = true});
  if (!watcher) {
    std::fprintf(stderr, "bv_fake_tray_watcher: %s\n", watcher.error().c_str());
    return 1;
  }
  std::cout << R"({"watcher": true})" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
