// What an update does on Windows with the state it finds on the player's
// machine: reparse points where the launcher keeps its own files, client
// files held open by another program, and a swap journal left pending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "client_update/update_cli_fixture.h"
#include "platform/failpoint.h"
#include "support/platform_skip.h"

namespace kelmora {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace test;

using WindowsLocalState = UpdateCli;

// A reparse point (a symbolic link) in place of one of the launcher's own
// files is removed and replaced by a real file; its target stays as it was.
// The partial package and its resume record are planted over a download cut
// short, which the next run would continue.
TEST_F(WindowsLocalState, OwnFilesThatAreReparsePointsAreNeverFollowed) {
  const fs::path data = dir / "data";
  const fs::path update = data / "update";
  const struct {
    fs::path place;
    bool partial_download;
  } places[] = {
      {update / "client-release.zip", true},         {update / "client-release-resume.json", true},
      {client_dir / ".kelmora-journal", false},      {client_dir / ".kelmora-manifest.json", false},
      {data / ".kelmora-lock", false},               {data / "launcher.log", false},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.place.filename().string());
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
    if (!make_file_link(outside, p.place)) GTEST_SKIP() << kNoLinkHere;
    auto run = cli();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(outside), before);
    EXPECT_FALSE(is_link(p.place));
    expect_client_is_v2();
  }
}

// A file of the client held open by another program (the running game, an
// antivirus) may stop the swap: the run then answers with the client wholly
// the old release and a text naming the step. Where the OS lets it through
// (wine moves a folder with a file open in it; Windows does not), the client
// is wholly the new one. Either way the next run, with the file released,
// ends on the new release with nothing left over.
TEST_F(WindowsLocalState, AClientFileHeldOpenLeavesAWholeClient) {
  const struct {
    Serve road;
    const char* held;
    const char* text;
  } cases[] = {
      {Serve::V2Files, "otclient", "Failed to preserve old client file. Feche o OTClient e tente novamente: "},
      {Serve::V2Files, "data/maps/world.otbm", "Failed to preserve old client file. Feche o OTClient e tente novamente: "},
      {Serve::V2Package, "data/maps/world.otbm", "Nao foi possivel instalar o cliente em "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + (c.road == Serve::V2Files ? " file by file" : " package"));
    install_v1();
    serve(c.road);
    {
      HeldFile held(client_dir / c.held);
      ASSERT_TRUE(held.held());
      auto run = cli();
      if (run.status == 0) {
        std::printf("note: %s held open did not stop the %s road here\n", c.held,
                    c.road == Serve::V2Files ? "file-by-file" : "package");
        EXPECT_TRUE(is_release("v2-files"));
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(error_line(run), HasSubstr(c.text));
        EXPECT_TRUE(is_release("v1"));
      }
      expect_launch_never_mixed();
    }
    auto after = cli();
    ASSERT_EQ(after.status, 0) << after.err;
    expect_client_is_v2();
    expect_client_whole();
  }
}

// A run killed mid-batch leaves a journal: play is refused until an update
// has put the client back together.
TEST_F(WindowsLocalState, LaunchIsRefusedWhileASwapJournalIsPending) {
  install_v1();
  serve(Serve::V2Files);
  ASSERT_EQ(cli("after-old-file-moved-aside@2").status, kFailpointExitCode);
  ASSERT_TRUE(fs::exists(client_dir / ".kelmora-journal"));
  auto launch = run_program(cli_path(), {"run", "launch_client"}, work, {{"KELMORA_CLIENT_DIR", client_dir.string()}});
  EXPECT_EQ(launch.status, 1);
  EXPECT_THAT(error_line(launch), StartsWith("Atualizacao do cliente incompleta; atualize o cliente antes de jogar"));
  auto repaired = cli();
  ASSERT_EQ(repaired.status, 0) << repaired.err;
  expect_client_is_v2();
}

}  // namespace
}  // namespace kelmora
