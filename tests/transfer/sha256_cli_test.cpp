#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "support/temp_dir.h"

namespace kelmora {
namespace {

struct Run {
  std::string out;
  int status = -1;
};

Run run_cli(const std::string& args) {
  Run run;
  const std::string command = std::string(KELMORA_CLI_PATH) + " " + args + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.out.append(buf, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Sha256Cli, PrintsSha256sumLinesAndGoesOnAfterAFailure) {
  test::TempDir dir;
  test::write_text(dir / "abc", "abc");
  test::write_text(dir / "empty", "");
  const std::string abc = (dir / "abc").string(), empty = (dir / "empty").string();
  const std::string missing = (dir / "missing").string();

  const auto ok = run_cli("sha256 " + abc + " " + empty);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  " + abc +
                        "\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  " + empty + "\n");

  const auto failed = run_cli("sha256 " + missing + " " + abc);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, missing + ": Failed to open file for SHA256: No such file or directory (os error 2)\n" +
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  " + abc + "\n");

  EXPECT_EQ(run_cli("sha256").status, 2);
}

}  // namespace
}  // namespace kelmora
