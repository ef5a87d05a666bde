/*
 * Builds the console sink and the formatter that lays out its lines. Two custom flags extend the
 * spdlog pattern: one prints this system's level names, the other the name of the current thread.
 * Times are formatted in UTC, and colour can be turned off through `NO_COLOR`.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "bv/core/log.hpp"
#include "spdlog_level.hpp"

namespace bv::log {
namespace {

// %l with this system's level names ("warn", not spdlog's "warning").
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(from_spdlog(msg.level));
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a formatter together with its custom flags, so each flag must be able to produce
  // a new instance of itself.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }
};

// %N: the formatting thread's name.
class ThreadNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string& name = thread_name();
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<ThreadNameFlag>();
  }
};

std::string read_thread_name() {
  char raw[64] = {};  // Linux names are at most 15 bytes
  std::string name;
  if (::pthread_getname_np(::pthread_self(), raw, sizeof raw) == 0) {
    for (const char* p = raw; *p != '\0'; ++p) {
      auto c = static_cast<unsigned char>(*p);
      // Escaped in the same form as message text, so a thread name cannot break the line.
      if (c < 0x20 || c == 0x7f) {
        name += fmt::format("\\x{:02x}", c);
      } else {
        name += *p;
      }
    }
  }
  // An unnamed thread, or a failed lookup, shows its kernel thread id instead.
  if (name.empty()) name = fmt::format("{}", ::gettid());
  return name;
}

bool no_color() {
  const char* value = std::getenv("NO_COLOR");
  // A variable that is set but empty counts as unset.
  return value != nullptr && *value != '\0';
}

}  // namespace

const std::string& thread_name() {
  // Read at the first use on each thread and then kept; renaming the thread later does not show
  // here.
  thread_local const std::string name = read_thread_name();
  return name;
}

std::unique_ptr<spdlog::formatter> make_formatter(const std::string& pattern) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelNameFlag>('l');
  formatter->add_flag<ThreadNameFlag>('N');
  // Must follow the `add_flag` calls, because the pattern is compiled here with the flags known by
  // then.
  formatter->set_pattern(pattern);
  return formatter;
}

SinkPtr console_sink(Console stream) {
  auto mode = no_color() ? spdlog::color_mode::never : spdlog::color_mode::automatic;
  std::shared_ptr<spdlog::sinks::sink> sink;
  if (stream == Console::Stdout) {
    sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
  } else {
    sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  }
  // `%^` and `%$` bound the coloured part, so only the level name takes colour; `%n` prints the
  // logger name, which `write` fills with the record's target.
  sink->set_formatter(make_formatter("%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n: %v"));
  return sink;
}

}  // namespace bv::log
