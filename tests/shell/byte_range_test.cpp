#include "shell/byte_range.h"

#include <gtest/gtest.h>

namespace kelmora::shell {
namespace {

TEST(ByteRange, AnswersTheRangesMediaPlayersAsk) {
  using Kind = ByteRangeAnswer::Kind;
  struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first;
    std::uint64_t last;
  };
  const Case cases[] = {
      {"", 1000, Kind::whole, 0, 0},
      {"bytes=0-", 1000, Kind::partial, 0, 999},
      {"bytes=500-", 1000, Kind::partial, 500, 999},
      {"bytes=10-19", 1000, Kind::partial, 10, 19},
      {"bytes=990-5000", 1000, Kind::partial, 990, 999},
      {"bytes=-100", 1000, Kind::partial, 900, 999},
      {"bytes=-5000", 1000, Kind::partial, 0, 999},
      {"bytes=1000-", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=20-10", 1000, Kind::whole, 0, 0},
      {"bytes=0-1,5-6", 1000, Kind::whole, 0, 0},
      {"items=0-1", 1000, Kind::whole, 0, 0},
      {"bytes=x-", 1000, Kind::whole, 0, 0},
      {"bytes=1-2x", 1000, Kind::whole, 0, 0},
      {"bytes=99999999999999999999-", 1000, Kind::whole, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const auto answer = answer_byte_range(c.header, c.size);
    EXPECT_EQ(answer.kind, c.kind);
    if (c.kind == Kind::partial) {
      EXPECT_EQ(answer.first, c.first);
      EXPECT_EQ(answer.last, c.last);
    }
  }
}

}  // namespace
}  // namespace kelmora::shell
