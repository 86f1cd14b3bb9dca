#include "core/rate_floor.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RateFloor, JudgesEachWholeWindowByTheBytesReceivedInIt) {
  const auto t0 = RateFloor::Clock::now();
  const std::uint64_t per_window = 3 * kRateFloorBytesPerSecond;
  const struct {
    const char* name;
    std::uint64_t bytes_at_end_of_first;  // counted at 3 s
    std::uint64_t bytes_at_end_of_second;  // counted at 6 s
    bool first, second;
  } cases[] = {
      {"exactly the floor twice", per_window, 2 * per_window, true, true},
      {"a drip", 1, 2, false, false},
      {"fast, then stopped", 100 * per_window, 100 * per_window + per_window - 1, true, false},
      // A tool starting its file over: the window counts from the new start.
      {"started over", per_window, per_window / 2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateFloor floor(seconds(3), t0);
    // Nothing is judged before a whole window has passed.
    EXPECT_TRUE(floor.keeps_up(0, t0 + milliseconds(2999)));
    EXPECT_EQ(floor.keeps_up(c.bytes_at_end_of_first, t0 + seconds(3)), c.first);
    if (c.first) {
      EXPECT_EQ(floor.keeps_up(c.bytes_at_end_of_second, t0 + seconds(6)), c.second);
    }
  }
  EXPECT_EQ(rate_floor_text(seconds(30)), "the server sent less than 1024 bytes/s for 30 s");
}

}  // namespace
}  // namespace kelmora
