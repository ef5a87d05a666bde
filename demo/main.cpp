// Stands in for the application until its shell exists: reads fan channel records through the
// JSON layer and logs through the logging facility, so `make run` shows the foundation at work.
//
//   bv_demo              the built-in samples
//   bv_demo FILE...      records read from the given files

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bv/core/log.hpp"
#include "bv/json/json.hpp"

namespace {

enum class Source { Speed, Steering, Blended };

struct Channel {
  std::string name;
  std::uint32_t output = 0;
  float max_level = 100;
  Source source = Source::Speed;
  std::optional<std::string> label;
  bool enabled = true;  // defaulted
};

}  // namespace

template <>
struct bv::json::Enum<Source> {
  static constexpr std::array<std::string_view, 3> names{"speed", "steering", "blended"};
};

template <>
struct bv::json::Record<Channel> {
  static constexpr std::string_view expecting = "struct Channel";
  static constexpr auto fields = std::make_tuple(
      field("name", &Channel::name), field("output", &Channel::output),
      field("maxLevel", &Channel::max_level), field("source", &Channel::source),
      field("label", &Channel::label), defaulted(field("enabled", &Channel::enabled)));
};

namespace {

constexpr std::string_view kTarget = "bv_demo";

struct Sample {
  std::string origin;
  std::string text;
};

bool show(const Sample& sample) {
  std::cout << "--- " << sample.origin << "\n" << sample.text << "\n";
  auto channel = bv::json::from_text<Channel>(sample.text);
  if (!channel) {
    std::cout << "refused: " << channel.error().text() << "\n\n" << std::flush;
    bv::log::warn(kTarget, "record refused", {{"origin", sample.origin}, {"error", channel.error().text()}});
    return false;
  }
  std::cout << "compact: " << bv::json::to_compact(*channel) << "\n";
  std::cout << "pretty:\n" << bv::json::to_pretty(*channel) << "\n";
  std::cout << "sorted tree: " << bv::json::tree_to_text(bv::json::to_tree(*channel), bv::json::Layout::Compact)
            << "\n\n"
            << std::flush;
  bv::log::info(kTarget, "record read",
                {{"origin", sample.origin}, {"name", channel->name}, {"output", channel->output}});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Sample> samples;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) {
        std::cerr << "bv_demo: cannot read " << argv[i] << "\n";
        return 2;
      }
      std::ostringstream text;
      text << in.rdbuf();
      samples.push_back({argv[i], text.str()});
    }
  } else {
    samples = {
        {"sample: a channel", R"({"name":"left fan","output":1,"maxLevel":87.5,"source":"blended","label":null})"},
        {"sample: the array form, 'enabled' defaulted", R"(["right fan", 2, 100, {"steering": null}, "rear"])"},
        {"sample: a key given twice", "{\"name\":\"x\",\n \"output\":3,\n \"output\":4}"},
        {"sample: an unsigned member given -1", R"({"name":"x","output":-1,"maxLevel":1,"source":"speed","label":null})"},
    };
  }
  bv::log::info(kTarget, "demo starting", {{"records", samples.size()}});
  int read = 0;
  for (const Sample& s : samples) read += show(s) ? 1 : 0;
  bv::log::info(kTarget, "demo finished", {{"read", read}, {"refused", static_cast<int>(samples.size()) - read}});
  return argc > 1 && read != static_cast<int>(samples.size()) ? 1 : 0;
}
