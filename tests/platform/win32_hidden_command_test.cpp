// run_hidden_command on Windows, against the fake programs built beside the
// test binary (support/fake_tools).
#include <gmock/gmock.h>
#include "support/test_paths.h"
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/win32/win32.h"
#include "support/temp_dir.h"
#include "support/test_os.h"

namespace kelmora::platform {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;
using test::ScopedEnv;
using test::TempDir;

constexpr const char* kFake = "kelmora-fake-program.exe";

Result<void> run(std::string_view program, std::vector<std::string> args = {}) {
  return run_hidden_command(program, args);
}

TEST(Win32HiddenCommand, ExitStatusAndOutputMakeTheErrorText) {
  {
    ScopedEnv code("KELMORA_FAKE_PROGRAM_EXIT", "5");
    EXPECT_EQ(run(kFake).error(), "Command failed with status exit code: 5");
  }
  {
    ScopedEnv code("KELMORA_FAKE_PROGRAM_EXIT", "1");
    ScopedEnv out("KELMORA_FAKE_PROGRAM_STDOUT", "out line\r\n");
    ScopedEnv err("KELMORA_FAKE_PROGRAM_STDERR", "  err line\r\n");
    EXPECT_EQ(run(kFake).error(), "err line | out line");
  }
  {
    ScopedEnv code("KELMORA_FAKE_PROGRAM_EXIT", "1");
    ScopedEnv out("KELMORA_FAKE_PROGRAM_STDOUT", " \r\n");
    ScopedEnv err("KELMORA_FAKE_PROGRAM_STDERR", "\t");
    EXPECT_EQ(run(kFake).error(), "Command failed with status exit code: 1");
  }
  {
    ScopedEnv code("KELMORA_FAKE_PROGRAM_EXIT", "0xC0000005");
    EXPECT_EQ(run(kFake).error(), "Command failed with status exit code: 0xc0000005");
  }
  {
    ScopedEnv err("KELMORA_FAKE_PROGRAM_STDERR", "warning only");
    EXPECT_TRUE(run(kFake));
  }
}

// A bounded run hands back the outcome whatever the exit code, and
// terminates a program that overruns its time.
TEST(Win32HiddenCommand, BoundedRunsEndProgramsThatRunOn) {
  CommandBounds limit;
  limit.time_limit = std::chrono::seconds(1);
  const std::vector<std::string> none;
  {
    ScopedEnv code("KELMORA_FAKE_PROGRAM_EXIT", "3");
    ScopedEnv err("KELMORA_FAKE_PROGRAM_STDERR", "err");
    const auto finished = run_hidden_command_output(kFake, none, limit);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->status.code, 3u);
    EXPECT_EQ(finished->err, "err");
  }
  {
    ScopedEnv sleep("KELMORA_FAKE_PROGRAM_SLEEP", "60000");
    const auto stopped = run_hidden_command_output(kFake, none, limit);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Command timed out after 1 s");
  }
}

TEST(Win32HiddenCommand, ArgumentsArriveExactly) {
  TempDir tmp;
  ScopedEnv log("KELMORA_FAKE_LOG", (tmp / "calls.log").string());
  const std::vector<std::string> args{"-fL", "", "two words", R"(C:\dir with blank\)", R"(say "hi")",
                                      R"(a\\"b)", "'quoted' $x `y`", "\xC3\xA1gua", "x&y|z<w>v^"};
  ASSERT_TRUE(run(kFake, args));
  std::string expected = "program";
  for (const auto& arg : args) expected += "\t" + arg;
  EXPECT_EQ(test::read_text(tmp / "calls.log"), expected + "\n");
}

TEST(Win32HiddenCommand, BothPipesAreDrainedTogether) {
  // Far more than a pipe buffer on each stream, standard error first.
  ScopedEnv flood("KELMORA_FAKE_PROGRAM_FLOOD", "4000000");
  EXPECT_TRUE(run(kFake));
}

// A program the tool started may keep the tool's output open long after the
// tool ends; the run ends with the tool, not with that program.
TEST(Win32HiddenCommand, OutputHeldOpenByAProgramItStartedDoesNotKeepTheRunWaiting) {
  TempDir tmp;
  const auto held = tmp / "held";
  test::write_text(held, "");
  ScopedEnv linger("KELMORA_FAKE_PROGRAM_LINGER", display_text(held));
  ScopedEnv out("KELMORA_FAKE_PROGRAM_STDOUT", "done");
  const std::vector<std::string> none;
  const auto finished = run_hidden_command_output(kFake, none, {});
  std::filesystem::remove(held);  // lets the lingering program go
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->out, "done");
}

TEST(Win32HiddenCommand, StandardInputIsTheNullDevice) {
  // The fake would block forever reading a console or an inherited pipe; it
  // does not read, but a child started from us must not hold our stdin either.
  ScopedEnv code("KELMORA_FAKE_PROGRAM_EXIT", "0");
  EXPECT_TRUE(run(kFake));
}

TEST(Win32HiddenCommand, MissingProgram) {
  const auto error = run("kelmora-no-such-program.exe").error();
  EXPECT_THAT(error, StartsWith("Failed to execute command: "));
  EXPECT_THAT(error, EndsWith("(os error 2)"));
}

TEST(Win32HiddenCommand, SearchesTheLauncherFolderThenPathButNotTheCurrentFolder) {
  TempDir tmp;
  ScopedEnv where("KELMORA_FAKE_WHERE_LOG", (tmp / "where.log").string());
  const auto on_path = tmp / "path";
  ASSERT_TRUE(platform::create_directories(on_path));
  ASSERT_TRUE(platform::copy_file(::kelmora::test::fake_tool_path(), on_path / "kelmora-on-path.exe"));
  ASSERT_TRUE(platform::copy_file(::kelmora::test::fake_tool_path(), on_path / kFake));
  ASSERT_TRUE(platform::copy_file(::kelmora::test::fake_tool_path(), tmp / "kelmora-in-cwd.exe"));
  ScopedEnv path("PATH", display_text(on_path) + ";" + test::get_env("PATH").value_or(""));

  ASSERT_TRUE(run("kelmora-on-path.exe"));
  ASSERT_TRUE(run(kFake));  // beside the test binary, so not the PATH copy
  const auto before = current_directory().value();
  SetCurrentDirectoryW(tmp.path().c_str());
  const auto in_cwd = run("kelmora-in-cwd.exe");
  SetCurrentDirectoryW(before.c_str());
  EXPECT_THAT(in_cwd.error(), EndsWith("(os error 2)"));

  const auto launcher_folder = display_text(test::this_executable().parent_path());
  EXPECT_EQ(test::read_text(tmp / "where.log"),
            display_text(on_path / "kelmora-on-path.exe") + "\n" + launcher_folder + "\\" + kFake + "\n");
}

}  // namespace
}  // namespace kelmora::platform
