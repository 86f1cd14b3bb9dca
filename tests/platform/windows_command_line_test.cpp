/*
 * Checks how arguments are quoted so that a Windows program splits its command line back into the
 * same strings, first one by one and then as a whole line.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::platform {
namespace {

TEST(WindowsCommandLine, ArgumentQuoting) {
  // Backslashes are doubled only in front of a double quote, the closing one included: `a\\` stays
  // as it is, but `C:\Program Files\` gains a backslash before its closing quote.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\\b", "a\\b"},
      {"a\\\\", "a\\\\"},
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"\"", "\\\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\Dir With Space\\a\\\\", "\"C:\\Dir With Space\\a\\\\\\\\\""},
      {"it's \u2019q\u2019", "\"it's \u2019q\u2019\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(windows_quoted_argument(arg), quoted) << arg;
}

TEST(WindowsCommandLine, WholeLine) {
  const std::vector<std::string> args = {"-NoProfile", "-Command", "$p = 'C:\\a b'; Write-Output \"x\""};
  // The program name is quoted even without blanks, unlike `-NoProfile`.
  EXPECT_EQ(windows_command_line("powershell.exe", args),
            "\"powershell.exe\" -NoProfile -Command \"$p = 'C:\\a b'; Write-Output \\\"x\\\"\"");
  EXPECT_EQ(windows_command_line("curl.exe", {}), "\"curl.exe\"");
}

}  // namespace
}  // namespace kelmora::platform
