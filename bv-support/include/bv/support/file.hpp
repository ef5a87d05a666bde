#pragma once
// Reading a whole file within a size bound, and replacing a file whole. Every file the system
// reads whole and every file it replaces goes through these two, so their guarantees hold
// everywhere:
//   - a read refuses anything that is not a regular file before opening it for reading (a named
//     pipe or a device in place of a settings file must not block), and stops at its bound;
//   - a replace writes a new, exclusively created sibling (a unique name ending in ".tmp" in the
//     same folder, O_EXCL | O_NOFOLLOW, so a leftover file or a planted link is never written
//     through), syncs it, renames it over the target and syncs the folder. A target that is a
//     symbolic link is replaced at the file it points to, so the link stays, unless the caller
//     asks for the folder's entry itself to be replaced.
// A replace cut short (a crash, a kill) can leave its sibling behind; `remove_stale_siblings`
// clears those away.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace bv::support {

struct ReadFailure {
  enum class Kind {
    Missing,     // no such file (or a plain file where a folder of the path should be)
    NotRegular,  // a folder, pipe, socket or device
    TooLarge,    // longer than the bound
    Io,          // could not be opened or read
  };
  Kind kind;
  std::string text;  // lower case, for logs and messages
};

struct ReadOptions {
  // For a file that holds secrets: the permission bits it may keep. Any others (left by an older
  // install or a copied home) are removed once it is opened; a file of another owner keeps them.
  std::optional<mode_t> keep_only;
};

// The whole content of `path` when it is a regular file of at most `max_bytes` bytes. Symbolic
// links are followed.
std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                  const ReadOptions& options = {});

// Removes from the open file `fd` every permission bit outside `allowed` (never adds one); the
// error is a lower-case text.
std::expected<void, std::string> keep_only_mode_bits(int fd, mode_t allowed);

// What a replace does where the target is a symbolic link.
enum class AtLink {
  ReplaceTarget,  // the file it points to is replaced and the link stays (a linked settings file)
  ReplaceLink,    // the folder's entry is replaced by a new file; the link's target is not touched
};

struct ReplaceOptions {
  // The new file's permissions. Absent: those of the file being replaced, else `new_file_mode`.
  std::optional<mode_t> mode{};
  mode_t new_file_mode = 0644;
  AtLink at_link = AtLink::ReplaceTarget;
  // Run once the new content is written and synced, just before it takes the target's place (to
  // keep the old content under another name first, say). A failure is the replace's failure: the
  // target stays as it was and no sibling is left behind.
  std::function<std::expected<void, std::string>()> before_rename{};
};

// Writes the new content into the open sibling; the error is a lower-case text.
using FillFile = std::function<std::expected<void, std::string>(int fd)>;

// Replaces `target` whole with `content`. The error is a lower-case text; on failure the target
// is unchanged and no sibling is left behind.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view content,
                                              const ReplaceOptions& options = {});

// The same, with the content written by `fill` (for copies streamed from another file).
std::expected<void, std::string> replace_file_with(const std::filesystem::path& target, const FillFile& fill,
                                                   const ReplaceOptions& options = {});

// Copies `source` (a regular file) over `target` through a sibling of `target`.
std::expected<void, std::string> replace_file_with_copy(const std::filesystem::path& target,
                                                        const std::filesystem::path& source,
                                                        const ReplaceOptions& options = {});

// Removes the siblings that replaces of `target` (its final target where it is a link) left
// behind when they were cut short: regular files named as a replace names its sibling, nothing
// else. Only while no replace of `target` runs (the caller owns the folder). Best effort.
void remove_stale_siblings(const std::filesystem::path& target);

struct KeepFailure {
  bool name_taken;   // `copy` exists already
  std::string text;  // lower case
};

// Keeps what the file `source` (its final target where it is a link) holds now under the new name
// `copy`, so that it survives a replace of `source`: a second name of the same file (a hard link),
// or where the file system makes none (another file system, links refused) and `content` is
// given, a new file holding `content`, written and synced. `copy` is never replaced. The folder of
// `copy` is synced.
std::expected<void, KeepFailure> keep_copy(const std::filesystem::path& source, const std::filesystem::path& copy,
                                           std::optional<std::string_view> content);

// Creates `folder` and its missing parents with `mode`; an existing `folder` (the last part
// only) is tightened by removing the bits `mode` lacks. No bit is ever added, so a folder the
// user made read-only stays read-only.
std::expected<void, std::string> make_folder(const std::filesystem::path& folder, mode_t mode);

}  // namespace bv::support
