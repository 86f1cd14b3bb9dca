/*
 * Checks the text built from a finished command: its trimmed error output, then its trimmed
 * standard output, and the exit status when both are blank. ExitStatus keeps exit codes and
 * signals apart, and exit_status_text gives each its own wording.
 */
#include "platform/command_output.h"

#include <gtest/gtest.h>

namespace kelmora::platform {
namespace {

TEST(ExitStatusText, DecimalHexAndSignal) {
  EXPECT_EQ(exit_status_text(ExitStatus::exited(5)), "exit code: 5");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(0x7FFFFFFF)), "exit code: 2147483647");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(0x80000000)), "exit code: 0x80000000");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(0xC0000005)), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text(ExitStatus::signaled(9)), "signal: 9");
  // Ending by a signal is a failure whatever its number, so success depends on the kind of ending
  // as well as on zero.
  EXPECT_FALSE(ExitStatus::signaled(0).success());
  EXPECT_TRUE(ExitStatus::exited(0).success());
}

TEST(CommandFailureText, StderrThenStdoutTrimmedAndJoined) {
  const auto status = ExitStatus::exited(1);
  EXPECT_EQ(command_failure_text("  err line\r\n", "\tout line\n", status), "err line | out line");
  EXPECT_EQ(command_failure_text("", "out only\n", status), "out only");
  EXPECT_EQ(command_failure_text("err only", " \n ", status), "err only");
  // Only the ends are trimmed; the inner line break stays.
  EXPECT_EQ(command_failure_text("two\nlines\n", "", status), "two\nlines");
  EXPECT_EQ(command_failure_text("bad \xFF byte", "", status), "bad \uFFFD byte");
  // Unicode white space (no-break and ideographic spaces) is trimmed too.
  EXPECT_EQ(command_failure_text("\u00A0msg\u3000", "", status), "msg");
}

TEST(CommandFailureText, NothingPrintedGivesTheStatus) {
  EXPECT_EQ(command_failure_text("", "", ExitStatus::exited(5)), "Command failed with status exit code: 5");
  // Output made of white space alone counts as nothing printed, so no " | " is left behind.
  EXPECT_EQ(command_failure_text(" \n", "\t\r\n", ExitStatus::exited(0xC0000005)),
            "Command failed with status exit code: 0xc0000005");
  EXPECT_EQ(command_failure_text("", "", ExitStatus::signaled(15)), "Command failed with status signal: 15");
}

TEST(TrimUnicodeWhitespace, KeepsInnerTextAndOtherCharacters) {
  // Em space, paragraph separator and next-line control all go, while the plain blank between x
  // and y stays.
  EXPECT_EQ(trim_unicode_whitespace(" \u2003x y\u2029\u0085"), "x y");
  EXPECT_EQ(trim_unicode_whitespace("\u00E3\u00E9"), "\u00E3\u00E9");
  EXPECT_EQ(trim_unicode_whitespace("\u2002"), "");
}

}  // namespace
}  // namespace kelmora::platform
