/*
 * Checks the exact arguments built for curl, wget and PowerShell, the limits they are built from,
 * and the text made from a failed run. One DownloadLimits goes to all three builders, but each
 * tool gets only the bounds it is given options for: curl takes the size, overall and stall
 * limits, wget and PowerShell the stall limit. A failed CommandRun then passes through
 * download_failure_text, which filters the output according to the tool.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/download_tools.h"
#include "platform/path_text.h"
#include "support/temp_dir.h"
#include "transfer/system_download.h"

namespace kelmora::platform {
namespace {

using std::chrono::seconds;

TEST(DownloadCommands, ListedArgumentsThenTheBounds) {
  // Three different numbers make each bound traceable: 1000 ends up in --max-filesize, 7 in
  // --max-time and 3 in --speed-time.
  const DownloadLimits limits{1000, seconds(7), seconds(3), std::nullopt};
  const std::vector<std::string> curl = {"-fL", "--retry", "3", "--retry-delay", "2", "--connect-timeout", "20",
                                         "--max-time", "7", "--speed-limit", "1024", "--speed-time", "3",
                                         "--max-filesize", "1000", "-o", "D", "U"};
  EXPECT_EQ(curl_download_arguments("U", "D", limits), curl);
  // wget counts the first attempt among its tries, so 4 here equals curl's 3 retries.
  const std::vector<std::string> wget = {"-q", "--tries=4", "--waitretry=2", "--connect-timeout=20",
                                         "--read-timeout=3", "-O", "D", "U"};
  EXPECT_EQ(wget_download_arguments("U", "D", limits), wget);

  // PowerShell takes the typographic apostrophe U+2019 for a single quote too, so both kinds must
  // be doubled inside a quoted string or the string would end early.
  const auto powershell = powershell_download_command("http://h/a'b", path_from_utf8("C:\\x\u2019y\\m.json"), limits);
  EXPECT_EQ(powershell.program, "powershell.exe");
  ASSERT_EQ(powershell.arguments.size(), 5u);
  EXPECT_EQ(powershell.arguments[3], "-Command");
  EXPECT_EQ(powershell.arguments[4],
            "$ProgressPreference = 'SilentlyContinue'; [Net.ServicePointManager]::SecurityProtocol = "
            "[Net.SecurityProtocolType]::Tls12; Invoke-WebRequest -Uri 'http://h/a''b' -OutFile "
            "'C:\\x\u2019\u2019y\\m.json' -UseBasicParsing -TimeoutSec 3");
}

TEST(DownloadCommands, DefaultLimitsAndTheirTestOverride) {
  {
    // Removes any value from the surrounding environment, so the defaults are what is read.
    test::ScopedEnv unset("KELMORA_SYSTEM_DOWNLOAD_LIMITS", std::nullopt);
    const auto limits = system_download_limits();
    // 64 * 1024 * 1024 bytes, or 64 MiB.
    EXPECT_EQ(limits.max_bytes, 67108864u);
    EXPECT_EQ(limits.overall, seconds(40));
    EXPECT_EQ(limits.stall, seconds(30));
  }
  {
    // Bytes, then overall seconds, then stall seconds.
    test::ScopedEnv set("KELMORA_SYSTEM_DOWNLOAD_LIMITS", "4096,3,1");
    const auto limits = system_download_limits();
    EXPECT_EQ(limits.max_bytes, 4096u);
    EXPECT_EQ(limits.overall, seconds(3));
    EXPECT_EQ(limits.stall, seconds(1));
  }
  // One bad part voids the whole override: "4096,3" gives the default 40 seconds, not 3. Zero,
  // negative and non-numeric parts, a missing part and a trailing comma are all refused.
  for (const char* bad : {"", "4096,3", "4096,0,1", "x,3,1", "4096,3,1,", "4096,-3,1"}) {
    test::ScopedEnv set("KELMORA_SYSTEM_DOWNLOAD_LIMITS", bad);
    EXPECT_EQ(system_download_limits().overall, seconds(40)) << bad;
  }
}

// What the page shows is the start of this text: the tools' chatter must not
// push the cause out of it.
TEST(DownloadFailureText, KeepsTheToolsOwnErrorLines) {
  // curl redraws its progress line with a carriage return and no line feed, so several states of
  // the meter share one line.
  const std::string curl_table =
      "  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current\n"
      "                                 Dload  Upload   Total   Spent    Left  Speed\n"
      "\r  0     0    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0"
      "\r  0     0    0     0    0     0      0      0 --:--:--  0:00:01 --:--:--     0\n";
  struct Case {
    DownloadTool tool;
    std::string err;
    std::string out;
    std::uint32_t code;
    const char* text;
  };
  // For curl, the meter and the retry warning are dropped, its "curl:" lines are joined by " | "
  // and standard output follows; a meter alone leaves just the status. PowerShell's text is cut
  // before the "At line:" position details. wget's text is only trimmed and keeps its line break.
  const Case cases[] = {
      {DownloadTool::Curl, curl_table + "curl: (22) The requested URL returned error: 404\n", "", 22,
       "curl: (22) The requested URL returned error: 404"},
      {DownloadTool::Curl,
       curl_table + "Warning: Problem : timeout. Will retry in 2 seconds. 3 retries left.\n" + curl_table +
           "curl: (28) Operation timed out after 7000 milliseconds with 0 bytes received\n",
       "", 28, "curl: (28) Operation timed out after 7000 milliseconds with 0 bytes received"},
      {DownloadTool::Curl, curl_table, "", 28, "Command failed with status exit code: 28"},
      {DownloadTool::Curl, "curl: (6) Could not resolve host: x\ncurl: (3) URL rejected\n", "page", 6,
       "curl: (6) Could not resolve host: x | curl: (3) URL rejected | page"},
      {DownloadTool::PowerShell,
       "Invoke-WebRequest : The remote server returned an error: (404) Not Found.\r\n"
       "At line:1 char:95\r\n+ ... Invoke-WebRequest -Uri 'http://h/m.json' -OutFile 'C:\\m.json' ...\r\n"
       "+ ~~~~~~~~~~~~~~~~~\r\n    + CategoryInfo          : InvalidOperation\r\n",
       "", 1, "Invoke-WebRequest : The remote server returned an error: (404) Not Found."},
      {DownloadTool::Wget, "  wget: line one\nline two\n", "", 4, "wget: line one\nline two"},
      {DownloadTool::Wget, "", "", 8, "Command failed with status exit code: 8"},
  };
  for (const auto& c : cases) {
    // CommandRun takes standard output before error output, the reverse of the order in Case.
    const CommandRun run{ExitStatus::exited(c.code), c.out, c.err};
    EXPECT_EQ(download_failure_text(c.tool, run), c.text) << c.text;
  }
}

}  // namespace
}  // namespace kelmora::platform
