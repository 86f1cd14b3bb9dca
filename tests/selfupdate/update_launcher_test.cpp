#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "client_update/retry_pause.h"
#include "platform/installer_handoff_script.h"
#include "platform/path_text.h"
#include "platform/powershell_scripts.h"
#include "selfupdate/update_launcher.h"
#include "support/platform_skip.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/test_release_keys.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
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

  void publish_manifest(const std::string& text) const { test::write_text(www() / "site/launcher/manifest.json", text); }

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
    options.process_exit.exit_now = [this] { exited_ = true; };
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
    EXPECT_FALSE(exited_.load());
    EXPECT_FALSE(installer_started());
  }

  // The installer ran with "/S" alone and the update folder went after it;
  // on Windows, PowerShell got the hand-off script for `installer_name`.
  void expect_handed_over(const std::string& installer_name) const {
    ASSERT_TRUE(wait_until([&] { return installer_started(); }));
    if (test::kOnWindows) {
      const std::string script =
          platform::powershell_installer_handoff_script(update_folder() / platform::path_from_utf8(installer_name),
                                                        update_folder());
      std::string line = "powershell";
      for (const auto& arg : platform::powershell_command_arguments(script)) line += "\t" + arg;
      EXPECT_THAT(test::read_text(calls()), ::testing::HasSubstr("\n" + line + "\n"));
      return;
    }
    EXPECT_EQ(test::read_text(ran()), "1\n/S\n");
    ASSERT_TRUE(wait_until([&] { return !fs::exists(update_folder()); }));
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
  std::atomic<bool> exited_{false};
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
  for (const char* version : {"0.1.5", "0.1.4", "0.1.5-hotfix", "0.1"}) {
    test::write_text(update_folder() / "stale.exe", "old");
    server_.clear();
    publish_manifest(manifest(version, "launcher/x.exe", std::string(64, 'a')));
    auto r = run();
    expect_result(r, false, version, "Launcher ja esta atualizado.");
    EXPECT_EQ(server_.requests(), std::vector<std::string>{"/site/launcher/manifest.json"});
    // Every run starts from an empty launcher-update folder.
    EXPECT_FALSE(fs::exists(update_folder() / "stale.exe"));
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
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/site/launcher/manifest.json",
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

  ASSERT_TRUE(wait_until([&] { return exited_.load(); }));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  expect_handed_over("KelmoraLauncherSetup-0.1.6.exe");
}

// The installer is stored under a name made from the version, which may go
// beyond ASCII.
TEST_F(UpdateLauncher, NonAsciiVersionNamesTheStoredInstaller) {
  const std::string version = "0.1.6-a\xC3\xA7\xC3\xA3o";
  const std::string digest = publish_installer("site/launcher/setup.exe");
  publish_manifest(manifest(version, "launcher/setup.exe", digest));
  expect_result(run(), true, version, "Instalador do launcher iniciado.");
  ASSERT_TRUE(wait_until([&] { return exited_.load(); }));
  expect_handed_over("KelmoraLauncherSetup-" + version + ".exe");
}

// The real ending, in a process of its own: the CLI answers, the launcher
// process ends with status 0, the installer runs after it.
TEST_F(UpdateLauncher, TheCliHandsOverAndEndsWithStatusZero) {
  const std::string digest = publish_installer("site/launcher/setup.exe");
  publish_manifest(manifest("0.1.6", "launcher/setup.exe", digest));
  const auto outcome = test::run_program(KELMORA_CLI_PATH, {"run", "update_launcher"}, fs::current_path());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "{\"changed\":true,\"currentVersion\":\"0.1.5\",\"latestVersion\":\"0.1.6\","
            "\"message\":\"Instalador do launcher iniciado.\"}\n");
  expect_handed_over("KelmoraLauncherSetup-0.1.6.exe");
}

TEST_F(UpdateLauncher, DigestMismatchIsLoggedAndSkippedUnlessRequired) {
  const std::string digest = publish_installer("site/launcher/setup.exe");
  const std::string expected(64, 'b');
  const std::string message =
      "SHA256 invalido para o instalador do launcher. Esperado " + expected + ", recebido " + digest;

  publish_manifest(manifest("0.2.0", "launcher/setup.exe", expected, false));
  expect_result(run(), false, "0.2.0", message);
  EXPECT_TRUE(has_line_starting(log(), "launcher update hash mismatch: " + message));
  // Kept until the next run, never started.
  EXPECT_TRUE(fs::exists(update_folder() / "KelmoraLauncherSetup-0.2.0.exe"));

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
    EXPECT_FALSE(fs::exists(update_folder() / "KelmoraLauncherSetup-0.1.6.exe"));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
  }
  replace_pause_function(previous);
  expect_never_handed_over();
}

TEST_F(UpdateLauncher, OnlyExactLowercaseSchemesMakeAnAbsoluteInstallerAddress) {
  KELMORA_POSIX_ONLY();  // the joined case needs a folder named "HTTP:"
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
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/site/launcher/manifest.json", c.request}));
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
      {manifest("0.2.0/../../../x", "launcher/setup.exe", std::string(64, 'a')),
       "Invalid launcher version for installer file name: 0.2.0/../../../x"},
  };
  for (const auto& c : cases) {
    server_.clear();
    publish_manifest(c.manifest);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(server_.requests(), std::vector<std::string>{"/site/launcher/manifest.json"});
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
  const fs::path published = www() / "site" / "launcher" / "manifest.json";
  const fs::path signature = www() / "site" / "launcher" / "manifest.json.sig";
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
  ASSERT_TRUE(wait_until([&] { return exited_.load(); }));
  expect_handed_over("KelmoraLauncherSetup-0.1.6.exe");
}

}  // namespace
}  // namespace kelmora
