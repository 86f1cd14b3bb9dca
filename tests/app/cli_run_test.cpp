// Runs the real kelmora-cli binary: exit status, stdout and stderr.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_os.h"

namespace kelmora {
namespace {

using ::testing::HasSubstr;
using test::TempDir;

test::ProgramResult run_cli(const TempDir& tmp, const std::string& args) {
  std::vector<std::string> argv;
  std::istringstream words(args);
  for (std::string word; words >> word;) argv.push_back(word);
  return test::run_program(KELMORA_CLI_PATH, argv, tmp.path(), {{"KELMORA_CLIENT_DIR", (tmp / "client").string()}});
}

TEST(CliRun, PrintsTheBuiltInEnvironment) {
  TempDir tmp;
  auto r = run_cli(tmp, "run get_launcher_config");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("environment":"production")"));
  EXPECT_THAT(r.out, HasSubstr(R"("loginPort":7271,"gamePort":7272,"protocol":1511)"));
  EXPECT_THAT(r.out, HasSubstr(R"(client-release-current.zip")"));
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(CliRun, ErrorsGoToStderrWithStatusOne) {
  TempDir tmp;
  test::write_text(tmp / "config" / "environments.json", R"({"active":"qa","environments":{}})");
  auto r = run_cli(tmp, "run get_launcher_config");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Environment not found: qa\n");

  auto j = run_cli(tmp, "run get_launcher_config --json");
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(j.out, "{\"error\":\"Environment not found: qa\"}\n");
}

TEST(CliRun, JsonModeWrapsTheAnswer) {
  TempDir tmp;
  auto r = run_cli(tmp, "run close_launcher --json");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"ok\":null}\n");
}

TEST(CliRun, UnknownCommandIsAUsageError) {
  TempDir tmp;
  auto r = run_cli(tmp, "run set_position");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("unknown command"));
}

}  // namespace
}  // namespace kelmora
