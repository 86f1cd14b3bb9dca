#include "client_update/space_demands.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

TEST(SpaceDemands, AmountsOfEachRoad) {
  const std::vector<ManifestFileEntry> files{{"a", "", kGiB}, {"b", "", kGiB}};
  EXPECT_EQ(whole_package_demand(files, kGiB), 4 * kGiB);
  EXPECT_EQ(whole_package_demand(files, std::nullopt), 3 * kGiB);
  EXPECT_EQ(file_batch_demand(100 * kMiB), 612 * kMiB);
  // List sums wrap; margins saturate.
  const std::vector<ManifestFileEntry> wrapping{{"a", "", UINT64_MAX}, {"b", "", 2}};
  EXPECT_EQ(total_size(wrapping), 1u);
  EXPECT_EQ(whole_package_demand({{{"a", "", UINT64_MAX - 5}}}, 10), UINT64_MAX);
  EXPECT_EQ(file_batch_demand(UINT64_MAX - 1), UINT64_MAX);
}

}  // namespace
}  // namespace kelmora
