// Runs the real kelmora-cli binary: exit status, stdout and stderr.
#include <gmock/gmock.h>
#include "support/test_paths.h"
#include <gtest/gtest.h>
#include <sstream>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_os.h"

namespace kelmora {
namespace {

using ::testing::HasSubstr;
using test::TempDir;

// Splits on whitespace, so an empty argument or one with a space cannot be passed this way. Tests
// that need one call run_program with a list.
test::ProgramResult run_cli(const TempDir& tmp, const std::string& args) {
  std::vector<std::string> argv;
  std::istringstream words(args);
  for (std::string word; words >> word;) argv.push_back(word);
  return test::run_program(::kelmora::test::cli_path(), argv, tmp.path(), {{"KELMORA_CLIENT_DIR", (tmp / "client").string()}});
}

TEST(CliRun, PrintsTheBuiltInEnvironment) {
  TempDir tmp;
  auto r = run_cli(tmp, "run get_launcher_config");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("environment":"production")"));
  // The three settings are matched as one piece of text, which pins their order and the lack of
  // spaces as well as the values.
  EXPECT_THAT(r.out, HasSubstr(R"("loginPort":7271,"gamePort":7272,"protocol":1511)"));
  EXPECT_THAT(r.out, HasSubstr(R"(client-release-current.zip")"));
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(CliRun, ErrorsGoToStderrWithStatusOne) {
  TempDir tmp;
  // "qa" is named as active but the list of environments is empty, so the lookup by name is what
  // fails.
  test::write_text(tmp / "config" / "environments.json", R"({"active":"qa","environments":{}})");
  auto r = run_cli(tmp, "run get_launcher_config");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Environment not found: qa\n");

  // With --json the error moves to stdout as an object, while the exit status still tells failure
  // from success.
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

// Usage errors end with status 2 and name the argument that is wrong.
TEST(CliUsage, NamesTheUnexpectedArgument) {
  TempDir tmp;
  // Each entry pairs the arguments with the first line expected on stderr. A repeated --json is
  // accepted, so in the third entry it is 'x' that gets named. An empty command name counts as
  // given but unknown, unlike a missing one, which is reported as required.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run", "set_position"}, "kelmora-cli run: unknown command 'set_position'"},
      {{"run", "update_client", "extra"}, "kelmora-cli run: unexpected argument 'extra'"},
      {{"run", "--json", "close_launcher", "--json", "x"}, "kelmora-cli run: unexpected argument 'x'"},
      {{"run", "--verbose", "update_client"}, "kelmora-cli run: unknown option '--verbose'"},
      {{"run", "--json"}, "kelmora-cli run: a COMMAND is required"},
      {{"run", ""}, "kelmora-cli run: unknown command ''"},
      {{"publish", "client", "out", "third", "--version", "1"}, "kelmora-cli publish: unexpected argument 'third'"},
      {{"publish", "client", "out", "--versoin", "1"}, "kelmora-cli publish: unknown option '--versoin'"},
      {{"publish", "client", "out", "--version"}, "kelmora-cli publish: --version needs a value"},
      {{"publish", "client", "--version", "1"}, "kelmora-cli publish: CLIENT_DIR and OUT_DIR are required"},
      {{"publish", "client", "out"}, "kelmora-cli publish: --version is required"},
      {{"publish-launcher", "setup.exe", "out", "third", "--version", "1"},
       "kelmora-cli publish-launcher: unexpected argument 'third'"},
      {{"publish-launcher", "setup.exe", "out", "--force"}, "kelmora-cli publish-launcher: unknown option '--force'"},
  };
  for (const auto& [args, first_line] : cases) {
    // Some lists hold only two arguments, so the third is read only after the size check.
    SCOPED_TRACE(args.size() > 2 ? args[0] + " " + args[1] + " " + args[2] : args[0]);
    auto r = test::run_program(::kelmora::test::cli_path(), args, tmp.path());
    EXPECT_EQ(r.status, 2) << r.err;
    // Only the first line is compared, so text printed after it may change freely. If there is no
    // newline, find() gives npos and the whole output is compared.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), first_line);
    EXPECT_EQ(r.out, "");
  }
  // The cases share one folder, so a single check after the loop covers them all.
  EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
}

TEST(CliUsage, AnEmptyVersionIsRefusedBeforeAnythingIsWritten) {
  TempDir tmp;
  // Both inputs exist, which leaves the empty version as the only thing wrong.
  test::write_text(tmp / "client" / "otclient", "client");
  test::write_text(tmp / "setup.exe", "MZ");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"publish", "client", "out", "--version", ""}, "Invalid release version: empty\n"},
      {{"publish-launcher", "setup.exe", "out", "--version", ""}, "Invalid launcher version: empty\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(args[0]);
    auto r = test::run_program(::kelmora::test::cli_path(), args, tmp.path());
    // An empty value still satisfies the option parser, so this is a failed run with status 1.
    // Leaving the value out altogether is a usage error with status 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
  }
}

}  // namespace
}  // namespace kelmora
