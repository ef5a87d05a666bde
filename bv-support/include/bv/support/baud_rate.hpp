#pragma once
// The baud rates termios can name and their speed_t codes (115200 <-> B115200): the one table of
// them, for the serial port that sets a rate and the test pty that reads it back.

#include <termios.h>

#include <cstdint>
#include <optional>

namespace bv::support {

// The code for `baud`; nothing for a rate termios has no name for.
std::optional<speed_t> speed_code(std::uint32_t baud);

// The rate `code` stands for; nothing for a code not in the table.
std::optional<std::uint32_t> baud_of(speed_t code);

}  // namespace bv::support
