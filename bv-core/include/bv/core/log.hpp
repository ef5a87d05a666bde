#pragma once
// Structured logging used by every library. A record has a level, a target (the module, such as
// "bv_transport::link"), a short lower-case message and key=value fields:
//
//   bv::log::info("bv_transport::link", "controller identified",
//                 {{"firmware", identity.firmware}, {"outputs", 6}});
//
// The filter comes from BORVANE_LOG ("info" by default; directives such as
// "warn,bv_transport::link=debug"). Records go to a list of spdlog sinks (a console sink on
// standard error by default); the application shell replaces it with its file writer. Tests
// capture records with `bv::log::Capture`.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace spdlog {
class formatter;
namespace sinks {
class sink;
}  // namespace sinks
}  // namespace spdlog

namespace bv::log {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

// "error", "warn", "info", "debug", "trace"
std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view text);

struct Field {
  std::string key;
  std::string value;

  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  Field(std::string_view k, T v) : key(k), value(fmt::format("{}", v)) {}
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  // What `current_marks` said while it was written.
  bool bulk = false;
  std::uint64_t group = 0;

  // The value of a field, if the record has it.
  std::optional<std::string> field(std::string_view key) const;
};

// ---- What a record is to a log of limited room ------------------------------------------------
// The day's log file has a size limit. Records that anyone on the network can cause by the
// thousand (the phone remote's refusals and evictions, however spaced out) are bulk: the file
// stops taking them well before it is full, so that its last room stays for errors, warnings and
// the program's own events. Records that belong together (a failure and what is done about it)
// form a group: a log that leaves one of them out leaves out the rest of the group too, rather
// than keep a line whose cause is missing.
//
// Both are marked by a scope around the calls that write the records, on the logging thread:
//
//   const bv::log::BulkRecords bulk;         // the refusal lines written below are bulk
//   const bv::log::RecordGroup failure;      // "controller error" and its "retrying" line
//
// A scope covers a stretch of code on one thread, never a suspension of a coroutine (which may
// resume on another thread). Nested scopes make one: the outermost group holds.

class BulkRecords {
 public:
  BulkRecords();
  ~BulkRecords();
  BulkRecords(const BulkRecords&) = delete;
  BulkRecords& operator=(const BulkRecords&) = delete;
};

class RecordGroup {
 public:
  RecordGroup();
  ~RecordGroup();
  RecordGroup(const RecordGroup&) = delete;
  RecordGroup& operator=(const RecordGroup&) = delete;

 private:
  bool outermost_;
};

struct RecordMarks {
  bool bulk = false;
  std::uint64_t group = 0;  // 0: the record is a group of its own
};

// The marks of a record written now on this thread: what a sink asks inside its `log` call.
RecordMarks current_marks();

// Whether a record of this level and target passes the current filter.
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::Trace, target, message, fields);
}

// The filter: a default level and per-target levels; a directive names a target or a target
// prefix ending at "::" ("bv_transport" covers "bv_transport::link"), the longest match wins.
// A level may also be "off".
class Filter {
 public:
  // Parses BORVANE_LOG-style text: comma-separated directives, each a level (the default) or
  // `target=level`; level names in any case. Text that does not parse as a whole, and empty
  // text, mean "info".
  static Filter parse(std::string_view directives);
  bool passes(Level level, std::string_view target) const;
  // The most verbose level that passes for any target; nothing when everything is off.
  std::optional<Level> most_verbose() const;

 private:
  std::optional<Level> default_level_ = Level::Info;  // nothing: off
  std::vector<std::pair<std::string, std::optional<Level>>> targets_;
};

// Replaces the process's filter (initially from BORVANE_LOG, read at the first use).
void set_filter(Filter filter);
Filter current_filter();

// Sets a filter for the life of a scope and puts the previous one back (for tests).
class ScopedFilter {
 public:
  explicit ScopedFilter(std::string_view directives);
  ~ScopedFilter();
  ScopedFilter(const ScopedFilter&) = delete;
  ScopedFilter& operator=(const ScopedFilter&) = delete;

 private:
  Filter previous_;
};

// The text of a record: the message, then ` key=value` for each field. A value (or message)
// that could break the line apart is escaped: values that are empty or hold a space, '"', '=',
// a backslash or a control character are written quoted, with the escapes \" \\ \n \r \t
// and \xHH, so one record is always one line whatever outside text it carries.
std::string format_text(const Record& record);

// Where records go. Every record that passes the filter reaches each sink as an spdlog message
// whose logger name is the record's target and whose text is `format_text(record)`; each sink
// adds time, level and target with its own formatter. A later writer (daily files, a
// background thread) is one more sink.
using SinkPtr = std::shared_ptr<spdlog::sinks::sink>;
void set_sinks(std::vector<SinkPtr> sinks);
std::vector<SinkPtr> sinks();

enum class Console : std::uint8_t { Stdout, Stderr };
// The default sink: "<UTC time> <level> <target>: <text>" on the console, coloured on a
// terminal unless NO_COLOR is set to a non-empty value.
SinkPtr console_sink(Console stream = Console::Stderr);
// An spdlog formatter for `pattern` (UTC time) in which %l is this system's level name and %N
// the name of the thread that formats the record (so a sink that formats on the logging thread
// shows who logged).
std::unique_ptr<spdlog::formatter> make_formatter(const std::string& pattern);
// The calling thread's name ("bv-engine"), read once per thread: a thread names itself before
// it first logs. Control characters are escaped as \xHH; a thread without a name gives its id.
const std::string& thread_name();
// Flushes every sink.
void flush();

// While alive, every record that passes the filter is also kept here, so tests can assert on
// what was logged. Captures may nest; each sees the records written during its life.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Records with this message (and target, when given).
  std::vector<Record> find(std::string_view message, std::string_view target = {}) const;

 private:
  friend void write(Level, std::string_view, std::string_view, std::initializer_list<Field>);
  void add(const Record& r);
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace bv::log
