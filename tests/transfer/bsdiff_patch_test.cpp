#include "transfer/bsdiff_patch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "app/release_bsdiff_writer.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::read_text;
using test::write_text;

std::string le64(std::uint64_t value) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A zstd frame of stored blocks: any stream, without an encoder.
std::string stored_frame(const std::string& content) {
  std::string frame = "\x28\xb5\x2f\xfd";
  frame += '\xe0';  // one segment, an 8-byte content size, no checksum
  frame += le64(content.size());
  std::size_t at = 0;
  do {
    const std::size_t size = std::min<std::size_t>(content.size() - at, 128 * 1024);
    const std::uint32_t head = static_cast<std::uint32_t>(size) << 3 | (at + size == content.size() ? 1 : 0);
    frame += {static_cast<char>(head), static_cast<char>(head >> 8), static_cast<char>(head >> 16)};
    frame += content.substr(at, size);
    at += size;
  } while (at < content.size());
  return frame;
}

std::string record(std::int64_t seek, const std::string& diff, const std::string& copy) {
  return le64(static_cast<std::uint64_t>(seek)) + le64(diff.size()) + le64(copy.size()) + diff + copy;
}

std::string stream(std::uint64_t size, const std::string& records) {
  return std::string(kBsdiffMagic) + le64(size) + records;
}

std::string noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

class BsdiffPatch : public ::testing::Test {
 protected:
  void use_base(const std::string& bytes) {
    write_text(dir / "old", bytes);
    auto read = read_patch_base(dir / "old");
    ASSERT_TRUE(read) << read.error();
    base = std::move(*read);
  }
  Result<PatchOutput> apply(const std::string& patch, std::uint64_t size) {
    write_text(dir / "patch", patch);
    return apply_bsdiff_patch(base, dir / "patch", dir / "new", size);
  }
  test::TempDir dir;
  PatchBase base;
};

// "abcdefghij": "bcd" from "abc" plus one each, "XYZ", then "hij" after a
// seek forwards and "!" (written by hand in stored blocks).
TEST_F(BsdiffPatch, AppliesHandWrittenRecordsAndRefusesEveryBrokenOne) {
  use_base("abcdefghij");
  const std::string good_records = record(0, "\x01\x01\x01", "XYZ") + record(4, std::string(3, '\0'), "!");
  auto out = apply(stored_frame(stream(10, good_records)), 10);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(read_text(dir / "new"), "bcdXYZhij!");
  EXPECT_EQ(out->size, 10u);

  const std::string good = stored_frame(stream(10, good_records));
  struct Case {
    const char* name;
    std::string patch;
    std::uint64_t size;
    const char* error;
  } cases[] = {
      {"other magic", stored_frame("KELMBSD2" + le64(10) + good_records), 10, "not a bsdiff patch"},
      {"other size", good, 11, "the patch does not state the file's size"},
      {"seek before the start", stored_frame(stream(1, record(-1, "", "x"))), 1, "a record seeks before the old file"},
      {"most negative seek", stored_frame(stream(1, record(std::numeric_limits<std::int64_t>::min(), "", "x"))), 1,
       "a record seeks before the old file"},
      {"seek past the end", stored_frame(stream(1, record(11, "", "x"))), 1, "a record seeks past the old file"},
      {"add past the old file", stored_frame(stream(3, record(8, std::string(3, '\0'), ""))), 3,
       "a record reads past the old file"},
      {"lengths past the size", stored_frame(stream(2, record(0, "", "xyz"))), 2, "output larger than 2 bytes"},
      {"huge add", stored_frame(stream(2, le64(0) + le64(~0ull) + le64(0))), 2, "output larger than 2 bytes"},
      {"empty record", stored_frame(stream(1, record(1, "", "") + record(0, "", "x"))), 1, "an empty record"},
      {"stream ends early", stored_frame(stream(10, record(0, "\x01\x01\x01", "XYZ"))), 10,
       "the patch ends before the file does"},
      {"record after the last", stored_frame(stream(10, good_records + record(0, "", "x"))), 10,
       "data after the last record"},
      {"bytes after the frame", good + "x", 10, "data after the end of the patch"},
      {"frame cut short", good.substr(0, good.size() - 4), 10, "the patch ends inside its frame"},
      {"not zstd", "KELMBSD1 plain", 10, "invalid Zstandard data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = apply(c.patch, c.size);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("Failed to apply patch: " + std::string(c.error)));
    if (fs::exists(dir / "new")) {
      EXPECT_LE(fs::file_size(dir / "new"), c.size);
    }
  }
}

// Made by the publish side's search, applied by the launcher's decoder.
TEST_F(BsdiffPatch, MadePatchesRebuildEveryPairTheSameWayEachTime) {
  if (!kCanMakeBsdiffPatches) GTEST_SKIP() << "this build cannot make bsdiff patches";
  const std::string text = noise(200 * 1024, 1);
  std::string shifted = text;  // pointers moved by a constant, as in a relinked executable
  for (std::size_t i = 0; i < shifted.size(); i += 64) shifted[i] = static_cast<char>(shifted[i] + 16);
  const struct {
    const char* name;
    std::string old_file, new_file;
  } pairs[] = {
      {"both empty", "", ""},
      {"from empty", "", "new bytes"},
      {"to empty", "old bytes", ""},
      {"one byte old", "x", "xxxxyxx"},
      {"same", text, text},
      {"constant deltas", text, shifted},
      {"inserted and cut", text, text.substr(0, 5000) + noise(3000, 2) + text.substr(9000)},
      {"blocks swapped", text, text.substr(100 * 1024) + text.substr(0, 100 * 1024)},
      {"unrelated", text.substr(0, 4096), noise(4096, 3)},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.name);
    use_base(pair.old_file);
    write_text(dir / "target", pair.new_file);
    auto made = write_bsdiff_patch(base, dir / "target", pair.new_file.size(), dir / "patch");
    ASSERT_TRUE(made) << made.error();
    const std::string patch = read_text(dir / "patch");
    EXPECT_EQ(made->size, patch.size());
    auto again = write_bsdiff_patch(base, dir / "target", pair.new_file.size(), dir / "again");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_text(dir / "again"), patch);
    auto out = apply(patch, pair.new_file.size());
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(read_text(dir / "new"), pair.new_file);
  }
  // The relinked file costs a few hundred bytes, not a change per pointer.
  use_base(text);
  write_text(dir / "target", shifted);
  auto made = write_bsdiff_patch(base, dir / "target", shifted.size(), dir / "patch");
  ASSERT_TRUE(made) << made.error();
  EXPECT_LT(made->size, 1000u);
}

}  // namespace
}  // namespace kelmora
