#include "client_update/client_stop.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client_update/release_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns once /proc names the program as what the process runs (its exec
// done), so a stop cannot look before there is anything to find.
pid_t start_copy_of_sleep(const fs::path& program) {
  char arg0[] = "sleep", arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
  const fs::path runs = fs::canonical(program);
  std::error_code ec;
  for (int i = 0; i < 1000 && fs::read_symlink(exe, ec) != runs; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pid;
}

bool ended(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(StopRunningClient, StopsOnlyProcessesOfThatExactFile) {
  test::TempDir dir;
  fs::create_directories(dir / "client");
  fs::create_directories(dir / "elsewhere");
  fs::copy_file("/bin/sleep", dir / "client" / "otclient");
  fs::copy_file("/bin/sleep", dir / "elsewhere" / "otclient");
  const pid_t first = start_copy_of_sleep(dir / "client" / "otclient");
  const pid_t second = start_copy_of_sleep(dir / "client" / "otclient");
  const pid_t other = start_copy_of_sleep(dir / "elsewhere" / "otclient");
  ASSERT_GT(first, 0);
  ASSERT_GT(other, 0);

  test::Recorder recorder;
  test::ScopedPauses pauses{recorder};
  stop_running_client(dir / "client" / ".." / "client" / "otclient");
  // The stopped clients get their pause to let go of their files.
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(900));
  EXPECT_TRUE(ended(first));
  EXPECT_TRUE(ended(second));
  int status = 0;
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);  // still running
  kill(other, SIGKILL);
  waitpid(other, &status, 0);
}

// Nothing started from the install folder: nothing to wait for, whether the
// executable exists or not.
TEST(StopRunningClient, NoPauseWhenNothingWasRunning) {
  test::TempDir dir;
  fs::create_directories(dir / "client");
  fs::create_directories(dir / "elsewhere");
  fs::copy_file("/bin/sleep", dir / "client" / "otclient");
  fs::copy_file("/bin/sleep", dir / "elsewhere" / "otclient");
  const pid_t other = start_copy_of_sleep(dir / "elsewhere" / "otclient");
  ASSERT_GT(other, 0);

  test::Recorder recorder;
  test::ScopedPauses pauses{recorder};
  stop_running_client(dir / "client" / "otclient");
  stop_running_client(dir / "missing" / "otclient");
  EXPECT_THAT(recorder.pauses_ms, IsEmpty());
  int status = 0;
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);  // still running
  kill(other, SIGKILL);
  waitpid(other, &status, 0);
}

// The install folder's client file is a link to a program elsewhere: what
// runs that program is not ours, whether started through the link or not.
TEST(StopRunningClient, AClientFileThatIsALinkStopsNothing) {
  test::TempDir dir;
  fs::create_directories(dir / "client");
  fs::create_directories(dir / "elsewhere");
  fs::copy_file("/bin/sleep", dir / "elsewhere" / "program");
  fs::create_symlink(dir / "elsewhere" / "program", dir / "client" / "otclient");
  const pid_t unrelated = start_copy_of_sleep(dir / "elsewhere" / "program");
  const pid_t through_link = start_copy_of_sleep(dir / "client" / "otclient");
  ASSERT_GT(unrelated, 0);
  ASSERT_GT(through_link, 0);

  test::Recorder recorder;
  test::ScopedPauses pauses{recorder};
  stop_running_client(dir / "client" / "otclient");
  EXPECT_THAT(recorder.pauses_ms, IsEmpty());
  for (const pid_t pid : {unrelated, through_link}) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still running
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

}  // namespace
}  // namespace kelmora
