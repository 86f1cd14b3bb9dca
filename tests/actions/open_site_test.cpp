#include <gtest/gtest.h>
#include "support/test_paths.h"
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "action_fixture.h"
#include "actions/client_actions.h"
#include "platform/site_command_line.h"

namespace kelmora {
namespace {

using test::ActionFixture;
namespace fs = std::filesystem;

// Shell-significant text of every kind; none of it may run.
const std::string kHostileUrl =
    "http://127.0.0.1:8/a b?x=1&y=2|z\"q\"%PATH%%41'$(touch pwned)`touch pwned`;touch pwned>out<in^(!)";

class OpenSite : public ::testing::Test {
 protected:
  OpenSite() : path_("PATH", (fx_.dir() / "bin").string() + ":/usr/bin:/bin") {
    // Writes its arguments, one per line after their count, then renames
    // the record into place so the test never reads half of it.
    test::write_program(fx_.dir() / "bin" / "xdg-open",
                        "#!/bin/sh\n"
                        "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.tmp\"\n"
                        "mv \"$0.tmp\" \"$0.args\"\n");
  }

  std::filesystem::path record() const { return fx_.dir() / "bin" / "xdg-open.args"; }

  ActionFixture fx_;
  test::ScopedEnv path_;
};

TEST_F(OpenSite, PassesTheWholeAddressAsOneArgumentAndRunsNothingElse) {
  fx_.write_config(kHostileUrl);
  ASSERT_TRUE(open_site()) << open_site().error();
  ASSERT_TRUE(test::wait_for_file(record()));
  EXPECT_EQ(test::read_text(record()), "1\n" + kHostileUrl + "\n");
  EXPECT_FALSE(std::filesystem::exists(fx_.dir() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(fx_.dir() / "out"));
  // Detached: the opener is no child of ours, so no zombie is left behind.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Nothing is logged.
  EXPECT_FALSE(std::filesystem::exists(fx_.log_path()));
}

TEST_F(OpenSite, TheCliAnswersNullOnceTheOpenerIsStarted) {
  fx_.write_config("http://127.0.0.1/?a=1&b=2");
  const fs::path out = fx_.dir() / "cli-out";
  const int status = std::system((std::string(::kelmora::test::cli_path()) + " run open_site >'" + out.string() + "' 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::read_text(out);
  EXPECT_EQ(test::read_text(out), "null\n");
  ASSERT_TRUE(test::wait_for_file(record()));
  EXPECT_EQ(test::read_text(record()), "1\nhttp://127.0.0.1/?a=1&b=2\n");
}

TEST_F(OpenSite, FailsWithTheSystemErrorWhenNoOpenerCanBeStarted) {
  fx_.write_config("http://127.0.0.1/");
  test::ScopedEnv no_opener("PATH", (fx_.dir() / "empty").string());
  auto opened = open_site();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Failed to open site: No such file or directory (os error 2)");
}

TEST_F(OpenSite, AnswersTheConfigurationError) {
  test::write_text(fx_.dir() / "config" / "environments.json", R"({"active":"missing","environments":{}})");
  auto opened = open_site();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Environment not found: missing");
}

TEST(OpenSiteCommandLine, EscapesEverythingCmdWouldInterpret) {
  struct Case {
    std::string url;
    std::string line;
  };
  const Case cases[] = {
      {"https://kelmora.com/", R"(cmd.exe /C start "" ^"https://kelmora.com/^")"},
      {"http://h/?a=1&b=2", R"(cmd.exe /C start "" ^"http://h/?a=1^&b=2^")"},
      {"http://h/a|b<c>d^e(f)g!h", R"(cmd.exe /C start "" ^"http://h/a^|b^<c^>d^^e^(f^)g^!h^")"},
      // "%PATH%" cannot expand: the name cmd sees ends in a caret.
      {"http://h/%PATH%x%41", R"(cmd.exe /C start "" ^"http://h/^%PATH^%x^%41^")"},
      // A quote cannot sit inside the quoted address; it is sent as a browser would.
      {"http://h/?q=\"&x", R"(cmd.exe /C start "" ^"http://h/?q=^%22^&x^")"},
      {"http://h/a\r\nb\tc", R"(cmd.exe /C start "" ^"http://h/a^%0D^%0Ab^%09c^")"},
      {"http://h/a b", R"(cmd.exe /C start "" ^"http://h/a b^")"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::open_site_command_line(c.url), c.line) << c.url;
}

}  // namespace
}  // namespace kelmora
