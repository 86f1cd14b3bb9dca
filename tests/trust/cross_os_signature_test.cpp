// Releases signed by each OS's own build, checked in under
// tests/support/cross_os_signatures: "linux" by the Linux kelmora-cli
// (OpenSSL), "windows" by the Windows one under wine (BCrypt), each with its
// own test-only key. Both builds run this: each must accept both releases,
// refuse them tampered or under the other key, and sign with the other OS's
// key file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/test_os.h"
#include "support/test_paths.h"
#include "trust/release_keys.h"
#include "trust/release_signature.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

fs::path signed_by(const std::string& os) { return fs::path(test::support_dir()) / "cross_os_signatures" / os; }

std::vector<platform::P256PublicKey> keys_of(const std::string& os) {
  auto keys = parse_release_keys(test::read_text(signed_by(os) / "release-key.pub"));
  EXPECT_TRUE(keys) << keys.error();
  return keys ? *keys : std::vector<platform::P256PublicKey>{};
}

TEST(CrossOsSignatures, EachOsReleaseIsJudgedAlikeHere) {
  for (const std::string os : {"linux", "windows"}) {
    SCOPED_TRACE("signed on " + os);
    const std::string other = os == "linux" ? "windows" : "linux";
    const fs::path manifest = signed_by(os) / "client-release-manifest.json";
    const std::string signature = test::read_text(fs::path(manifest.string() + ".sig"));
    const auto keys = keys_of(os);

    auto genuine = check_file_signature(manifest, signature, keys);
    EXPECT_TRUE(genuine) << genuine.error();
    auto foreign = check_file_signature(manifest, signature, keys_of(other));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "nenhuma chave confiavel confere");

    // One byte of the manifest changed: the signature no longer holds.
    test::TempDir dir;
    std::string text = test::read_text(manifest);
    text[text.find("\"1.0\"") + 3] = '1';
    test::write_text(dir / "client-release-manifest.json", text);
    auto tampered = check_file_signature(dir / "client-release-manifest.json", signature, keys);
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), "nenhuma chave confiavel confere");

    // The other OS's key file signs here too, and its public key accepts it.
    auto resigned = signature_file_text(manifest, test::read_text(signed_by(os) / "release-key.pem"));
    ASSERT_TRUE(resigned) << resigned.error();
    auto checked = check_file_signature(manifest, *resigned, keys);
    EXPECT_TRUE(checked) << checked.error();
  }
}

// This build's own CLI makes a key and signs a release with it (the Windows
// build on BCrypt, the Linux one on OpenSSL): what an operator does on either.
TEST(CrossOsSignatures, ThisBuildsCliMakesKeysAndSigns) {
  test::TempDir dir;
  test::write_text(dir / "client" / "otclient.exe", "client v1\n");
  const auto keygen = test::run_program(test::cli_path(), {"keygen", (dir / "keys").string()}, dir.path());
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  const auto publish = test::run_program(
      test::cli_path(),
      {"publish", (dir / "client").string(), (dir / "out").string(), "--version", "1.0", "--sign",
       (dir / "keys" / "release-key.pem").string(), "--serial", "1", "--expires-at", "2099-01-01T00:00:00Z"},
      dir.path());
  ASSERT_EQ(publish.status, 0) << publish.err;
  const fs::path manifest = dir / "out" / "client-release-manifest.json";
  // The same bytes as the checked-in releases, so only the key differs.
  EXPECT_EQ(test::read_text(manifest), test::read_text(signed_by("linux") / "client-release-manifest.json"));
  auto keys = parse_release_keys(test::read_text(dir / "keys" / "release-key.pub"));
  ASSERT_TRUE(keys) << keys.error();
  auto checked = check_file_signature(manifest, test::read_text(fs::path(manifest.string() + ".sig")), *keys);
  EXPECT_TRUE(checked) << checked.error();
  EXPECT_FALSE(check_file_signature(manifest, test::read_text(fs::path(manifest.string() + ".sig")),
                                    keys_of("linux")));
}

}  // namespace
}  // namespace kelmora
