/*
 * Checks how much disk space an update asks for, as a whole package or as a batch of files, and
 * that sums too large for 64 bits stop at the maximum, which the free-space check then refuses.
 */
#include "client_update/space_demands.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "transfer/free_space.h"

namespace kelmora {
namespace {

TEST(SpaceDemands, AmountsOfEachRoad) {
  const std::vector<ManifestFileEntry> files{{"a", "", kGiB}, {"b", "", kGiB}};
  // The files sum to 2 GiB. The package's own 1 GiB is the difference between 4 GiB here and 3 GiB
  // when its size is unknown.
  EXPECT_EQ(whole_package_demand(files, kGiB), 4 * kGiB);
  EXPECT_EQ(whole_package_demand(files, std::nullopt), 3 * kGiB);
  // A batch asks for 512 MiB on top of its files: 100 + 512 = 612.
  EXPECT_EQ(file_batch_demand(100 * kMiB), 612 * kMiB);
  EXPECT_EQ(whole_package_demand({{{"a", "", UINT64_MAX - 5}}}, 10), UINT64_MAX);
  EXPECT_EQ(file_batch_demand(UINT64_MAX - 1), UINT64_MAX);
}

TEST(SpaceDemands, SumsSaturateSoNoDiskCanMeetThem) {
  // Two entries of 2^63 bytes once wrapped to 0 and passed any free-space test.
  const std::vector<ManifestFileEntry> halves{{"a", "", 1ULL << 63}, {"b", "", 1ULL << 63}};
  EXPECT_EQ(total_size(halves), UINT64_MAX);
  test::TempDir dir;
  for (const std::uint64_t demand : {file_batch_demand(total_size(halves)), whole_package_demand(halves, 1)}) {
    auto checked = ensure_free_space(dir.path(), demand, kUpdateAction);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().starts_with("Espaco insuficiente para baixar a atualizacao. Livre: "));
  }
}

}  // namespace
}  // namespace kelmora
