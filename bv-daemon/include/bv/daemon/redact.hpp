#pragma once
// Masking of what identifies the user or their network in exported diagnostics text: the home
// folder, user names in user-folder paths, IP addresses and MAC / Bluetooth addresses. Every
// scan is linear in the text's length.

#include <span>
#include <string>
#include <string_view>

namespace bv::daemon {

// Reads HOME and USERPROFILE on every call and masks with them (see below).
std::string redact(std::string_view text);

// The masked copy of `text`, in this order:
// 1. every occurrence of each home folder of at least 4 bytes becomes "~";
// 2. the user name after "C:\Users\", "/Users/" and "/home/" becomes "<user>" (redact_pattern);
// 3. IPv6 addresses (full, compressed, with a dotted IPv4 tail or a zone) become "<ip>";
// 4. dotted IPv4 addresses (four groups of 1 to 3 digits) become "<ip>";
// 5. MAC addresses, six hexadecimal pairs joined by ":", "-" or "_" (as in BlueZ object paths),
//    become "<mac:" + the last pair + ">".
std::string redact(std::string_view text, std::span<const std::string> home_folders);

// `text` with every user-folder name after `prefix` replaced by "<user>": the name runs up to the
// next `separator`, which stays; with no separator after it the rest of the text is dropped.
std::string redact_pattern(std::string_view text, std::string_view prefix, char separator);

}  // namespace bv::daemon
