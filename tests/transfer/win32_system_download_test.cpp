// download_with_system_tools on Windows: curl.exe, then PowerShell, both the
// fake programs beside the test binary, which log their command lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/filesystem.h"
#include "platform/path_text.h"
#include "platform/powershell_scripts.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "transfer/system_download.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// The log lands in the client folder's parent: data/launcher.log; the fake
// tools log their calls to calls.log.
struct DownloadSetup {
  TempDir dir;
  ScopedEnv client_dir{"KELMORA_CLIENT_DIR", (dir / "data" / "client").string()};
  ScopedEnv calls{"KELMORA_FAKE_LOG", (dir / "calls.log").string()};
  std::string log_text() const {
    return fs::exists(dir / "data" / "launcher.log") ? test::read_text(dir / "data" / "launcher.log") : std::string();
  }
  std::string calls_text() const { return fs::exists(dir / "calls.log") ? test::read_text(dir / "calls.log") : ""; }
};

// curl's listed arguments, then the default bounds.
const std::string kCurlArguments =
    "curl\t-fL\t--retry\t3\t--retry-delay\t2\t--connect-timeout\t20\t--max-time\t40\t--speed-limit\t1024\t"
    "--speed-time\t30\t--max-filesize\t67108864\t-o\t";

TEST(Win32SystemDownload, CurlGetsExactArguments) {
  DownloadSetup setup;
  ScopedEnv body("KELMORA_FAKE_CURL_BODY", "body");
  const fs::path dest = setup.dir.path() / platform::path_from_utf8("o'neil \u2019s") / "m.json";
  const std::string url = "http://127.0.0.1:9/it's/\u2019q\u2019.json";
  const auto result = download_with_system_tools(url, dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(setup.calls_text(), kCurlArguments +
                                    platform::display_text(dest) + "\t" + url + "\n");
  EXPECT_EQ(test::read_text(dest), "body");
  EXPECT_EQ(setup.log_text(), "");
}

TEST(Win32SystemDownload, FailedCurlFallsBackToPowerShellAndLogs) {
  DownloadSetup setup;
  ScopedEnv curl_exit("KELMORA_FAKE_CURL_EXIT", "7");
  ScopedEnv curl_err("KELMORA_FAKE_CURL_STDERR", "curl: (7) Failed to connect");
  ScopedEnv body("KELMORA_FAKE_POWERSHELL_BODY", "from powershell");
  const fs::path dest = setup.dir / "update" / "m.json";
  const std::string url = "http://127.0.0.1:9/m.json";
  const auto result = download_with_system_tools(url, dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::read_text(dest), "from powershell");
  const std::string curl_line = kCurlArguments +
                                platform::display_text(dest) + "\t" + url + "\n";
  const std::string powershell_line = "powershell\t-NoProfile\t-ExecutionPolicy\tBypass\t-Command\t" +
                                      platform::powershell_download_script(url, dest, std::chrono::seconds(30)) + "\n";
  EXPECT_EQ(setup.calls_text(), curl_line + powershell_line);
  EXPECT_THAT(setup.log_text(), testing::StartsWith("["));
  EXPECT_THAT(setup.log_text(), testing::EndsWith("] curl download failed, trying PowerShell fallback: "
                                                  "curl: (7) Failed to connect\n"));
}

TEST(Win32SystemDownload, BothToolsFailing) {
  DownloadSetup setup;
  ScopedEnv curl_exit("KELMORA_FAKE_CURL_EXIT", "6");
  ScopedEnv curl_err("KELMORA_FAKE_CURL_STDERR", "curl: (6) Could not resolve host: nowhere");
  ScopedEnv powershell_exit("KELMORA_FAKE_POWERSHELL_EXIT", "1");
  const auto result = download_with_system_tools("http://nowhere/m.json", setup.dir / "m.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "curl: curl: (6) Could not resolve host: nowhere; powershell: Command failed with status exit code: 1");
}

// The stand-ins fetch for real when not scripted: the launcher's own folder
// holds them, so the manifest comes from the server through "curl.exe".
TEST(Win32SystemDownload, RealFetchFromTheReleaseServer) {
  DownloadSetup setup;
  test::write_text(setup.dir / "www" / "manifest.json", "{\"clientVersion\":\"1\"}");
  test::ReleaseServer server(setup.dir / "www");
  ASSERT_TRUE(server.running());
  const fs::path dest = setup.dir / "got" / "manifest.json";
  ASSERT_TRUE(download_with_system_tools(server.url("/manifest.json"), dest));
  EXPECT_EQ(test::read_text(dest), "{\"clientVersion\":\"1\"}");

  const auto missing = download_with_system_tools(server.url("/missing.json"), setup.dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "curl: curl: (22) The requested URL returned error: 404; "
                             "powershell: curl: (22) The requested URL returned error: 404");
  EXPECT_FALSE(fs::exists(setup.dir / "missing.json"));
}

}  // namespace
}  // namespace kelmora
