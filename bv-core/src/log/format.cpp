/*
 * Turns a record into one line of text: the escaped message, then ` key=value` for each field.
 * Control characters come out as escapes, so a newline in a message or value cannot start a second
 * line.
 */
#include <string>

#include "bv/core/log.hpp"

namespace bv::log {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

void append_escaped(std::string& out, std::string_view text, bool quoted) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"':
      case '\\':
        // Outside quotes these two are plain text; inside, a bare quote would end the value early.
        if (quoted) out += '\\';
        out += ch;
        break;
      default:
        // Byte 0x1b becomes `\x1b`; bytes from 0x80 up pass through, which keeps UTF-8 text
        // intact.
        if (is_control(c)) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += ch;
        }
    }
  }
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == ' ' || ch == '"' || ch == '=' || ch == '\\' || is_control(c)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> Record::field(std::string_view key) const {
  for (const Field& f : fields) {
    if (f.key == key) return f.value;
  }
  return std::nullopt;
}

std::string format_text(const Record& record) {
  std::string out;
  out.reserve(record.message.size() + 16 * record.fields.size());
  append_escaped(out, record.message, false);
  for (const Field& f : record.fields) {
    out += ' ';
    append_escaped(out, f.key, false);
    out += '=';
    if (needs_quotes(f.value)) {
      out += '"';
      append_escaped(out, f.value, true);
      out += '"';
    } else {
      // Needs no escaping: `needs_quotes` has ruled out every character that `append_escaped`
      // would change.
      out += f.value;
    }
  }
  return out;
}

}  // namespace bv::log
