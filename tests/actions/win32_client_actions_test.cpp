// launch_client and open_site on Windows, with the fake programs built for the
// tests: a copy as the client, and the one beside the test binary as cmd.exe.
#include <gmock/gmock.h>
#include "support/test_paths.h"
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/client_actions.h"
#include "platform/filesystem.h"
#include "platform/os_error.h"
#include "platform/site_command_line.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// A file that does not exist yet gives an empty list, so a test can poll for it while the started
// program is still on its way to writing it.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  if (!fs::exists(file)) return lines;
  std::istringstream in(test::read_text(file));
  // Launcher log lines lose their "[<seconds>] " stamp.
  for (std::string line; std::getline(in, line);) {
    // A stamp is only looked for on lines that open with "[", so "] " later in an ordinary line
    // cuts nothing. "[12] launch client pid=7" becomes "launch client pid=7", and a line with "["
    // but no "] " is kept whole.
    const auto stamp = line.starts_with("[") ? line.find("] ") : std::string::npos;
    lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
  }
  return lines;
}

// Polls every 20 ms for up to 30 seconds and answers false on timeout. More lines than asked for
// also count as success.
bool wait_for_lines(const fs::path& file, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // std::getline also returns a last line that has no newline yet, so the line count alone could
    // accept a half-written record. The newline test rules that out.
    if (fs::exists(file) && test::read_text(file).ends_with("\n") && lines_of(file).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A folder of its own as the current folder, holding the client folder and
// the logs of the fake programs.
class Win32Actions : public ::testing::Test {
 protected:
  Win32Actions() { fs::current_path(dir_.path()); }
  // This body runs before the members are destroyed, so the process has already left dir_ when the
  // folder goes. Windows does not remove a folder that is some process's current one.
  ~Win32Actions() override { fs::current_path(fs::temp_directory_path()); }

  fs::path client_dir() const { return dir_ / "data" / "client"; }
  fs::path launcher_log() const { return dir_ / "data" / "launcher.log"; }
  fs::path cwd_log() const { return dir_ / "cwd.log"; }
  fs::path raw_log() const { return dir_ / "raw.log"; }
  void install_client() const {
    fs::create_directories(client_dir());
    // copy_file neither creates missing parent folders nor overwrites an existing target, so the
    // folder comes first and a test calls this once.
    fs::copy_file(::kelmora::test::fake_tool_path(), client_dir() / "otclient.exe");
  }
  void write_config(const std::string& site_url) const {
    const nlohmann::json env = {{"siteUrl", site_url}, {"loginEndpoint", "x"}, {"serverHost", "h"},
                                {"loginPort", 1}, {"gamePort", 2}, {"protocol", 3},
                                {"clientExecutable", "otclient.exe"}};
    test::write_text(dir_ / "config" / "environments.json",
                     nlohmann::json({{"active", "t"}, {"environments", {{"t", env}}}}).dump());
  }

  // Must stay the first member: the ones below build their values from it, and they are destroyed
  // before it.
  test::TempDir dir_;
  ScopedEnv client_dir_{"KELMORA_CLIENT_DIR", (dir_ / "data" / "client").string()};
  ScopedEnv client_exe_{"KELMORA_CLIENT_EXE", std::nullopt};
  ScopedEnv cwd_{"KELMORA_FAKE_CWD_LOG", (dir_ / "cwd.log").string()};
  ScopedEnv raw_{"KELMORA_FAKE_RAW_LOG", (dir_ / "raw.log").string()};
};

TEST_F(Win32Actions, LaunchStartsTheClientInItsFolderAndLogsItsOwnId) {
  install_client();
  write_config("http://h/");
  // The call in the message is evaluated only if the assertion fails, so a passing run starts one
  // client and the log holds the lines of one launch.
  ASSERT_TRUE(launch_client()) << launch_client().error();
  ASSERT_TRUE(wait_for_lines(cwd_log(), 1));
  const std::string ran = lines_of(cwd_log()).front();
  // The fake client records its folder and its process id with a tab between them.
  const std::string folder = ran.substr(0, ran.find('\t'));
  const std::string pid = ran.substr(ran.find('\t') + 1);
  // equivalent() asks whether both paths name the same folder, so a different spelling of the path
  // still passes.
  EXPECT_TRUE(fs::equivalent(folder, client_dir())) << folder;
  const auto log = lines_of(launcher_log());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[0], ::testing::StartsWith("launch client exe="));
  EXPECT_THAT(log[0], ::testing::EndsWith("otclient.exe"));
  EXPECT_EQ(log[1], "launch client pid=" + pid);
}

TEST_F(Win32Actions, LaunchFailures) {
  write_config("http://h/");
  auto missing = launch_client();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Client executable not found at " + platform::display_text(client_dir() / "otclient.exe"));
  // The missing executable is noticed before anything is logged, so even the log file is absent.
  EXPECT_FALSE(fs::exists(launcher_log()));

  // The file now exists but cannot be run, so the failure moves on to the start itself. The single
  // log line checked below is the one naming the executable; no pid line follows a failed start.
  test::write_text(client_dir() / "otclient.exe", "not a program");
  auto broken = launch_client();
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), ::testing::StartsWith("Failed to start client: "));
  EXPECT_THAT(broken.error(), ::testing::EndsWith(")"));
  EXPECT_EQ(lines_of(launcher_log()).size(), 1u);
}

// cmd.exe gets the escaped line verbatim: nothing re-quotes it on the way.
TEST_F(Win32Actions, OpenSiteHandsCmdItsEscapedLine) {
  const std::string url =
      "http://127.0.0.1:8/a b?x=1&y=2|z\"q\"%PATH%%41'$(touch pwned)`touch pwned`;touch pwned>out<in^(!)";
  write_config(url);
  ASSERT_TRUE(open_site()) << open_site().error();
  ASSERT_TRUE(wait_for_lines(raw_log(), 1));
  EXPECT_EQ(test::read_text(raw_log()), platform::open_site_command_line(url) + "\n");
}

}  // namespace
}  // namespace kelmora
