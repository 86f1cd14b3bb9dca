/*
 * Checks the text handed to PowerShell: single-quoted literals, the argument list that carries a
 * command, and the complete download script. The script embeds its URL and target path as such
 * literals, so the quoting rules tested first decide whether its values stay data or end the
 * string early.
 */
#include "platform/powershell_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "support/platform_skip.h"

namespace kelmora::platform {
namespace {

TEST(PowershellLiteral, DoublesEveryQuoteCharacterAndNothingElse) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so each is doubled
  // as itself. Two plain quotes become six: each doubled, plus the enclosing pair. Double quotes,
  // `$` and backticks mean nothing inside a single-quoted string and stay as they are.
  const std::vector<Case> cases = {
      {"", "''"},
      {"plain text", "'plain text'"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'"},
      {"$env:X `n \"q\" \u201Cdq\u201D", "'$env:X `n \"q\" \u201Cdq\u201D'"},
      {"C:\\Users\\Jo\u00E3o\\d'Arc", "'C:\\Users\\Jo\u00E3o\\d''Arc'"},
  };
  for (const auto& c : cases) EXPECT_EQ(powershell_literal(c.text), c.literal) << c.text;
  // Nine characters grow to twelve: one for the doubled quote and two for the enclosing pair.
  EXPECT_EQ(powershell_literal("one'quote").size(), std::string("one'quote").size() + 3);
}

TEST(PowershellLiteral, PathGoesInAsItsDisplayText) {
  KELMORA_POSIX_ONLY("a path of raw bytes exists on POSIX only");
  // The byte 0xFF is not valid UTF-8, so the display text shows U+FFFD and the literal no longer
  // spells the file's real name.
  EXPECT_EQ(powershell_literal(std::filesystem::path("/tmp/o'neil/\xFF.bin")), "'/tmp/o''neil/\uFFFD.bin'");
}

TEST(PowershellScripts, CommandLineAndDownloadScript) {
  const std::vector<std::string> expected = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", "S"};
  EXPECT_EQ(powershell_command_arguments("S"), expected);
  EXPECT_EQ(kPowerShellProgram, "powershell.exe");

  EXPECT_EQ(powershell_download_script("http://h/it's/m\u2019.json", "C:\\Data\\o'neil\\m.json", std::chrono::seconds(30)),
            "$ProgressPreference = 'SilentlyContinue'; "
            "[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; "
            "Invoke-WebRequest -Uri 'http://h/it''s/m\u2019\u2019.json' -OutFile 'C:\\Data\\o''neil\\m.json' "
            "-UseBasicParsing -TimeoutSec 30");
}

}  // namespace
}  // namespace kelmora::platform
