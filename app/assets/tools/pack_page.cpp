// bv_pack_page: turns the built page folder into a C++ source that holds every file as one
// Brotli stream (quality 11, 22-bit window) with the policy's script hashes, computed over the
// same plain bytes the program serves.
//
//   bv_pack_page <page folder> <output .cpp> <namespace> <function>
//
// The output defines `const bv::app::assets::AssetTable& <namespace>::<function>()`. It is only
// replaced when its content changes, so an unchanged page rebuilds nothing.

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bv/app/assets/csp.hpp"
#include "bv/support/file.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFileBytes = 64U << 20U;

struct PackedFile {
  std::string key;
  std::string plain;
  std::string stored;
  std::vector<std::string> inline_script_hashes;  // HTML documents only
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The contents of every <script> element without a src attribute. The documents are the page
// build's own output, so a plain scan of the tags serves; an element it cannot close is an error.
bool inline_scripts(const std::string& html, std::vector<std::string>& out) {
  const std::string folded = lower(html);
  std::size_t pos = 0;
  while ((pos = folded.find("<script", pos)) != std::string::npos) {
    const std::size_t tag_end = folded.find('>', pos);
    if (tag_end == std::string::npos) return false;
    const std::string_view tag(folded.data() + pos, tag_end - pos);
    const bool has_src = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                         tag.find("\nsrc=") != std::string_view::npos;
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) return false;
    if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return true;
}

std::string compress(const std::string& plain) {
  std::string stored(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = stored.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                            reinterpret_cast<std::uint8_t*>(stored.data())) != BROTLI_TRUE) {
    return {};
  }
  stored.resize(size);
  return stored;
}

void write_bytes(std::ostream& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out << "\"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 64 == 0) out << "\"\n    \"";
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out << "\\x" << kHex[byte >> 4U] << kHex[byte & 0xFU];
  }
  out << "\"";
}

std::string cxx_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bv_pack_page <page folder> <output .cpp> <namespace> <function>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  const fs::path output = argv[2];
  const std::string name_space = argv[3];
  const std::string function = argv[4];

  std::vector<PackedFile> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = fs::relative(it->path(), folder).generic_string();
    auto plain = bv::support::read_file(it->path(), kMaxFileBytes);
    if (!plain) {
      std::cerr << "bv_pack_page: " << it->path().string() << ": " << plain.error().text << "\n";
      return 1;
    }
    PackedFile file{"/" + relative, std::move(*plain), {}, {}};
    file.stored = compress(file.plain);
    if (file.stored.empty()) {
      std::cerr << "bv_pack_page: " << file.key << ": brotli compression failed\n";
      return 1;
    }
    if (ends_with(file.key, ".html")) {
      std::vector<std::string> scripts;
      if (!inline_scripts(file.plain, scripts)) {
        std::cerr << "bv_pack_page: " << file.key << ": a script element is not closed\n";
        return 1;
      }
      for (const auto& script : scripts) {
        if (!script.empty()) file.inline_script_hashes.push_back(bv::app::assets::sha256_hash_source(script));
      }
    }
    files.push_back(std::move(file));
  }
  if (ec) {
    std::cerr << "bv_pack_page: " << folder.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.key == "/index.html"; })) {
    std::cerr << "bv_pack_page: " << folder.string() << " has no index.html\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by bv_pack_page from the built page; do not edit.\n"
      << "#include <cstdint>\n#include <string_view>\n\n#include \"bv/app/assets/asset_table.hpp\"\n\n"
      << "namespace " << name_space << " {\nnamespace {\n\n";
  std::vector<std::string> globals;
  std::size_t stored_total = 0;
  std::size_t plain_total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    stored_total += file.stored.size();
    plain_total += file.plain.size();
    out << "// " << file.key << ": " << file.stored.size() << " bytes stored, " << file.plain.size() << " plain\n";
    out << "constexpr std::uint8_t kStored" << i << "[" << file.stored.size() + 1 << "] =\n    ";
    write_bytes(out, file.stored);
    out << ";\n\n";
    if (ends_with(file.key, ".js")) globals.push_back(bv::app::assets::sha256_hash_source(file.plain));
  }
  out << "constexpr bv::app::assets::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {" << cxx_string(files[i].key) << ", {kStored" << i << ", " << files[i].stored.size() << "}, "
        << files[i].plain.size() << "},\n";
  }
  out << "};\n\n";
  out << "constexpr std::string_view kGlobalHashes[] = {\n";
  for (const auto& hash : globals) out << "    " << cxx_string(hash) << ",\n";
  if (globals.empty()) out << "    \"\",\n";
  out << "};\n\n";
  std::vector<std::size_t> documents;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!ends_with(files[i].key, ".html")) continue;
    documents.push_back(i);
    out << "constexpr std::string_view kDocumentHashes" << i << "[] = {\n";
    for (const auto& hash : files[i].inline_script_hashes) out << "    " << cxx_string(hash) << ",\n";
    if (files[i].inline_script_hashes.empty()) out << "    \"\",\n";
    out << "};\n";
  }
  out << "\nconstexpr bv::app::assets::DocumentScriptHashes kDocuments[] = {\n";
  for (const std::size_t i : documents) {
    out << "    {" << cxx_string(files[i].key) << ", {kDocumentHashes" << i << ", "
        << files[i].inline_script_hashes.size() << "}},\n";
  }
  out << "};\n\n"
      << "constexpr bv::app::assets::AssetTable kTable{kEntries, {kGlobalHashes, " << globals.size()
      << "}, kDocuments};\n\n"
      << "}  // namespace\n\n"
      << "const bv::app::assets::AssetTable& " << function << "() { return kTable; }\n\n"
      << "}  // namespace " << name_space << "\n";

  const std::string text = out.str();
  if (auto existing = bv::support::read_file(output, kMaxFileBytes * 8); existing && *existing == text) {
    std::cout << "bv_pack_page: " << files.size() << " files unchanged\n";
    return 0;
  }
  if (auto written = bv::support::replace_file(output, text); !written) {
    std::cerr << "bv_pack_page: " << output.string() << ": " << written.error() << "\n";
    return 1;
  }
  std::cout << "bv_pack_page: " << files.size() << " files, " << stored_total << " bytes stored against "
            << plain_total << " plain\n";
  return 0;
}
