/*
 * Starts the launcher's installer hand-off for real through shell scripts and checks its order:
 * pause, digest check, installer, clean-up, with the launcher ending meanwhile. The tests watch it
 * from outside, through a record file the fake installer writes and through the folder's
 * disappearance. A ProcessExit passed in replaces the real process end, except in the death test,
 * which lets a child process end. The PowerShell variant is only compared as text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/installer_handoff_script.h"
#include "selfupdate/start_launcher_installer.h"
#include "support/temp_dir.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Tests the condition before the deadline, so a condition that has come true still counts when a
// slow machine looks late.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// The one real-timing run of the hand-off: 900 ms, the installer with /S,
// 2 s after it ends, the folder gone; the launcher ends 250 ms in.
TEST(StartLauncherInstaller, RunsTheInstallerSilentlyThenRemovesTheFolderAndEndsTheLauncher) {
  test::TempDir dir;
  // Shell syntax in the path shows it is never pasted into the script.
  const fs::path data = dir / "it's \"data\" $(touch pwned) `touch pwned`";
  const fs::path folder = data / "launcher-update";
  const fs::path installer = folder / "KelmoraLauncherSetup-0.1.6.exe";
  // The fake installer writes a .tmp file and renames it to this path, so once the record exists
  // its content is complete.
  const fs::path record = dir / "installer-ran";
  // Written as downloaded: no execute permission.
  test::write_text(installer, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record.string() +
                                  ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\n");

  // Put in capitals below, because the comparison must not depend on the digest's letter case.
  std::string digest = sha256_file(installer).value();
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::promise<Clock::time_point> exited;
  // Fulfils a promise instead of ending the test process. The promise can be set only once, so a
  // second call would throw.
  ProcessExit process_exit{[&exited] { exited.set_value(Clock::now()); }, milliseconds(250)};
  const auto start = Clock::now();
  ASSERT_TRUE(start_launcher_installer(installer, digest, folder, process_exit));

  auto exit_future = exited.get_future();
  ASSERT_EQ(exit_future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(exit_future.get() - start, milliseconds(250));

  ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
  const auto installer_done = Clock::now();
  EXPECT_GE(installer_done - start, milliseconds(850));
  EXPECT_EQ(test::read_text(record), "1\n/S\n");
  EXPECT_TRUE(fs::exists(folder)) << "removed before the installer ended";

  ASSERT_TRUE(wait_until([&] { return !fs::exists(folder); }));
  // Seen late on a busy machine, so a margin below the 2 s.
  EXPECT_GE(Clock::now() - installer_done, milliseconds(1500));
  EXPECT_TRUE(fs::exists(data));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(data / "pwned"));
}

// Checked right before the start: a file changed or removed after the
// launcher's own check runs nowhere, and its folder goes at once.
TEST(StartLauncherInstaller, StartsNothingWhenTheFileNoLongerMatches) {
  test::TempDir dir;
  const fs::path record = dir / "installer-ran";
  const std::string script = "#!/bin/sh\n: > '" + record.string() + "'\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  // The replaced file is still a runnable script, so starting it despite its changed bytes would
  // leave the record behind.
  const Case cases[] = {
      {"replaced", [&](const fs::path& file) { test::write_text(file, script + "# other bytes\n"); }},
      {"removed", [](const fs::path& file) { fs::remove(file); }},
      {"emptied", [](const fs::path& file) { test::write_text(file, ""); }},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir / c.name;
    const fs::path installer = folder / "KelmoraLauncherSetup-0.1.6.exe";
    test::write_text(installer, script);
    const std::string digest = sha256_file(installer).value();
    // Success means only that the script is on its way: the file still matches here, and the
    // change below lands inside the script's 900 ms pause.
    ASSERT_TRUE(start_launcher_installer(installer, digest, folder, ProcessExit{[] {}, milliseconds(250)})) << c.name;
    c.change(installer);
    ASSERT_TRUE(wait_until([&] { return !fs::exists(folder); })) << c.name;
  }
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_FALSE(fs::exists(record));

  // Without a digest to compare with, no script starts at all.
  const fs::path folder = dir / "no digest";
  test::write_text(folder / "setup.exe", script);
  // The exit function aborts with no delay, so a refusal that still ended the launcher would kill
  // the test.
  auto refused = start_launcher_installer(folder / "setup.exe", "", folder, ProcessExit{[] { std::abort(); }, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to start launcher installer: invalid SHA256 \"\"");
}

TEST(StartLauncherInstallerDeathTest, EndsTheProcessWithStatusZero) {
  // The fast style forks right here, so the child shares this folder and start time instead of
  // running the test again from the top.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  const fs::path folder = dir / "launcher-update";
  fs::create_directories(folder);
  const auto start = Clock::now();
  // No ProcessExit is passed, so the default ending runs. The missing installer does not stop the
  // start, as the script checks it later. The sleep keeps the child alive for the hand-off to end
  // it; both aborts would fail the status check.
  EXPECT_EXIT(
      {
        if (!start_launcher_installer(folder / "missing.exe", std::string(64, 'a'), folder)) std::abort();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::abort();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST(InstallerHandoffScript, PowerShellScriptChecksTheDigestThroughAHandleItHoldsUntilTheStart) {
  // The quote in O'Neil is doubled to stay inside the single-quoted string. The handle shares
  // reading only, so nobody can rewrite the file between hashing and start, and finally releases
  // it even if the start throws. ToString gives capitals with dashes; Replace drops the dashes,
  // and -ne ignores case, so a lowercase digest matches. If opening fails, $actual stays empty and
  // the script cleans up and exits with 1.
  EXPECT_EQ(platform::powershell_installer_handoff_script(
                "C:\\Users\\O'Neil\\KelmoraLauncher\\launcher-update\\run-1\\KelmoraLauncherSetup-0.1.6.exe",
                std::string(64, 'a'), "C:\\Users\\O'Neil\\KelmoraLauncher\\launcher-update\\run-1"),
            "$installer = 'C:\\Users\\O''Neil\\KelmoraLauncher\\launcher-update\\run-1\\KelmoraLauncherSetup-0.1.6.exe'; "
            "$sha256 = '" + std::string(64, 'a') + "'; "
            "$cleanup = 'C:\\Users\\O''Neil\\KelmoraLauncher\\launcher-update\\run-1'; "
            "Start-Sleep -Milliseconds 900; $hold = $null; $actual = ''; try { "
            "$hold = [System.IO.File]::Open($installer, 'Open', 'Read', 'Read'); "
            "$actual = [System.BitConverter]::ToString([System.Security.Cryptography.SHA256]::Create()"
            ".ComputeHash($hold)).Replace('-', '') } catch { $actual = '' }; "
            "if ($sha256.Length -ne 64 -or $actual -ne $sha256) { if ($hold) { $hold.Dispose() }; "
            "if ([System.IO.Directory]::Exists($cleanup)) { [System.IO.Directory]::Delete($cleanup, $true) }; exit 1 }; "
            "try { $process = Start-Process -FilePath $installer -ArgumentList '/S' -WindowStyle Hidden -PassThru } "
            "finally { $hold.Dispose() }; Wait-Process -Id $process.Id -ErrorAction SilentlyContinue; "
            "Start-Sleep -Seconds 2; "
            "if ([System.IO.Directory]::Exists($cleanup)) { [System.IO.Directory]::Delete($cleanup, $true) }");
}

}  // namespace
}  // namespace kelmora
