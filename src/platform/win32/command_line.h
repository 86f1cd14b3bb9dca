#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Pure text functions behind process creation on Windows. They use no Windows
// header, so their exact results are tested on every platform.
namespace kelmora::platform::win32 {

// One argument as the Microsoft C runtime and CommandLineToArgvW read it back:
// unchanged when it has no blank or quote, otherwise in double quotes with
// backslashes doubled only where they precede a quote.
std::string quote_argument(std::string_view arg);

// The program path (in quotes when it holds a blank) and every argument.
std::string build_command_line(std::string_view program, std::span<const std::string> args);

// Folders searched for a program named without a folder: the launcher's
// folder, the system folder, the Windows folder, then each PATH entry
// (surrounding quotes removed, empty entries skipped). The current folder is
// never searched.
std::vector<std::string> program_search_folders(std::string_view launcher_folder, std::string_view system_folder,
                                                std::string_view windows_folder, std::string_view path_variable);

// True when `program` names a folder or a drive, so it is not searched for.
bool has_folder_part(std::string_view program);

// "exit code: 5"; codes with the high bit set in hexadecimal ("0xc0000005").
std::string exit_status_text(std::uint32_t code);

// The error of a failed program: the trimmed standard error and standard
// output, the non-empty ones joined with " | "; when both are empty,
// "Command failed with status " + the exit status text.
std::string command_failure_text(std::string_view err, std::string_view out, std::uint32_t code);

}  // namespace kelmora::platform::win32
