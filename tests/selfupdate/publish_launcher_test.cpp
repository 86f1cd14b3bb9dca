/*
 * Runs the CLI's publish-launcher command as a child process in a temporary folder, then reads
 * back what it left under the output folder. Successful runs have their manifest parsed by
 * parse_launcher_manifest, so writer and reader must agree on the format. The exit status is
 * asserted before the files are opened, so a failed run shows the command's own error text.
 */
#include <gtest/gtest.h>
#include "support/test_paths.h"

#include <string>
#include <vector>

#include "platform/path_text.h"
#include "selfupdate/launcher_manifest.h"
#include "support/temp_dir.h"
#include "support/test_os.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

test::ProgramResult run_cli(const std::vector<std::string>& args, const fs::path& cwd) {
  return test::run_program(::kelmora::test::cli_path(), args, cwd);
}

TEST(PublishLauncher, WritesAManifestTheLauncherReadsAndTheInstallerBesideIt) {
  test::TempDir dir;
  const fs::path installer = dir / "setup.exe";
  test::write_text(installer, "installer bytes");
  const fs::path out = dir / "www";

  // Both rounds publish 0.2.0 into the same folder, so the second also shows that publishing over
  // an existing manifest and installer works, and that --required turns the flag from false to
  // true.
  for (const bool required : {false, true}) {
    std::vector<std::string> args{"publish-launcher", installer.string(), out.string(), "--version", "0.2.0"};
    if (required) args.emplace_back("--required");
    const auto run = run_cli(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    auto manifest = parse_launcher_manifest(test::read_text(out / "launcher" / "manifest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->launcher_version, "0.2.0");
    EXPECT_EQ(manifest->installer_url, "launcher/KelmoraLauncherSetup-0.2.0.exe");
    const fs::path published = out / "launcher" / "KelmoraLauncherSetup-0.2.0.exe";
    EXPECT_EQ(test::read_text(published), "installer bytes");
    EXPECT_EQ(manifest->installer_sha256, sha256_file(installer).value());
    // "installer bytes" is 9 + 1 + 5 = 15 characters, so one byte added or lost shows here.
    EXPECT_EQ(manifest->installer_size, 15u);
    EXPECT_EQ(manifest->required, required);
  }
}

// The Linux setup goes beside the Windows one, named by a manifest of its own.
TEST(PublishLauncher, ALinuxSetupGetsItsOwnManifestBesideTheWindowsOne) {
  test::TempDir dir;
  test::write_text(dir / "setup.exe", "windows");
  test::write_text(dir / "setup.run", "linux");
  for (const char* name : {"setup.exe", "setup.run"}) {
    const auto run = run_cli({"publish-launcher", (dir / name).string(), (dir / "www").string(), "--version", "0.2.0"},
                             dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // Read only after both runs, so a second run that overwrote the first one's manifest would be
  // caught by the addresses below.
  auto windows = parse_launcher_manifest(test::read_text(dir / "www" / "launcher" / "manifest.json"));
  auto linux_setup = parse_launcher_manifest(test::read_text(dir / "www" / "launcher" / "manifest-linux.json"));
  ASSERT_TRUE(windows && linux_setup);
  EXPECT_EQ(windows->installer_url, "launcher/KelmoraLauncherSetup-0.2.0.exe");
  EXPECT_EQ(linux_setup->installer_url, "launcher/KelmoraLauncherSetup-0.2.0.run");
  EXPECT_EQ(test::read_text(dir / "www" / "launcher" / "KelmoraLauncherSetup-0.2.0.run"), "linux");
  EXPECT_EQ(test::read_text(dir / "www" / "launcher" / "KelmoraLauncherSetup-0.2.0.exe"), "windows");
}

// The installer is stored under the name the manifest gives, beyond ASCII too.
TEST(PublishLauncher, NonAsciiVersionNamesTheInstallerAsWritten) {
  test::TempDir dir;
  test::write_text(dir / "setup.exe", "x");
  // UTF-8 bytes of two accented letters: the address escapes each byte, C3 A7 becoming %C3%A7,
  // while the file on disk keeps the letters themselves.
  const std::string version = "0.2.0-a\xC3\xA7\xC3\xA3o";
  const auto run =
      run_cli({"publish-launcher", (dir / "setup.exe").string(), (dir / "www").string(), "--version", version}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  auto manifest = parse_launcher_manifest(test::read_text(dir / "www" / "launcher" / "manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->installer_url, "launcher/KelmoraLauncherSetup-0.2.0-a%C3%A7%C3%A3o.exe");
  EXPECT_TRUE(fs::is_regular_file(dir / "www" / "launcher" /
                                  platform::path_from_utf8("KelmoraLauncherSetup-" + version + ".exe")));
}

TEST(PublishLauncher, RefusesAVersionTheLauncherCouldNotStoreAndBadUsage) {
  test::TempDir dir;
  test::write_text(dir / "setup.exe", "x");
  const std::string installer = (dir / "setup.exe").string(), www = (dir / "www").string();
  // In a file name these slashes and dots would lead out of the launcher folder, so the version
  // must be refused before the output folder is even created.
  const auto bad_version = run_cli({"publish-launcher", installer, www, "--version", "1/../../x"}, dir.path());
  EXPECT_EQ(bad_version.status, 1);
  EXPECT_EQ(bad_version.err, "Invalid launcher version for installer file name: 1/../../x\n");
  EXPECT_FALSE(fs::exists(dir / "www"));
  // Leaving out --version is a usage error, status 2; a well-formed command whose installer does
  // not exist ends with 1 and must leave no manifest.
  EXPECT_EQ(run_cli({"publish-launcher", installer, www}, dir.path()).status, 2);
  EXPECT_EQ(run_cli({"publish-launcher", (dir / "none.exe").string(), www, "--version", "1"}, dir.path()).status, 1);
  EXPECT_FALSE(fs::exists(dir / "www" / "launcher" / "manifest.json"));
}

}  // namespace
}  // namespace kelmora
