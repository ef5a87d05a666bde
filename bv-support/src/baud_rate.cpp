/*
 * Translates between plain baud numbers and termios codes by scanning one table in either
 * direction, so both conversions agree on the same set of rates. The first match wins, and a miss
 * gives an empty optional.
 */
#include "bv/support/baud_rate.hpp"

#include <array>

namespace bv::support {
namespace {

struct BaudCode {
  std::uint32_t rate;
  speed_t code;
};

// The size is spelled out, so it has to change with the list: a 31st pair would not compile.
constexpr std::array<BaudCode, 30> kBauds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

}  // namespace

std::optional<speed_t> speed_code(std::uint32_t baud) {
  for (const BaudCode& b : kBauds) {
    if (b.rate == baud) return b.code;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> baud_of(speed_t code) {
  for (const BaudCode& b : kBauds) {
    if (b.code == code) return b.rate;
  }
  return std::nullopt;
}

}  // namespace bv::support
