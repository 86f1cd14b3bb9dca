#include <gtest/gtest.h>

#include <utility>
#include <string>

#include "transfer/zip/entry_name.h"

namespace kelmora::zip {
namespace {

// Each case under both rules: `posix` and `windows` are the paths (or, with
// a leading '!', the refusal reasons) each gives.
TEST(SafeRelativePath, KeepsOnlyNamesThatStayInside) {
  struct Case {
    std::string name;
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {"a.txt", "a.txt", "a.txt"},
      {"dir/sub/file.bin", "dir/sub/file.bin", "dir/sub/file.bin"},
      {"dir\\sub\\file.bin", "dir/sub/file.bin", "dir/sub/file.bin"},
      {"dir/./a/../b.txt", "dir/b.txt", "dir/b.txt"},
      {"a/../b", "b", "b"},
      {"./a//b/", "a/b", "a/b"},
      {"data/", "data", "data"},
      {"..a/b..", "..a/b..", "..a/b.."},
      {"../evil.dll", "!'..' climbs above the folder", "!'..' climbs above the folder"},
      {"a/../../x", "!'..' climbs above the folder", "!'..' climbs above the folder"},
      {"a/b/../../../x", "!'..' climbs above the folder", "!'..' climbs above the folder"},
      {"..\\x", "!'..' climbs above the folder", "!'..' climbs above the folder"},
      {"/x", "!absolute path", "!absolute path"},
      {"\\x", "!absolute path", "!absolute path"},
      {"\\\\server\\share\\x", "!absolute path", "!absolute path"},
      {"//server/share/x", "!absolute path", "!absolute path"},
      {"\\\\?\\C:\\x", "!absolute path", "!absolute path"},
      {"\\\\.\\PhysicalDrive0", "!absolute path", "!absolute path"},
      {std::string("a\0b", 3), "!NUL in name", "!NUL in name"},
      {"", "!no name", "!no name"},
      {".", "!no name", "!no name"},
      {"a/..", "!no name", "!no name"},
      // ':' is a drive or a stream to Windows only; elsewhere it is a character.
      {"time 12:30.txt", "time 12:30.txt", "!':' in a name part"},
      // A drive prefix is absolute to Windows, so refused under both rules.
      {"C:/x", "!drive prefix", "!drive prefix"},
      {"C:/drive.txt", "!drive prefix", "!drive prefix"},
      {"c:x", "!drive prefix", "!drive prefix"},
      {"C:", "!drive prefix", "!drive prefix"},
      {"z:\\x", "!drive prefix", "!drive prefix"},
      {"ab:/x", "ab:/x", "!':' in a name part"},
      {"a/C:/x", "a/C:/x", "!':' in a name part"},
      {"1:/x", "1:/x", "!':' in a name part"},
      {"a/b.dll:stream", "a/b.dll:stream", "!':' in a name part"},
  };
  for (const auto& c : cases) {
    for (const auto& [rules, want] : {std::pair{NameRules::Posix, c.posix}, std::pair{NameRules::Windows, c.windows}}) {
      // Paths under POSIX rules are built with this host's path type.
      if (KELMORA_TESTS_ON_WINDOWS && rules == NameRules::Posix) continue;
      const auto path = safe_relative_path(c.name, rules);
      const std::string label = "'" + c.name + (rules == NameRules::Posix ? "' posix" : "' windows");
      if (want[0] == '!') {
        ASSERT_FALSE(path) << label << " gave " << path->generic_string();
        EXPECT_EQ(path.error(), want + 1) << label;
      } else {
        ASSERT_TRUE(path) << label << ": " << path.error();
        EXPECT_EQ(path->generic_string(), want) << label;
        EXPECT_TRUE(path->is_relative()) << label;
      }
    }
  }
}

TEST(SafeRelativePath, HostRules) {
  EXPECT_EQ(host_name_rules(), KELMORA_TESTS_ON_WINDOWS ? NameRules::Windows : NameRules::Posix);
}

TEST(Cp437, ConvertsTheUpperHalf) {
  EXPECT_EQ(cp437_to_utf8("plain/ascii.txt"), "plain/ascii.txt");
  EXPECT_EQ(cp437_to_utf8("\x80\x82\xa0\xe1\xfb\xff"), "\xc3\x87\xc3\xa9\xc3\xa1\xc3\x9f\xe2\x88\x9a\xc2\xa0");
}

}  // namespace
}  // namespace kelmora::zip
