// The Windows program search order: a pure function.
#include "platform/win32/program_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::platform::win32 {
namespace {

TEST(ProgramSearchFolders, LauncherSystemWindowsThenPath) {
  // The three fixed folders come first, in this order, then PATH split at `;`. Empty entries
  // vanish, enclosing double quotes are removed and blanks are trimmed, so ` C:\last ` becomes
  // `C:\last`.
  EXPECT_EQ(program_search_folders(R"(C:\L)", R"(C:\Windows\system32)", R"(C:\Windows)",
                                   R"(C:\bin;;"C:\Program Files\Tool"; C:\last ;)"),
            (std::vector<std::string>{R"(C:\L)", R"(C:\Windows\system32)", R"(C:\Windows)", R"(C:\bin)",
                                      R"(C:\Program Files\Tool)", R"(C:\last)"}));
  // An empty launcher folder is left out rather than kept as an empty entry.
  EXPECT_EQ(program_search_folders("", "S", "W", ""), (std::vector<std::string>{"S", "W"}));
}

TEST(ProgramSearchFolders, NamesWithAFolderAreNotSearched) {
  EXPECT_FALSE(has_folder_part("curl.exe"));
  EXPECT_TRUE(has_folder_part(R"(bin\curl.exe)"));
  EXPECT_TRUE(has_folder_part("bin/curl.exe"));
  // A drive prefix is enough: this form names a file relative to the current folder of drive C.
  EXPECT_TRUE(has_folder_part("C:curl.exe"));
}

}  // namespace
}  // namespace kelmora::platform::win32
