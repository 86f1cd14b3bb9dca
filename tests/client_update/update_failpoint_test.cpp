// Ends `kelmora-cli run update_client` at every named step boundary of the
// swaps (as a kill or a power cut would), or fails that step as an I/O error
// would, and checks that the client stays whole: the next run, offline and
// then online, always finds a client that starts and ends on the new release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "client_update/manifest_files.h"
#include "client_update/release_fixture.h"
#include "client_update/update_client.h"
#include "client_update/update_lock.h"
#include "core/failpoint.h"
#include "support/test_os.h"

extern char** environ;

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace test;

constexpr const char* kExe = "otclient";

// The CLI's error text: the last line on stderr, after the progress lines.
std::string error_line(const ProgramResult& run) {
  std::string text = run.err;
  if (text.ends_with('\n')) text.pop_back();
  const auto start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

// Which release a run serves.
enum class Serve { V1, V2Files, V2Package };

class UpdateFailpoints : public ::testing::Test {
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
    return run_program(KELMORA_CLI_PATH, {"run", "update_client"}, work / cwd, env);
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
    auto launch = run_program(KELMORA_CLI_PATH, {"run", "launch_client"}, work,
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

struct Point {
  const char* name;
  Serve road;
  bool error_skipped;              // an injected error there is ignored by design
  const char* package_fault = "";  // armed once on the package to reach the point
  int nth = 1;                     // the time the point is reached that acts
};

constexpr Point kPoints[] = {
    {"before-old-moved-aside", Serve::V2Package, false},
    {"after-old-moved-aside", Serve::V2Package, false},
    {"before-new-moved-in", Serve::V2Package, false},
    {"after-new-moved-in", Serve::V2Package, false},
    {"after-record-written", Serve::V2Package, false},
    {"after-package-record-written", Serve::V2Package, false},
    {"after-package-attempt-failed", Serve::V2Package, false, "cuts:200"},
    {"before-old-removed", Serve::V2Package, true},
    {"after-update-copy-written", Serve::V2Files, false},
    {"after-old-file-moved-aside", Serve::V2Files, false},
    {"after-new-file-moved-in", Serve::V2Files, false},
    // In the middle of the batch, with files of both releases on disk.
    {"after-update-copy-written", Serve::V2Files, false, "", 2},
    {"after-old-file-moved-aside", Serve::V2Files, false, "", 2},
    {"after-new-file-moved-in", Serve::V2Files, false, "", 2},
    {"after-batch-committed", Serve::V2Files, false},
};

TEST_F(UpdateFailpoints, EveryStepBoundaryKilledOrFailedLeavesAClientTheNextRunsFinish) {
  for (const Point& point : kPoints) {
    for (const bool kill : {true, false}) {
      const std::string nth = point.nth > 1 ? "@" + std::to_string(point.nth) : "";
      SCOPED_TRACE(std::string(point.name) + nth + (kill ? " kill" : " error"));
      install_v1();
      serve(point.road);
      if (*point.package_fault != '\0') fixture.server->arm_fault("/client-release.zip", point.package_fault, 1);

      auto stopped = cli(std::string(point.name) + (kill ? "" : "=error") + nth);
      expect_launch_never_mixed();
      if (kill) {
        ASSERT_EQ(stopped.status, kFailpointExitCode) << "never reached\n" << stopped.err;
      } else if (point.error_skipped) {
        EXPECT_EQ(stopped.status, 0) << stopped.err;
      } else {
        EXPECT_EQ(stopped.status, 1);
        EXPECT_THAT(stopped.err, HasSubstr("Injected failure at " + std::string(point.name)));
        // A failed run answers only once the client is one release again.
        expect_one_release();
      }

      // Offline, the next run restores what the crash left and lets the player in.
      write_config("/missing-manifest.json");
      // With the manifest gone, success is the offline road.
      auto offline = cli();
      EXPECT_EQ(offline.status, 0) << offline.err;
      expect_client_whole();

      write_config("/client-release-manifest.json");
      auto online = cli();
      ASSERT_EQ(online.status, 0) << online.err;
      expect_client_is_v2();
      expect_client_whole();
    }
  }
}

TEST_F(UpdateFailpoints, AFailedMoveInPutsTheOldClientBackAtOnce) {
  install_v1();
  serve(Serve::V2Package);
  auto failed = cli("before-new-moved-in=error");
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(error_line(failed), StartsWith("Nao foi possivel instalar o cliente em " + client_dir.string() +
                                     ". Feche o OTClient e tente de novo. Detalhe: Injected failure"));
  EXPECT_EQ(read_text(client_dir / kExe), "client v1");
  EXPECT_FALSE(fs::exists(dir / "data" / "client.kelmora-backup"));
  auto record = nlohmann::json::parse(read_text(client_dir / ".kelmora-manifest.json"));
  EXPECT_EQ(record["clientVersion"], "1.0");
}

TEST_F(UpdateFailpoints, ASecondUpdateOfTheSameDataFolderIsRefusedWhileOneRuns) {
  install_v1();
  serve(Serve::V2Files);
  {
    auto held = lock_client_updates(dir / "data");
    ASSERT_TRUE(held) << held.error();
    auto refused = cli();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(error_line(refused), "Outra atualizacao do cliente ja esta em andamento: " +
                                       (dir / "data" / ".kelmora-lock").string() + ". Log: " +
                                       (dir / "data" / "launcher.log").string());
    EXPECT_EQ(read_text(client_dir / kExe), "client v1");
  }
  // Released with its holder.
  auto after = cli();
  ASSERT_EQ(after.status, 0) << after.err;
  expect_client_is_v2();
}

// The lock comes before the running client is stopped: a refused update
// leaves the game running; the next one stops it.
TEST_F(UpdateFailpoints, ARefusedUpdateLeavesTheRunningGameAlone) {
  install_v1();
  serve(Serve::V2Files);
  fs::remove(client_dir / kExe);
  fs::copy_file("/bin/sleep", client_dir / kExe);
  fs::permissions(client_dir / kExe, fs::perms::owner_all);
  char arg0[] = "otclient", arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t game = -1;
  ASSERT_EQ(posix_spawn(&game, (client_dir / kExe).c_str(), nullptr, nullptr, argv, environ), 0);
  // Started once /proc shows the program (the spawn returns before the exec).
  const fs::path exe_link = "/proc/" + std::to_string(game) + "/exe";
  std::error_code ec;
  for (int i = 0; i < 500 && fs::read_symlink(exe_link, ec).filename() != kExe; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    auto held = lock_client_updates(dir / "data");
    ASSERT_TRUE(held) << held.error();
    auto refused = cli();
    EXPECT_EQ(refused.status, 1);
    int status = 0;
    EXPECT_EQ(waitpid(game, &status, WNOHANG), 0);  // still running
  }
  auto after = cli();
  ASSERT_EQ(after.status, 0) << after.err;
  int status = 0;
  EXPECT_EQ(waitpid(game, &status, 0), game);
  EXPECT_TRUE(WIFSIGNALED(status));
  expect_client_is_v2();
}

// The launcher's own files are never followed nor waited on: a link in their
// place is removed and the file outside stays as it was; a FIFO is refused
// at once with a text naming it. The partial package and its resume record
// are planted over a download cut short, which the next run would continue.
TEST_F(UpdateFailpoints, OwnFilesThatAreLinksOrFifosAreNeitherFollowedNorWaitedOn) {
  const fs::path data = dir / "data";
  const fs::path update = data / "update";
  const struct {
    fs::path place;
    bool partial_download;
    const char* fifo_text;
  } places[] = {
      {update / "client-release.zip", true, "Um arquivo especial (FIFO ou dispositivo) ocupa o lugar"},
      {update / "client-release-resume.json", true, "Um arquivo especial (FIFO ou dispositivo) ocupa o lugar"},
      {client_dir / ".kelmora-journal", false, "Um arquivo especial (FIFO ou dispositivo) ocupa o lugar"},
      {client_dir / ".kelmora-manifest.json", false, "Um arquivo especial (FIFO ou dispositivo) ocupa o lugar"},
      {data / ".kelmora-lock", false, "Failed to lock client updates: not a regular file"},
      {data / "launcher.log", false, "Um arquivo especial (FIFO ou dispositivo) ocupa o lugar"},
  };
  for (const auto& p : places) {
    for (const bool fifo : {false, true}) {
      SCOPED_TRACE(p.place.filename().string() + (fifo ? " fifo" : " link"));
      install_v1();
      serve(Serve::V2Package);
      if (p.partial_download) {
        fixture.server->arm_fault("/client-release.zip", "cuts:300", 1);
        ASSERT_EQ(cli("after-package-attempt-failed").status, kFailpointExitCode);
        fixture.server->clear();
      }
      const fs::path outside = dir / "outside";
      const std::string before = fs::exists(p.place) ? read_text(p.place) : "outside";
      write_text(outside, before);
      fs::remove(p.place);
      if (fifo) {
        ASSERT_EQ(mkfifo(p.place.c_str(), 0644), 0);
        auto refused = cli();
        EXPECT_EQ(refused.status, 1);
        EXPECT_THAT(error_line(refused), HasSubstr(p.fifo_text));
        EXPECT_THAT(error_line(refused), HasSubstr(p.place.string()));
        fs::remove(p.place);
        continue;
      }
      fs::create_symlink(outside, p.place);
      auto run = cli();
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(read_text(outside), before);
      EXPECT_FALSE(fs::is_symlink(p.place));
      expect_client_is_v2();
    }
  }
}

// A run that ends mid-download (killed, or the launcher closed) leaves its
// bytes and a record; the next run asks only for the rest when the manifest
// still names that package, and takes the whole package otherwise.
TEST_F(UpdateFailpoints, AKilledPackageDownloadIsContinuedByTheNextRun) {
  std::string big(2 * 1024 * 1024, '\0');
  std::uint32_t x = 99;
  for (auto& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  fixture.add("data/big.bin", big);
  fixture.publish("3.0");
  const fs::path package = fixture.release() / "client-release.zip";
  const fs::path update = dir / "data" / "update";

  // CorruptBytes: a power cut left a torn tail; the digest tells, and the
  // package is fetched once more whole within the same run.
  enum class Next { SamePackage, NewPackage, CorruptRecord, CorruptBytes };
  struct Case {
    double cut_at;
    Next next;
  };
  for (const Case c : {Case{0.1, Next::SamePackage}, Case{0.5, Next::SamePackage}, Case{0.9, Next::SamePackage},
                       Case{0.5, Next::NewPackage}, Case{0.5, Next::CorruptRecord}, Case{0.5, Next::CorruptBytes}}) {
    SCOPED_TRACE(std::to_string(c.cut_at) + " " + std::to_string(static_cast<int>(c.next)));
    fs::remove_all(dir / "data");
    fixture.add("otclient", "client v3");
    fixture.publish("3.0");
    const std::uint64_t cut = static_cast<std::uint64_t>(c.cut_at * static_cast<double>(fs::file_size(package)));
    fixture.server->clear();
    fixture.server->arm_fault("/client-release.zip", "cuts:" + std::to_string(cut), 1);
    auto killed = cli("after-package-attempt-failed");
    ASSERT_EQ(killed.status, kFailpointExitCode) << killed.err;
    EXPECT_EQ(fs::file_size(update / "client-release.zip"), cut);
    ASSERT_TRUE(fs::exists(update / "client-release-resume.json"));

    if (c.next == Next::NewPackage) {
      fixture.add("otclient", "client v4");
      fixture.publish("4.0");
    }
    if (c.next == Next::CorruptRecord) write_text(update / "client-release-resume.json", "{\"url\":");
    if (c.next == Next::CorruptBytes) {
      std::string kept = read_text(update / "client-release.zip");
      kept.replace(kept.size() - 4096, 4096, 4096, '\0');
      write_text(update / "client-release.zip", kept);
    }
    fixture.server->clear();
    auto rerun = cli();
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    const std::uint64_t size = fs::file_size(package);
    const std::uint64_t expected = c.next == Next::SamePackage  ? size - cut
                                   : c.next == Next::CorruptBytes ? size - cut + size
                                                                  : size;
    EXPECT_EQ(fixture.server->bytes_served("/client-release.zip"), expected);
    for (const auto& item : fs::recursive_directory_iterator(fixture.client())) {
      if (!item.is_regular_file()) continue;
      const auto relative = fs::relative(item.path(), fixture.client());
      EXPECT_EQ(read_text(client_dir / relative), read_text(item.path())) << relative;
    }
    EXPECT_FALSE(fs::exists(update / "client-release.zip"));
    EXPECT_FALSE(fs::exists(update / "client-release-resume.json"));
  }
}

// Two updates started together never interleave: one runs, the other is
// refused, and the client ends whole on the new release.
TEST_F(UpdateFailpoints, TwoUpdatesAtOnceNeverCorruptTheClient) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    install_v1();
    serve(round % 2 == 0 ? Serve::V2Files : Serve::V2Package);
    ProgramResult first, second;
    std::thread other([&] { second = cli({}, "other"); });
    first = cli({}, "one");
    other.join();
    for (const auto* run : {&first, &second}) {
      if (run->status != 0) {
        EXPECT_THAT(error_line(*run), StartsWith("Outra atualizacao do cliente ja esta em andamento: "));
      }
    }
    EXPECT_TRUE(first.status == 0 || second.status == 0);
    auto last = cli();
    ASSERT_EQ(last.status, 0) << last.err;
    expect_client_is_v2();
    expect_client_whole();
  }
}

}  // namespace
}  // namespace kelmora
