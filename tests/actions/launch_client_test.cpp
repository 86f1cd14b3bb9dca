/*
 * Tests launch_client by starting real shell scripts in place of the client and reading what they
 * leave behind. The launched process is detached, so the tests cannot wait for it directly: they
 * poll for a record file that the script writes, then compare it with the launcher's log. The
 * refusal and failure cases check the exact error text and how much was logged.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "action_fixture.h"
#include "actions/client_actions.h"
#include "client_update/update_lock.h"

namespace kelmora {
namespace {

using test::ActionFixture;

// The newline that ends the text adds no empty entry: "a\nb\n" gives two lines, so sizes can be
// compared exactly.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "[<seconds>] text" without the time stamp.
std::string log_text(const std::string& line) {
  // "[12] launch client pid=7" becomes "launch client pid=7". A line without the mark is returned
  // whole.
  const auto end = line.find("] ");
  return end == std::string::npos ? line : line.substr(end + 2);
}

class LaunchClient : public ::testing::Test {
 protected:
  std::filesystem::path client_dir() const { return fx_.dir() / "data" / "client"; }
  std::filesystem::path record() const { return fx_.dir() / "client-ran"; }

  // A client that writes down where and how it was started.
  void install_fake_client() {
    // The targets of stdout and stderr are read before the braces, because inside them stdout is
    // already the record file. Field 6 of /proc/<pid>/stat is the session id; cutting at spaces
    // works since the program name has none. The record is renamed into place when complete, so
    // wait_for_file cannot see half of it.
    test::write_program(client_dir() / "otclient",
                        "#!/bin/sh\n"
                        "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                        "{ echo \"pid=$$\"; echo \"cwd=$(pwd -P)\"; echo \"args=$#\";\n"
                        "  echo \"stdin=$(readlink /proc/$$/fd/0)\"; echo \"stdout=$out\"; echo \"stderr=$err\";\n"
                        "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\";\n"
                        "} > \"" + record().string() + ".tmp\"\n"
                        "mv \"" + record().string() + ".tmp\" \"" + record().string() + "\"\n");
  }

  ActionFixture fx_;
};

TEST_F(LaunchClient, StartsTheClientInItsOwnFolderAndLogsExactlyTwoLines) {
  install_fake_client();
  // The call in the message runs only if the first one failed. A second launch on success would
  // add log lines and break the count below.
  ASSERT_TRUE(launch_client()) << launch_client().error();
  ASSERT_TRUE(test::wait_for_file(record()));

  // The script reports pwd -P, which resolves symbolic links, so the expected folder has to be
  // resolved too.
  const auto folder = std::filesystem::canonical(client_dir());
  const auto ran = lines_of(test::read_text(record()));
  // In order: pid, cwd, args, stdin, stdout, stderr and sid. The indexes below rely on it.
  ASSERT_EQ(ran.size(), 7u) << test::read_text(record());
  EXPECT_EQ(ran[1], "cwd=" + folder.string());
  EXPECT_EQ(ran[2], "args=0");
  EXPECT_EQ(ran[3], "stdin=/dev/null");
  EXPECT_EQ(ran[4], "stdout=/dev/null");
  EXPECT_EQ(ran[5], "stderr=/dev/null");
  // A session of its own: a signal to the launcher's group does not reach it.
  EXPECT_NE(ran[6], "sid=" + std::to_string(getsid(0)));
  // An empty "sid=" would also pass the inequality above, so the script must really have found an
  // id.
  EXPECT_GT(ran[6].size(), std::string("sid=").size());

  const auto log = lines_of(test::read_text(fx_.log_path()));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log_text(log[0]), "launch client exe=" + (folder / "otclient").string());
  // The logged id is the client's own, not that of a go-between.
  EXPECT_EQ(log_text(log[1]), "launch client " + ran[0]);
  // Nothing of ours is left to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // With a child still running or waiting to be reaped, waitpid would return 0 or its id. ECHILD
  // means there is none, and errno has to be read before another call can change it.
  EXPECT_EQ(errno, ECHILD);
}

// While an update swaps files, or after one stopped mid-batch, the client on
// disk may be part old and part new: it is not started, and nothing is logged.
TEST_F(LaunchClient, RefusedWhileAnUpdateRunsOrABatchIsUnfinished) {
  install_fake_client();
  {
    // The inner scope ends the lock before the journal is written, so the second refusal can come
    // only from the unfinished batch.
    auto update = lock_client_updates(fx_.dir() / "data");
    ASSERT_TRUE(update) << update.error();
    auto refused = launch_client();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Atualizacao do cliente em andamento; aguarde o fim para jogar");
  }
  test::write_text(client_dir() / ".kelmora-journal", R"({"committed":false,"files":[]})");
  auto pending = launch_client();
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), "Atualizacao do cliente incompleta; atualize o cliente antes de jogar");
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_FALSE(std::filesystem::exists(fx_.log_path()));

  // The guard lets go once the client started: an update may follow at once.
  std::filesystem::remove(client_dir() / ".kelmora-journal");
  ASSERT_TRUE(launch_client());
  EXPECT_TRUE(lock_client_updates(fx_.dir() / "data"));
}

TEST_F(LaunchClient, StartsASecondClientWhenCalledTwice) {
  // Each process names its file after its own id, so the two runs cannot overwrite each other and
  // can be matched to the log.
  test::write_program(client_dir() / "otclient",
                      "#!/bin/sh\necho $$ > \"" + (fx_.dir() / "ran-").string() + "$$\"\n");
  ASSERT_TRUE(launch_client());
  ASSERT_TRUE(launch_client());
  const auto log = lines_of(test::read_text(fx_.log_path()));
  // Two lines for each launch, which puts the process lines at indexes 1 and 3.
  ASSERT_EQ(log.size(), 4u);
  const auto first = log_text(log[1]).substr(std::string("launch client pid=").size());
  const auto second = log_text(log[3]).substr(std::string("launch client pid=").size());
  EXPECT_NE(first, second);
  EXPECT_TRUE(test::wait_for_file(fx_.dir() / ("ran-" + first)));
  EXPECT_TRUE(test::wait_for_file(fx_.dir() / ("ran-" + second)));
}

// Nothing is installed here, and the fixture does not create the client folder either.
TEST_F(LaunchClient, WithoutAClientNamesTheInstalledPathAndLogsNothing) {
  auto launched = launch_client();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "Client executable not found at " + (client_dir() / "otclient").string());
  EXPECT_FALSE(std::filesystem::exists(fx_.log_path()));
}

TEST_F(LaunchClient, AnInstalledClientWithoutExecuteBitStillStarts) {
  // Files unpacked from a release archive carry no execute bit.
  install_fake_client();
  // This is mode 0640. The launch is expected to add execute for owner and group, who can read the
  // file, and not for others, who cannot.
  std::filesystem::permissions(client_dir() / "otclient", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
  ASSERT_TRUE(launch_client());
  EXPECT_TRUE(test::wait_for_file(record()));
  const auto perms = std::filesystem::status(client_dir() / "otclient").permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_NE(perms & std::filesystem::perms::group_exec, std::filesystem::perms::none);
  EXPECT_EQ(perms & std::filesystem::perms::others_exec, std::filesystem::perms::none);
}

TEST_F(LaunchClient, AClientThatCannotStartGivesTheSystemErrorAndNoProcessLine) {
  // The text has neither a "#!" line nor a binary header, so the system refuses to execute it with
  // ENOEXEC, which is error 8 on Linux.
  test::write_text(client_dir() / "otclient", "not a program");
  auto launched = launch_client();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "Failed to start client: Exec format error (os error 8)");
  const auto log = lines_of(test::read_text(fx_.log_path()));
  // The path line is logged before the start is attempted, so it remains; the process line needs
  // an id and is missing.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log_text(log[0]).starts_with("launch client exe="));
}

}  // namespace
}  // namespace kelmora
