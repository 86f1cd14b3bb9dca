// Signature files and trusted keys, on the system library of each OS
// (BCrypt under wine).
#include <cctype>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_release_keys.h"
#include "trust/release_keys.h"
#include "trust/release_signature.h"
#include "trust/signed_manifest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::vector<platform::P256PublicKey> keys_of(const std::string& text) { return parse_release_keys(text).value(); }

TEST(ReleaseSignature, OnlyATrustedKeysSignatureOfTheExactBytesPasses) {
  TempDir dir;
  const fs::path file = dir / "manifest.json";
  write_text(file, "{\"clientVersion\":\"1.0\"}\n");
  const std::string by_a = sign_for_test(file, kReleaseKeyA);
  const std::string by_b = sign_for_test(file, kReleaseKeyB);
  const auto a = keys_of(kReleaseKeyA.public_hex);
  const auto b = keys_of(kReleaseKeyB.public_hex);
  const auto both = keys_of(std::string(kReleaseKeyB.public_hex) + "\n" + kReleaseKeyA.public_hex);

  struct Case {
    const char* name;
    std::string signature;
    std::vector<platform::P256PublicKey> keys;
    std::string error;  // empty: verifies
  };
  std::string upper(by_a.begin(), by_a.end() - 1);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string flipped = by_a;
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  const Case cases[] = {
      {"own key", by_a, a, ""},
      {"one of two keys", by_a, both, ""},
      {"second line of two signatures", by_b + by_a, a, ""},
      {"upper-case hex, blank lines", "\n" + upper + "\r\n\n", a, ""},
      {"other key", by_b, a, "nenhuma chave confiavel confere"},
      {"flipped signature digit", flipped, a, "nenhuma chave confiavel confere"},
      {"all zero", std::string(128, '0'), a, "nenhuma chave confiavel confere"},
      {"empty", "", a, "arquivo de assinatura malformado"},
      {"short", by_a.substr(0, 126), a, "arquivo de assinatura malformado"},
      {"not hex", std::string(128, 'g'), a, "arquivo de assinatura malformado"},
  };
  for (const auto& c : cases) {
    auto checked = check_file_signature(file, c.signature, c.keys);
    if (c.error.empty()) EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    else EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.name;
  }

  // One byte of the manifest changed.
  write_text(file, "{\"clientVersion\":\"1.1\"}\n");
  auto changed = check_file_signature(file, by_a, a);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "nenhuma chave confiavel confere");
}

TEST(ReleaseSignature, KeyFilesListOneKeyALine) {
  const std::string a = kReleaseKeyA.public_hex;
  auto two = parse_release_keys("# old key\n" + a + "\r\n\n  " + kReleaseKeyB.public_hex + "  \n");
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(release_key_line((*two)[0]), a);

  const std::pair<std::string, std::string> bad[] = {
      {"", "no public key"},
      {"# only a comment\n", "no public key"},
      {a + "\n" + a.substr(0, 128) + "\n", "line 2 is not a P-256 public key"},
      {"05" + a.substr(2), "line 1 is not a P-256 public key"},
      {a + "zz", "line 1 is not a P-256 public key"},
  };
  for (const auto& [text, error] : bad) {
    auto parsed = parse_release_keys(text);
    EXPECT_EQ(parsed ? "" : parsed.error(), error) << text;
  }
}

TEST(ReleaseSignature, SealKeysAreOptionalAndTyped) {
  auto both = read_release_seal("\xEF\xBB\xBF{\"serial\": 7, \"expires\": \"2030-01-01T00:00:00Z\", \"other\": 1}");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->serial, 7u);
  EXPECT_EQ(both->expires, "2030-01-01T00:00:00Z");
  auto none = read_release_seal("{\"clientVersion\": \"1\"}");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->serial);
  EXPECT_FALSE(none->expires);
  EXPECT_FALSE(read_release_seal("{\"serial\": -1}"));
  EXPECT_FALSE(read_release_seal("{\"serial\": 1, \"serial\": 2}"));
}

TEST(ReleaseSignature, SignatureAddressKeepsQueryAndFragment) {
  EXPECT_EQ(signature_url("http://h/m.json"), "http://h/m.json.sig");
  EXPECT_EQ(signature_url("http://h/m.json?v=2"), "http://h/m.json.sig?v=2");
  EXPECT_EQ(signature_url("http://h/m.json#x"), "http://h/m.json.sig#x");
}

}  // namespace
}  // namespace kelmora

namespace kelmora {
namespace {

// Fail closed: a clock that cannot be read refuses whatever expires, and an
// executable that cannot be found refuses unless keys are compiled in.
TEST(TrustAnchor, WithoutAClockNothingThatExpiresIsAccepted) {
  const ReleaseSeal seal{5, std::string("2099-01-01T00:00:00Z")};
  auto refused = check_release_seal(seal, ManifestCheck{}, kClientManifestTexts, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Atualizacao expirada: relogio do sistema ilegivel");
  EXPECT_TRUE(check_release_seal(seal, ManifestCheck{}, kClientManifestTexts, 1000));
}

TEST(TrustAnchor, AnUnknownExecutablePathNeverTurnsChecksOff) {
  test::ScopedEnv no_test_keys{"KELMORA_TEST_RELEASE_KEYS", std::nullopt};
  const Result<std::filesystem::path> unknown = fail("No such file or directory (os error 2)");
  auto refused = trusted_release_keys(unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Failed to locate release keys: executable path not found: No such file or directory (os error 2)");

  use_builtin_release_keys(test::kReleaseKeyA.public_hex);
  auto builtin = trusted_release_keys(unknown);
  use_builtin_release_keys("");
  ASSERT_TRUE(builtin) << builtin.error();
  ASSERT_TRUE(*builtin);
  EXPECT_EQ((*builtin)->size(), 1u);

  // A known path with no key beside it and none compiled in: unchecked, as
  // before.
  test::TempDir dir;
  auto none = trusted_release_keys(Result<std::filesystem::path>(dir / "kelmora-cli"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace kelmora
