/*
 * Covers two steps of a launcher update: reading the JSON manifest into a record, and forming the
 * installer's file name from a version. Both return either a value or an error text. The reader
 * checks structure and types but keeps strings as written; whether a version is fit for a file
 * name is decided only when the name is formed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "selfupdate/installer_file_name.h"
#include "selfupdate/launcher_manifest.h"

namespace kelmora {
namespace {

TEST(LauncherManifest, ReadsEveryField) {
  // `notes` is not part of the record and is skipped whatever it holds. `AB` is far too short for
  // a SHA-256 digest yet is kept, so its form is not checked at this step.
  auto m = parse_launcher_manifest(
      R"({"launcherVersion":"0.2.0","installerUrl":"launcher/a.exe","installerSha256":"AB",)"
      R"("installerSize":123,"required":true,"notes":[1,{"x":null}]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->launcher_version, "0.2.0");
  EXPECT_EQ(m->installer_url, "launcher/a.exe");
  EXPECT_EQ(m->installer_sha256, "AB");
  EXPECT_EQ(m->installer_size, 123u);
  EXPECT_TRUE(m->required);
}

TEST(LauncherManifest, NullAndMissingOptionalsAreAbsentAndRequiredDefaultsFalse) {
  // For the optional digest and size, null reads the same as absent. `required` differs: absent
  // means false, but null is rejected, as the cases further down show.
  for (const char* text : {R"({"launcherVersion":"1","installerUrl":"u"})",
                           R"({"launcherVersion":"1","installerUrl":"u","installerSha256":null,"installerSize":null})"}) {
    auto m = parse_launcher_manifest(text);
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(m->installer_sha256);
    EXPECT_FALSE(m->installer_size);
    EXPECT_FALSE(m->required);
  }
}

TEST(LauncherManifest, SkipsLeadingByteOrderMarks) {
  // Both marks in a row are skipped, and white space after the object is allowed. A mark after the
  // object is an error, tested below.
  auto m = parse_launcher_manifest("\xEF\xBB\xBF\xEF\xBB\xBF{\"launcherVersion\":\"1\",\"installerUrl\":\"u\"} \n");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->launcher_version, "1");
}

TEST(LauncherManifest, RejectsWhatTheRecordDoesNotAllow) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The missing field is noticed at the closing brace, the 23rd character of that text. A repeated
  // field is an error rather than the last one winning, and an array is refused even with its
  // values in field order.
  const Case cases[] = {
      {R"({"launcherVersion":"1"})", "missing field `installerUrl` at line 1 column 23"},
      {R"({"launcherVersion":"1","launcherVersion":"2","installerUrl":"u"})", "duplicate field `launcherVersion`"},
      {R"({"launcherVersion":"1","installerUrl":"u","required":null})", "invalid type: null, expected a boolean"},
      {R"({"launcherVersion":"1","installerUrl":"u","installerSize":-1})", "expected u64"},
      {R"({"launcherVersion":1,"installerUrl":"u"})", "invalid type: integer `1`, expected a string"},
      {R"(["1","u"])", "expected struct LauncherUpdateManifest"},
      {R"({"launcherVersion":"1","installerUrl":"u"} x)", "at line 1"},
      {"{\"launcherVersion\":\"1\",\"installerUrl\":\"u\"}\xEF\xBB\xBF", "at line 1"},
  };
  for (const auto& c : cases) {
    auto m = parse_launcher_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find(c.error), std::string::npos) << c.text << " gave " << m.error();
  }
}

TEST(InstallerFileName, PutsTheVersionBetweenTheFixedParts) {
  EXPECT_EQ(installer_file_name("0.1.6"), "KelmoraLauncherSetup-0.1.6.exe");
  EXPECT_EQ(installer_file_name("2.0-beta 3"), "KelmoraLauncherSetup-2.0-beta 3.exe");
}

TEST(InstallerFileName, RefusesAVersionThatIsNoPlainName) {
  // The explicit length 2 keeps the NUL character in the version, where a plain literal would end
  // before it. The 300 nines contain no forbidden character and are refused for their length
  // alone.
  for (const std::string& version : std::vector<std::string>{"../../x", "a/b", "a\\b", "C:x", "1<2", "1>2", "a\"b", "a|b", "a?", "a*",
                              std::string("1\0", 2), "1\n2", "1\x7f", std::string(300, '9')}) {
    auto name = installer_file_name(version);
    ASSERT_FALSE(name) << version;
    EXPECT_EQ(name.error(), "Invalid launcher version for installer file name: " + version);
  }
}

TEST(InstallerFileName, KnowsWhichWholeNamesNoSystemTakesAsAFile) {
  // Windows reserves device names in any letter case and with any extension, even with a blank
  // before the dot; `COM` with a superscript one, the bytes C2 B9, counts too. It also strips a
  // trailing dot or blank, so such names would reach a different file.
  for (const char* bad : {"", ".", "..", "name.", "name ", "CON", "con.txt", "Nul", "COM1.exe", "lpt9", "AUX .x",
                          "COM\xC2\xB9"})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  // Near misses stay allowed: the device name must be the whole part before the first dot, so
  // `CONSOLE`, `COM10`, `LPT` without a digit and `x.CON` all pass.
  for (const char* good : {"a", "...a", "CONSOLE", "COM10", "LPT", "x.CON", "Setup-1.0.exe"})
    EXPECT_TRUE(is_plain_file_name(good)) << good;
}

}  // namespace
}  // namespace kelmora
