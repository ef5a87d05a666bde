/*
 * Reads whole files within a bound and replaces files through a temporary sibling that is renamed
 * into place. Each form of replace ends in replace_file_with, which settles the real path and the
 * permission bits, creates a Sibling, lets a callback fill it and commits it. The Sibling owns the
 * cleanup: until the rename succeeds, destroying it unlinks the temporary name. Reads and kept
 * copies also report the kind of failure, so a caller can tell a missing file or a taken name from
 * other errors.
 */
#include "bv/support/file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "bv/support/errno_text.hpp"
#include "bv/support/fd.hpp"

namespace bv::support {
namespace fs = std::filesystem;

namespace {

ReadFailure read_failure(int error) {
  if (error == ENOENT || error == ENOTDIR) return {ReadFailure::Kind::Missing, errno_text(error)};
  return {ReadFailure::Kind::Io, errno_text(error)};
}

// The file a path finally names: symbolic links followed one by one (a link may point to a file
// that does not exist yet, which the replace then creates).
std::expected<fs::path, std::string> final_target(const fs::path& target) {
  fs::path current = target;
  // Bounds the walk, so two links that point at each other end in ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return std::unexpected(errno_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(ec.message());
    // A relative link counts from the folder that holds it, not from the working directory:
    // /etc/app.conf pointing to conf/app.conf gives /etc/conf/app.conf.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(errno_text(ELOOP));
}

// A sibling is named after its target: "<target>.<tag>.tmp", the tag kTagBytes random bytes in
// lower-case hexadecimal.
constexpr std::size_t kTagBytes = 6;
constexpr std::string_view kSiblingEnd = ".tmp";

// The length is checked first, which keeps the indexing and the substr below in range. For the
// target a.conf a name must have 6 + 1 + 12 + 4 = 23 characters, as in a.conf.0123456789ab.tmp.
bool is_sibling_name(std::string_view name, std::string_view target_name) {
  if (name.size() != target_name.size() + 1 + 2 * kTagBytes + kSiblingEnd.size()) return false;
  if (!name.starts_with(target_name) || name[target_name.size()] != '.' || !name.ends_with(kSiblingEnd)) return false;
  const std::string_view tag = name.substr(target_name.size() + 1, 2 * kTagBytes);
  return std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string random_tag() {
  std::array<std::uint8_t, kTagBytes> bytes{};
  std::size_t got = 0;
  // getrandom may hand over fewer bytes than asked for, so got marks where the next call goes on.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // a fixed tag is still safe: creation is exclusive and retried
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (std::uint8_t b : bytes) {
    // Two digits per byte, high half first (0x0A becomes 0a), give the fixed length that
    // is_sibling_name expects.
    tag += kHex[b >> 4];
    tag += kHex[b & 0xF];
  }
  return tag;
}

// A bare file name has an empty parent path, which open would refuse, so the current folder is
// named instead.
fs::path folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Makes a new or renamed entry durable, as syncing a file does not by itself cover its name in the
// folder. Errors are dropped, because the entry is already in place when this runs.
void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// `content` in the new file `path` (created exclusively, mode 0600), synced; nothing is left
// behind on failure.
std::expected<void, KeepFailure> write_new_file(const fs::path& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    const int error = errno;
    return std::unexpected(KeepFailure{error == EEXIST, errno_text(error)});
  }
  int error = 0;
  if (auto written = write_all(fd.get(), content); !written) {
    // release hands the number over before close, so the destructor cannot close it a second time.
    // Where the write or the fsync fails, close is not reached and the destructor does it.
    error = written.error();
  } else if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    error = errno;
  }
  // From here on the file is one this call created, so it may be unlinked; the failed open above
  // returns without that, since a taken name is another file.
  if (error == 0) return {};
  ::unlink(path.c_str());
  return std::unexpected(KeepFailure{false, errno_text(error)});
}

// A new sibling of the target, created exclusively; removed again unless committed.
class Sibling {
 public:
  // Draws a fresh tag when a name is taken, up to 16 times; other errors from open end the
  // attempts at once.
  static std::expected<Sibling, std::string> create(const fs::path& target, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path name = target;
      name += "." + random_tag() + std::string(kSiblingEnd);
      // Starting at 0600 keeps other users out until the wanted mode is set, which happens before
      // any content is written.
      UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd) {
        if (errno == EEXIST) continue;
        return std::unexpected(errno_text(errno));
      }
      // Exactly the wanted permissions, whatever the umask.
      if (::fchmod(fd.get(), mode) != 0) {
        const int error = errno;
        ::unlink(name.c_str());
        return std::unexpected(errno_text(error));
      }
      return Sibling(std::move(fd), std::move(name));
    }
    return std::unexpected(errno_text(EEXIST));
  }

  Sibling(Sibling&& other) noexcept
      : fd_(std::move(other.fd_)), path_(std::move(other.path_)), committed_(other.committed_) {
    // The moved-from object must not unlink the file that the new object now owns.
    other.committed_ = true;
  }
  Sibling& operator=(Sibling&&) = delete;
  ~Sibling() {
    if (!committed_) ::unlink(path_.c_str());
  }

  int fd() const { return fd_.get(); }

  // The order matters. The content is synced before the rename, so that a crash does not leave the
  // target's name on a file whose data never reached the disk, and the file is closed before it as
  // well, because close can still report a write error. Only then does the hook run, as the last
  // step that can stop the replace before the rename itself.
  std::expected<void, std::string> commit(const fs::path& target, const ReplaceOptions& options) {
    if (::fsync(fd_.get()) != 0) return std::unexpected(errno_text(errno));
    if (::close(fd_.release()) != 0) return std::unexpected(errno_text(errno));
    if (options.before_rename) {
      if (auto ready = options.before_rename(); !ready) return ready;
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno));
    // The temporary name is gone after the rename, so the destructor has nothing left to remove.
    committed_ = true;
    sync_folder(folder_of(target));
    return {};
  }

 private:
  Sibling(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  fs::path path_;
  bool committed_ = false;
};

}  // namespace

// Type and size are looked at by path first, then the type again on the open descriptor and the
// size again while reading, because the file may change between these steps.
std::expected<std::string, ReadFailure> read_file(const fs::path& path, std::size_t max_bytes,
                                                  const ReadOptions& options) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(read_failure(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{ReadFailure::Kind::NotRegular, "not a regular file"});
  const auto too_large = [&] {
    return ReadFailure{ReadFailure::Kind::TooLarge,
                       "the file is larger than " + std::to_string(max_bytes) + " bytes"};
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::unexpected(too_large());
  // Non-blocking, so a pipe swapped in after the check cannot block the open or the reads.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(read_failure(errno));
  // The path may name another file by now, but the descriptor cannot, so this second look decides.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(read_failure(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{ReadFailure::Kind::NotRegular, "not a regular file"});
  // Best effort: the content is still wanted where the bits cannot be changed.
  if (options.keep_only) (void)keep_only_mode_bits(fd.get(), *options.keep_only);

  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failure(errno));
    }
    if (n == 0) break;
    // The size from stat does not bind the read: the file may have grown, or may report 0 and
    // still have content, as many files under /proc do. Testing before the append keeps content
    // within max_bytes, and a file of exactly max_bytes passes.
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(too_large());
    content.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<void, std::string> keep_only_mode_bits(int fd, mode_t allowed) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
  const mode_t current = st.st_mode & 07777;
  // With 0600 allowed, 0644 becomes 0600 while 0400 stays as it is. Bits that already fit need no
  // fchmod, so such a file passes whoever owns it.
  if ((current & ~allowed) == 0) return {};
  if (::fchmod(fd, current & allowed) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> replace_file_with(const fs::path& target, const FillFile& fill,
                                                   const ReplaceOptions& options) {
  std::expected<fs::path, std::string> resolved = target;
  // Settled before the sibling is named, so the sibling lies in the real file's folder and the
  // rename stays within one file system. With ReplaceLink the path is kept as given, and rename
  // then replaces the link itself.
  if (options.at_link == AtLink::ReplaceTarget) resolved = final_target(target);
  if (!resolved) return std::unexpected(resolved.error());
  mode_t mode = options.new_file_mode;
  struct stat st {};
  if (options.mode) {
    mode = *options.mode;
  } else if (::lstat(resolved->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Only a file's own bits carry over; a link's say nothing of what it stood for.
    mode = st.st_mode & 07777;
  }
  auto sibling = Sibling::create(*resolved, mode);
  if (!sibling) return std::unexpected(sibling.error());
  // The descriptor is only lent to fill, which must leave it open: commit still syncs and closes
  // it.
  if (auto filled = fill(sibling->fd()); !filled) return filled;
  return sibling->commit(*resolved, options);
}

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view content,
                                              const ReplaceOptions& options) {
  return replace_file_with(
      target,
      [content](int fd) -> std::expected<void, std::string> {
        if (auto written = write_all(fd, content); !written) return std::unexpected(errno_text(written.error()));
        return {};
      },
      options);
}

std::expected<void, std::string> replace_file_with_copy(const fs::path& target, const fs::path& source,
                                                        const ReplaceOptions& options) {
  // The source is opened and checked before a sibling exists, so a bad source fails without
  // touching the target's folder. O_NONBLOCK keeps the open from waiting on a pipe.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  return replace_file_with(
      target,
      [&in](int fd) -> std::expected<void, std::string> {
        // Copying in pieces of 65536 bytes keeps memory use independent of the file's size; unlike
        // read_file, this sets no upper bound.
        std::array<char, 65536> chunk{};
        for (;;) {
          const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
          }
          if (n == 0) return {};
          if (auto written = write_all(fd, std::string_view(chunk.data(), static_cast<std::size_t>(n))); !written) {
            return std::unexpected(errno_text(written.error()));
          }
        }
      },
      options);
}

void remove_stale_siblings(const fs::path& target) {
  auto resolved = final_target(target);
  if (!resolved) return;
  const std::string target_name = resolved->filename().string();
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator(folder_of(*resolved), ec)) {
    if (!is_sibling_name(entry.path().filename().string(), target_name)) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a matching name is left alone.
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(entry.path().c_str());
  }
}

std::expected<void, KeepFailure> keep_copy(const fs::path& source, const fs::path& copy,
                                           std::optional<std::string_view> content) {
  // A hard link preserves the old content only because a replace swaps in a new file; writing into
  // source in place would change copy too. AT_SYMLINK_FOLLOW links the file behind a symbolic link
  // rather than the link.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, copy.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int error = errno;
    // A taken name is final even when content is given. Other link errors lead to the written copy
    // if there is content, and are returned as they are if not.
    if (error == EEXIST || !content) return std::unexpected(KeepFailure{error == EEXIST, errno_text(error)});
    if (auto written = write_new_file(copy, *content); !written) return written;
  }
  sync_folder(folder_of(copy));
  return {};
}

std::expected<void, std::string> make_folder(const fs::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    // For /a/b this tries /, /a and /a/b in turn. Creating first and looking only on EEXIST means
    // that another process making the same part meanwhile does no harm; stat follows links, so a
    // link to a folder counts as one.
    if (::mkdir(partial.c_str(), mode) == 0) continue;
    const int error = errno;
    if (error != EEXIST) return std::unexpected(errno_text(error));
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(partial.string() + " is not a folder");
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  const mode_t current = st.st_mode & 07777;
  // For mode 0700, an existing 0755 becomes 0700 and 0500 stays. chmod is skipped when there is
  // nothing to remove.
  if ((current & ~mode) != 0 && ::chmod(folder.c_str(), current & mode) != 0) {
    return std::unexpected(errno_text(errno));
  }
  return {};
}

}  // namespace bv::support
