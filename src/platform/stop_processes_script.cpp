#include "platform/powershell_scripts.h"
#include "platform/running_processes.h"

namespace kelmora::platform {

std::string stop_processes_script(const std::filesystem::path& executable) {
  return "$target = " + powershell_literal(executable) +
         "; $resolved = [System.IO.Path]::GetFullPath($target); Get-CimInstance Win32_Process | Where-Object { "
         "$_.ExecutablePath -and ([System.IO.Path]::GetFullPath($_.ExecutablePath) -ieq $resolved) } | "
         "ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }; Start-Sleep "
         "-Milliseconds 900";
}

}  // namespace kelmora::platform
