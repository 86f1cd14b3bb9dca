/*
 * Runs small fake programs as child processes and checks what the runner reports about them. The
 * tests write programs into a temporary folder, put it on PATH and start them by bare name.
 * run_hidden_command turns a failing exit into an error text, while run_hidden_command_output
 * returns the status and both streams whatever the exit code, and fails when a time limit or check
 * stops the program.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake_program.h"
#include "support/temp_dir.h"

namespace kelmora::platform {
namespace {

using test::PathWith;
using test::TempDir;
using test::write_fake_program;

Result<void> run(std::string_view program, std::vector<std::string> args = {}) {
  return run_hidden_command(program, args);
}

TEST(RunHiddenCommand, OutcomesOfFakePrograms) {
  TempDir bin;
  struct Case {
    const char* name;
    const char* body;
    const char* error;  // nullptr: success
  };
  // The error text is trimmed standard error, then trimmed standard output, joined by ` | `. A
  // blank side drops out with its separator, and the exit status is named only when both are
  // blank. So `both-streams` gives `err line | out line` although standard output was written
  // first, and `killed-after-output` gives just `partial` with no mention of the signal.
  const std::vector<Case> cases = {
      {"ok-with-stderr", "echo warning >&2; exit 0", nullptr},
      {"code-5-silent", "exit 5", "Command failed with status exit code: 5"},
      {"both-streams", "echo out line; echo err line >&2; exit 1", "err line | out line"},
      {"only-stdout", "printf '\\n  only out \\n'; exit 1", "only out"},
      {"white-space", "printf ' \\n\\t'; printf '  \\r\\n' >&2; exit 2", "Command failed with status exit code: 2"},
      {"code-255", "exit 255", "Command failed with status exit code: 255"},
      {"killed", "kill -9 $$", "Command failed with status signal: 9"},
      {"killed-after-output", "echo partial; kill -TERM $$", "partial"},
      // stdin is the null device: the read ends at once instead of waiting.
      {"reads-stdin", "if read line; then echo \"got $line\"; exit 4; fi; exit 3",
       "Command failed with status exit code: 3"},
  };
  for (const auto& c : cases) write_fake_program(bin.path(), c.name, c.body);
  PathWith path(bin.path());
  for (const auto& c : cases) {
    const auto result = run(c.name);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}

TEST(RunHiddenCommand, FullPipesDoNotBlock) {
  TempDir bin;
  // 8388608 bytes is 8 MiB, far beyond a default pipe buffer. The two programs flood opposite
  // streams, so a runner that reads one stream to its end before the other, or waits for the exit
  // before reading, hangs on at least one of them.
  write_fake_program(bin.path(), "floods-stdout", "head -c 8388608 /dev/zero; echo done >&2; exit 0");
  write_fake_program(bin.path(), "floods-stderr", "yes x | head -c 8388608 >&2; echo tail; exit 7");
  PathWith path(bin.path());
  EXPECT_TRUE(run("floods-stdout"));
  const auto result = run("floods-stderr");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("x\nx\n"));
  // The newline after the last kept `x` is trimmed before the separator, and the short standard
  // output still follows although standard error was cut.
  EXPECT_TRUE(result.error().ends_with("x | tail"));
  EXPECT_LT(result.error().size(), 2u * 1024 * 1024);  // kept output is bounded
}

TEST(RunHiddenCommand, ArgumentsArriveUnchanged) {
  TempDir bin;
  write_fake_program(bin.path(), "records", test::record_arguments_line(bin / "argv"));
  PathWith path(bin.path());
  // The empty string, blanks, quotes, `$HOME` and the line break would be dropped, split or
  // expanded if the arguments passed through a shell on the way.
  const std::vector<std::string> args = {"", "two words", "it's", "\u2019quoted\u2019", "$HOME", "a\"b", "line\nbreak",
                                         "-x"};
  ASSERT_TRUE(run("records", args));
  EXPECT_EQ(test::recorded_arguments(bin / "argv"), args);
}

TEST(RunHiddenCommand, ProgramThatCannotStart) {
  TempDir bin;
  // The file exists but may not be executed, so starting it gives error 13 where an absent program
  // gives error 2.
  test::write_text(bin / "not-executable", "#!/bin/sh\nexit 0\n");
  PathWith path(bin.path(), PathWith::Mode::Only);
  EXPECT_EQ(run("no-such-program-here").error(), "Failed to execute command: No such file or directory (os error 2)");
  EXPECT_EQ(run("not-executable").error(), "Failed to execute command: Permission denied (os error 13)");
}

// A bounded run hands back what the program printed, whatever its exit code,
// and kills a program that overruns: one that sleeps with its output open,
// one that closed its output first, one the check stops.
TEST(RunHiddenCommandOutput, BoundsEndProgramsThatRunOn) {
  TempDir bin;
  write_fake_program(bin.path(), "finishes", "echo out; echo err >&2; exit 3");
  // `exec` replaces the shell with sleep, so there is one process to kill and no leftover child
  // that keeps the output open.
  write_fake_program(bin.path(), "sleeps", "echo started; exec sleep 60");
  write_fake_program(bin.path(), "sleeps-closed", "exec >/dev/null 2>&1; exec sleep 60");
  write_fake_program(bin.path(), "grows", "echo data > \"$1\"; exec sleep 60");
  PathWith path(bin.path());
  CommandBounds limit;
  // One second is far below the 60-second sleeps, so the sleeping programs can end in time only by
  // being stopped.
  limit.time_limit = std::chrono::seconds(1);

  const std::vector<std::string> none;
  const auto finished = run_hidden_command_output("finishes", none, limit);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->status.kind, ExitStatus::Kind::Exited);
  EXPECT_EQ(finished->status.code, 3u);
  // Output comes back untrimmed here, with its newline, unlike the text that run_hidden_command
  // builds for errors.
  EXPECT_EQ(finished->out, "out\n");
  EXPECT_EQ(finished->err, "err\n");

  // `sleeps-closed` shows that the end of output is not taken for the end of the program: the
  // limit must still hold after both streams have closed.
  for (const char* name : {"sleeps", "sleeps-closed"}) {
    const auto result = run_hidden_command_output(name, none, limit);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "Command timed out after 1 s") << name;
  }

  const auto file = bin / "grown";
  CommandBounds watch;
  // An empty result lets the program run on; a text stops it and becomes the error of the whole
  // run. The program creates the file itself and then sleeps, so the check has to be repeated
  // while it runs.
  watch.check = [&file]() -> std::optional<std::string> {
    if (std::filesystem::exists(file)) return "file appeared";
    return std::nullopt;
  };
  const auto stopped = run_hidden_command_output("grows", std::vector<std::string>{file.string()}, watch);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "file appeared");
}

}  // namespace
}  // namespace kelmora::platform
