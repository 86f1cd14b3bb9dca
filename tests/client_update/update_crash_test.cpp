// Kills `kelmora-cli run update_client` at random moments and checks that the
// next run always ends with a client whose files match the release.
#include <fcntl.h>
#include "support/test_paths.h"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "client_update/manifest_files.h"
#include "client_update/release_fixture.h"
#include "transfer/file_digest.h"

extern char** environ;

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr int kRounds = 12;

// The generator comes in by reference and moves on with each byte, so the same seed and the same
// order of calls give the same files again.
std::string noise(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Member order matters here: client_dir is built from fixture and client_env from client_dir, so
// they must stay declared in that order. SetUp moves the process into the fixture's folder, and
// the tests start the CLI from there.
class UpdateCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd = fs::current_path();
    fs::current_path(fixture.dir.path());
  }
  // Runs before the members are destroyed, so the process has left the fixture's folder by the
  // time the fixture goes away.
  void TearDown() override { fs::current_path(old_cwd); }

  // The URLs come from the running server, so the tests check that it runs before calling this.
  void write_config() {
    write_text(fixture.dir / "config" / "environments.json",
               R"({"active":"t","environments":{"t":{"siteUrl":")" + fixture.server->url("/") +
                   R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                   R"("updateManifestUrl":")" + fixture.server->url("/client-release-manifest.json") +
                   R"(","updatePackageUrl":")" + fixture.server->url("/client-release.zip") +
                   R"(","clientExecutable":"otclient"}}})");
  }

  // Runs the CLI and kills it after `delay`; true when the kill came first.
  bool run_and_kill(std::chrono::milliseconds delay) {
    // posix_spawn takes pointers to non-const char, hence a local string and writable arrays
    // instead of literals.
    std::string cli = ::kelmora::test::cli_path();
    char arg1[] = "run", arg2[] = "update_client", arg3[] = "--json";
    char* argv[] = {cli.data(), arg1, arg2, arg3, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to /dev/null rather than a pipe, so the child cannot block on a stream that
    // nobody reads.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0) return false;
    std::this_thread::sleep_for(delay);
    // kill also succeeds on a child that has exited but was not yet waited for, so its result
    // alone does not show that the run was cut. If the run ends after 40 ms and the delay is 300
    // ms, kill returns 0, WIFSIGNALED is false and the answer is false.
    const bool killed = kill(pid, SIGKILL) == 0;
    int status = 0;
    // Waiting here means the killed process is gone before the caller starts the next run.
    waitpid(pid, &status, 0);
    return killed && WIFSIGNALED(status);
  }

  // Walks the published manifest, so files in the client that the release does not list go
  // unnoticed. A failed ASSERT leaves only this helper, not the calling test.
  void expect_client_matches(const std::string& version) {
    auto manifest = read_release_manifest(fixture.release() / "client-release-manifest.json");
    ASSERT_TRUE(manifest);
    for (const auto& entry : manifest->files_manifest) {
      const fs::path local = client_dir / entry.path;
      // Must come before the size check, since this form of file_size throws when the file is
      // missing.
      ASSERT_TRUE(fs::is_regular_file(local)) << entry.path;
      EXPECT_EQ(fs::file_size(local), entry.size) << entry.path;
      EXPECT_EQ(*sha256_file(local), entry.sha256) << entry.path;
    }
    auto record = read_installed_manifest();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->client_version, version);
  }

  ReleaseFixture fixture;
  fs::path client_dir = fixture.dir / "data" / "client";
  ScopedEnv client_env{"KELMORA_CLIENT_DIR", client_dir.string()};
  ScopedEnv exe_env{"KELMORA_CLIENT_EXE", std::nullopt};
  fs::path old_cwd;
};

TEST_F(UpdateCrash, NextRunAlwaysRepairsAKilledUpdate) {
  // Traced so a failure can be replayed with the same file contents. The kill moments may still
  // differ, as their range follows measured run times.
  const auto seed = static_cast<std::uint32_t>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  fixture.add("otclient", "client v0");
  for (int i = 0; i < 150; ++i) fixture.add("data/file" + std::to_string(i) + ".bin", noise(random, 16384));
  fixture.publish("v0");
  ASSERT_TRUE(fixture.server->running());
  write_config();

  int kills = 0;
  // Kills aim at the run's whole work; the last full run tells how long it takes.
  long work_ms = 600;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string version = "v" + std::to_string(round);
    // A new release: some files change, one goes, one comes.
    for (int i = 0; i < 20; ++i)
      fixture.add("data/file" + std::to_string(random() % 150) + ".bin", noise(random, 8192 + random() % 16384));
    fixture.remove("data/file" + std::to_string(random() % 150) + ".bin");
    fixture.add("data/new" + std::to_string(round) + ".bin", noise(random, 4096));
    fixture.add("otclient", "client " + version);
    fixture.publish(version);
    // Every other round starts without a client: the whole-package road.
    if (round % 2 == 1) fs::remove_all(client_dir);

    // The delay falls between 0 and work_ms - 1, so 0 to 599 ms in the first round.
    kills += run_and_kill(std::chrono::milliseconds(static_cast<long>(random() % static_cast<unsigned>(work_ms))));
    const auto started = std::chrono::steady_clock::now();
    auto finished = run_program(::kelmora::test::cli_path(), {"run", "update_client"}, fs::current_path());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The floor of 50 keeps the modulo above from dividing by zero after a very quick run, and
    // leaves the next kill some range to fall in.
    work_ms = std::max(50L, static_cast<long>(took.count()));
    ASSERT_EQ(finished.status, 0) << finished.err;
    expect_client_matches(version);
    // The player's stray files and the swap leftovers never break a run.
    for (const auto& item : fs::recursive_directory_iterator(client_dir))
      EXPECT_FALSE(item.path().string().ends_with(".kelmora-update")) << item.path();
  }
  // Without at least one kill that landed, the rounds would only have tested ordinary updates.
  EXPECT_GT(kills, 0);
}

// Killed anywhere on the file-by-file road, the client is never started
// part old and part new: play is refused until the next run finishes or
// undoes the batch, or the files on disk are wholly one release.
TEST_F(UpdateCrash, KilledFileByFileUpdatesNeverLeaveAMixedClientToStart) {
  const auto seed = static_cast<std::uint32_t>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  fixture.add("otclient", "client v0");
  for (int i = 0; i < 40; ++i) fixture.add("data/file" + std::to_string(i) + ".bin", noise(random, 16384));
  fixture.publish("v0");
  ASSERT_TRUE(fixture.server->running());
  write_config();
  // A full install of v0 comes first, and the client folder is not removed later, so each round
  // updates a client already in place.
  ASSERT_EQ(run_program(::kelmora::test::cli_path(), {"run", "update_client"}, fs::current_path()).status, 0);

  // Stops at the first missing or differing file. It looks only at files the release lists, so
  // extra files do not make it false.
  const auto whole = [&](const RemoteUpdateManifest& release) {
    for (const auto& entry : release.files_manifest) {
      const fs::path local = client_dir / entry.path;
      if (!fs::is_regular_file(local) || *sha256_file(local) != entry.sha256) return false;
    }
    return true;
  };
  long work_ms = 400;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Read before publish, which puts the new release's manifest at this same path.
    auto before = read_release_manifest(fixture.release() / "client-release-manifest.json");
    ASSERT_TRUE(before);
    for (int i = 0; i < 8; ++i)
      fixture.add("data/file" + std::to_string(random() % 40) + ".bin", noise(random, 8192 + random() % 16384));
    fixture.add("data/new" + std::to_string(round) + ".bin", noise(random, 4096));
    fixture.add("otclient", "client v" + std::to_string(round));
    fixture.publish("v" + std::to_string(round));
    auto after = read_release_manifest(fixture.release() / "client-release-manifest.json");
    ASSERT_TRUE(after);

    // The result is not needed: a run that finished before the kill must pass the checks below
    // too, as wholly the new release.
    run_and_kill(std::chrono::milliseconds(static_cast<long>(random() % static_cast<unsigned>(work_ms))));
    auto launch = run_program(::kelmora::test::cli_path(), {"run", "launch_client"}, fs::current_path());
    // An error text with this beginning is the refusal to play, which is a right answer for a
    // half-done batch. With any other outcome the files must belong to one release.
    if (!launch.err.starts_with("Atualizacao do cliente")) {
      // The old manifest cannot reveal a file that only the new release has. In round 3, a client
      // with every old file intact but new3.bin already present is mixed, so it does not count as
      // the old release.
      const bool old_release = whole(*before) && !fs::exists(client_dir / "data" / ("new" + std::to_string(round) + ".bin"));
      EXPECT_TRUE(old_release || whole(*after)) << launch.err;
    }
    const auto started = std::chrono::steady_clock::now();
    auto finished = run_program(::kelmora::test::cli_path(), {"run", "update_client"}, fs::current_path());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    work_ms = std::max(50L, static_cast<long>(took.count()));
    ASSERT_EQ(finished.status, 0) << finished.err;
    expect_client_matches("v" + std::to_string(round));
  }
}

}  // namespace
}  // namespace kelmora
