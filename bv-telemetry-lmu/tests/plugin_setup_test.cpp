#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "bv/json/json.hpp"
#include "bv/telemetry/lmu/plugin_setup.hpp"
#include "bv/telemetry/lmu/plugin_setup_json.hpp"
#include "temp_folder.hpp"

namespace bv::telemetry::lmu {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

constexpr std::string_view kOnlyEntry =
    "{\n  \"rFactor2SharedMemoryMapPlugin64.dll\": {\n    \"  Enabled\": 1\n  }\n}";

class PluginSetup : public ::testing::Test {
 protected:
  TempFolder game;
  fs::path variables() const { return plugin_variables_path(game.path()); }
  fs::path backup() const { return backup_path(variables()); }
  fs::path plugin() const { return game.path() / "Plugins" / "rFactor2SharedMemoryMapPlugin64.dll"; }
  void install() { write_file(plugin(), "MZ plugin"); }
};

// --- inspect --------------------------------------------------------------------------------

TEST_F(PluginSetup, InspectWithoutAFolderOnThisPlatformFindsNothing) {
  EXPECT_TRUE(candidate_install_paths().empty());
  const PluginStatus s = inspect(std::nullopt);
  EXPECT_FALSE(s.installPath);
  ASSERT_EQ(s.steps.size(), 1U);
  EXPECT_EQ(s.steps[0], (SetupStep{"install", "Find Le Mans Ultimate",
                                   "Borvane could not find a Le Mans Ultimate installation. Choose the "
                                   "game folder manually.",
                                   false, false}));
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(json::to_compact(s).rfind(R"({"installPath":null,"steps":[{"id":"install","title":)", 0), 0U);
  EXPECT_NE(json::to_compact(s).find(R"("ready":false,"downloadUrl":"https://)"), std::string::npos);
}

TEST_F(PluginSetup, InspectTakesTheFirstExistingCandidate) {
  const fs::path missing = game.path() / "nope";
  const fs::path second = game.path() / "second";
  fs::create_directories(second);
  const PluginStatus s = inspect(std::nullopt, {missing, second, game.path()});
  EXPECT_EQ(s.installPath, second.string());
  EXPECT_EQ(s.steps.size(), 3U);
}

TEST_F(PluginSetup, InspectFolderWithoutPluginDoesNotConsultTheVariablesFile) {
  write_file(variables(), R"({"rFactor2SharedMemoryMapPlugin64.dll":{"  Enabled":1}})");
  const PluginStatus s = inspect(game.path());
  EXPECT_EQ(s.installPath, game.path().string());
  ASSERT_EQ(s.steps.size(), 3U);
  EXPECT_EQ(s.steps[0].id, "dll");
  EXPECT_EQ(s.steps[0].detail,
            "This version of Le Mans Ultimate does not publish telemetry itself, so it needs "
            "rFactor2SharedMemoryMapPlugin64.dll. Download it from the official releases page and choose "
            "the file — Borvane will copy it into the game's Plugins folder.");
  EXPECT_FALSE(s.steps[0].satisfied || s.steps[0].fixable);
  EXPECT_EQ(s.steps[1].id, "enabled");
  EXPECT_FALSE(s.steps[1].satisfied || s.steps[1].fixable);
  EXPECT_EQ(s.steps[2].id, "restart");
  EXPECT_EQ(s.steps[2].title, "Restart the game");
  EXPECT_FALSE(s.steps[2].satisfied);
  EXPECT_FALSE(s.ready);
}

TEST_F(PluginSetup, InstalledWithOneSpaceEnabledKeyIsNotEnabledButFixable) {
  install();
  write_file(variables(), R"({"rFactor2SharedMemoryMapPlugin64.dll": {" Enabled": 1}})");
  const PluginStatus s = inspect(game.path());
  EXPECT_TRUE(s.steps[0].satisfied);
  EXPECT_EQ(s.steps[0].detail, "rFactor2SharedMemoryMapPlugin64.dll is installed.");
  EXPECT_FALSE(s.steps[1].satisfied);
  EXPECT_TRUE(s.steps[1].fixable);
  EXPECT_FALSE(s.ready);
}

TEST_F(PluginSetup, InstalledAndEnabledIsReady) {
  install();
  write_file(variables(), R"({"rFactor2SharedMemoryMapPlugin64.dll": {"Enabled": 1}})");
  const PluginStatus s = inspect(game.path());
  EXPECT_TRUE(s.ready);
  for (const SetupStep& step : s.steps) EXPECT_TRUE(step.satisfied) << step.id;
  EXPECT_EQ(s.steps[1].detail, "The plugin is enabled.");
}

// --- plugin_enabled -------------------------------------------------------------------------

TEST_F(PluginSetup, PluginEnabledReadsOnlyTheIntegerOne) {
  struct Case {
    const char* content;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":{"  Enabled":1}})", true},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":{"Enabled":1}})", true},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":{"  Enabled":0,"Enabled":1}})", false},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":{"  Enabled":true}})", false},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":{"  Enabled":1.0}})", false},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":{"  Enabled":1e0}})", false},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":{"  Enabled":"1"}})", false},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":{"  Enabled":2}})", false},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":{}})", false},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":"x"})", false},
      {R"({"rfactor2sharedmemorymapplugin64.dll":{"  Enabled":1}})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"rFactor2SharedMemoryMapPlugin64.dll":)", std::nullopt},
  };
  for (const Case& c : cases) {
    write_file(variables(), c.content);
    EXPECT_EQ(plugin_enabled(variables()), c.expected) << c.content;
  }
  EXPECT_EQ(plugin_enabled(game.path() / "missing.JSON"), std::nullopt);
}

// --- install_plugin_from --------------------------------------------------------------------

TEST_F(PluginSetup, InstallRefusesAFileWithAnotherNameAndCopiesNothing) {
  TempFolder downloads;
  for (const char* name : {"rfactor2sharedmemorymapplugin64.dll", "plugin.dll"}) {
    write_file(downloads.path() / name, "MZ");
    auto r = install_plugin_from(game.path(), downloads.path() / name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Expected a file named rFactor2SharedMemoryMapPlugin64.dll.");
  }
  auto dir = install_plugin_from(game.path(), downloads.path() / "");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Expected a file named rFactor2SharedMemoryMapPlugin64.dll.");
  EXPECT_FALSE(fs::exists(game.path() / "Plugins"));
}

TEST_F(PluginSetup, InstallCreatesPluginsAndReplacesAnOlderCopyThroughASibling) {
  TempFolder downloads;
  const fs::path source = downloads.path() / "rFactor2SharedMemoryMapPlugin64.dll";
  write_file(source, std::string(200000, 'A'));
  ASSERT_TRUE(install_plugin_from(game.path(), source));
  EXPECT_EQ(read_file(plugin()), std::string(200000, 'A'));

  write_file(source, "newer");
  ASSERT_TRUE(install_plugin_from(game.path(), source));
  EXPECT_EQ(read_file(plugin()), "newer");
  EXPECT_EQ(names_in(game.path() / "Plugins"), std::vector<std::string>{"rFactor2SharedMemoryMapPlugin64.dll"});
  EXPECT_EQ(read_file(source), "newer");
}

TEST_F(PluginSetup, InstallingTheInstalledFileOntoItselfLeavesItIntact) {
  install();
  ASSERT_TRUE(install_plugin_from(game.path(), plugin()));
  EXPECT_EQ(read_file(plugin()), "MZ plugin");
  // The same file reached through another spelling of the path.
  const fs::path other = game.path() / "Plugins" / ".." / "Plugins" / "rFactor2SharedMemoryMapPlugin64.dll";
  ASSERT_TRUE(install_plugin_from(game.path(), other));
  EXPECT_EQ(read_file(plugin()), "MZ plugin");
}

TEST_F(PluginSetup, InstallReplacesALinkInThePluginsFolderAndNeverWritesThroughIt) {
  TempFolder downloads;
  TempFolder elsewhere;
  const fs::path source = downloads.path() / "rFactor2SharedMemoryMapPlugin64.dll";
  write_file(source, "MZ new plugin");
  const fs::path outside = elsewhere.path() / "kept.dll";
  write_file(outside, "another file");
  struct Case {
    const char* name;
    fs::path link_to;
  };
  // A link to a file outside the folder, and one to the very file chosen for the install.
  for (const Case& c : {Case{"to another file", outside}, Case{"to the chosen file", source}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game.path() / "Plugins");
    fs::create_directories(game.path() / "Plugins");
    fs::create_symlink(c.link_to, plugin());
    ASSERT_TRUE(install_plugin_from(game.path(), source));
    EXPECT_FALSE(fs::is_symlink(plugin()));
    EXPECT_TRUE(fs::is_regular_file(plugin()));
    EXPECT_EQ(read_file(plugin()), "MZ new plugin");
    EXPECT_EQ(read_file(outside), "another file");
    EXPECT_EQ(read_file(source), "MZ new plugin");
    EXPECT_EQ(names_in(game.path() / "Plugins"), std::vector<std::string>{"rFactor2SharedMemoryMapPlugin64.dll"});
  }
}

TEST_F(PluginSetup, InstallReportsAMissingSourceAndAnUncreatableFolder) {
  TempFolder downloads;
  auto missing = install_plugin_from(game.path(), downloads.path() / "rFactor2SharedMemoryMapPlugin64.dll");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not copy the plugin: No such file or directory");
  EXPECT_TRUE(names_in(game.path() / "Plugins").empty());

  TempFolder other_game;
  write_file(other_game.path() / "Plugins", "a file where the folder should be");
  write_file(downloads.path() / "rFactor2SharedMemoryMapPlugin64.dll", "MZ");
  auto blocked = install_plugin_from(other_game.path(), downloads.path() / "rFactor2SharedMemoryMapPlugin64.dll");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("could not create " + (other_game.path() / "Plugins").string() + ": ", 0), 0U)
      << blocked.error();
}

// --- enable_plugin --------------------------------------------------------------------------

TEST_F(PluginSetup, EnableWithoutAFileCreatesTheFoldersAndOnlyThePluginEntry) {
  ASSERT_TRUE(enable_plugin(game.path()));
  EXPECT_EQ(read_file(variables()), kOnlyEntry);
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(names_in(variables().parent_path()), std::vector<std::string>{"CustomPluginVariables.JSON"});
  install();
  EXPECT_TRUE(inspect(game.path()).ready);
}

TEST_F(PluginSetup, EnableKeepsEveryOtherKeySortedAndBacksUpTheOriginalFirst) {
  const std::string original =
      R"({"zPlugin.dll":{"  Enabled":0,"Setting":"a"},"rFactor2SharedMemoryMapPlugin64.dll":)"
      R"({"  Enabled":0,"DebugISIInternals":0,"UnsubscribedBuffersMask":160},"AnotherPlugin.dll":{"  Enabled":1}})";
  write_file(variables(), original);
  ASSERT_TRUE(enable_plugin(game.path()));
  EXPECT_EQ(read_file(backup()), original);
  EXPECT_EQ(read_file(variables()),
            "{\n"
            "  \"AnotherPlugin.dll\": {\n    \"  Enabled\": 1\n  },\n"
            "  \"rFactor2SharedMemoryMapPlugin64.dll\": {\n    \"  Enabled\": 1,\n"
            "    \"DebugISIInternals\": 0,\n    \"UnsubscribedBuffersMask\": 160\n  },\n"
            "  \"zPlugin.dll\": {\n    \"  Enabled\": 0,\n    \"Setting\": \"a\"\n  }\n"
            "}");
  EXPECT_EQ(names_in(variables().parent_path()),
            (std::vector<std::string>{"CustomPluginVariables.JSON", "CustomPluginVariables.JSON.borvane.bak"}));
}

TEST_F(PluginSetup, TheBackupReplacesALinkInItsPlaceAndNeverWritesThroughIt) {
  TempFolder elsewhere;
  const fs::path outside = elsewhere.path() / "kept.json";
  write_file(outside, "another file");
  const std::string original = R"({"Other.dll":{"  Enabled":1}})";
  write_file(variables(), original);
  fs::create_symlink(outside, backup());
  ASSERT_TRUE(enable_plugin(game.path()));
  EXPECT_FALSE(fs::is_symlink(backup()));
  EXPECT_EQ(read_file(backup()), original);
  EXPECT_EQ(read_file(outside), "another file");
}

TEST_F(PluginSetup, EnableOnAFileHoldingAnArrayChangesNothing) {
  write_file(variables(), "[1, 2]");
  auto r = enable_plugin(game.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "CustomPluginVariables.JSON is not in the expected format.");
  EXPECT_EQ(read_file(variables()), "[1, 2]");
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(PluginSetup, EnableReplacesAnEntryThatIsNotAnObject) {
  write_file(variables(), R"({"rFactor2SharedMemoryMapPlugin64.dll":"x"})");
  ASSERT_TRUE(enable_plugin(game.path()));
  EXPECT_EQ(read_file(variables()), kOnlyEntry);
}

TEST_F(PluginSetup, EnableTwiceBacksUpTheEditedFileAndWritesTheSameContent) {
  write_file(variables(), R"({"Other.dll":{"  Enabled":1}})");
  ASSERT_TRUE(enable_plugin(game.path()));
  const std::string first = read_file(variables());
  ASSERT_TRUE(enable_plugin(game.path()));
  EXPECT_EQ(read_file(backup()), first);
  EXPECT_EQ(read_file(variables()), first);
}

TEST_F(PluginSetup, EnableRefusesAFileThatIsNotValidJsonAndWritesNothing) {
  const std::string broken = "{\"Other.dll\": {\"  Enabled\": 1},\n";
  write_file(variables(), broken);
  auto r = enable_plugin(game.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(variables().string() + " could not be read: ", 0), 0U) << r.error();
  EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  EXPECT_EQ(read_file(variables()), broken);
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(names_in(variables().parent_path()), std::vector<std::string>{"CustomPluginVariables.JSON"});
}

TEST_F(PluginSetup, EnableRefusesAFileThatExistsButCannotBeRead) {
  // A folder in the file's place cannot be read, whoever runs the test.
  fs::create_directories(variables());
  auto r = enable_plugin(game.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), variables().string() + " could not be read: Is a directory");
  EXPECT_TRUE(fs::is_directory(variables()));
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(PluginSetup, EnableRefusesAFileWithoutReadPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string original = R"({"Other.dll":{"  Enabled":1}})";
  write_file(variables(), original);
  fs::permissions(variables(), fs::perms::none);
  auto r = enable_plugin(game.path());
  fs::permissions(variables(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), variables().string() + " could not be read: Permission denied");
  EXPECT_EQ(read_file(variables()), original);
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(PluginSetup, FailedBackupLeavesTheFileUnchanged) {
  const std::string original = R"({"Other.dll":{"  Enabled":1}})";
  write_file(variables(), original);
  fs::create_directories(backup() / "occupied");  // a non-empty folder cannot be replaced
  auto r = enable_plugin(game.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("could not create a backup: ", 0), 0U) << r.error();
  EXPECT_EQ(read_file(variables()), original);
  EXPECT_EQ(names_in(variables().parent_path()),
            (std::vector<std::string>{"CustomPluginVariables.JSON", "CustomPluginVariables.JSON.borvane.bak"}));
}

TEST_F(PluginSetup, EnableReplacesTheFileByRenameAndKeepsItsPermissions) {
  write_file(variables(), R"({"Other.dll":{"  Enabled":1}})");
  fs::permissions(variables(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat before {};
  ASSERT_EQ(::stat(variables().c_str(), &before), 0);
  ASSERT_TRUE(enable_plugin(game.path()));
  struct stat after {};
  ASSERT_EQ(::stat(variables().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place, not rewritten in place
  EXPECT_EQ(after.st_mode & 07777, 0640U);
}

TEST_F(PluginSetup, AVariablesFileOverTheBoundIsRefusedAndNothingIsWritten) {
  install();
  // Valid JSON that enables the plug-in, padded past the bound: refused for its size alone.
  std::string large = R"({"rFactor2SharedMemoryMapPlugin64.dll":{"  Enabled":1}})";
  large.resize(kMaxVariablesFileBytes + 1, ' ');
  write_file(variables(), large);
  auto r = enable_plugin(game.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), variables().string() + " could not be read: the file is larger than 4194304 bytes");
  EXPECT_EQ(read_file(variables()), large);
  EXPECT_EQ(names_in(variables().parent_path()), std::vector<std::string>{"CustomPluginVariables.JSON"});
  EXPECT_EQ(plugin_enabled(variables()), std::nullopt);
  EXPECT_FALSE(inspect(game.path()).ready);

  large.resize(kMaxVariablesFileBytes);  // at the bound it is read
  write_file(variables(), large);
  EXPECT_EQ(plugin_enabled(variables()), true);
}

TEST_F(PluginSetup, ANamedPipeInPlaceOfTheVariablesFileIsRefusedWithoutBlocking) {
  install();
  fs::create_directories(variables().parent_path());
  ASSERT_EQ(::mkfifo(variables().c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] {
    return std::pair(plugin_enabled(variables()), enable_plugin(game.path()));
  });
  if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "reading the variables file blocked";
    // A writer that comes and goes releases a reader blocked on the pipe.
    while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      const int fd = ::open(variables().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  auto [enabled, r] = pending.get();
  EXPECT_EQ(enabled, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), variables().string() + " could not be read: not a regular file");
  EXPECT_TRUE(fs::is_fifo(variables()));
  EXPECT_EQ(names_in(variables().parent_path()), std::vector<std::string>{"CustomPluginVariables.JSON"});
}

TEST_F(PluginSetup, EnableReportsAFolderThatCannotBeCreated) {
  write_file(game.path() / "UserData", "a file where the folder should be");
  auto r = enable_plugin(game.path());
  ASSERT_FALSE(r);
  // The file cannot even be looked for below a file: reported, nothing written.
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(game.path() / "UserData"), "a file where the folder should be");
}

}  // namespace
}  // namespace bv::telemetry::lmu
