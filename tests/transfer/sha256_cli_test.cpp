/*
 * Runs the command-line program's sha256 command on files in a temporary folder and checks its
 * exit status, standard output and standard error. Nothing inside the program is called directly,
 * so only what it prints and returns is judged.
 */
#include <gtest/gtest.h>
#include "support/test_paths.h"

#include <string>
#include <vector>

#include "platform/os_error.h"
#include "support/temp_dir.h"
#include "support/test_os.h"

namespace kelmora {
namespace {

test::ProgramResult run_cli(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return test::run_program(::kelmora::test::cli_path(), args, cwd);
}

TEST(Sha256Cli, PrintsSha256sumLinesAndGoesOnAfterAFailure) {
  test::TempDir dir;
  test::write_text(dir / "abc", "abc");
  test::write_text(dir / "empty", "");
  const std::string abc = (dir / "abc").string(), empty = (dir / "empty").string();
  const std::string missing = (dir / "missing").string();

  const auto ok = run_cli({"sha256", abc, empty}, dir.path());
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  " + abc +
                        "\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  " + empty + "\n");

  // The missing file comes first, so the digest of abc on the output proves that the program went
  // on; status 1 still reports the failure. Error 2 means no such file.
  const auto failed = run_cli({"sha256", missing, abc}, dir.path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, missing + ": Failed to open file for SHA256: " + platform::os_error_text(2) + "\n");
  EXPECT_EQ(failed.out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  " + abc + "\n");

  EXPECT_EQ(run_cli({"sha256"}, dir.path()).status, 2);
}

}  // namespace
}  // namespace kelmora
