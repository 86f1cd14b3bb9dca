/*
 * Builds the Windows handoff script as one line of PowerShell: the three values are assigned to
 * variables first, and the fixed steps after them use only those variables.
 */
#include "platform/installer_handoff_script.h"

#include "platform/powershell_scripts.h"

namespace kelmora::platform {

// A failed open or hash leaves $actual empty, which counts as a mismatch; the length test keeps an
// empty $sha256 from matching it. The handle is disposed before either deletion of the folder,
// since Windows would not delete a file held without delete sharing, and the finally does so even
// when the start fails.
std::string powershell_installer_handoff_script(const std::filesystem::path& installer, const std::string& sha256,
                                                const std::filesystem::path& cleanup_folder) {
  std::string script = "$installer = ";
  script += powershell_literal(installer);
  script += "; $sha256 = ";
  script += powershell_literal(sha256);
  script += "; $cleanup = ";
  script += powershell_literal(cleanup_folder);
  // -ne compares text ignoring letter case.
  script +=
      "; Start-Sleep -Milliseconds 900; $hold = $null; $actual = ''; try { "
      "$hold = [System.IO.File]::Open($installer, 'Open', 'Read', 'Read'); "
      "$actual = [System.BitConverter]::ToString([System.Security.Cryptography.SHA256]::Create().ComputeHash($hold))"
      ".Replace('-', '') } catch { $actual = '' }; "
      "if ($sha256.Length -ne 64 -or $actual -ne $sha256) { if ($hold) { $hold.Dispose() }; "
      "if ([System.IO.Directory]::Exists($cleanup)) { [System.IO.Directory]::Delete($cleanup, $true) }; exit 1 }; "
      "try { $process = Start-Process -FilePath $installer -ArgumentList '/S' -WindowStyle Hidden -PassThru } "
      "finally { $hold.Dispose() }; Wait-Process -Id $process.Id -ErrorAction SilentlyContinue; "
      "Start-Sleep -Seconds 2; if ([System.IO.Directory]::Exists($cleanup)) { "
      "[System.IO.Directory]::Delete($cleanup, $true) }";
  return script;
}

}  // namespace kelmora::platform
