// Windows command lines, search order and failure texts: pure functions.
#include "platform/win32/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::platform::win32 {
namespace {

TEST(QuoteArgument, FollowsTheCRuntimeRules) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  // Text without blanks or quotes stays bare, even with a backslash at its end, but an empty
  // argument needs quotes or it would vanish. Backslashes are doubled only before a quote: one
  // before an inner quote becomes 2 * 1 + 1 = 3, two become 5, and one at the end of a quoted
  // argument becomes 2 so that it doesn't escape the closing quote.
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(C:\Program Files\x)", R"("C:\Program Files\x")"},
      {R"(C:\no\blank\)", R"(C:\no\blank\)"},
      {R"(C:\with blank\)", R"("C:\with blank\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(a\\b c)", R"("a\\b c")"},
      {"'single'", "'single'"},
      {"$x `y`", "\"$x `y`\""},
      {"\xC3\xA1gua", "\xC3\xA1gua"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
}

TEST(BuildCommandLine, QuotesTheProgramOnlyForBlanks) {
  // The & and ? stay unquoted, as the rules look at blanks and quotes and not at shell characters.
  const std::vector<std::string> args{"-fL", "-o", R"(C:\a b\out.json)", "http://host/x?y=1&z=2"};
  EXPECT_EQ(build_command_line(R"(C:\Windows\System32\curl.exe)", args),
            R"(C:\Windows\System32\curl.exe -fL -o "C:\a b\out.json" http://host/x?y=1&z=2)");
  EXPECT_EQ(build_command_line(R"(C:\Program Files\t.exe)", {}), R"("C:\Program Files\t.exe")");
}

TEST(ProgramSearchFolders, LauncherSystemWindowsThenPath) {
  // Empty PATH entries are dropped, and quotes and outer blanks are removed from the others.
  EXPECT_EQ(program_search_folders(R"(C:\L)", R"(C:\Windows\system32)", R"(C:\Windows)",
                                   R"(C:\bin;;"C:\Program Files\Tool"; C:\last ;)"),
            (std::vector<std::string>{R"(C:\L)", R"(C:\Windows\system32)", R"(C:\Windows)", R"(C:\bin)",
                                      R"(C:\Program Files\Tool)", R"(C:\last)"}));
  // An empty launcher folder is left out instead of becoming an empty entry.
  EXPECT_EQ(program_search_folders("", "S", "W", ""), (std::vector<std::string>{"S", "W"}));
}

TEST(ProgramSearchFolders, NamesWithAFolderAreNotSearched) {
  EXPECT_FALSE(has_folder_part("curl.exe"));
  EXPECT_TRUE(has_folder_part(R"(bin\curl.exe)"));
  EXPECT_TRUE(has_folder_part("bin/curl.exe"));
  // A drive prefix without a slash already names a place, so it counts as a folder part.
  EXPECT_TRUE(has_folder_part("C:curl.exe"));
}

TEST(CommandFailureText, ErrorThenOutputThenStatus) {
  EXPECT_EQ(command_failure_text("  err line\r\n", "\tout line\n", 1), "err line | out line");
  EXPECT_EQ(command_failure_text("", "only out\n", 1), "only out");
  EXPECT_EQ(command_failure_text(" \r\n", "\n\t ", 5), "Command failed with status exit code: 5");
  EXPECT_EQ(command_failure_text("", "", 0xC0000005u), "Command failed with status exit code: 0xc0000005");
  // A byte that isn't valid UTF-8 is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(command_failure_text("bad \xFF byte", "", 1), "bad \xEF\xBF\xBD byte");
}

TEST(ExitStatusText, HighBitCodesInHexadecimal) {
  // The largest code without the high bit is the last one in decimal; one more switches to
  // hexadecimal.
  EXPECT_EQ(exit_status_text(0x7FFFFFFFu), "exit code: 2147483647");
  EXPECT_EQ(exit_status_text(0x80000000u), "exit code: 0x80000000");
  EXPECT_EQ(exit_status_text(0xFFFFFFFFu), "exit code: 0xffffffff");
}

}  // namespace
}  // namespace kelmora::platform::win32
