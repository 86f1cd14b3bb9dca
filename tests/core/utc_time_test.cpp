#include <gtest/gtest.h>

#include "core/utc_time.h"

namespace kelmora {
namespace {

TEST(UtcTime, TextAndSecondsRoundTrip) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1797377103, "2026-12-15T23:25:03Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(utc_time_text(seconds), text);
    EXPECT_EQ(unix_seconds_from_utc_text(text), seconds) << text;
  }
  EXPECT_EQ(utc_time_text(UINT64_MAX), "9999-12-31T23:59:59Z");
}

TEST(UtcTime, OnlyTheExactFormOfARealDateReads) {
  for (const char* text : {"", "2026-12-15T23:25:03", "2026-12-15 23:25:03Z", "2026-12-15T23:25:03+00:00",
                           "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-15T24:00:00Z",
                           "2026-12-15T23:60:00Z", "1969-12-31T23:59:59Z", "+026-12-15T23:25:03Z",
                           "2026-12-15T23:25:03z"})
    EXPECT_FALSE(unix_seconds_from_utc_text(text)) << text;
}

}  // namespace
}  // namespace kelmora
