// Runs `kelmora-cli run update_client` against releases 1.0 and 2.0 (file by
// file, or as a whole package) served by the test server.
#pragma once

#include <gmock/gmock.h>
#include "support/test_paths.h"
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client_update/release_fixture.h"
#include "support/test_os.h"

namespace kelmora::test {

namespace fs = std::filesystem;

inline constexpr const char* kExe = "otclient";

// The CLI's error text: the last line on stderr, after the progress lines.
inline std::string error_line(const ProgramResult& run) {
  std::string text = run.err;
  if (text.ends_with('\n')) text.pop_back();
  const auto start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

// Which release a run serves.
enum class Serve { V1, V2Files, V2Package };

class UpdateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.add(kExe, "client v1");
    fixture.add("data/things.dat", std::string(3000, '1'));
    fixture.add("data/maps/world.otbm", "map v1");
    fixture.add("modules/game.lua", "game v1");
    fixture.publish("1.0");
    fs::copy(fixture.release(), dir / "v1", fs::copy_options::recursive);
    fixture.add(kExe, "client v2");
    fixture.add("data/maps/world.otbm", "map v2, larger");
    fixture.add("modules/new.lua", "new in v2");
    fixture.publish("2.0");
    fs::copy(fixture.release(), dir / "v2-files", fs::copy_options::recursive);
    // The same release without a file list takes the whole-package road even
    // over an installed client.
    auto manifest = nlohmann::json::parse(read_text(fixture.release() / "client-release-manifest.json"));
    manifest.erase("filesManifest");
    write_text(fixture.release() / "client-release-manifest.json", manifest.dump(2));
    fs::copy(fixture.release(), dir / "v2-package", fs::copy_options::recursive);
    write_config("/client-release-manifest.json");
  }

  void write_config(const std::string& manifest_path) {
    write_text(work / "config" / "environments.json",
               R"({"active":"t","environments":{"t":{"siteUrl":")" + fixture.server->url("/") +
                   R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                   R"("updateManifestUrl":")" + fixture.server->url(manifest_path) +
                   R"(","updatePackageUrl":")" + fixture.server->url("/client-release.zip") +
                   R"(","clientExecutable":"otclient"}}})");
  }

  void serve(Serve release) {
    const char* name = release == Serve::V1 ? "v1" : release == Serve::V2Files ? "v2-files" : "v2-package";
    // Item by item: the server keeps the folder itself open.
    for (const auto& item : fs::directory_iterator(fixture.release())) fs::remove_all(item.path());
    for (const auto& item : fs::directory_iterator(dir / name))
      fs::copy(item.path(), fixture.release() / item.path().filename(), fs::copy_options::recursive);
  }

  // `cwd` under the work folder, which holds the config; runs at once need
  // their own, as each keeps its stderr there.
  ProgramResult cli(const std::string& failpoint = {}, const fs::path& cwd = {}) {
    std::vector<std::pair<std::string, std::string>> env = {{"KELMORA_CLIENT_DIR", client_dir.string()}};
    if (!failpoint.empty()) env.emplace_back("KELMORA_FAILPOINT", failpoint);
    fs::create_directories(work / cwd);
    return run_program(::kelmora::test::cli_path(), {"run", "update_client"}, work / cwd, env);
  }

  // Version 1 installed and recorded, nothing else in the data folder.
  void install_v1() {
    fs::remove_all(dir / "data");
    serve(Serve::V1);
    auto first = cli();
    ASSERT_EQ(first.status, 0) << first.err;
  }

  std::string content(const std::string& path, const std::string& release) {
    return read_text(dir / release / "client-files" / path);
  }

  // Every file of the new release is there as the old or the new one (a
  // file-by-file batch may stop half applied), the client among them, and no
  // swap leftover remains.
  void expect_client_whole() {
    ASSERT_TRUE(fs::is_regular_file(client_dir / kExe));
    for (const char* path : {kExe, "data/things.dat", "data/maps/world.otbm", "modules/game.lua"}) {
      const auto now = read_text(client_dir / path);
      EXPECT_TRUE(now == content(path, "v1") || now == content(path, "v2-files")) << path << ": " << now;
    }
    EXPECT_FALSE(fs::exists(dir / "data" / "client.kelmora-backup"));
    EXPECT_FALSE(fs::exists(dir / "data" / "client.kelmora-update"));
    for (const auto& item : fs::recursive_directory_iterator(client_dir)) {
      const auto name = item.path().filename().string();
      EXPECT_FALSE(name.ends_with(".kelmora-backup") || name.ends_with(".kelmora-update") || name == ".kelmora-journal")
          << item.path();
    }
  }

  // Each file the two releases differ in is of one release: v1 or v2.
  bool is_release(const std::string& release) {
    for (const char* path : {kExe, "data/maps/world.otbm", "modules/new.lua"}) {
      const fs::path published = dir / release / "client-files" / path;
      if (!fs::exists(published)) {
        if (fs::exists(client_dir / path)) return false;
      } else if (!fs::exists(client_dir / path) || read_text(client_dir / path) != read_text(published)) {
        return false;
      }
    }
    return true;
  }

  void expect_one_release() { EXPECT_TRUE(is_release("v1") || is_release("v2-files")); }

  // Whatever a run left, play either is refused or starts one whole release.
  void expect_launch_never_mixed() {
    auto launch = run_program(::kelmora::test::cli_path(), {"run", "launch_client"}, work,
                              {{"KELMORA_CLIENT_DIR", client_dir.string()}});
    if (launch.status != 0 && error_line(launch).starts_with("Atualizacao do cliente")) return;
    if (!fs::exists(client_dir / kExe)) return;  // nothing to start
    expect_one_release();
  }

  void expect_client_is_v2() {
    for (const auto& item : fs::recursive_directory_iterator(dir / "v2-files" / "client-files")) {
      if (!item.is_regular_file()) continue;
      const auto relative = fs::relative(item.path(), dir / "v2-files" / "client-files");
      EXPECT_EQ(read_text(client_dir / relative), read_text(item.path())) << relative;
    }
    auto record = nlohmann::json::parse(read_text(client_dir / ".kelmora-manifest.json"));
    EXPECT_EQ(record["clientVersion"], "2.0");
  }

  ReleaseFixture fixture;
  fs::path dir = fixture.dir.path();
  fs::path work = dir / "work";
  fs::path client_dir = dir / "data" / "client";
};

}  // namespace kelmora::test
