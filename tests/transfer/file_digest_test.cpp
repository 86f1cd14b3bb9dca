#include "transfer/file_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "support/platform_skip.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

using test::TempDir;
using test::write_text;

TEST(Sha256File, KnownContents) {
  TempDir dir;
  write_text(dir / "empty", "");
  write_text(dir / "abc", "abc");
  EXPECT_EQ(sha256_file(dir / "empty").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(dir / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256File, FileSpanningSeveralBuffersMatchesOnePieceDigest) {
  TempDir dir;
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + 3) % 251);
  write_text(dir / "big", data);
  const auto digest = sha256_file(dir / "big");
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, "b94a81035474d847a7b5f270ed72d10d51a5643254d6495dce93e2022aa22ac7");
  EXPECT_TRUE(digests_match(*digest, "B94A81035474D847A7B5F270ED72D10D51A5643254D6495DCE93E2022AA22AC7"));
  EXPECT_FALSE(digests_match(*digest, digest->substr(1)));
  EXPECT_FALSE(digests_match(*digest, *digest + "0"));
}

TEST(FileHasher, ReadsNoMoreThanTheExpectedSizeAndOneByte) {
  TempDir dir;
  std::string data(2 * 1024 * 1024 + 5, 'x');
  write_text(dir / "big", data);
  write_text(dir / "abc", "abc");
  FileHasher hasher;
  struct Case {
    const char* name;
    std::uint64_t most;
    bool fits;
  };
  for (const Case& c : {Case{"abc", 3, true}, Case{"abc", 100, true}, Case{"abc", 2, false}, Case{"abc", 0, false},
                        Case{"big", data.size(), true}, Case{"big", 1024 * 1024, false}}) {
    auto file = platform::File::open_read(dir / c.name);
    ASSERT_TRUE(file) << file.error();
    const auto digest = hasher.digest(*file, c.most);
    ASSERT_TRUE(digest) << digest.error();
    ASSERT_EQ(digest->has_value(), c.fits) << c.name << " " << c.most;
    if (c.fits) {
      EXPECT_EQ(**digest, sha256_file(dir / c.name).value());
    }
  }
}

TEST(Sha256File, ErrorsNameTheStepAndTheSystemError) {
  KELMORA_POSIX_ONLY("POSIX error texts; the Windows ones are tested in win32_file_digest_test.cpp");
  TempDir dir;
  EXPECT_EQ(sha256_file(dir / "missing").error(),
            "Failed to open file for SHA256: No such file or directory (os error 2)");
  // A folder opens on POSIX but cannot be read.
  EXPECT_EQ(sha256_file(dir.path()).error(), "Failed to read file for SHA256: Is a directory (os error 21)");
}

}  // namespace
}  // namespace kelmora
