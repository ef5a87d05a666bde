#pragma once
// The three writers every record is written through: compact text (commands, events, network),
// pretty text (the settings file: two-space indent, one member a line, ": " after each key, no
// final newline) and a generic value tree (documents whose keys come out in byte order).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

// Builds a generic value; 32-bit floats are widened to 64 bits.
class TreeWriter final : public Writer {
 public:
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

  nlohmann::json take();

 private:
  void put(nlohmann::json v);
  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;
  std::string pending_key_;
  bool have_root_ = false;
};

// Writes a generic value tree (objects in ascending byte order of their keys) with the same
// number and string forms as the record writers.
void write_tree(Writer& out, const nlohmann::json& tree);
std::string tree_to_text(const nlohmann::json& tree, Layout layout);

// Shortest decimal text that reads back as the same value; whole values end in ".0"; large and
// small magnitudes use an exponent ("1e39", "1.5e-7"). Only for finite values.
std::string float32_text(float f);
std::string float64_text(double d);
// JSON string literal with the escapes of the writers.
void append_quoted(std::string& out, std::string_view s);

}  // namespace bv::json
