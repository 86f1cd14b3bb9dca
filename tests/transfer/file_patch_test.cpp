#include "transfer/file_patch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/patch_fixture.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::read_text;
using test::write_text;
using namespace test;

class FilePatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(dir / "old", patch_fixture_old());
    auto read = read_patch_base(dir / "old");
    ASSERT_TRUE(read) << read.error();
    base = std::move(*read);
  }
  Result<PatchOutput> apply(const std::string& patch, std::uint64_t size = 262148) {
    write_text(dir / "patch", patch);
    return apply_file_patch(base, dir / "patch", dir / "new", size);
  }
  test::TempDir dir;
  PatchBase base;
};

TEST_F(FilePatchTest, RebuildsTheNewFileFromTheOldOne) {
  EXPECT_EQ(base.sha256, kPatchFixtureOldSha256);
  auto out = apply(patch_fixture_patch());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->size, 262148u);
  EXPECT_EQ(out->sha256, kPatchFixtureNewSha256);
  EXPECT_EQ(read_text(dir / "new"), patch_fixture_new());
}

// Another process may cut the installed file short at any time: the base
// read before it is unaffected, and decoding still rebuilds the new file.
TEST_F(FilePatchTest, BaseCutShortAfterReadingStillDecodes) {
  fs::resize_file(dir / "old", 0);
  auto out = apply(patch_fixture_patch());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->sha256, kPatchFixtureNewSha256);
}

TEST_F(FilePatchTest, RefusesBrokenPatchesAndOutputPastTheSize) {
  const std::string patch = patch_fixture_patch();
  std::string flipped = patch;
  flipped[20] = static_cast<char>(flipped[20] ^ 0x40);
  struct Case {
    std::string patch;
    std::uint64_t size;
    const char* error;
  } cases[] = {
      {patch.substr(0, patch.size() - 6), 262148, "Failed to apply patch: the patch ends inside its frame"},
      {patch + "x", 262148, "Failed to apply patch: data after the end of the patch"},
      {patch, 262147, "Failed to apply patch: the patch does not state the file's size"},
      {patch, kMaxPatchTargetSize + 1, "Failed to apply patch: file too large to patch: 50331649 bytes"},
      {"not zstd", 262148, "Failed to apply patch: invalid Zstandard data"},
      {flipped, 262148, "Failed to apply patch: "},
  };
  for (const auto& c : cases) {
    auto out = apply(c.patch, c.size);
    ASSERT_FALSE(out) << c.error;
    EXPECT_THAT(out.error(), HasSubstr(c.error));
  }
}

TEST(FilePatch, WindowCoversBothFilesAndBasesAboveTheCapAreNotRead) {
  EXPECT_EQ(patch_window_log(0, 0), 10);
  EXPECT_EQ(patch_window_log(262144, 262148), 20);
  EXPECT_EQ(patch_window_log(kMaxPatchFileSize, kMaxPatchFileSize), 30);
  test::TempDir dir;
  { std::ofstream(dir / "huge").put('x'); }
  fs::resize_file(dir / "huge", kMaxPatchFileSize + 1);
  auto base = read_patch_base(dir / "huge");
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error(), "Patch base too large: 536870913 bytes");
}

}  // namespace
}  // namespace kelmora
