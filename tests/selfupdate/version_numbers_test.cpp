#include <gtest/gtest.h>

#include "selfupdate/version_numbers.h"

namespace kelmora {
namespace {

using Numbers = std::vector<std::uint64_t>;

TEST(VersionNumbers, TakesEveryRunOfDigits) {
  EXPECT_EQ(version_numbers("0.1.5"), (Numbers{0, 1, 5}));
  EXPECT_EQ(version_numbers("2.0-beta.3"), (Numbers{2, 0, 3}));
  EXPECT_EQ(version_numbers("v10..20x"), (Numbers{10, 20}));
  EXPECT_EQ(version_numbers("beta"), Numbers{});
  EXPECT_EQ(version_numbers(""), Numbers{});
  EXPECT_EQ(version_numbers("18446744073709551615.1"), (Numbers{18446744073709551615ULL, 1}));
  // Too large for 64 bits counts as 0.
  EXPECT_EQ(version_numbers("18446744073709551616.1"), (Numbers{0, 1}));
  EXPECT_EQ(version_numbers("99999999999999999999999.7"), (Numbers{0, 7}));
}

TEST(VersionNumbers, ComparesPositionByPositionWithMissingAsZero) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"0.1.10", "0.1.5", std::strong_ordering::greater},
      {"0.1.5.1", "0.1.5", std::strong_ordering::greater},
      {"0.1.5-hotfix", "0.1.5", std::strong_ordering::equal},
      {"0.1.4", "0.1.5", std::strong_ordering::less},
      {"1.0", "1.0.0", std::strong_ordering::equal},
      {"", "0", std::strong_ordering::equal},
      {"", "0.0.1", std::strong_ordering::less},
      {"1", "0.9.9", std::strong_ordering::greater},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(VersionNumbers, StrictVersionsAreDecimalNumbersJoinedByDots) {
  for (const char* good : {"0", "0.1.5", "0.1.10", "10.0.0.1", "007.1", "18446744073709551615.1"})
    EXPECT_TRUE(is_strict_version(good)) << good;
  for (const char* bad : {"", "-1", "9.9.9 ", " 9.9.9", "+1.0", "0.1.5-hotfix", "v1.0", "1..0", ".1", "1.",
                          "1,0", "1.0\n", "18446744073709551616.1", "0.2.0/../x", "\xD9\xA1.0"})
    EXPECT_FALSE(is_strict_version(bad)) << '"' << bad << '"';
}

}  // namespace
}  // namespace kelmora
