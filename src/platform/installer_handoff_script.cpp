#include "platform/installer_handoff_script.h"

#include "platform/powershell_scripts.h"

namespace kelmora::platform {

std::string powershell_installer_handoff_script(const std::filesystem::path& installer,
                                                const std::filesystem::path& cleanup_folder) {
  std::string script = "$installer = ";
  script += powershell_literal(installer);
  script += "; $cleanup = ";
  script += powershell_literal(cleanup_folder);
  script +=
      "; Start-Sleep -Milliseconds 900; $process = Start-Process -FilePath $installer -ArgumentList '/S' "
      "-WindowStyle Hidden -PassThru; Wait-Process -Id $process.Id -ErrorAction SilentlyContinue; "
      "Start-Sleep -Seconds 2; if ([System.IO.Directory]::Exists($cleanup)) { "
      "[System.IO.Directory]::Delete($cleanup, $true) }";
  return script;
}

}  // namespace kelmora::platform
