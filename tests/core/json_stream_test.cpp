#include "core/json_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace kelmora::json {
namespace {

// Records every event with its position, to compare readings of one text.
class Trace final : public StreamHandler {
 public:
  void value(Value& scalar, TextPosition at) override { add("v" + scalar.text, at); }
  void key(std::string_view key, TextPosition at) override { add("k" + std::string(key), at); }
  void open(Value::Type type, TextPosition at) override { add(type == Value::Type::Array ? "[" : "{", at); }
  void close(TextPosition at) override { add("}", at); }
  std::vector<std::string> events;

 private:
  void add(std::string what, TextPosition at) {
    events.push_back(what + "@" + std::to_string(at.line) + ":" + std::to_string(at.column));
  }
};

// The text handed over `piece` bytes per read, as a file through a small buffer would be.
TextSource::Read pieces(const std::string& text, std::size_t piece) {
  return [&text, piece, at = std::size_t{0}](char* buffer, std::size_t size) mutable -> Result<std::size_t> {
    const std::size_t n = std::min({piece, size, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
}

TEST(TextSource, ReadingInPiecesGivesTheSameEventsPositionsAndErrors) {
  // Multi-byte characters and line feeds fall on every piece boundary.
  std::string good = "\xEF\xBB\xBF\xEF\xBB\xBF[\n";
  for (int i = 0; i < 40; ++i) good += " {\"k\xC3\xA9\": \"\xE2\x82\xAC" + std::to_string(i) + "\",\n  \"n\": [1, 2.5, null]},\n";
  good += " true\n]\n";
  const std::string broken = good.substr(0, good.size() - 3) + ",\n x]";
  for (const std::string* text : std::initializer_list<const std::string*>{&good, &broken}) {
    TextSource whole(std::string_view(*text).substr(6), true);
    Trace expected;
    auto want = parse_stream(whole, expected);
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
      TextSource streamed(pieces(*text, piece), true);
      streamed.skip_leading("\xEF\xBB\xBF");
      Trace got;
      auto result = parse_stream(streamed, got);
      EXPECT_EQ(got.events, expected.events) << piece;
      ASSERT_EQ(result.has_value(), want.has_value()) << piece;
      if (!want) {
        EXPECT_EQ(result.error(), want.error()) << piece;
      }
    }
  }
  TextSource broken_whole(std::string_view(broken).substr(6), true);
  Trace ignored;
  auto error = parse_stream(broken_whole, ignored);
  ASSERT_FALSE(error);
  EXPECT_NE(error.error().find(" at line 83 column 2"), std::string::npos) << error.error();
}

TEST(TextSource, InvalidUtf8AnywhereIsAReadErrorEvenAfterASyntaxError) {
  const std::string cases[] = {"{\"a\":\"\xFF\"}", "{} x \xC3", "[1,] \xE2\x82", "[\"\xE2\x82\" ]"};
  for (const auto& text : cases) {
    for (std::size_t piece : {1u, 5u, 4096u}) {
      TextSource source(pieces(text, piece), true);
      Trace trace;
      auto result = parse_stream(source, trace);
      ASSERT_FALSE(result) << text;
      EXPECT_TRUE(source.failed()) << text;
      EXPECT_EQ(result.error(), "stream did not contain valid UTF-8") << text;
    }
  }
  TextSource mark("\xEF\xBB\xBF{}", true);
  Trace trace;
  EXPECT_EQ(parse_stream(mark, trace).error(), "expected value at line 1 column 0");
}

TEST(TextSource, ANulByteDoesNotEndTheDocument) {
  using namespace std::string_literals;
  const std::string nul_error = std::string(kNulAfterValue) + " at line 1 column 3";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{}\0garbage"s, nul_error},
      {"{}\0"s, nul_error},
      {"[]\n\0"s, std::string(kNulAfterValue) + " at line 2 column 1"},
      // The bytes after the NUL are still read and checked.
      {"0\0\xF1["s, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto document = Document::parse(c.text);
    ASSERT_FALSE(document);
    if (c.error.starts_with("syntax")) {
      EXPECT_EQ(document.error(), c.error);
    }
    for (std::size_t piece : {1u, 2u, 4096u}) {
      TextSource source(pieces(c.text, piece), true);
      Trace trace;
      auto result = parse_stream(source, trace);
      ASSERT_FALSE(result) << piece;
      EXPECT_EQ(result.error(), c.error) << piece;
    }
  }
}

TEST(Utf8Checker, SequencesSplitBetweenPiecesAreJudgedWhole) {
  const std::string valid = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  const std::string invalid[] = {"\xC3\x28", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"};
  for (std::size_t cut = 0; cut <= valid.size(); ++cut) {
    Utf8Checker checker;
    EXPECT_TRUE(checker.add(valid.substr(0, cut)) && checker.add(valid.substr(cut)) && checker.valid_at_end()) << cut;
  }
  for (const auto& bad : invalid) {
    for (std::size_t cut = 0; cut <= bad.size(); ++cut) {
      Utf8Checker checker;
      const bool ok = checker.add(bad.substr(0, cut)) && checker.add(bad.substr(cut)) && checker.valid_at_end();
      EXPECT_FALSE(ok) << cut;
      EXPECT_EQ(ok, is_valid_utf8(bad));
    }
  }
}

}  // namespace
}  // namespace kelmora::json
