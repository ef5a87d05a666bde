#pragma once
// The writers every record is written through: compact text (commands, events, network) and
// pretty text (the settings file: two-space indent, one member a line, ": " after each key, no
// final newline). The generic value tree's writer is in tree.hpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::json {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void unsigned_integer(std::uint64_t n) = 0;
  virtual void signed_integer(std::int64_t n) = 0;
  // A value that is not finite is written as null.
  virtual void float32(float f) = 0;
  virtual void float64(double d) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
};

enum class Layout { Compact, Pretty };

class TextWriter final : public Writer {
 public:
  explicit TextWriter(Layout layout) : layout_(layout) {}
  void null() override;
  void boolean(bool b) override;
  void unsigned_integer(std::uint64_t n) override;
  void signed_integer(std::int64_t n) override;
  void float32(float f) override;
  void float64(double d) override;
  void string(std::string_view s) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  void close(char bracket);

  struct Level {
    bool empty = true;
  };
  Layout layout_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Writes a 32-bit float so that it reads back as the same value: the shortest text when finite,
// an infinity as +-1e39 (beyond the single-precision range, so it reads back as that infinity)
// and NaN (which no reader produces) as 0.0.
void write_readable_float32(Writer& w, float f);

// Forwards everything to another writer, with every 32-bit float written the readable way above:
// for documents that must read back whole whatever they hold (the settings file). 64-bit floats
// pass unchanged (no JSON number reads back as a 64-bit infinity).
class ReadableFloats final : public Writer {
 public:
  explicit ReadableFloats(Writer& out) : out_(out) {}
  void null() override { out_.null(); }
  void boolean(bool b) override { out_.boolean(b); }
  void unsigned_integer(std::uint64_t n) override { out_.unsigned_integer(n); }
  void signed_integer(std::int64_t n) override { out_.signed_integer(n); }
  void float32(float f) override { write_readable_float32(out_, f); }
  void float64(double d) override { out_.float64(d); }
  void string(std::string_view s) override { out_.string(s); }
  void begin_object() override { out_.begin_object(); }
  void key(std::string_view k) override { out_.key(k); }
  void end_object() override { out_.end_object(); }
  void begin_array() override { out_.begin_array(); }
  void end_array() override { out_.end_array(); }

 private:
  Writer& out_;
};

// Shortest decimal text that reads back as the same value; whole values end in ".0"; large and
// small magnitudes use an exponent ("1e39", "1.5e-7"). Only for finite values.
std::string float32_text(float f);
std::string float64_text(double d);
// JSON string literal with the escapes of the writers.
void append_quoted(std::string& out, std::string_view s);

}  // namespace bv::json
