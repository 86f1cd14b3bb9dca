// Moving to a new release key, as README.md tells the operator: keygen adds
// the new key below the old one; a launcher update signed with the old key
// brings the anchor that lists both; releases signed with the new key are
// then taken; a later launcher drops the old key. Walked with the built CLI
// (keygen, publish --sign, and a copy of it as the installed launcher with
// release-key.pub beside it); no test key variable is set. The launcher
// update's installer is a script that only lays the new release-key.pub
// beside the installed program, as the real installer does with the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/installer_handoff.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class KeyRotation : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "www");
    server = std::make_unique<test::ReleaseServer>(dir / "www");
    ASSERT_TRUE(server->running());
    test::write_text(dir / "work" / "config" / "environments.json",
                     R"({"active":"t","environments":{"t":{"siteUrl":")" + server->url("/") +
                         R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                         R"("updateManifestUrl":")" + server->url("/client-release-manifest.json") +
                         R"(","updatePackageUrl":")" + server->url("/client-release.zip") +
                         R"(","clientExecutable":"otclient"}}})");
    fs::create_directories(bin());
    fs::copy_file(test::cli_path(), launcher());
  }

  // The operator's own CLI (publishing, keygen).
  test::ProgramResult operator_cli(const std::vector<std::string>& args) const {
    return test::run_program(test::cli_path(), args, dir.path());
  }
  // The installed launcher, run as a player's machine would.
  test::ProgramResult player(const std::string& command) const {
    return test::run_program(launcher(), {"run", command}, dir / "work",
                             {{"KELMORA_CLIENT_DIR", (dir / "data" / "client").string()}});
  }

  void publish_client(const std::string& content, const fs::path& key, int serial) const {
    test::write_text(dir / "client" / "otclient", content);
    auto run = operator_cli({"publish", (dir / "client").string(), (dir / "www").string(), "--version",
                             std::to_string(serial) + ".0", "--sign", key.string(), "--serial",
                             std::to_string(serial)});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // A launcher release whose installer lays `anchor` beside the installed
  // launcher, published signed with `key`.
  void publish_launcher(const std::string& version, const std::string& anchor, const fs::path& key,
                        int serial) const {
    const fs::path shipped = dir / ("shipped-" + version);
    test::write_text(shipped / "release-key.pub", anchor);
    // Named as this system's setup, so it lands in the manifest this launcher reads.
    const fs::path installer = dir / ("setup-" + version + std::string(platform::kInstallerSuffix));
    const fs::path target = bin() / "release-key.pub";
    test::write_text(installer, "#!/bin/sh\ncp \"" + (shipped / "release-key.pub").string() + "\" \"" +
                                    target.string() + ".new\" && mv \"" + target.string() + ".new\" \"" +
                                    target.string() + "\"\n");
    auto run = operator_cli({"publish-launcher", installer.string(), (dir / "www").string(), "--version", version,
                             "--sign", key.string(), "--serial", std::to_string(serial)});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // The installed launcher updates itself and its installer runs to its end.
  void update_launcher(const std::string& version, const std::string& anchor) const {
    auto run = player("update_launcher");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_THAT(run.out, HasSubstr("\"latestVersion\":\"" + version + "\""));
    ASSERT_THAT(run.out, HasSubstr("Instalador do launcher iniciado."));
    ASSERT_TRUE(wait_until([&] { return test::read_text(bin() / "release-key.pub") == anchor; }));
    const fs::path runs = dir / "data" / "launcher-update";
    ASSERT_TRUE(wait_until([&] { return !fs::exists(runs) || fs::is_empty(runs); }));
  }

  void expect_installed(int serial, const std::string& content) const {
    EXPECT_EQ(test::read_text(dir / "data" / "client" / "otclient"), content);
    EXPECT_THAT(test::read_text(dir / "data" / "client" / ".kelmora-manifest.json"),
                HasSubstr("\"serial\": " + std::to_string(serial)));
  }

  void expect_refused(const test::ProgramResult& run) const {
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Atualizacao recusada (Assinatura da atualizacao invalida: "));
  }

  fs::path bin() const { return dir / "bin"; }
  fs::path launcher() const { return bin() / "kelmora-cli"; }
  fs::path keys() const { return dir / "keys"; }

  test::TempDir dir;
  std::unique_ptr<test::ReleaseServer> server;
  test::ScopedEnv no_test_keys{"KELMORA_TEST_RELEASE_KEYS", std::nullopt};
};

TEST_F(KeyRotation, OldKeyBringsTheNewAnchorThenALaterLauncherDropsIt) {
  // The launcher ships with the first key.
  ASSERT_EQ(operator_cli({"keygen", keys().string()}).status, 0);
  const std::string old_anchor = test::read_text(keys() / "release-key.pub");
  fs::copy_file(keys() / "release-key.pub", bin() / "release-key.pub");
  publish_client("client 1", keys() / "release-key.pem", 1);
  auto first = player("update_client");
  ASSERT_EQ(first.status, 0) << first.err;
  expect_installed(1, "client 1");

  // A new key: the old one set aside, keygen lists the new one below it.
  fs::rename(keys() / "release-key.pem", keys() / "old-release-key.pem");
  ASSERT_EQ(operator_cli({"keygen", keys().string()}).status, 0);
  const fs::path old_key = keys() / "old-release-key.pem";
  const fs::path new_key = keys() / "release-key.pem";
  const std::string both_anchor = test::read_text(keys() / "release-key.pub");
  ASSERT_TRUE(both_anchor.starts_with(old_anchor));
  const std::string new_anchor = both_anchor.substr(old_anchor.size());

  // Signed with the new key too early: the installed launcher knows only the old one.
  publish_client("client 2", new_key, 2);
  expect_refused(player("update_client"));
  expect_installed(1, "client 1");

  // The launcher update, signed with the old key, brings both keys.
  publish_launcher("90.1", both_anchor, old_key, 1);
  update_launcher("90.1", both_anchor);
  auto second = player("update_client");
  ASSERT_EQ(second.status, 0) << second.err;
  expect_installed(2, "client 2");
  // Meanwhile the old key still signs.
  publish_client("client 3", old_key, 3);
  ASSERT_EQ(player("update_client").status, 0);
  expect_installed(3, "client 3");

  // A later launcher, signed with the new key, drops the old one.
  publish_launcher("90.2", new_anchor, new_key, 2);
  update_launcher("90.2", new_anchor);
  publish_client("client 4", old_key, 4);
  expect_refused(player("update_client"));
  expect_installed(3, "client 3");
  publish_client("client 5", new_key, 5);
  ASSERT_EQ(player("update_client").status, 0);
  expect_installed(5, "client 5");
}

}  // namespace
}  // namespace kelmora
