/*
 * Checks download_with_system_tools(), which tries curl first and falls back to wget, reporting
 * both errors when both fail. Some tests put fake shell scripts on the PATH to see the exact
 * arguments; others run the real tools against a local server, which can misbehave on request.
 * PATH, proxies and the log location are held in scoped objects that must outlive the call under
 * test. Limits, where passed, bound the size, the time shared by both tools and the span over
 * which the rate is judged.
 */
#include "transfer/system_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/download_tools.h"
#include "platform/fake_program.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "transfer/http_fixture.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::PathWith;
using test::ScopedEnv;
using test::TempDir;
using test::write_fake_program;

// A fake download tool: records its arguments, writes "body" to the file
// given after `output_flag` and exits 0.
std::string fake_tool(const fs::path& record, std::string_view output_flag) {
  // Arguments are recorded first because the loop shifts them away. Given -o m.json and a URL, the
  // first pass writes body to m.json and the later passes match nothing.
  return test::record_arguments_line(record) + "\nwhile [ $# -gt 0 ]; do [ \"$1\" = " + std::string(output_flag) +
         " ] && printf body > \"$2\"; shift; done\nexit 0";
}

// The log lands in the client folder's parent: data/launcher.log.
struct LogSetup {
  // dir comes before client_dir because the variable's value is built from it, and members are
  // destroyed in reverse order, so the folder outlives the setting.
  TempDir dir;
  ScopedEnv client_dir{"KELMORA_CLIENT_DIR", (dir / "data" / "client").string()};
  fs::path log() const { return dir / "data" / "launcher.log"; }
  // A log that was never created reads as an empty string, so a test can compare with "" to show
  // that nothing was logged.
  std::string log_text() const { return fs::exists(log()) ? test::read_text(log()) : std::string(); }
};

// Proxies from the environment would keep the tools away from 127.0.0.1.
struct NoProxy {
  ScopedEnv a{"http_proxy", std::nullopt}, b{"HTTP_PROXY", std::nullopt}, c{"https_proxy", std::nullopt},
      d{"HTTPS_PROXY", std::nullopt}, e{"all_proxy", std::nullopt}, f{"ALL_PROXY", std::nullopt};
};

TEST(SystemDownload, CurlGetsExactArgumentsWithQuotesIntact) {
  LogSetup logs;
  TempDir bin;
  write_fake_program(bin.path(), "curl", fake_tool(bin / "curl-argv", "-o"));
  PathWith path(bin.path());

  // The space and the straight quote would be split or changed if the command went through a shell
  // unquoted. The two parent folders do not exist yet, so the call must create them.
  const auto dest = logs.dir / "o'neil \u2019s" / "deep" / "m\u2019.json";
  const std::string url = "http://127.0.0.1:9/it's/\u2019q\u2019.json";
  const auto result = download_with_system_tools(url, dest);
  ASSERT_TRUE(result) << result.error();

  // These are the values used when no limits are passed; 67108864 is 64 MiB. The destination and
  // the URL must each arrive as a single argument.
  const std::vector<std::string> expected = {
      "-fL", "--retry", "3", "--retry-delay", "2", "--connect-timeout", "20", "--max-time", "40", "--speed-limit",
      "1024", "--speed-time", "30", "--max-filesize", "67108864", "-o", dest.string(), url};
  EXPECT_EQ(test::recorded_arguments(bin / "curl-argv"), expected);
  EXPECT_EQ(test::read_text(dest), "body");
  EXPECT_EQ(logs.log_text(), "");  // nothing logged when curl succeeds
}

TEST(SystemDownload, MissingCurlFallsBackToWgetAndLogs) {
  LogSetup logs;
  TempDir bin;
  write_fake_program(bin.path(), "wget", fake_tool(bin / "wget-argv", "-O"));
  PathWith path(bin.path(), PathWith::Mode::Only);

  const auto dest = logs.dir / "update" / "m.json";
  const auto result = download_with_system_tools("http://example.invalid/m.json", dest);
  ASSERT_TRUE(result) << result.error();

  // One first try and three retries make --tries=4, matching curl's --retry 3. These arguments
  // carry neither a size cap nor a total time.
  const std::vector<std::string> expected = {"-q", "--tries=4", "--waitretry=2", "--connect-timeout=20",
                                             "--read-timeout=30", "-O", dest.string(), "http://example.invalid/m.json"};
  EXPECT_EQ(test::recorded_arguments(bin / "wget-argv"), expected);
  EXPECT_EQ(test::read_text(dest), "body");
  // The regex must match the entire log, so exactly one line is allowed.
  EXPECT_THAT(logs.log_text(),
              testing::MatchesRegex("\\[[0-9]+\\] curl download failed, trying wget fallback: Failed to execute "
                                    "command: No such file or directory \\(os error 2\\)\n"));
}

TEST(SystemDownload, BothToolsFailing) {
  LogSetup logs;
  TempDir bin;
  write_fake_program(bin.path(), "curl", "echo 'curl: (6) Could not resolve host: nowhere' >&2; exit 6");
  write_fake_program(bin.path(), "wget", "exit 4");
  PathWith path(bin.path());

  const auto result = download_with_system_tools("http://nowhere/m.json", logs.dir / "m.json");
  ASSERT_FALSE(result);
  // The first "curl:" names the tool and the second comes from its own error output; wget printed
  // nothing, so its exit status is given instead.
  EXPECT_EQ(result.error(),
            "curl: curl: (6) Could not resolve host: nowhere; wget: Command failed with status exit code: 4");
  EXPECT_NE(logs.log_text().find("] curl download failed, trying wget fallback: curl: (6) Could not resolve host: "
                                 "nowhere\n"),
            std::string::npos);
}

TEST(SystemDownload, ParentThatCannotBeCreatedRunsNoTool) {
  LogSetup logs;
  TempDir bin;
  write_fake_program(bin.path(), "curl", fake_tool(bin / "curl-argv", "-o"));
  PathWith path(bin.path());
  // A plain file stands where a folder is needed, so creating file/sub fails with error 20. The
  // fake curl would leave curl-argv behind if it ran.
  test::write_text(logs.dir / "file", "x");

  const auto result = download_with_system_tools("http://h/m.json", logs.dir / "file" / "sub" / "m.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to create download directory: Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(bin / "curl-argv"));
}

TEST(SystemDownload, BareFileNameDestination) {
  TempDir work;
  TempDir bin;
  write_fake_program(bin.path(), "curl", fake_tool(bin / "curl-argv", "-o"));
  PathWith path(bin.path());
  const auto previous = fs::current_path();
  fs::current_path(work.path());
  const auto result = download_with_system_tools("http://h/m.json", "m.json");
  // The old folder is restored before the first assertion, because a failing ASSERT returns at
  // once and would leave the process in a temporary folder.
  fs::current_path(previous);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::recorded_arguments(bin / "curl-argv").end()[-2], "m.json");
  EXPECT_EQ(test::read_text(work / "m.json"), "body");
}

TEST(SystemDownload, RealToolsAgainstLocalServer) {
  NoProxy no_proxy;
  LogSetup logs;
  test::HttpFixture server;
  ASSERT_TRUE(server.started());

  // curl fetches the body.
  const auto dest = logs.dir / "ok" / "manifest.json";
  ASSERT_TRUE(download_with_system_tools(server.url("/manifest.json"), dest));
  EXPECT_EQ(test::read_text(dest), test::HttpFixture::kManifestBody);

  // A 404 fails both tools (curl because of -f). curl writes its progress
  // table to stderr before its error line; only the error line is kept.
  const auto missing = download_with_system_tools(server.url("/missing.json"), logs.dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "curl: curl: (22) The requested URL returned error: 404; wget: Command failed with status exit code: 8");

  // Without curl, wget fetches it.
  TempDir bin;
  // A PATH of one folder holding one link hides curl while the real wget stays reachable.
  fs::create_symlink("/usr/bin/wget", bin / "wget");
  PathWith path(bin.path(), PathWith::Mode::Only);
  const auto by_wget = logs.dir / "wget" / "manifest.json";
  const auto result = download_with_system_tools(server.url("/manifest.json"), by_wget);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::read_text(by_wget), test::HttpFixture::kManifestBody);
}

// A server that sends without end, never answers, or drips: each tool is
// stopped by the size cap or the rate floor, and nothing is left on the disk.
TEST(SystemDownload, EndlessSilentAndDrippingServersAreCutOff) {
  NoProxy no_proxy;
  LogSetup logs;
  fs::create_directories(logs.dir / "www");
  test::ReleaseServer server(logs.dir / "www");
  ASSERT_TRUE(server.running());
  // 1 MiB in size, 3 seconds for both tools together and a 1 second rate window. A silent server
  // costs each tool about 1 second, 2 in all, so wget still gets its turn before the deadline.
  const platform::DownloadLimits limits{1024 * 1024, std::chrono::seconds(3), std::chrono::seconds(1), std::nullopt};
  const std::string slow = "the server sent less than 1024 bytes/s for 1 s";
  const std::string too_large = "Download exceeded the limit of 1048576 bytes";
  const std::pair<const char*, std::string> cases[] = {
      {"endless", "curl: " + too_large + "; wget: " + too_large},
      {"silent", "curl: " + slow + "; wget: " + slow},
      {"drip", "curl: " + slow + "; wget: " + slow},
  };
  for (const auto& [fault, error] : cases) {
    SCOPED_TRACE(fault);
    const auto dest = logs.dir / fault / "manifest.json";
    const auto started = std::chrono::steady_clock::now();
    const auto result = download_with_system_tools(server.url("/manifest.json?fault=") + fault, dest, limits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
    EXPECT_FALSE(fs::exists(dest));
    // Both tools within the one deadline (and a little for a busy machine).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  }
}

// Bytes that keep coming above the rate floor are never cut, however many
// windows they take; the deadline is shared: what curl used, wget lacks.
TEST(SystemDownload, SlowButLiveServerWithinOneDeadline) {
  NoProxy no_proxy;
  LogSetup logs;
  // 300 KiB at 80 KiB/s take 3.75 seconds, which spans several 1 second windows and fits in the 30
  // seconds of the first call but not in the 2 seconds of the second.
  test::write_text(logs.dir / "www" / "manifest.json", std::string(300 * 1024, 'm'));  // about 4 s at 80 KiB/s
  test::ReleaseServer server(logs.dir / "www");
  ASSERT_TRUE(server.running());
  const std::string url = server.url("/manifest.json?fault=slow");

  const auto dest = logs.dir / "got" / "manifest.json";
  const auto fetched = download_with_system_tools(
      url, dest, {1024 * 1024, std::chrono::seconds(30), std::chrono::seconds(1), std::nullopt});
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fs::file_size(dest), 300u * 1024);

  const auto late = logs.dir / "late" / "manifest.json";
  const auto cut = download_with_system_tools(
      url, late, {1024 * 1024, std::chrono::seconds(2), std::chrono::seconds(1), std::nullopt});
  ASSERT_FALSE(cut);
  // curl's own --max-time may speak first.
  EXPECT_THAT(cut.error(), testing::StartsWith("curl: "));
  // curl has used up the 2 seconds, so wget is reported as not tried instead of being started with
  // no time left.
  EXPECT_THAT(cut.error(), testing::EndsWith("; wget: not tried: the 2 s allowed ran out"));
  EXPECT_FALSE(fs::exists(late));
}

// curl refuses an announced size above the cap before writing anything.
TEST(SystemDownload, AnnouncedSizeAboveTheCap) {
  NoProxy no_proxy;
  LogSetup logs;
  test::write_text(logs.dir / "www" / "manifest.json", std::string(4096, 'm'));
  test::ReleaseServer server(logs.dir / "www");
  ASSERT_TRUE(server.running());
  TempDir bin;
  fs::create_symlink("/usr/bin/curl", bin / "curl");
  PathWith path(bin.path(), PathWith::Mode::Only);
  const auto dest = logs.dir / "got" / "manifest.json";
  // The file has 4096 bytes and only 1000 are allowed; 20 seconds for both time limits keep them
  // from firing first. With only curl on the PATH wget cannot step in, and the check below looks
  // just at the start of the error, where 63 is curl's code for exceeding the size limit.
  const auto result = download_with_system_tools(
      server.url("/manifest.json"), dest, {1000, std::chrono::seconds(20), std::chrono::seconds(20), std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), testing::StartsWith("curl: curl: (63) "));
  EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace kelmora
