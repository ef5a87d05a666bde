/*
 * Takes the lock on paths in a temporary folder and checks who gets it, what the loser is told and
 * which mode the file ends up with. A successful take() returns a value that holds the lock for as
 * long as it lives; a failed one carries an error whose held_elsewhere tells a running holder from
 * a path that cannot be used. The tests therefore keep the first result in a named variable while
 * they try a second take.
 */
#include "bv/app/shell/instance_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "bv/testkit/env_guard.hpp"
#include "bv/testkit/non_root.hpp"
#include "bv/testkit/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using bv::app::shell::InstanceLock;

class InstanceLockTest : public ::testing::Test {
 protected:

  // Whether this process may open `path` for writing.
  static bool writable(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }

  // Two copies that find the lock file at `file`: the first holds the lock, the second is told
  // that another one does.
  static void expect_one_copy(const fs::path& file) {
    // Must stay a named local: a discarded result would let go of the lock at the end of its
    // statement, and the second take would succeed.
    auto first = InstanceLock::take(file);
    ASSERT_TRUE(first) << first.error().text;
    auto second = InstanceLock::take(file);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().held_elsewhere) << second.error().text;
  }

  // lstat reports on a link itself, not its target. The mask drops the file type but keeps the
  // setuid, setgid and sticky bits, so a stray one of those fails the comparison too.
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  bv::testkit::TempFolder temp_{"bv-instance-lock"};
  // Members are initialised in declaration order, so temp_ has to come before the paths built from
  // it.
  fs::path folder_ = temp_.path();
  fs::path file_ = folder_ / "borvane.lock";
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndTheLockIsFreeOnceItsHolderLetsGo) {
  {
    auto first = InstanceLock::take(file_);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->file(), file_);
    auto second = InstanceLock::take(file_);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().held_elsewhere) << second.error().text;
  }
  EXPECT_TRUE(InstanceLock::take(file_));
}

TEST_F(InstanceLockTest, AHolderThatIsKilledLeavesNoLockBehind) {
  // The child writes one byte once its take has returned, so the parent never tries the lock too
  // early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto lock = InstanceLock::take(file_);
    const char taken = lock ? '1' : '0';
    if (::write(ready[1], &taken, 1) != 1) ::_exit(2);
    // Never returns into the test runner, and the destructor of `lock` never runs: only the end of
    // the process can free the lock.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // However the checks below end, the child does not outlive the test.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  char taken = 0;
  // With the parent's write end closed, a child that dies early gives end of file, hence 0 here,
  // instead of a read that waits forever.
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(taken, '1');
  auto meanwhile = InstanceLock::take(file_);
  EXPECT_TRUE(!meanwhile && meanwhile.error().held_elsewhere);

  ::kill(child, SIGKILL);
  // kill() only sends the signal; once waitpid returns, the child's descriptors are closed and the
  // lock can be tried again.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // A reaped number may be given to another process, so the destructor must not signal it.
  reap.pid = 0;
  // The file stays; the lock on it does not.
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_TRUE(InstanceLock::take(file_));
}

TEST_F(InstanceLockTest, TheFileIsPrivateToTheUser) {
  // With no umask, the mode found below is the one take() chose, not one the environment happened
  // to narrow.
  const mode_t before = ::umask(0);
  auto lock = InstanceLock::take(file_);
  ::umask(before);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_EQ(mode_of(file_), 0600);
}

TEST_F(InstanceLockTest, AnExistingFileOthersCouldOpenIsTightened) {
  std::ofstream(file_) << "left by an older copy";
  fs::permissions(file_, fs::perms(0666));
  ASSERT_TRUE(InstanceLock::take(file_));
  EXPECT_EQ(mode_of(file_), 0600);
}

TEST_F(InstanceLockTest, AFileThisUserMayOnlyReadStillKeepsASecondCopyOut) {
  // Root may open a file for writing whatever its mode, which would defeat the check of writable()
  // below.
  BV_RUN_AS_NON_ROOT();
  std::ofstream(file_) << "left read-only";
  fs::permissions(file_, fs::perms(0400));
  ASSERT_FALSE(writable(file_));
  expect_one_copy(file_);
  EXPECT_EQ(mode_of(file_), 0400) << "never made writable";
}

// Root's lock file, readable by all, as a start with sudo could leave it in the user's folder.
// Root makes it before the rest of the test runs as a user who is not root, which finds it
// through the environment it inherits.
constexpr const char* kRootsLockFile = "BV_TEST_ROOTS_LOCK_FILE";

TEST_F(InstanceLockTest, AnotherUsersFileThisUserMayReadStillKeepsASecondCopyOut) {
  // Declared outside the block so that the folder and the variable last until the test ends.
  std::optional<bv::testkit::TempFolder> roots;
  std::optional<bv::testkit::EnvGuard> told;
  if (::geteuid() == 0) {
    roots.emplace("bv-instance-lock-root");
    fs::permissions(roots->path(), fs::perms(0755));
    const fs::path made = roots->path() / "borvane.lock";
    std::ofstream(made) << "left by root";
    fs::permissions(made, fs::perms(0644));
    told.emplace(kRootsLockFile, made.string());
  }
  BV_RUN_AS_NON_ROOT();
  const char* roots_file = std::getenv(kRootsLockFile);
  if (roots_file == nullptr) GTEST_SKIP() << "only root can make a file of another user";
  const fs::path file(roots_file);
  ASSERT_FALSE(writable(file));
  expect_one_copy(file);
  EXPECT_EQ(mode_of(file), 0644);
}

TEST_F(InstanceLockTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_symlink(elsewhere, file_);
  auto lock = InstanceLock::take(file_);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().held_elsewhere);
  EXPECT_NE(lock.error().text.find("symbolic link"), std::string::npos) << lock.error().text;
  // symlink_status does not follow links, so this shows that nothing was created at the link's
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
}

TEST_F(InstanceLockTest, APipeOrAFolderInPlaceOfTheFileIsRefusedWithoutWaiting) {
  // Nobody opens the other end, so a plain blocking open for reading or for writing alone would
  // hang here.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  auto pipe = InstanceLock::take(file_);
  ASSERT_FALSE(pipe);
  EXPECT_FALSE(pipe.error().held_elsewhere);
  fs::remove(file_);
  fs::create_directory(file_);
  auto folder = InstanceLock::take(file_);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().held_elsewhere);
}

}  // namespace
