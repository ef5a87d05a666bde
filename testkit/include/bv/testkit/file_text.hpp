#pragma once
// A whole file as text, and a file written from text: what tests set up and read back.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace bv::testkit {

inline std::string read_text(const std::filesystem::path& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace bv::testkit
