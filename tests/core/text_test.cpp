#include "core/text.h"

#include <gtest/gtest.h>

#include "core/json_document.h"
#include "core/json_record.h"
#include "core/utf8.h"
#include "platform/command_output.h"
#include "support/test_os.h"

namespace kelmora {
namespace {

TEST(JoinUrl, TrimsOnlySlashesBetweenTheParts) {
  struct Case { const char* base; const char* path; const char* want; };
  const Case cases[] = {
      {"http://h/", "launcher/manifest.json", "http://h/launcher/manifest.json"},
      {"http://h///", "//x", "http://h/x"},
      {"http://h", "x", "http://h/x"},
      {"", "x", "/x"},
      {"http://h/a", "", "http://h/a/"},
      {"http://h\\", "x", "http://h\\/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_url(c.base, c.path), c.want) << c.base << " + " << c.path;
}

TEST(SizeText, ChoosesTheUnitPerAmount) {
  struct Case { std::uint64_t bytes; const char* want; };
  const Case cases[] = {
      {0, "0.0 MB"},
      {123456789, "117.7 MB"},
      {524288000, "500.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {2147483648, "2.00 GB"},
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.want) << c.bytes;
}

TEST(MegabytesText, OneDecimal) {
  EXPECT_EQ(megabytes_text(1572864), "1.5");
  EXPECT_EQ(megabytes_text(0), "0.0");
}

// The window toolkit sets the process locale from the desktop; a Portuguese
// one writes decimals with a comma, which no text of ours may pick up.
TEST(NumberTexts, IgnoreTheProcessLocale) {
  test::CommaDecimalLocale comma;
  ASSERT_EQ(comma.error(), "");
  EXPECT_EQ(size_text(1572864), "1.5 MB");
  EXPECT_EQ(size_text(2147483648), "2.00 GB");
  EXPECT_EQ(megabytes_text(1572864), "1.5");
  EXPECT_EQ(platform::exit_status_text(platform::ExitStatus::exited(0xC0000005u)), "exit code: 0xc0000005");
  json::Value number;
  number.type = json::Value::Type::Float;
  number.number = 1.5;
  EXPECT_EQ(json::describe_unexpected(number, "u64"), "invalid type: floating point `1.5`, expected u64");
}

TEST(DigestsMatch, IgnoresAsciiCaseOnly) {
  const std::string digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(digests_match(digest, upper));
  EXPECT_FALSE(digests_match(digest, digest.substr(1)));
  EXPECT_FALSE(digests_match(digest, digest + "0"));
  EXPECT_FALSE(digests_match(digest, " " + digest.substr(1)));
}

TEST(PercentEncodePath, KeepsUnreservedAndSlash) {
  EXPECT_EQ(percent_encode_path("data/my file.otb"), "data/my%20file.otb");
  EXPECT_EQ(percent_encode_path("m\xC3\xA3o/a-b_c.~d"), "m%C3%A3o/a-b_c.~d");
  EXPECT_EQ(percent_encode_path("a+b&c"), "a%2Bb%26c");
}

TEST(SaturatingAdd, StopsAtTheLargestValue) {
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(saturating_add(1, 2), 3u);
  EXPECT_EQ(saturating_mul(UINT64_MAX / 2, 3), UINT64_MAX);
}

TEST(Utf8, ValidatesAndReplaces) {
  EXPECT_TRUE(is_valid_utf8("ol\xC3\xA1"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // one U+FFFD for a cut sequence
}

}  // namespace
}  // namespace kelmora
