#pragma once

#include <string>
#include <string_view>
#include <vector>

// Where Windows programs named without a folder are looked for. Pure code: no
// Windows header, so the order is tested on every platform.
namespace kelmora::platform::win32 {

// The launcher's folder, the system folder, the Windows folder, then each
// PATH entry (surrounding quotes removed, empty entries skipped). The current
// folder is never searched.
std::vector<std::string> program_search_folders(std::string_view launcher_folder, std::string_view system_folder,
                                                std::string_view windows_folder, std::string_view path_variable);

// True when `program` names a folder or a drive, so it is not searched for.
bool has_folder_part(std::string_view program);

}  // namespace kelmora::platform::win32
