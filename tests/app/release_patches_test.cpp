// Publishing with --previous through the real kelmora-cli (patches are made
// where the system's libzstd is, on Linux).
#include <gmock/gmock.h>
#include "support/test_paths.h"
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_os.h"
#include "transfer/file_digest.h"
#include "transfer/bsdiff_patch.h"
#include "transfer/file_patch.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Random bytes hardly compress, so a small patch can only come from reusing the previous file.
// std::mt19937 gives the same sequence for a seed on every platform, which keeps the contents
// repeatable.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

class ReleasePatches : public ::testing::Test {
 protected:
  // Publishes the current client folder into OUT and returns the exit status. The extra arguments
  // go last, which is where the tests add --previous.
  int publish(const std::string& out, const std::string& version, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"publish", (dir / "client").string(), (dir / out).string(), "--version", version};
    args.insert(args.end(), more.begin(), more.end());
    return test::run_program(::kelmora::test::cli_path(), args, dir.path()).status;
  }
  nlohmann::json manifest(const std::string& out) {
    return nlohmann::json::parse(read_text(dir / out / "client-release-manifest.json"));
  }
  // Every file under OUT, by relative path, with its bytes.
  std::map<std::string, std::string> tree(const std::string& out) {
    // A std::map sorts by path, so two trees compare equal whatever order the directory walk
    // happens to take.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / out))
      if (e.is_regular_file()) files[fs::relative(e.path(), dir / out).generic_string()] = read_text(e.path());
    return files;
  }

  test::TempDir dir;
};

TEST_F(ReleasePatches, ChangedFilesGetDeterministicPatchesThatRebuildThem) {
  std::string large = noise(1 << 20, 1);
  write_text(dir / "client" / "data" / "large.bin", large);
  write_text(dir / "client" / "data" / "same.bin", noise(4096, 2));
  write_text(dir / "client" / "otclient", "client v1");
  ASSERT_EQ(publish("r1", "1"), 0);
  // Points at the copy inside the first release, because the file in the client folder is
  // overwritten next.
  const fs::path old_large = dir / "r1" / "client-files" / "data" / "large.bin";

  // One byte out of 1 MiB changes, so nearly the whole file can be taken from the old one.
  large[1000] = 'x';
  write_text(dir / "client" / "data" / "large.bin", large);
  write_text(dir / "client" / "otclient", "client v2");
  // The control: same files and same version as r2, only without --previous.
  ASSERT_EQ(publish("plain", "2"), 0);
  ASSERT_EQ(publish("r2", "2", {"--previous", (dir / "r1").string()}), 0);
  ASSERT_EQ(publish("r2-again", "2", {"--previous", (dir / "r1").string()}), 0);

  // Without --previous nothing changes: no key, no folder.
  EXPECT_EQ(read_text(dir / "plain" / "client-release-manifest.json").find("patches"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "plain" / "client-files" / "patches"));
  // Same inputs, same bytes.
  EXPECT_EQ(tree("r2"), tree("r2-again"));
  const auto files = manifest("r2")["filesManifest"];
  // Only the package, the manifest and the patches differ from the plain
  // release: a zstd one, and a bsdiff one where that is smaller.
  const bool bsdiff = files[0].contains("bsdiffPatches");
  auto with = tree("r2"), without = tree("plain");
  // The package and manifest exist in both releases and differ only in content. The count
  // therefore grows by the .zst file, and by one more if a .bsdiff was kept.
  EXPECT_EQ(with.size(), without.size() + (bsdiff ? 2 : 1));
  ASSERT_EQ(files.size(), 3u);
  // The entries are ordered by path: data/large.bin, data/same.bin, otclient. The indexes used in
  // this test rest on that order.
  EXPECT_EQ(files[0]["path"], "data/large.bin");
  EXPECT_FALSE(files[1].contains("patches")) << "unchanged";
  EXPECT_FALSE(files[2].contains("patches")) << "a patch would not be smaller";
  const auto patches = files[0]["patches"];
  ASSERT_EQ(patches.size(), 1u);
  // A patch is identified by the hashes of the file it starts from and the file it produces, and
  // both are part of its name.
  const std::string from = *sha256_file(old_large), to = files[0]["sha256"];
  EXPECT_EQ(patches[0]["fromSha256"], from);
  EXPECT_EQ(patches[0]["url"], "patches/" + from + "-" + to + ".zst");
  // Patch addresses are relative to client-files, like the file paths.
  const fs::path patch = dir / "r2" / "client-files" / patches[0]["url"].get<std::string>();
  EXPECT_EQ(patches[0]["size"], fs::file_size(patch));
  EXPECT_EQ(patches[0]["sha256"], *sha256_file(patch));
  // The limit is 1048576 / 100, so 10485 bytes; a patch that carried the file's content again
  // would be far above it.
  EXPECT_LT(fs::file_size(patch), large.size() / 100);

  auto base = read_patch_base(old_large);
  ASSERT_TRUE(base) << base.error();
  // The last argument is the most the decoder may write. The exact size succeeds here, and one
  // byte less has to fail below.
  auto rebuilt = apply_file_patch(*base, patch, dir / "rebuilt", large.size());
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(rebuilt->sha256, to);
  EXPECT_EQ(read_text(dir / "rebuilt"), large);
  // Decoding never writes past the size it was told.
  EXPECT_FALSE(apply_file_patch(*base, patch, dir / "rebuilt", large.size() - 1));
  if (bsdiff) {
    const auto listed = files[0]["bsdiffPatches"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["url"], "patches/" + from + "-" + to + ".bsdiff");
    // The bsdiff patch is listed only if it is strictly smaller than the zstd one.
    EXPECT_LT(listed[0]["size"], patches[0]["size"]);
    const fs::path made = dir / "r2" / "client-files" / listed[0]["url"].get<std::string>();
    EXPECT_EQ(listed[0]["sha256"], *sha256_file(made));
    // Writes to the same path as the zstd result, so the returned hash is what shows that this
    // patch rebuilt the file too.
    auto applied = apply_bsdiff_patch(*base, made, dir / "rebuilt", large.size());
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->sha256, to);
  }
}

// Each --previous is a base; republishing drops the patch files the new
// manifest no longer names, and nothing else.
TEST_F(ReleasePatches, EveryPreviousGivesPatchesAndStalePatchFilesArePruned) {
  std::string a = noise(64 * 1024, 3), b = noise(64 * 1024, 4);
  // Captures a and b by reference, so each call publishes their contents at that moment. a.bin
  // differs in all three releases, while b.bin is the same in r1 and r2 and changes in r3.
  const auto release = [&](const std::string& out, const std::string& version, std::vector<std::string> more = {}) {
    write_text(dir / "client" / "a.bin", a);
    write_text(dir / "client" / "b.bin", b);
    ASSERT_EQ(publish(out, version, std::move(more)), 0);
  };
  release("r1", "1");
  a[10] = 'x';
  release("r2", "2");
  a[20] = 'y';
  b[30] = 'z';
  const std::string p1 = (dir / "r1").string(), p2 = (dir / "r2").string();
  release("r3", "3", {"--previous", p1, "--previous", p2});

  const auto files = manifest("r3")["filesManifest"];
  const auto from = [&](const std::string& out, const char* name) {
    return *sha256_file(dir / out / "client-files" / name);
  };
  ASSERT_EQ(files[0]["patches"].size(), 2u);
  // Patches are listed in the order in which the --previous options were given.
  EXPECT_EQ(files[0]["patches"][0]["fromSha256"], from("r1", "a.bin"));
  EXPECT_EQ(files[0]["patches"][1]["fromSha256"], from("r2", "a.bin"));
  // b.bin is the same in both: one patch.
  ASSERT_EQ(files[1]["patches"].size(), 1u);
  const fs::path patches = dir / "r3" / "client-files" / "patches";
  // Taken as strings now, because the second publish into r3 replaces the manifest they come from.
  const std::string from_r1 = files[0]["patches"][0]["url"], from_r2 = files[0]["patches"][1]["url"];

  // Two 64-character hexadecimal names and a patch ending: the form of a real patch name, but one
  // no manifest lists. The lookalike differs only by its extra ".txt", so it tests that the whole
  // name is matched and not just its beginning.
  const std::string stale = std::string(64, 'a') + "-" + std::string(64, 'b') + ".zst";
  const std::string stale_bsdiff = std::string(64, 'a') + "-" + std::string(64, 'b') + ".bsdiff";
  const std::string lookalike = std::string(64, 'a') + "-" + std::string(64, 'b') + ".bsdiff.txt";
  write_text(patches / stale, "stale");
  write_text(patches / stale_bsdiff, "stale");
  write_text(patches / lookalike, "the operator's");
  write_text(patches / "notes.txt", "the operator's");
  // A folder may carry a perfect patch name and must still survive, since pruning is for files
  // only.
  fs::create_directory(patches / (std::string(64, 'c') + "-" + std::string(64, 'd') + ".zst"));
  // Publishes into the existing r3 with r2 as the only base. The patch from r1 is no longer listed
  // and goes; the one from r2 is still listed and stays.
  release("r3", "3", {"--previous", p2});
  EXPECT_FALSE(fs::exists(dir / "r3" / "client-files" / from_r1));
  EXPECT_TRUE(fs::exists(dir / "r3" / "client-files" / from_r2));
  EXPECT_FALSE(fs::exists(patches / stale));
  EXPECT_FALSE(fs::exists(patches / stale_bsdiff));
  EXPECT_TRUE(fs::exists(patches / lookalike));
  EXPECT_TRUE(fs::exists(patches / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(patches / (std::string(64, 'c') + "-" + std::string(64, 'd') + ".zst")));
}

TEST_F(ReleasePatches, PreviousReleaseThatCannotBeReadFailsThePublish) {
  write_text(dir / "client" / "otclient", "client v1");
  // The command line is valid, so this is status 1 for a failed run and not 2 for wrong usage. A
  // missing base is not quietly treated as having no patches.
  EXPECT_EQ(publish("r2", "2", {"--previous", (dir / "nowhere").string()}), 1);
}

}  // namespace
}  // namespace kelmora
