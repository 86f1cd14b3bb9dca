#include "transfer/file_patch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/hex_text.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::read_text;
using test::write_text;

// 256 KiB that do not compress, and the same with byte 100000 flipped and
// "tail" appended; the patch between them was made by `zstd -9
// --patch-from`, so the decoder is checked against another encoder too, and
// where this build cannot encode (the Windows build).
std::string old_bytes() {
  std::string out(262144, '\0');
  std::uint64_t x = 1;
  for (auto& c : out) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(x >> 56);
  }
  return out;
}
std::string new_bytes() {
  std::string out = old_bytes();
  out[100000] = static_cast<char>(out[100000] ^ 0xff);
  return out + "tail";
}
constexpr const char* kPatchHex =
    "28b52ffda4040004007c0000085f02005c39d8a5d37000801c01014c000008310100fcff3910022100007461696cf9c4a9be";
constexpr const char* kNewSha256 = "fac39a68dd3821f8af8d0d2030008bccd49987caa9af95c1edd7cf0f60f47937";

std::string patch_bytes() {
  const auto bytes = *bytes_from_hex(kPatchHex);
  return std::string(bytes.begin(), bytes.end());
}

class FilePatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(dir / "old", old_bytes());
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
  EXPECT_EQ(base.sha256, "e0d7425c78e9ba56056f3d360ab1ed641d51933022f789505a2ce2f0d382be22");
  auto out = apply(patch_bytes());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->size, 262148u);
  EXPECT_EQ(out->sha256, kNewSha256);
  EXPECT_EQ(read_text(dir / "new"), new_bytes());
}

TEST_F(FilePatchTest, RefusesBrokenPatchesAndOutputPastTheSize) {
  const std::string patch = patch_bytes();
  std::string flipped = patch;
  flipped[20] = static_cast<char>(flipped[20] ^ 0x40);
  struct Case {
    std::string patch;
    std::uint64_t size;
    const char* error;
  } cases[] = {
      {patch.substr(0, patch.size() - 6), 262148, "Failed to apply patch: the patch ends inside its frame"},
      {patch + "x", 262148, "Failed to apply patch: data after the end of the patch"},
      {patch, 262147, "Failed to apply patch: output larger than 262147 bytes"},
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
