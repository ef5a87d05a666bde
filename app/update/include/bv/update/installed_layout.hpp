#pragma once
// The per-user installed layout the application updates itself in:
//
//   <root>/versions/<version>/borvane     one folder per installed version
//   <root>/current -> versions/<version>  the version that runs
//   ~/.local/bin/borvane -> <root>/current/borvane   (made by the first installation)
//
// <root> is $XDG_DATA_HOME/borvane, else $HOME/.local/share/borvane. A new version is unpacked
// into a hidden folder beside the others, renamed to its version folder once complete, and
// switched in by renaming a new `current` link over the old one, so that at every moment
// `current` names one complete version. Earlier version folders are kept.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bv::update {

inline constexpr std::string_view kExecutableName = "borvane";

// The default root, from the environment; none without XDG_DATA_HOME and HOME.
std::optional<std::filesystem::path> default_layout_root();
// The running program (/proc/self/exe).
std::filesystem::path running_executable();

struct InstalledLayout {
  std::filesystem::path root;  // canonical
  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current_link() const { return root / "current"; }
  // What a restart starts: the program through the `current` link.
  std::filesystem::path current_executable() const { return current_link() / kExecutableName; }
};

// The layout at `root`, when `executable` runs from the version folder `current` names. The
// error (lower case) says what is missing, for a program run from a build folder in particular.
std::expected<InstalledLayout, std::string> locate_installed_layout(const std::filesystem::path& root,
                                                                    const std::filesystem::path& executable);

struct UnpackLimits {
  std::uint64_t max_total_bytes = 2ull << 30;
  std::uint64_t max_entries = 100'000;
};

// Unpacks the release archive (a tar file, compressed or not) open at `archive_fd` into
// versions/<version> and switches `current` to it. The archive holds the version folder's
// content with the program `borvane` at its top; only files, folders and symbolic links whose
// target is relative and has no ".." step (so that nothing leads out of the folder, through
// other links neither) are accepted, and set-id bits are dropped. On failure `current` and every
// existing version folder are unchanged and nothing of the new version is left.
std::expected<void, std::string> install_version(const InstalledLayout& layout, std::string_view version,
                                                 int archive_fd, const UnpackLimits& limits = {});

}  // namespace bv::update
