#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "selfupdate/launcher_manifest.h"
#include "support/temp_dir.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

int run_cli(const std::string& arguments, const fs::path& output) {
  const std::string command =
      std::string(KELMORA_CLI_PATH) + " " + arguments + " >'" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PublishLauncher, WritesAManifestTheLauncherReadsAndTheInstallerBesideIt) {
  test::TempDir dir;
  const fs::path installer = dir / "setup.exe";
  test::write_text(installer, "installer bytes");
  const fs::path out = dir / "www";

  for (const bool required : {false, true}) {
    ASSERT_EQ(run_cli("publish-launcher '" + installer.string() + "' '" + out.string() + "' --version 0.2.0" +
                          (required ? " --required" : ""),
                      dir / "out.txt"),
              0)
        << test::read_text(dir / "out.txt");
    auto manifest = parse_launcher_manifest(test::read_text(out / "launcher" / "manifest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->launcher_version, "0.2.0");
    EXPECT_EQ(manifest->installer_url, "launcher/KelmoraLauncherSetup-0.2.0.exe");
    const fs::path published = out / "launcher" / "KelmoraLauncherSetup-0.2.0.exe";
    EXPECT_EQ(test::read_text(published), "installer bytes");
    EXPECT_EQ(manifest->installer_sha256, sha256_file(installer).value());
    EXPECT_EQ(manifest->installer_size, 15u);
    EXPECT_EQ(manifest->required, required);
  }
}

TEST(PublishLauncher, RefusesAVersionTheLauncherCouldNotStoreAndBadUsage) {
  test::TempDir dir;
  test::write_text(dir / "setup.exe", "x");
  const std::string installer = "'" + (dir / "setup.exe").string() + "' '" + (dir / "www").string() + "'";
  EXPECT_EQ(run_cli("publish-launcher " + installer + " --version '1/../../x'", dir / "out.txt"), 1);
  EXPECT_EQ(test::read_text(dir / "out.txt"), "Invalid launcher version for installer file name: 1/../../x\n");
  EXPECT_FALSE(fs::exists(dir / "www"));
  EXPECT_EQ(run_cli("publish-launcher " + installer, dir / "out.txt"), 2);
  EXPECT_EQ(run_cli("publish-launcher '" + (dir / "none.exe").string() + "' '" + (dir / "www").string() +
                        "' --version 1",
                    dir / "out.txt"),
            1);
  EXPECT_FALSE(fs::exists(dir / "www" / "launcher" / "manifest.json"));
}

}  // namespace
}  // namespace kelmora
