// Ends `kelmora-cli run update_client` at every named step boundary of the
// swaps (as a kill or a power cut would), or fails that step as an I/O error
// would, and checks that the client stays whole: the next run, offline and
// then online, always finds a client that starts and ends on the new release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "client_update/manifest_files.h"
#include "client_update/update_cli_fixture.h"
#include "client_update/update_client.h"
#include "client_update/update_lock.h"
#include "platform/failpoint.h"
#include "support/test_os.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace test;

using UpdateFailpoints = UpdateCli;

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
    {"after-batch-journal-written", Serve::V2Files, false},
    {"after-update-copy-written", Serve::V2Files, false},
    {"after-batch-flushed", Serve::V2Files, false},
    {"after-old-file-moved-aside", Serve::V2Files, false},
    {"after-new-file-moved-in", Serve::V2Files, false},
    // In the middle of the batch, with files of both releases on disk.
    {"after-update-copy-written", Serve::V2Files, false, "", 2},
    {"after-old-file-moved-aside", Serve::V2Files, false, "", 2},
    {"after-new-file-moved-in", Serve::V2Files, false, "", 2},
    {"after-batch-committed", Serve::V2Files, false},
};

// Test listings name the boundary, not the bytes of the struct.
void PrintTo(const Point& point, std::ostream* out) { *out << point.name << '@' << point.nth; }

// One test per boundary, so each has its own time limit and they run side by side.
class UpdateFailpointsAtEachStep : public UpdateCli, public ::testing::WithParamInterface<Point> {};

TEST_P(UpdateFailpointsAtEachStep, KilledOrFailedLeavesAClientTheNextRunsFinish) {
  const Point& point = GetParam();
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

std::string point_test_name(const ::testing::TestParamInfo<Point>& info) {
  std::string name = info.param.name;
  if (info.param.nth > 1) name += "_" + std::to_string(info.param.nth);
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Boundary, UpdateFailpointsAtEachStep, ::testing::ValuesIn(kPoints), point_test_name);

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
