#include "core/json_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace kelmora::json {
namespace {

// Records every event with its value and position, to compare readings of one text.
class Trace final : public StreamHandler {
 public:
  void value(Value& scalar, TextPosition at) override {
    std::string what;
    switch (scalar.type) {
      case Value::Type::Null: what = "null"; break;
      case Value::Type::Boolean: what = scalar.boolean ? "true" : "false"; break;
      case Value::Type::Integer: what = "i" + std::to_string(scalar.integer); break;
      case Value::Type::Unsigned: what = "u" + std::to_string(scalar.unsigned_integer); break;
      case Value::Type::Float: what = "f" + std::to_string(scalar.number); break;
      default: what = "s" + scalar.text;
    }
    add(what, at);
  }
  void key(std::string_view key, TextPosition at) override { add("k" + std::string(key), at); }
  void open(Value::Type type, TextPosition at) override { add(type == Value::Type::Array ? "[" : "{", at); }
  void close(TextPosition at) override { add("}", at); }
  std::vector<std::string> events;

 private:
  void add(std::string what, TextPosition at) {
    events.push_back(what + "@" + std::to_string(at.line) + ":" + std::to_string(at.column));
  }
};

// The text handed over `piece` bytes per read, as a file through a small
// buffer would be; rewound on request unless `once`.
struct Pieces {
  Pieces(const std::string& text, std::size_t piece, bool once = false) : text_(text), piece_(piece), once_(once) {}

  TextSource::Read read() {
    return [this](char* buffer, std::size_t size) -> Result<std::size_t> {
      const std::size_t n = std::min({piece_, size, text_.size() - at_});
      std::copy_n(text_.data() + at_, n, buffer);
      at_ += n;
      return n;
    };
  }
  TextSource::Rewind rewind() {
    if (once_) return {};
    return [this]() -> Result<void> {
      at_ = 0;
      ++rewinds;
      return {};
    };
  }

  int rewinds = 0;

 private:
  const std::string& text_;
  std::size_t piece_;
  bool once_;
  std::size_t at_ = 0;
};

TextSource::Read pieces(const std::string& text, std::size_t piece) {
  return [&text, piece, at = std::size_t{0}](char* buffer, std::size_t size) mutable -> Result<std::size_t> {
    const std::size_t n = std::min({piece, size, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
}

TEST(TextSource, QuickReadingHandsOnWhatTheLibraryDoesAndLeavesItTheRest) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool quick;  // read to the end without the library
  };
  const Case cases[] = {
      {"{\"files\": [\n  {\"path\": \"data/a b.txt\", \"size\": 12,\n   \"sha256\": \"ab\"},\n  {}\n ],\n \"v\": []}\n", true},
      {"{\"a\":\"x\\\"y\\\\z\\/\\b\\f\\n\\r\\t\",\"n\":-0,\"m\":-123456789012345678,\n\"u\":123456789012345678\n,"
       "\"t\":true,\"f\":false,\"z\":null,\"k\xC3\xA9\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\xED\x9F\xBF\x7F\"}",
       true},
      {"12", true},
      {" 7 \n\t\r", true},
      {"[0,-1]", true},
      {std::string(128, '[') + std::string(128, ']'), true},
      // Left to the library from the start, or after some events.
      {"{\"a\":[1,{\"b\":\"c\"}],\"d\":1.0}", false},
      {"[1e3, 1E3, 2]", false},
      {"1234567890123456789", false},
      {"[18446744073709551616]", false},
      {"-9223372036854775809", false},
      {"\"\\u00e9\\ud83d\\ude00\"", false},
      {"\"\\x\"", false},
      {std::string(129, '[') + std::string(129, ']'), false},
      {"", false},
      {"  \n", false},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1,}", false},
      {"{,}", false},
      {"[01]", false},
      {"[-]", false},
      {"-a", false},
      {"[tru]", false},
      {"truex", false},
      {"[1 2]", false},
      {"{\"a\":1}}", false},
      {"{} x", false},
      {"[\"abc", false},
      {"[\"a\x01b\"]", false},
      {"[\"\xC3(\"]", false},
      {"[\"\xE0\x80\x80\"]", false},
      {"\xEF\xBB\xBF{}", false},
      {"{}\0x"s, false},
      {"[1]\0"s, false},
      {"[1\n,2\n]", true},
  };
  // Each reading against the library's alone over a source of the same kind
  // (invalid UTF-8 is found up front in memory, as it arrives in pieces).
  const auto expect_same = [](const Case& c, auto&& make_source, std::string_view how) {
    Trace reference;
    Result<void> want;
    {
      auto source = make_source(true);
      want = parse_stream_with_library(*source, reference);
    }
    auto source = make_source(false);
    Trace got;
    auto result = parse_stream(*source, got);
    EXPECT_EQ(got.events, reference.events) << c.text << " " << how;
    ASSERT_EQ(result.has_value(), want.has_value()) << c.text << " " << how;
    if (!want) {
      EXPECT_EQ(result.error(), want.error()) << c.text << " " << how;
    }
  };
  for (const auto& c : cases) {
    expect_same(c, [&](bool) { return std::make_unique<TextSource>(c.text, true); }, "in memory");
    for (std::size_t piece : {1u, 3u, 4096u}) {
      for (const bool once : {false, true}) {
        std::vector<std::unique_ptr<Pieces>> texts;
        expect_same(
            c,
            [&](bool reference) {
              texts.push_back(std::make_unique<Pieces>(c.text, piece, once || reference));
              return std::make_unique<TextSource>(texts.back()->read(), true, texts.back()->rewind());
            },
            "piece " + std::to_string(piece) + (once ? " once" : ""));
        if (!once) {
          EXPECT_EQ(texts.back()->rewinds, c.quick ? 0 : 1) << c.text << " piece " << piece;
        }
      }
    }
  }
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
