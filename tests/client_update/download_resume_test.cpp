// Downloads that end early keep their bytes and ask only for the rest, and
// start over whenever the server cannot give exactly the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "client_update/content_range.h"
#include "client_update/kept_download.h"
#include "client_update/package_download.h"
#include "client_update/release_fixture.h"
#include "platform/filesystem.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::string noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

platform::HttpResponseHead head(long status, std::string etag, std::string last_modified = {}) {
  platform::HttpResponseHead out;
  out.status = status;
  out.etag = std::move(etag);
  out.last_modified = std::move(last_modified);
  return out;
}

// 100 bytes announced, 40 kept when the attempt ended.
class KeptBytes : public ::testing::Test {
 protected:
  void keep_40_of_100(const platform::HttpResponseHead& first) {
    ASSERT_TRUE(kept.start_over(first, 100));
    ASSERT_TRUE(kept.write(std::span<const char>(std::string(40, 'k'))));
    kept.attempt_failed();
  }
  TempDir dir;
  KeptDownload kept{dir / "file.bin"};
};

TEST_F(KeptBytes, OnlyTheExactRestContinuesThem) {
  keep_40_of_100(head(200, "\"v1\""));
  ASSERT_TRUE(kept.has_kept_bytes());
  const auto headers = kept.request_headers();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name + ": " + headers[0].value, "Range: bytes=40-");
  EXPECT_EQ(headers[1].name + ": " + headers[1].value, "If-Range: \"v1\"");

  struct Case {
    long status;
    const char* range;
    std::optional<std::uint64_t> length;
    bool continues;
  };
  const Case cases[] = {
      {206, "bytes 40-99/100", 60, true},  {206, "bytes 40-99/100", std::nullopt, true},
      {206, "bytes 41-99/100", 59, false}, {206, "bytes 0-99/100", 100, false},
      {206, "bytes 40-98/100", 59, false}, {206, "bytes 40-99/101", 60, false},
      {206, "bytes 40-99/*", 60, false},   {206, "bytes 40-99/100", 59, false},
      {206, "", 60, false},                {200, "bytes 40-99/100", 60, false},
      {416, "bytes */100", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.range);
    auto answer = head(c.status, "\"v1\"");
    answer.content_range = c.range;
    answer.content_length = c.length;
    EXPECT_EQ(kept.continued_by(answer), c.continues);
  }
}

TEST(ContentRangeHeader, OnlyOrderedRangesWithinTheTotalAreRead) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> first, last, total;
  };
  const Case cases[] = {
      {"bytes 40-99/100", 40, 99, 100},
      {"bytes 0-0/1", 0, 0, 1},
      {"bytes 0-18446744073709551614/18446744073709551615", 0, 18446744073709551614u, 18446744073709551615u},
      // last + 1 would wrap to 0.
      {"bytes 5-18446744073709551615/0", {}, {}, {}},
      {"bytes 0-18446744073709551615/18446744073709551615", {}, {}, {}},
      {"bytes 0-18446744073709551616/1", {}, {}, {}},
      {"bytes 50-40/100", {}, {}, {}},
      {"bytes 40-100/100", {}, {}, {}},
      {"bytes 40-99/*", {}, {}, {}},
      {"bytes */100", {}, {}, {}},
      {"bytes 40-99/100 ", {}, {}, {}},
      {"bytes -1-99/100", {}, {}, {}},
  };
  for (const Case& c : cases) {
    const auto range = parse_content_range(c.text);
    ASSERT_EQ(range.has_value(), c.first.has_value()) << c.text;
    if (range) {
      EXPECT_EQ(range->first, *c.first);
      EXPECT_EQ(range->last, *c.last);
      EXPECT_EQ(range->total, *c.total);
    }
  }
}

TEST_F(KeptBytes, OnlyAStrongValidatorLetsTheBytesBeContinued) {
  // A date is strong when at least a second older than the response's Date;
  // any ETag that is not strong leaves nothing to name, the date included.
  const std::string modified = "Tue, 15 Dec 2026 10:00:00 GMT";
  const struct {
    const char* etag;
    std::string last_modified;
    const char* date;
    std::string validator;  // empty: nothing is kept
  } cases[] = {
      {"\"v1\"", modified, "Tue, 15 Dec 2026 10:00:00 GMT", "\"v1\""},
      {"W/\"weak\"", modified, "Wed, 16 Dec 2026 10:00:00 GMT", ""},
      {"unquoted", modified, "Wed, 16 Dec 2026 10:00:00 GMT", ""},
      {"", modified, "Tue, 15 Dec 2026 10:00:01 GMT", modified},
      {"", modified, "Tue, 15 Dec 2026 10:00:00 GMT", ""},  // same second: may change within it
      {"", modified, "Tue, 15 Dec 2026 09:59:59 GMT", ""},
      {"", modified, "", ""},                                 // no Date to compare with
      {"", "Tuesday, 15-Dec-26 10:00:00 GMT", "Wed, 16 Dec 2026 10:00:00 GMT", ""},  // obsolete form
      {"", "Mon, 15 Dec 2026 10:00:00 GMT", "Wed, 16 Dec 2026 10:00:00 GMT", ""},   // wrong weekday
      {"", "", "Wed, 16 Dec 2026 10:00:00 GMT", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.etag) + " | " + c.last_modified + " | " + c.date);
    auto first = head(200, c.etag, c.last_modified);
    first.date = c.date;
    keep_40_of_100(first);
    EXPECT_EQ(kept.has_kept_bytes(), !c.validator.empty());
    if (c.validator.empty()) {
      EXPECT_TRUE(kept.request_headers().empty());
      EXPECT_FALSE(platform::path_exists(dir / "file.bin"));
    } else {
      EXPECT_EQ(kept.request_headers().at(1).value, c.validator);
    }
  }

  // Without the whole length the rest cannot be checked either.
  ASSERT_TRUE(kept.start_over(head(200, "\"v1\""), std::nullopt));
  ASSERT_TRUE(kept.write(std::span<const char>(std::string(40, 'k'))));
  kept.attempt_failed();
  EXPECT_FALSE(kept.has_kept_bytes());
}

class PackageResume : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.add("otclient", "exe");
    fixture.add("data/big.bin", noise(3 * 1024 * 1024, 7));
    fixture.publish("1");
    ASSERT_TRUE(fixture.server->running());
    package = fixture.release() / "client-release.zip";
    size = fs::file_size(package);
  }

  Result<std::string> download(const ProgressSink& sink) {
    return download_client_package_hashed(sink, fixture.server->url("/client-release.zip"), destination,
                                          std::nullopt);
  }

  // The byte offset at `fraction` of the package.
  std::uint64_t at(double fraction) const { return static_cast<std::uint64_t>(fraction * static_cast<double>(size)); }

  std::string cuts(std::initializer_list<double> fractions) {
    std::string kind = "cuts:";
    for (const double f : fractions) kind += std::to_string(at(f)) + ",";
    kind.pop_back();
    return kind;
  }

  std::uint64_t served() { return fixture.server->bytes_served("/client-release.zip"); }

  ReleaseFixture fixture;
  Recorder recorder;
  ScopedPauses pauses{recorder};
  fs::path package;
  fs::path destination = fixture.dir / "update" / "client-release.zip";
  std::uint64_t size = 0;
};

// Every attempt but the last is cut somewhere else. With ranges each attempt
// asks for the rest; without them (or without a validator) each starts over.
TEST_F(PackageResume, AttemptsCutAtDifferentPointsEndWithTheWholePackage) {
  struct Case {
    const char* extra;
    bool resumes;
  };
  for (const Case c : {Case{"", true}, Case{"+norange", false}, Case{"+novalidator", false}}) {
    SCOPED_TRACE(c.extra);
    fixture.server->clear();
    recorder.events.clear();
    fixture.server->arm_fault("/client-release.zip", cuts({0.3, 0.55}) + c.extra);
    auto digest = download(recorder.sink());
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, sha256_file(package).value());
    EXPECT_EQ(read_text(destination), read_text(package));
    EXPECT_EQ(fixture.server->requests().size(), 3u);
    if (c.resumes) {
      EXPECT_LE(served(), size + size / 50);
      EXPECT_EQ(served(), size);
    } else {
      EXPECT_EQ(served(), size + at(0.3) + at(0.55));
    }
    // The bar never goes back, whether the bytes were kept or not.
    for (std::size_t i = 1; i < recorder.events.size(); ++i)
      EXPECT_GE(recorder.events[i].percent, recorder.events[i - 1].percent) << recorder.events[i].message;
    EXPECT_EQ(recorder.events.back().message, "Download concluido.");
  }
}

// The package is replaced on the server while the first attempt runs: the
// next one cannot continue those bytes and takes the new package whole,
// never a mix of the two.
TEST_F(PackageResume, PackageReplacedBetweenAttemptsStartsOver) {
  const std::string original = read_text(package);
  for (const bool same_bytes : {true, false}) {
    SCOPED_TRACE(same_bytes ? "same bytes" : "other bytes");
    write_text(package, original);
    const std::string replacement = same_bytes ? original : noise(original.size() + 1000, 9);
    fixture.server->clear();
    fixture.server->arm_fault("/client-release.zip", cuts({0.4}), 1);
    bool replaced = false;
    const ProgressSink sink = [&](const UpdateProgress& p) {
      if (replaced || p.percent == 0) return;
      replaced = true;
      // By rename: the first attempt goes on reading the old file.
      write_text(fixture.dir / "replacement", replacement);
      fs::rename(fixture.dir / "replacement", package);
    };
    auto digest = download(sink);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(read_text(destination), replacement);
    EXPECT_EQ(*digest, sha256_file(package).value());
    EXPECT_EQ(served(), at(0.4) + replacement.size());
  }
}

}  // namespace
}  // namespace kelmora
