/*
 * Finds an installed layout and puts new versions into it. The root holds a folder `versions` and
 * a link `current` that leads to one folder inside it. locate_installed_layout proves that the
 * program runs from that folder. install_version unpacks an archive into a hidden folder, checks
 * it, flushes it to disk, renames it to its version name and lastly swaps the link. Until that
 * swap `current` still leads to the old version, so the order of these steps must stay.
 */
#include "bv/update/installed_layout.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "bv/support/errno_text.hpp"
#include "bv/support/fd.hpp"
#include "release_links.hpp"

namespace bv::update {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Lets unique_ptr free the handle on the many early returns of unpack.
struct ReadArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A relative path without "..", absolute parts or empty names; "./" prefixes dropped.
std::optional<fs::path> safe_relative(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  // An empty path means the archive's own top folder, as for "./", and is a valid answer, unlike
  // nullopt.
  if (name.empty() || name == ".") return fs::path();
  // Tested after the "./" prefixes are gone, since ".//etc" turns into "/etc" at that point.
  if (name.starts_with('/')) return std::nullopt;
  fs::path path(name);
  for (const auto& part : path) {
    if (part == ".." || part.empty()) return std::nullopt;
  }
  return path;
}

std::unexpected<std::string> link_outside(std::string_view name) {
  return fail(fmt::format("the release archive holds a link that leads outside its folder: {:?}", name));
}

// On failure, whatever was already written stays in `into`; install_version removes that folder
// through its Cleanup.
std::expected<void, std::string> unpack(int archive_fd, const fs::path& into, const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadArchiveFree> in(archive_read_new());
  std::unique_ptr<archive, WriteArchiveFree> out(archive_write_disk_new());
  if (!in || !out) return fail("cannot start unpacking: out of memory");
  // Compression is detected from the content, but the format inside has to be tar.
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  // Names are checked here and made absolute below the new folder, so libarchive's own refusal of
  // absolute paths is not asked for; it still refuses ".." and writing through links.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  // libarchive reads from the descriptor's current position, which may be at the end after the
  // download was written.
  if (::lseek(archive_fd, 0, SEEK_SET) != 0) return fail("cannot rewind the downloaded release: " + support::errno_text(errno));
  if (archive_read_open_fd(in.get(), archive_fd, 64 * 1024) != ARCHIVE_OK) {
    return fail(fmt::format("the release is not an archive: {}", archive_error_string(in.get())));
  }
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  ReleaseLinks links;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are refused too, as they also differ from ARCHIVE_OK.
    if (r != ARCHIVE_OK) return fail(fmt::format("the release archive is damaged: {}", archive_error_string(in.get())));
    if (++entries > limits.max_entries) return fail("the release archive has too many entries");
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    auto relative = safe_relative(name);
    if (!relative) return fail(fmt::format("the release archive names a path outside its folder: {:?}", name));
    if (relative->empty()) continue;  // the archive's own top folder
    if (archive_entry_hardlink(entry) != nullptr) return fail(fmt::format("the release archive holds a hard link: {:?}", name));
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr) return link_outside(name);
      // The link is added before it is tested, under its name inside the archive. This early test
      // knows just the links seen so far, so the whole set is tested again at the end.
      links.add(relative->string(), target);
      if (!links.leads_inside(relative->string())) return link_outside(name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail(fmt::format("the release archive holds something other than files and folders: {:?}", name));
    }
    // No set-id or sticky bits, nothing writable by others.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    // The checked relative path is joined to the target folder, and this replaces the name from
    // the archive. Without it libarchive would unpack relative to the working directory.
    const std::string destination = (into / *relative).string();
    archive_entry_set_pathname(entry, destination.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return fail(fmt::format("cannot unpack {:?}: {}", name, archive_error_string(out.get())));
    }
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int d = archive_read_data_block(in.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return fail(fmt::format("the release archive is damaged: {}", archive_error_string(in.get())));
        // The bytes really unpacked are counted, not the size the header states. The test comes
        // before the write, so the block that passes the limit is not written.
        total += size;
        if (total > limits.max_total_bytes) return fail("the release archive unpacks to more than the allowed size");
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
          return fail(fmt::format("cannot unpack {:?}: {}", name, archive_error_string(out.get())));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return fail(fmt::format("cannot unpack {:?}: {}", name, archive_error_string(out.get())));
    }
  }
  // Closing applies folder modes and times that libarchive puts off until the end. It is called
  // explicitly because the deleter would drop its error.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return fail(fmt::format("cannot finish unpacking: {}", archive_error_string(out.get())));
  }
  // Unpacking never writes through a link, so nothing outside was touched; a link made later may
  // still lie on the way of an earlier one and lead it out.
  if (auto outside = links.first_leading_outside()) return link_outside(*outside);
  return {};
}

// A fresh, uniquely named hidden sibling of `near` (a folder or a name to make).
std::expected<fs::path, std::string> make_hidden_folder(const fs::path& parent, std::string_view stem) {
  std::string pattern = (parent / fmt::format(".{}-XXXXXX", stem)).string();
  // mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards. As the
  // folder is made inside `parent`, a later rename to another name there stays on one file system.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(fmt::format("cannot make a folder in {}: {}", parent.string(), support::errno_text(errno)));
  }
  return fs::path(pattern);
}

// Makes renames within the folder last through a crash. This is best effort: a folder that cannot
// be opened is skipped without an error.
void sync_folder(const fs::path& folder) {
  support::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

std::optional<fs::path> default_layout_root() {
  // A relative or empty XDG_DATA_HOME is ignored and HOME is tried instead, under the same rule
  // that the path must be absolute.
  if (const char* data = ::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return fs::path(data) / "borvane";
  }
  if (const char* home = ::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / ".local" / "share" / "borvane";
  }
  return std::nullopt;
}

fs::path running_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

std::expected<InstalledLayout, std::string> locate_installed_layout(const fs::path& root, const fs::path& executable) {
  std::error_code ec;
  const fs::path link = root / "current";
  // symlink_status looks at the link itself; a real folder named `current` is refused, as the
  // later rename is meant to replace a link.
  if (!fs::is_symlink(fs::symlink_status(link, ec))) {
    return fail(fmt::format("there is no installed layout: {} is not a link to the running version", link.string()));
  }
  const fs::path versions = fs::canonical(root / "versions", ec);
  if (ec) return fail(fmt::format("there is no installed layout: {} is missing", (root / "versions").string()));
  // Both sides are resolved before the comparison, so it still holds when the root is itself
  // reached through links. A link that leads deeper, such as to versions/1.2.0/bin, fails because
  // its parent is not `versions`.
  const fs::path current = fs::canonical(link, ec);
  if (ec || !fs::is_directory(current) || current.parent_path() != versions) {
    return fail(fmt::format("the installed layout is damaged: {} does not lead to a version folder", link.string()));
  }
  const fs::path running = fs::canonical(executable, ec);
  // The program must lie directly in the version folder, which is also where install_version looks
  // for it in a new release.
  if (ec || running.parent_path() != current) {
    return fail(fmt::format("borvane runs from {}, not from its installed layout in {}", executable.string(),
                            root.string()));
  }
  return InstalledLayout{fs::canonical(root)};
}

std::expected<void, std::string> install_version(const InstalledLayout& layout, std::string_view version, int archive_fd,
                                                 const UnpackLimits& limits) {
  auto version_path = safe_relative(version);
  // The version has to be one path part: "1.2.0" passes and "a/b" counts as two. A leading dot is
  // refused, which keeps versions apart from the hidden folders made beside them.
  if (version.empty() || version.starts_with('.') || !version_path || std::distance(version_path->begin(), version_path->end()) != 1) {
    return fail(fmt::format("the version {:?} cannot name a folder", version));
  }
  const fs::path final_folder = layout.versions() / *version_path;
  std::error_code ec;
  // Compares what the paths lead to, following `current`. Without this the running version would
  // be set aside and deleted below. If the folder does not exist yet, the answer is false and the
  // install goes on.
  if (fs::equivalent(final_folder, layout.current_link(), ec)) {
    return fail(fmt::format("version {} is the one running", version));
  }

  auto partial = make_hidden_folder(layout.versions(), fmt::format("{}.partial", version));
  if (!partial) return std::unexpected(partial.error());
  // Removes the folder in `path` on each early return. The path first names the partial folder,
  // then the final one after the rename, and is cleared once `current` leads there.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      if (!path.empty()) fs::remove_all(path, ignored);
    }
  } cleanup{*partial};

  if (auto unpacked = unpack(archive_fd, *partial, limits); !unpacked) return unpacked;
  struct stat st{};
  const fs::path program = *partial / kExecutableName;
  // lstat does not follow links, so the program must be a regular file itself, and executable for
  // its owner.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail(fmt::format("the release archive has no program \"{}\" at its top", kExecutableName));
  }
  // Everything unpacked reaches the disk before `current` can lead to it.
  if (support::UniqueFd fd(::open(partial->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) ::syncfs(fd.get());

  // A folder of this version left by an earlier attempt (never the running one) is set aside.
  if (fs::exists(fs::symlink_status(final_folder, ec))) {
    auto aside = make_hidden_folder(layout.versions(), fmt::format("{}.old", version));
    if (!aside) return std::unexpected(aside.error());
    // A folder cannot be renamed over one that has content, so the name must be free first. Moving
    // the old folder away in one step also avoids leaving a half-deleted folder under the
    // version's name.
    if (::rename(final_folder.c_str(), (*aside / "old").c_str()) != 0) {
      return fail(fmt::format("cannot set aside {}: {}", final_folder.string(), support::errno_text(errno)));
    }
    fs::remove_all(*aside, ec);
  }
  if (::rename(partial->c_str(), final_folder.c_str()) != 0) {
    return fail(fmt::format("cannot move the new version into {}: {}", final_folder.string(), support::errno_text(errno)));
  }
  cleanup.path = final_folder;  // removed again if the switch fails
  // The folder's new name should be on disk before the link that uses it.
  sync_folder(layout.versions());

  // The new link is made beside `current` and renamed over it in one step.
  const std::string link_target = (fs::path("versions") / *version_path).string();
  fs::path new_link;
  for (int attempt = 0; attempt < 16 && new_link.empty(); ++attempt) {
    std::string name = (layout.root / ".current-XXXXXX").string();
    // mkstemp is used just to find a free name, as it makes a file and not a link. Something else
    // may take the name between unlink and symlink; symlink then fails without overwriting it, and
    // the loop tries another, up to 16 times.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return fail(fmt::format("cannot make the new link: {}", support::errno_text(errno)));
    ::close(fd);
    ::unlink(name.c_str());
    if (::symlink(link_target.c_str(), name.c_str()) == 0) new_link = name;
  }
  if (new_link.empty()) return fail("cannot make the new link: every name was taken");
  // rename replaces the link itself and not the folder it leads to, so others see either the old
  // or the new target.
  if (::rename(new_link.c_str(), layout.current_link().c_str()) != 0) {
    // Saved first because unlink may change errno.
    const int saved = errno;
    ::unlink(new_link.c_str());
    return fail(fmt::format("cannot switch {}: {}", layout.current_link().string(), support::errno_text(saved)));
  }
  // The new version is in use now, so Cleanup must no longer delete it.
  cleanup.path.clear();
  sync_folder(layout.root);
  return {};
}

}  // namespace bv::update
