#include <gmock/gmock.h>
#include "support/test_paths.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "client_update/retry_pause.h"
#include "platform/file_lock.h"
#include "platform/installer_handoff_script.h"
#include "platform/path_text.h"
#include "platform/powershell_scripts.h"
#include "selfupdate/update_launcher.h"
#include "platform/installer_handoff.h"
#include "selfupdate/installer_file_name.h"
#include "support/platform_skip.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/test_release_keys.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
// Where this system's launcher looks, and the name it gives the installer.
const std::string kManifest = "launcher/" + std::string(launcher_manifest_name(platform::kInstallerSuffix));
const std::string kSetup016 = "KelmoraLauncherSetup-0.1.6" + std::string(platform::kInstallerSuffix);
using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> log_texts(const fs::path& log) {
  std::vector<std::string> texts;
  std::istringstream in(test::read_text(log));
  for (std::string line; std::getline(in, line);) texts.push_back(line.substr(line.find("] ") + 2));
  return texts;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(test::read_text(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const auto& line : lines)
    if (line.starts_with(prefix)) return true;
  return false;
}

// A launcher data folder, a config naming the test server's site, and the
// server's folder; the launcher's own version is 0.1.5.
class UpdateLauncher : public ::testing::Test {
 protected:
  UpdateLauncher()
      : client_dir_("KELMORA_CLIENT_DIR", (dir_ / "data" / "client").string()),
        client_exe_("KELMORA_CLIENT_EXE", std::nullopt),
        server_(dir_ / "www") {
    fs::current_path(dir_.path());
    fs::create_directories(dir_ / "www");
    write_config(server_.url("/site/"));
  }

  void write_config(const std::string& site_url) const {
    nlohmann::json env = {{"siteUrl", site_url}, {"loginEndpoint", "http://127.0.0.1/login.php"},
                          {"serverHost", "127.0.0.1"}, {"loginPort", 7171}, {"gamePort", 7172},
                          {"protocol", 1098}, {"clientExecutable", "otclient"}};
    test::write_text(dir_ / "config" / "environments.json",
                     nlohmann::json({{"active", "test"}, {"environments", {{"test", env}}}}).dump());
  }

  void publish_manifest(const std::string& text) const { test::write_text(www() / ("site/" + kManifest), text); }

  static std::string manifest(const std::string& version, const std::string& url,
                              const std::optional<std::string>& sha256, bool required = false) {
    nlohmann::json m = {{"launcherVersion", version}, {"installerUrl", url}, {"required", required}};
    if (sha256) m["installerSha256"] = *sha256;
    return m.dump();
  }

  // A fake installer that writes down its arguments. On Windows the hand-off
  // goes through PowerShell, whose stand-in only logs its command line.
  std::string publish_installer(const fs::path& relative, std::string_view tag = "") const {
    test::write_text(www() / relative, "#!/bin/sh\n# " + std::string(tag) + "\nprintf '%s\\n' \"$#\" \"$@\" > \"" + ran().string() +
                                           ".tmp\"\nmv \"" + ran().string() + ".tmp\" \"" + ran().string() + "\"\n");
    return sha256_file(www() / relative).value();
  }

  Result<LauncherUpdateResult> run() {
    LauncherUpdateOptions options;
    // Called from the hand-off's own thread a moment later, maybe after this
    // test has ended: it holds the flag, not the test.
    options.process_exit.exit_now = [exited = exited_] { *exited = true; };
    return update_launcher([this](const UpdateProgress& p) {
      std::lock_guard lock(mutex_);
      events_.push_back(p);
    }, options);
  }

  fs::path www() const { return dir_ / "www"; }
  fs::path update_folder() const { return dir_ / "data" / "launcher-update"; }
  fs::path ran() const { return dir_ / "installer-ran"; }
  fs::path calls() const { return dir_ / "calls.log"; }

  bool installer_started() const {
    if (!test::kOnWindows) return fs::exists(ran());
    return fs::exists(calls()) && test::read_text(calls()).find("Start-Process") != std::string::npos;
  }

  // Past the hand-off's start-up pause, nothing ran and nothing ended.
  void expect_never_handed_over() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(exited_->load());
    EXPECT_FALSE(installer_started());
  }

  // The installer ran with "/S" alone and its run's folder went after it;
  // on Windows, PowerShell got the hand-off script for `installer_name` and
  // its digest.
  void expect_handed_over(const std::string& installer_name, const std::string& digest) const {
    ASSERT_TRUE(wait_until([&] { return installer_started(); }));
    if (test::kOnWindows) {
      const std::string calls_text = test::read_text(calls());
      EXPECT_THAT(calls_text, ::testing::HasSubstr(installer_name + "'; $sha256 = '" + digest + "'"));
      return;
    }
    EXPECT_EQ(test::read_text(ran()), "1\n/S\n");
    ASSERT_TRUE(wait_until([&] { return run_folders().empty(); }));
  }

  // The runs' folders left in launcher-update.
  std::vector<fs::path> run_folders() const {
    std::vector<fs::path> found;
    if (fs::is_directory(update_folder()))
      for (const auto& entry : fs::directory_iterator(update_folder())) found.push_back(entry.path());
    return found;
  }
  std::vector<std::string> log() const { return log_texts(dir_ / "data" / "launcher.log"); }

  std::vector<UpdateProgress> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  test::TempDir dir_;
  test::ScopedEnv client_dir_;
  test::ScopedEnv client_exe_;
  test::ScopedEnv calls_{"KELMORA_FAKE_LOG", (dir_ / "calls.log").string()};
  test::ReleaseServer server_;
  std::mutex mutex_;
  std::vector<UpdateProgress> events_;
  std::shared_ptr<std::atomic<bool>> exited_ = std::make_shared<std::atomic<bool>>(false);
};

void expect_result(const Result<LauncherUpdateResult>& r, bool changed, std::string_view latest,
                   std::string_view message) {
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->changed, changed);
  EXPECT_EQ(r->current_version, "0.1.5");
  EXPECT_EQ(r->latest_version, latest);
  EXPECT_EQ(r->message, message);
}

TEST_F(UpdateLauncher, WithoutAManifestCarriesOnAndLogsWhy) {
  auto r = run();
  expect_result(r, false, "0.1.5", "Atualizador do launcher indisponivel; continuando.");
  EXPECT_TRUE(has_line_starting(log(), "launcher update manifest unavailable: ")) << ::testing::PrintToString(log());
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].phase, "checking");
  EXPECT_EQ(seen[0].percent, 5);
  EXPECT_EQ(seen[0].message, "Verificando launcher...");
}

TEST_F(UpdateLauncher, SameOlderOrEqualNumberedVersionDownloadsNothing) {
  for (const char* version : {"0.1.5", "0.1.4", "0.1"}) {
    test::write_text(update_folder() / "stale.exe", "old");
    server_.clear();
    publish_manifest(manifest(version, "launcher/x.exe", std::string(64, 'a')));
    auto r = run();
    expect_result(r, false, version, "Launcher ja esta atualizado.");
    EXPECT_EQ(server_.requests(), std::vector<std::string>{("/site/" + kManifest)});
    // What earlier runs left is gone, and so is this run's own folder.
    EXPECT_TRUE(run_folders().empty());
  }
}

// A run's folder whose hand-off may still be on its way stays; one whose
// script must have been stopped long ago goes.
TEST_F(UpdateLauncher, CleanUpSparesAPendingHandOff) {
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  test::write_text(update_folder() / "run-pending" / ".kelmora-handoff", std::to_string(now - 5));
  test::write_text(update_folder() / "run-pending" / kSetup016, "verified");
  test::write_text(update_folder() / "run-stale" / ".kelmora-handoff", std::to_string(now - 2 * 3600));
  test::write_text(update_folder() / "run-unfinished" / kSetup016, "partial");
  publish_manifest(manifest("0.1.5", "launcher/x.exe", std::string(64, 'a')));
  expect_result(run(), false, "0.1.5", "Launcher ja esta atualizado.");
  EXPECT_EQ(run_folders(), std::vector<fs::path>{update_folder() / "run-pending"});
  EXPECT_EQ(test::read_text(update_folder() / "run-pending" / kSetup016), "verified");

  // A link in the folder's place goes itself; nothing behind it is touched.
  if (test::kOnWindows) return;
  fs::remove_all(update_folder());
  test::write_text(dir_ / "elsewhere" / "keep.txt", "player's");
  fs::create_directory_symlink(dir_ / "elsewhere", update_folder());
  expect_result(run(), false, "0.1.5", "Launcher ja esta atualizado.");
  EXPECT_FALSE(fs::is_symlink(update_folder()));
  EXPECT_EQ(test::read_text(dir_ / "elsewhere" / "keep.txt"), "player's");
}

// One self-update per data folder: a second launcher carries on at once.
TEST_F(UpdateLauncher, ASecondSelfUpdateCarriesOnWithoutTouchingTheFirst) {
  fs::create_directories(dir_ / "data");
  auto held = platform::FileLock::try_acquire(dir_ / "data" / ".kelmora-launcher-update.lock");
  ASSERT_TRUE(held && *held);
  test::write_text(update_folder() / "run-first" / kSetup016, "first");
  publish_manifest(manifest("0.1.6", "launcher/x.exe", std::string(64, 'a')));
  expect_result(run(), false, "0.1.5", "Outra atualizacao do launcher ja esta em andamento; continuando.");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(run_folders(), std::vector<fs::path>{update_folder() / "run-first"});
  EXPECT_TRUE(has_line_starting(log(), "launcher update already running: "));
}

// Two launchers, one after the other inside the first one's hand-off pause,
// and a server whose installer changes between the two downloads: the first
// hand-off runs the bytes it verified, the second launcher's unverified bytes
// are removed and run nowhere. And a local writer that replaces the verified
// file after the check makes the hand-off start nothing.
TEST_F(UpdateLauncher, OnlyVerifiedBytesRunWhateverASecondLauncherDoes) {
  // On Windows the hand-off is PowerShell's stand-in doing the script's steps
  // (hash through a read-only-sharing handle, then start), and the installers
  // are the fake program with a tag appended: each run writes down the digest
  // of the file it was started from.
  test::ScopedEnv handoff("KELMORA_FAKE_POWERSHELL_RUN_HANDOFF", test::kOnWindows ? std::optional<std::string>("1")
                                                                                   : std::nullopt);
  const fs::path digests = dir_ / "ran-digests.log";
  test::ScopedEnv digest_log("KELMORA_FAKE_PROGRAM_DIGEST_LOG", digests.string());
  const auto publish = [&](std::string_view tag) {
    const fs::path to = www() / "site/launcher/setup.exe";
    if (!test::kOnWindows) return publish_installer("site/launcher/setup.exe", tag);
    test::write_text(to, test::read_text(test::fake_tool_path()) + std::string(tag));
    return sha256_file(to).value();
  };
  const fs::path evil_ran = dir_ / "evil-ran";
  const auto publish_evil = [&] {
    if (test::kOnWindows) return void(publish("evil"));
    test::write_text(www() / "site/launcher/setup.exe", "#!/bin/sh\n: > \"" + evil_ran.string() + "\"\n");
  };
  const auto runs = [&] { return fs::exists(digests) ? lines_of(digests) : std::vector<std::string>{}; };
  // Rounds that end with another local writer replacing the checked file.
  const int rounds = test::kOnWindows ? 3 : 10;
  const int writer_rounds = test::kOnWindows ? 1 : 2;
  std::size_t genuine_runs = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(ran());
    *exited_ = false;
    const std::string digest = publish("genuine");
    publish_manifest(manifest("0.1.6", "launcher/setup.exe", digest, round % 2 == 0));
    const bool local_writer = round >= rounds - writer_rounds;
    // The writer must act inside the hand-off's pause however slow this
    // machine is: the pause then lasts until the gate file exists (the
    // PowerShell stand-in reads the gate; the POSIX script's `sleep` is
    // found in PATH).
    const fs::path gate = dir_ / ("gate-" + std::to_string(round));
    std::optional<test::ScopedEnv> gated;
    if (local_writer && test::kOnWindows) {
      gated.emplace("KELMORA_FAKE_POWERSHELL_HANDOFF_GATE", gate.string());
    } else if (local_writer) {
      const fs::path bin = dir_ / ("gate-bin-" + std::to_string(round));
      test::write_text(bin / "sleep", "#!/bin/sh\nn=0\nwhile [ ! -e '" + gate.string() +
                                          "' ] && [ $n -lt 600 ]; do /bin/sleep 0.1; n=$((n+1)); done\n");
      fs::permissions(bin / "sleep", fs::perms::owner_all);
      gated.emplace("PATH", bin.string() + ":" + test::get_env("PATH").value_or("/usr/bin:/bin"));
    }
    expect_result(run(), true, "0.1.6", "Instalador do launcher iniciado.");
    gated.reset();
    const auto pending = run_folders();
    ASSERT_EQ(pending.size(), 1u);
    const fs::path verified = pending[0] / kSetup016;

    publish_evil();
    if (local_writer) {
      // Any other writer: the file the first launcher checked is replaced.
      test::write_text(verified, test::read_text(www() / "site/launcher/setup.exe"));
      test::write_text(gate, "");
    } else {
      // A second launcher inside the pause: fetches the changed bytes, finds
      // them wrong and removes them, and leaves the pending folder alone.
      auto second = run();
      if (round % 2 == 0) {
        ASSERT_FALSE(second);
        EXPECT_THAT(second.error(), ::testing::StartsWith("SHA256 invalido"));
      } else {
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second->changed);
      }
      // (On a slow machine the first hand-off may already be done.)
      for (const auto& left : run_folders()) EXPECT_EQ(left, pending[0]);
    }

    if (local_writer) {
      // The hand-off refuses the file and removes it with its folder.
      ASSERT_TRUE(wait_until([&] { return run_folders().empty(); }));
      EXPECT_FALSE(fs::exists(ran()));
    } else if (test::kOnWindows) {
      ASSERT_TRUE(wait_until([&] { return runs().size() > genuine_runs; }));
      ++genuine_runs;
      ASSERT_TRUE(wait_until([&] { return run_folders().empty(); }));
    } else {
      ASSERT_TRUE(wait_until([&] { return fs::exists(ran()); }));
      EXPECT_EQ(test::read_text(ran()), "1\n/S\n");
      ASSERT_TRUE(wait_until([&] { return run_folders().empty(); }));
    }
    EXPECT_FALSE(fs::exists(evil_ran));
    // Every start so far was of bytes a launcher verified.
    const auto started = runs();
    EXPECT_EQ(started.size(), genuine_runs);
    for (const auto& ran_digest : started) EXPECT_EQ(ran_digest, digest);
  }
}

// The one run that hands over for real: byte-order mark, relative address
// with extra slashes, digest in capitals.
TEST_F(UpdateLauncher, NewerVersionWithMatchingDigestHandsOverToTheInstaller) {
  write_config(server_.url("/site//"));
  const std::string digest = publish_installer("site/launcher/KelmoraLauncherSetup-0.1.6.exe");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish_manifest("\xEF\xBB\xBF" + manifest("0.1.6", "//launcher/KelmoraLauncherSetup-0.1.6.exe", upper));

  const auto start = Clock::now();
  auto r = run();
  expect_result(r, true, "0.1.6", "Instalador do launcher iniciado.");
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{("/site/" + kManifest),
                                                          "/site/launcher/KelmoraLauncherSetup-0.1.6.exe"}));

  const auto seen = events();
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[1].phase, "downloading");
  EXPECT_EQ(seen[1].percent, 0);
  EXPECT_EQ(seen[1].message, "Baixando launcher 0.1.6...");
  EXPECT_EQ(seen[seen.size() - 3].message, "Download concluido.");
  EXPECT_EQ(seen[seen.size() - 2].phase, "checking");
  EXPECT_EQ(seen[seen.size() - 2].percent, 100);
  EXPECT_EQ(seen[seen.size() - 2].message, "Validando launcher...");
  EXPECT_EQ(seen.back().phase, "installing");
  EXPECT_EQ(seen.back().percent, 100);
  EXPECT_EQ(seen.back().message, "Atualizando launcher. Aguarde reabrir...");

  ASSERT_TRUE(wait_until([&] { return exited_->load(); }));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  expect_handed_over(kSetup016, digest);
}

// The real ending, in a process of its own: the CLI answers, the launcher
// process ends with status 0, the installer runs after it.
TEST_F(UpdateLauncher, TheCliHandsOverAndEndsWithStatusZero) {
  const std::string digest = publish_installer("site/launcher/setup.exe");
  publish_manifest(manifest("0.1.6", "launcher/setup.exe", digest));
  const auto outcome = test::run_program(::kelmora::test::cli_path(), {"run", "update_launcher"}, fs::current_path());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "{\"changed\":true,\"currentVersion\":\"0.1.5\",\"latestVersion\":\"0.1.6\","
            "\"message\":\"Instalador do launcher iniciado.\"}\n");
  expect_handed_over(kSetup016, digest);
}

TEST_F(UpdateLauncher, DigestMismatchIsLoggedAndSkippedUnlessRequired) {
  const std::string digest = publish_installer("site/launcher/setup.exe");
  const std::string expected(64, 'b');
  const std::string message =
      "SHA256 invalido para o instalador do launcher. Esperado " + expected + ", recebido " + digest;

  publish_manifest(manifest("0.2.0", "launcher/setup.exe", expected, false));
  expect_result(run(), false, "0.2.0", message);
  EXPECT_TRUE(has_line_starting(log(), "launcher update hash mismatch: " + message));
  // Bytes that failed the check are removed at once, never started.
  EXPECT_TRUE(run_folders().empty());

  publish_manifest(manifest("0.2.0", "launcher/setup.exe", expected, true));
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), message);

  expect_never_handed_over();
}

// The declared installer size caps what is read, whatever the server
// announces, and a drip ends each attempt at the rate floor's window.
TEST_F(UpdateLauncher, InstallerDownloadIsHeldToItsDeclaredSizeAndTheRateFloor) {
  test::ScopedEnv stall("KELMORA_HTTP_STALL_SECONDS", "3");
  const PauseFunction previous = replace_pause_function([](std::chrono::milliseconds) {});
  const std::string digest = publish_installer("site/launcher/setup.exe");
  const std::pair<const char*, std::string> cases[] = {
      {"huge", "Download maior que o esperado: recebido mais de 15 bytes"},
      {"endless", "Download maior que o esperado: recebido mais de 15 bytes"},
      {"drip", "Failed while downloading package: the server sent less than 1024 bytes/s for 3 s"},
  };
  for (const auto& [fault, cause] : cases) {
    SCOPED_TRACE(fault);
    nlohmann::json m = nlohmann::json::parse(manifest("0.1.6", std::string("launcher/setup.exe?fault=") + fault, digest));
    m["installerSize"] = 15;
    publish_manifest(m.dump());
    const auto started = Clock::now();
    auto r = run();
    ASSERT_FALSE(r);
    // wine's WinHTTP may hold a read until its buffer fills: its stall limit then ends the drip.
    if (test::kOnWindows && std::string_view(fault) == "drip" && r.error() != "Nao foi possivel baixar o launcher: " + cause)
      EXPECT_EQ(r.error(), "Nao foi possivel baixar o launcher: Failed while downloading package: no data from the "
                           "server for 3 s");
    else
      EXPECT_EQ(r.error(), "Nao foi possivel baixar o launcher: " + cause);
    EXPECT_FALSE(fs::exists(update_folder() / kSetup016));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
  }
  replace_pause_function(previous);
  expect_never_handed_over();
}

TEST_F(UpdateLauncher, OnlyExactLowercaseSchemesMakeAnAbsoluteInstallerAddress) {
  KELMORA_POSIX_ONLY("the joined case needs a folder named \"HTTP:\", which Windows cannot make");
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  const std::string absolute_digest = publish_installer("elsewhere/setup.exe", "absolute");
  // Joined under the site, the whole text is a path to the server.
  const std::string joined_digest = publish_installer("site/HTTP:/" + host + "/elsewhere/setup.exe", "joined");
  const std::string expected(64, 'c');
  struct Case {
    std::string url;
    std::string request;
    std::string digest;
  };
  const Case cases[] = {
      {"http://" + host + "/elsewhere/setup.exe", "/elsewhere/setup.exe", absolute_digest},
      {"HTTP://" + host + "/elsewhere/setup.exe", "/site/HTTP://" + host + "/elsewhere/setup.exe", joined_digest},
  };
  for (const auto& c : cases) {
    server_.clear();
    publish_manifest(manifest("0.2.0", c.url, expected));
    // The digest received tells which file was fetched.
    expect_result(run(), false, "0.2.0",
                  "SHA256 invalido para o instalador do launcher. Esperado " + expected + ", recebido " + c.digest);
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{("/site/" + kManifest), c.request}));
  }
}

TEST_F(UpdateLauncher, WithoutADigestTheInstallerIsNeverStarted) {
  publish_installer("site/launcher/setup.exe");
  const std::string message = "Atualizacao do launcher sem SHA256; instalador nao iniciado.";

  publish_manifest(manifest("0.2.0", "launcher/setup.exe", std::nullopt, false));
  expect_result(run(), false, "0.2.0", message);
  EXPECT_TRUE(has_line_starting(log(), "launcher update hash missing: " + message));

  publish_manifest(manifest("0.2.0", "launcher/setup.exe", std::nullopt, true));
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), message);

  expect_never_handed_over();
}

TEST_F(UpdateLauncher, ManifestAndVersionFailuresAreErrors) {
  struct Case {
    std::string manifest;
    std::string error;
  };
  const Case cases[] = {
      {R"({"launcherVersion":"0.2.0"})",
       "Failed to parse launcher update manifest: missing field `installerUrl` at line 1 column 27"},
      {"{\"launcherVersion\":\"0.2\xFF\",\"installerUrl\":\"u\"}",
       "Failed to read launcher update manifest: stream did not contain valid UTF-8"},
  };
  // Only decimal numbers joined by dots are versions; nothing else can count
  // as newer and start an installer.
  for (const char* version : {"-1", "9.9.9 ", "", "0.1.5-hotfix", "v0.2.0", "0..2", "0.2.", "0.2.0/../../../x",
                              "99999999999999999999999.1"}) {
    server_.clear();
    publish_manifest(manifest(version, "launcher/setup.exe", std::string(64, 'a')));
    auto r = run();
    ASSERT_FALSE(r) << version;
    EXPECT_EQ(r.error(), "Failed to parse launcher update manifest: launcherVersion \"" + std::string(version) +
                             "\" is not a version (decimal numbers joined by dots)");
    EXPECT_EQ(server_.requests(), std::vector<std::string>{("/site/" + kManifest)});
  }
  for (const auto& c : cases) {
    server_.clear();
    publish_manifest(c.manifest);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(server_.requests(), std::vector<std::string>{("/site/" + kManifest)});
  }
}

// With trusted keys, an installer starts only from a manifest that a trusted
// key signed and that has not expired; every other one is refused and the
// launcher carries on as it is.
TEST_F(UpdateLauncher, WithTrustedKeysOnlyAVerifiedManifestHandsOver) {
  test::write_text(dir_ / "keys" / "release-key.pub", std::string(test::kReleaseKeyA.public_hex) + "\n");
  test::ScopedEnv keys{"KELMORA_TEST_RELEASE_KEYS", (dir_ / "keys" / "release-key.pub").string()};
  const std::string digest = publish_installer("site/launcher/setup.exe");
  const std::string evil_digest = publish_installer("site/launcher/evil.exe", "evil");
  const fs::path published = www() / "site" / kManifest;
  const fs::path signature = www() / "site" / (kManifest + ".sig");
  const auto sealed = [](const std::string& url, const std::string& sha256, const std::string& expires) {
    auto m = nlohmann::ordered_json::parse(manifest("0.1.6", url, sha256));
    m["expires"] = expires;
    return m.dump(2) + "\n";
  };
  const std::string genuine = sealed("launcher/setup.exe", digest, "2099-01-01T00:00:00Z");
  const auto serve = [&](const std::string& text, const test::TestReleaseKey& key) {
    publish_manifest(text);
    test::write_text(signature, test::sign_for_test(published, key));
  };

  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string reason;
  };
  const Case cases[] = {
      {"tampered", [&] { serve(genuine, test::kReleaseKeyA);
                         publish_manifest(sealed("launcher/evil.exe", evil_digest, "2099-01-01T00:00:00Z")); },
       "Assinatura do launcher invalida: nenhuma chave confiavel confere"},
      {"missing signature", [&] { publish_manifest(genuine); fs::remove(signature); },
       "Nao foi possivel baixar a assinatura do launcher: "},
      {"other key", [&] { serve(genuine, test::kReleaseKeyB); },
       "Assinatura do launcher invalida: nenhuma chave confiavel confere"},
      {"expired", [&] { serve(sealed("launcher/setup.exe", digest, "2001-01-01T00:00:00Z"), test::kReleaseKeyA); },
       "Atualizacao do launcher expirada: valida ate 2001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    server_.clear();
    c.serve();
    auto r = run();
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_FALSE(r->changed) << c.name;
    EXPECT_EQ(r->latest_version, "0.1.5") << c.name;
    EXPECT_THAT(r->message, ::testing::StartsWith("Atualizacao do launcher recusada (" + c.reason)) << c.name;
    EXPECT_TRUE(has_line_starting(log(), "launcher update manifest refused: " + c.reason)) << c.name;
    for (const auto& request : server_.requests()) EXPECT_FALSE(request.ends_with(".exe")) << c.name;
  }
  expect_never_handed_over();

  serve(genuine, test::kReleaseKeyA);
  expect_result(run(), true, "0.1.6", "Instalador do launcher iniciado.");
  ASSERT_TRUE(wait_until([&] { return exited_->load(); }));
  expect_handed_over(kSetup016, digest);
}

// A launcher manifest with a serial keeps a floor of its own: an older
// serial, or the same serial with other bytes, is refused.
TEST_F(UpdateLauncher, SignedSerialsNeverGoBack) {
  test::write_text(dir_ / "keys" / "release-key.pub", std::string(test::kReleaseKeyA.public_hex) + "\n");
  test::ScopedEnv keys{"KELMORA_TEST_RELEASE_KEYS", (dir_ / "keys" / "release-key.pub").string()};
  const auto serve = [&](const std::string& version, int serial) {
    auto m = nlohmann::ordered_json::parse(manifest(version, "launcher/setup.exe", std::string(64, 'a')));
    m["serial"] = serial;
    m["expires"] = "2099-01-01T00:00:00Z";
    publish_manifest(m.dump(2) + "\n");
    test::write_text(www() / ("site/" + kManifest + ".sig"),
                     test::sign_for_test(www() / ("site/" + kManifest), test::kReleaseKeyA));
  };
  serve("0.1.5", 5);
  expect_result(run(), false, "0.1.5", "Launcher ja esta atualizado.");
  EXPECT_THAT(test::read_text(dir_ / "data" / ".kelmora-launcher-floor"), ::testing::StartsWith("serial 5\n"));
  expect_result(run(), false, "0.1.5", "Launcher ja esta atualizado.");

  struct Case {
    const char* version;
    int serial;
    std::string reason;
  };
  const Case cases[] = {
      {"0.1.6", 4, "Atualizacao do launcher mais antiga que a instalada: serie 4, ja aceita 5"},
      {"0.1.6", 5, "Atualizacao do launcher com a serie ja aceita e outro conteudo: serie 5"},
  };
  for (const auto& c : cases) {
    server_.clear();
    serve(c.version, c.serial);
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->changed);
    EXPECT_EQ(r->message, "Atualizacao do launcher recusada (" + c.reason + "); continuando.");
    for (const auto& request : server_.requests()) EXPECT_FALSE(request.ends_with(".exe"));
  }
  expect_never_handed_over();
}

}  // namespace
}  // namespace kelmora
