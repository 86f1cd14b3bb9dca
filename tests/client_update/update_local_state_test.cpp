// What an update does with the state it finds on the player's machine: a
// running game, and links or FIFOs where the launcher keeps its own files.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "client_update/update_cli_fixture.h"
#include "client_update/update_lock.h"
#include "platform/failpoint.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"

extern char** environ;

namespace kelmora {
namespace {

using ::testing::HasSubstr;
using namespace test;

using UpdateLocalState = UpdateCli;

// The lock comes before the running client is stopped: a refused update
// leaves the game running; the next one stops it.
TEST_F(UpdateLocalState, ARefusedUpdateLeavesTheRunningGameAlone) {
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
TEST_F(UpdateLocalState, OwnFilesThatAreLinksOrFifosAreNeitherFollowedNorWaitedOn) {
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

// Every way the launcher opens its own files, over a link and over a FIFO:
// the link is removed and its target untouched (a write makes a real file),
// the FIFO is refused at once, never waited on.
TEST(OwnFileOpens, NeverFollowALinkNorWaitOnAFifo) {
  const std::function<std::string(const fs::path&)> opens[] = {
      [](const fs::path& p) { auto r = platform::read_own_file(p); return r ? std::string() : r.error(); },
      [](const fs::path& p) { auto r = platform::File::open_own_read(p); return r ? std::string() : r.error(); },
      [](const fs::path& p) { auto r = platform::File::create(p); return r ? std::string() : r.error(); },
      [](const fs::path& p) { auto r = platform::File::create_new(p); return r ? std::string() : r.error(); },
      [](const fs::path& p) { auto r = platform::File::open_existing_for_write(p); return r ? std::string() : r.error(); },
      [](const fs::path& p) { auto r = platform::File::open_to_extend(p, 0); return r ? std::string() : r.error(); },
      [](const fs::path& p) { auto r = platform::append_to_file(p, "line\n"); return r ? std::string() : r.error(); },
      [](const fs::path& p) { auto r = platform::write_file(p, "x"); return r ? std::string() : r.error(); },
      [](const fs::path& p) { auto r = platform::FileLock::try_acquire(p); return r ? std::string() : r.error(); },
  };
  TempDir dir;
  int index = 0;
  for (const auto& open : opens) {
    SCOPED_TRACE("open #" + std::to_string(index++));
    const fs::path outside = dir / "outside", place = dir / "own";
    write_text(outside, "outside");
    fs::create_symlink(outside, place);
    open(place);
    EXPECT_EQ(read_text(outside), "outside");
    EXPECT_FALSE(fs::is_symlink(place));
    fs::remove(place);

    ASSERT_EQ(mkfifo(place.c_str(), 0644), 0);
    EXPECT_EQ(open(place), "not a regular file (a FIFO or device is refused): " + place.string());
    fs::remove(place);
  }
}

// Where a file is already in place, create_new writes over it as create does.
TEST(OwnFileOpens, CreateNewWritesOverAFileInPlace) {
  TempDir dir;
  const fs::path place = dir / "own";
  write_text(place, "older and longer");
  auto file = platform::File::create_new(place);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write_all(std::string_view("new")));
  file->close();
  EXPECT_EQ(read_text(place), "new");
}

}  // namespace
}  // namespace kelmora
