#include "bv/daemon/remote_protocol.hpp"

#include <algorithm>
#include <utility>

#include "bv/daemon/remote_protocol_json.hpp"
#include "bv/json/json.hpp"
#include "bv/support/utf8.hpp"

namespace bv::daemon {

namespace {

template <class T>
std::string encode(const T& message) {
  json::TextWriter w(json::Layout::Compact);
  json::Codec<T>::write(w, message);
  std::string line = w.take();
  line.push_back('\n');
  return line;
}

}  // namespace

std::string encode_line(const RemoteRequest& message) { return encode(message); }
std::string encode_line(const RemoteResponse& message) { return encode(message); }

json::Result<RemoteRequest> parse_request(std::string_view line) {
  return json::from_text<RemoteRequest>(line);
}

json::Result<RemoteResponse> parse_response(std::string_view line) {
  return json::from_text<RemoteResponse>(line);
}

std::string line_to_string(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && bytes.back() == 0x0D) bytes = bytes.first(bytes.size() - 1);
  return support::lossy_utf8(bytes);
}

bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

LineResult LineReader::finish_line() {
  std::vector<std::uint8_t> bytes = std::exchange(line_, {});
  if (utf8_ == Utf8::Strict) {
    std::span<const std::uint8_t> view(bytes);
    if (!view.empty() && view.back() == 0x0D) view = view.first(view.size() - 1);
    const std::string_view text(reinterpret_cast<const char*>(view.data()), view.size());
    if (!support::is_valid_utf8(text)) {
      return std::unexpected(LineReadError{std::make_error_code(std::errc::illegal_byte_sequence),
                                           std::string(kNotUtf8)});
    }
    return LineResult(std::string(text));
  }
  return LineResult(line_to_string(bytes));
}

std::optional<LineResult> LineReader::step(std::size_t max) {
  if (begin_ == end_) {
    if (!ended_) return std::nullopt;
    if (line_.empty()) return LineResult(std::nullopt);
    return finish_line();
  }
  const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
  const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
  const auto feed = std::find(first, last, std::uint8_t{0x0A});
  line_.insert(line_.end(), first, feed);
  if (feed != last) {
    begin_ = static_cast<std::size_t>(feed - buffer_.begin()) + 1;
    return finish_line();
  }
  begin_ = end_ = 0;
  if (line_.size() > max) {
    return LineResult(std::unexpected(LineReadError{
        std::make_error_code(std::errc::bad_message), std::string(kLineTooLong)}));
  }
  return std::nullopt;
}

void LineReader::commit(std::size_t n) {
  begin_ = 0;
  end_ = std::min(n, buffer_.size());
  if (n == 0) ended_ = true;
}

}  // namespace bv::daemon
