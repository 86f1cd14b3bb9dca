// Release keys and signed publishing through the real kelmora-cli (signing
// is done on Linux, where releases are published).
#include <sys/stat.h>
#include "support/test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/test_os.h"
#include "trust/release_keys.h"
#include "trust/release_signature.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

test::ProgramResult cli(const fs::path& cwd, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return test::run_program(::kelmora::test::cli_path(), args, cwd, env);
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

class SigningCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cli(dir.path(), {"keygen", keys().string()}).status, 0);
    test::write_text(dir / "client" / "otclient", "client v1");
    test::write_text(dir / "client" / "data" / "a.dat", "data v1");
  }
  fs::path keys() const { return dir / "keys"; }
  std::string pem() const { return (keys() / "release-key.pem").string(); }
  // Checks OUT's manifest signature with the keys keygen wrote.
  Result<void> verify(const fs::path& manifest) const {
    auto trusted = parse_release_keys(test::read_text(keys() / "release-key.pub"));
    if (!trusted) return Failure(trusted.error());
    return check_file_signature(manifest, test::read_text(fs::path(manifest.string() + ".sig")), *trusted);
  }
  test::ProgramResult publish(const std::string& out, std::vector<std::string> extra) const {
    std::vector<std::string> args{"publish", (dir / "client").string(), (dir / out).string(), "--version", "1.0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli(dir.path(), args);
  }
  nlohmann::json manifest(const std::string& out) const {
    return nlohmann::json::parse(test::read_text(dir / out / "client-release-manifest.json"));
  }

  test::TempDir dir;
};

TEST_F(SigningCli, KeygenWritesAnOwnerOnlyKeyAndNeverOverwritesIt) {
  const fs::path private_key = keys() / "release-key.pem";
  EXPECT_EQ(mode_of(private_key), 0600u);
  EXPECT_THAT(test::read_text(private_key), StartsWith("-----BEGIN PRIVATE KEY-----\n"));
  const std::string first_key = test::read_text(private_key);
  const auto first_lines = lines_of(test::read_text(keys() / "release-key.pub"));
  ASSERT_EQ(first_lines.size(), 1u);
  EXPECT_EQ(first_lines[0].size(), 130u);
  EXPECT_TRUE(parse_release_keys(first_lines[0]));

  auto again = cli(dir.path(), {"keygen", keys().string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Release key already exists: " + private_key.string() + "\n");
  EXPECT_EQ(test::read_text(private_key), first_key);
  EXPECT_EQ(mode_of(private_key), 0600u);

  // Rotation: the old key moved away, a new one is listed after it.
  fs::rename(private_key, keys() / "old-release-key.pem");
  ASSERT_EQ(cli(dir.path(), {"keygen", keys().string()}).status, 0);
  const auto both = lines_of(test::read_text(keys() / "release-key.pub"));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], first_lines[0]);
  EXPECT_NE(both[1], first_lines[0]);
  EXPECT_NE(test::read_text(private_key), first_key);
}

TEST_F(SigningCli, PublishSignsTheExactManifestDeterministically) {
  const std::vector<std::string> sign{"--sign", pem(), "--serial", "3", "--expires-at", "2099-01-01T00:00:00Z"};
  ASSERT_EQ(publish("a", sign).status, 0);
  EXPECT_EQ(manifest("a")["serial"], 3);
  EXPECT_EQ(manifest("a")["expires"], "2099-01-01T00:00:00Z");
  EXPECT_TRUE(verify(dir / "a" / "client-release-manifest.json"));
  ASSERT_EQ(publish("b", sign).status, 0);
  EXPECT_EQ(test::read_text(dir / "b" / "client-release-manifest.json"),
            test::read_text(dir / "a" / "client-release-manifest.json"));

  // Unsigned: no seal and no signature, also over an earlier signed publish.
  ASSERT_EQ(publish("c", {}).status, 0);
  ASSERT_EQ(publish("a", {}).status, 0);
  EXPECT_EQ(test::read_text(dir / "a" / "client-release-manifest.json"),
            test::read_text(dir / "c" / "client-release-manifest.json"));
  EXPECT_FALSE(manifest("a").contains("serial"));
  EXPECT_FALSE(manifest("a").contains("expires"));
  EXPECT_FALSE(fs::exists(dir / "a" / "client-release-manifest.json.sig"));
}

TEST_F(SigningCli, SerialsComeFromTheFlagOrThePreviousReleaseAndOnlyGrow) {
  ASSERT_EQ(publish("r1", {"--sign", pem(), "--serial", "7"}).status, 0);
  ASSERT_EQ(publish("r2", {"--sign", pem(), "--previous", (dir / "r1").string()}).status, 0);
  EXPECT_EQ(manifest("r2")["serial"], 8);
  ASSERT_EQ(publish("u", {}).status, 0);
  ASSERT_EQ(publish("r3", {"--sign", pem(), "--previous", (dir / "u").string()}).status, 0);
  EXPECT_EQ(manifest("r3")["serial"], 1);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{"--sign", pem()}, 1, "--sign needs --serial N or --previous PREV_OUT_DIR\n"},
      {{"--sign", pem(), "--previous", (dir / "r2").string(), "--serial", "8"}, 1,
       "Release serial must be above the previous release's: 8\n"},
      {{"--serial", "9"}, 1, "--serial and --expires-* need --sign\n"},
      {{"--sign", (dir / "client" / "otclient").string(), "--serial", "1"}, 1, "Invalid signing key: "},
      {{"--sign", pem(), "--serial", "x"}, 2, "kelmora-cli publish: --serial needs a whole number\n"},
      {{"--sign", pem(), "--serial", "1", "--expires-at", "2099-01-01"}, 2,
       "kelmora-cli publish: --expires-at needs YYYY-MM-DDTHH:MM:SSZ\n"},
  };
  for (const auto& c : cases) {
    auto run = publish("bad", c.args);
    EXPECT_EQ(run.status, c.status) << c.error;
    EXPECT_THAT(run.err, StartsWith(c.error));
  }

  // The default expiry is 30 days ahead.
  ASSERT_EQ(publish("d", {"--sign", pem(), "--serial", "1"}).status, 0);
  EXPECT_THAT(manifest("d")["expires"].get<std::string>(), ::testing::MatchesRegex("20[0-9][0-9]-.*Z"));
}

TEST_F(SigningCli, PublishLauncherSignsItsManifest) {
  test::write_text(dir / "setup.exe", "installer");
  auto run = cli(dir.path(), {"publish-launcher", (dir / "setup.exe").string(), (dir / "www").string(), "--version",
                              "0.2.0", "--sign", pem(), "--serial", "4"});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path manifest = dir / "www" / "launcher" / "manifest.json";
  EXPECT_TRUE(verify(manifest));
  const auto json = nlohmann::json::parse(test::read_text(manifest));
  EXPECT_EQ(json["serial"], 4);
  EXPECT_TRUE(json.contains("expires"));
  EXPECT_FALSE(fs::exists(dir / "www" / "launcher" / ".manifest.json.partial"));
}

// What the CLI signs, the update checks: a signed release installs through
// `kelmora-cli run update_client` with the key keygen wrote as the anchor.
TEST_F(SigningCli, ASignedPublishInstallsThroughTheUpdate) {
  ASSERT_EQ(publish("www", {"--sign", pem(), "--serial", "2"}).status, 0);
  test::ReleaseServer server(dir / "www");
  ASSERT_TRUE(server.running());
  test::write_text(dir / "config" / "environments.json",
                   R"({"active":"t","environments":{"t":{"siteUrl":")" + server.url("/") +
                       R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                       R"("updateManifestUrl":")" + server.url("/client-release-manifest.json") +
                       R"(","updatePackageUrl":")" + server.url("/client-release.zip") +
                       R"(","clientExecutable":"otclient"}}})");
  const std::vector<std::pair<std::string, std::string>> env{
      {"KELMORA_CLIENT_DIR", (dir / "data" / "client").string()},
      {"KELMORA_TEST_RELEASE_KEYS", (keys() / "release-key.pub").string()}};
  auto run = cli(dir.path(), {"run", "update_client"}, env);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Cliente baixado e instalado."));
  EXPECT_THAT(test::read_text(dir / "data" / "client" / ".kelmora-manifest.json"), HasSubstr("\"serial\": 2"));

  // Another operator's key: refused, the installed client kept.
  test::TempDir other;
  ASSERT_EQ(cli(other.path(), {"keygen", (other / "k").string()}).status, 0);
  test::write_text(dir / "client" / "data" / "a.dat", "data v2");
  ASSERT_EQ(publish("www", {"--sign", (other / "k" / "release-key.pem").string(), "--serial", "3"}).status, 0);
  auto refused = cli(dir.path(), {"run", "update_client"}, env);
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_THAT(refused.out, HasSubstr("Atualizacao recusada (Assinatura da atualizacao invalida: "));
  EXPECT_EQ(test::read_text(dir / "data" / "client" / "data" / "a.dat"), "data v1");
}

}  // namespace
}  // namespace kelmora
