#include <string_view>

#include "platform/filesystem.h"
#include "platform/running_processes.h"

namespace kelmora::platform {
namespace {

// A PowerShell single-quoted literal: every character PowerShell reads as a
// single quote is doubled, nothing else has meaning inside it.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '\'') {
      out.push_back('\'');
    } else if (text.substr(i).starts_with("\xE2\x80") && i + 2 < text.size()) {
      const unsigned char last = static_cast<unsigned char>(text[i + 2]);
      out.append(text.substr(i + 1, 2));
      i += 2;
      if (last >= 0x98 && last <= 0x9B) out.append(text.substr(i - 2, 3));  // U+2018..U+201B
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

std::string stop_processes_script(const std::filesystem::path& executable) {
  return "$target = " + single_quoted(display_text(executable)) +
         "; $resolved = [System.IO.Path]::GetFullPath($target); Get-CimInstance Win32_Process | Where-Object { "
         "$_.ExecutablePath -and ([System.IO.Path]::GetFullPath($_.ExecutablePath) -ieq $resolved) } | "
         "ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }; Start-Sleep "
         "-Milliseconds 900";
}

}  // namespace kelmora::platform
