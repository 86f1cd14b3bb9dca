/*
 * Runs whole client updates against a loopback release server and checks what is left on disk when
 * the package is bad. The fixture installs version 1.0 with a real update, snapshots the client
 * folder, then publishes 2.0. Each failure case bends the served package or its manifest, runs the
 * update again and compares the folder with the snapshot. The cases share one installed client, so
 * each relies on the one before having left it untouched, and the closing successful update must
 * come last.
 */
#include "client_update/package_install.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "client_update/client_swap.h"
#include "client_update/manifest_files.h"
#include "client_update/release_fixture.h"
#include "client_update/update_client.h"
#include "platform/filesystem.h"
#include "support/zip_writer.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Directories map to "/" and files to their contents, so comparing two trees also notices an empty
// folder added or lost.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    out[fs::relative(entry.path(), root).generic_string()] = entry.is_directory() ? "/" : read_text(entry.path());
  return out;
}

// An installed client, and a new release that must come as a whole package
// (its manifest lists no files) while the package is unpacked as it arrives.
class PipelinedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.add("otclient", "client executable v1");
    fixture.add("data/things.dat", std::string(5000, 't'));
    fixture.publish("1.0");
    ASSERT_TRUE(fixture.server->running());
    // The URLs carry the server's address, so this has to follow the first publish, which starts
    // the server.
    write_text(fixture.dir / "work" / "config" / "environments.json",
               R"({"active":"test","environments":{"test":{"siteUrl":")" + fixture.server->url("/") +
                   R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                   R"("updateManifestUrl":")" + fixture.server->url("/client-release-manifest.json") +
                   R"(","updatePackageUrl":")" + fixture.server->url("/client-release.zip") +
                   R"(","clientExecutable":"otclient"}}})");
    old_cwd = fs::current_path();
    fs::current_path(fixture.dir / "work");
    auto first = run();
    ASSERT_TRUE(first) << first.error();
    // Taken before 2.0 is published, as the baseline for the failure cases.
    installed = tree(client_dir);

    fixture.add("otclient", "client executable v2");
    fixture.add("data/new.dat", noise(400000));
    fixture.publish("2.0");
  }
  // The working directory belongs to the whole process, so later tests would inherit it.
  void TearDown() override { fs::current_path(old_cwd); }

  Result<ClientUpdateResult> run() {
    recorder.events.clear();
    return update_client(recorder.sink());
  }

  // The release's manifest with no file list, the package's digest and size
  // given (those of the package as served unless told otherwise).
  void whole_package_manifest(std::optional<std::string> digest = std::nullopt) {
    // Digest and size are read from the package on disk at the time of the call, so a case that
    // replaces the package must do so first.
    const fs::path path = fixture.release() / "client-release-manifest.json";
    auto manifest = nlohmann::json::parse(read_text(path));
    const fs::path package = fixture.release() / "client-release.zip";
    manifest["filesManifest"] = nlohmann::json::array();
    manifest["packageSha256"] = digest ? *digest : *sha256_file(package);
    manifest["packageSize"] = fs::file_size(package);
    write_text(path, manifest.dump());
  }

  ReleaseFixture fixture;
  Recorder recorder;
  // Declared after recorder, so it is destroyed first and the pause function stops referring to
  // the recorder while that still exists.
  ScopedPauses pauses{recorder};
  fs::path client_dir = fixture.dir / "data" / "client";
  fs::path update_dir = fixture.dir / "data" / "update";
  ScopedEnv client_env{"KELMORA_CLIENT_DIR", client_dir.string()};
  ScopedEnv exe_env{"KELMORA_CLIENT_EXE", std::nullopt};
  fs::path old_cwd;
  std::map<std::string, std::string> installed;
};

// Whatever goes wrong with the package, the installed client stays exactly
// as it was, and unverified bytes do not stay in the staging folder.
TEST_F(PipelinedInstall, AFailedPackageLeavesTheInstalledClientAsItWas) {
  const std::string served = read_text(fixture.release() / "client-release.zip");
  const std::string wrong(64, 'a');
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    // False means the staging folder is not checked, not that it must remain.
    bool staging_removed;
  };
  const std::vector<Case> cases = {
      {"digest mismatch", [&] { whole_package_manifest(wrong); },
       "SHA256 invalido para o pacote do cliente. Esperado " + wrong + ", recebido ", true},
      {"truncated package",
       [&] {
         whole_package_manifest();
         fixture.server->arm_fault("/client-release.zip", "short");
       },
       "Nao foi possivel baixar o pacote do cliente: Download incompleto: recebido ", true},
      // A package published damaged: its digest matches, one entry's data does not.
      {"corrupt entry",
       [&] {
         write_zip(fixture.release() / "client-release.zip",
                   {{.name = "otclient", .data = "client executable v2"},
                    {.name = "data/new.dat", .data = noise(400000), .crc = 0x12345678}});
         whole_package_manifest();
       },
       "Failed to extract file: CRC-32 mismatch: expected 12345678, got ", false},
      {"no executable",
       [&] {
         write_zip(fixture.release() / "client-release.zip", {{.name = "data/new.dat", .data = "x"}});
         whole_package_manifest();
       },
       "Pacote baixado nao contem otclient", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases overwrite the package, so the genuine bytes go back before each arrange.
    write_text(fixture.release() / "client-release.zip", served);
    fixture.server->clear();
    c.arrange();
    auto r = run();
    ASSERT_FALSE(r);
    // Only the start is compared, since the texts end in values that vary, such as the digest or
    // byte count received.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
    EXPECT_EQ(tree(client_dir), installed);
    EXPECT_EQ(read_installed_manifest()->client_version, "1.0");
    // A leftover set-aside folder would mean a swap was begun and not undone.
    EXPECT_FALSE(platform::path_exists(client_set_aside_path(client_dir)));
    if (c.staging_removed) {
      EXPECT_FALSE(platform::path_exists(update_dir / kPackageStagingName));
    }
  }

  // The same release served whole and right goes in, with a percent that
  // never goes back once the download has begun.
  write_text(fixture.release() / "client-release.zip", served);
  fixture.server->clear();
  whole_package_manifest();
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->client_version, "2.0");
  EXPECT_EQ(read_text(client_dir / "otclient"), "client executable v2");
  EXPECT_EQ(read_text(client_dir / "data" / "new.dat"), read_text(fixture.client() / "data" / "new.dat"));
  // Stays -1 until the first downloading event, because a checking event may report 5 before the
  // download starts at 0. From then on events of any phase are compared, and equal percents pass.
  int last = -1;
  for (const auto& e : recorder.events) {
    if (last < 0 && e.phase != "downloading") continue;
    EXPECT_GE(static_cast<int>(e.percent), last) << e.message;
    last = e.percent;
  }
  EXPECT_EQ(recorder.messages().back(), "ready 100 Cliente atualizado.");
}

}  // namespace
}  // namespace kelmora
