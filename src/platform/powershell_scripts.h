#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The Windows PowerShell scripts and command lines, built as plain text so
// their exact form is the same (and tested) on every OS.
namespace kelmora::platform {

inline constexpr std::string_view kPowerShellProgram = "powershell.exe";

// A single-quoted PowerShell literal: every character PowerShell reads as a
// single quote (U+0027, U+2018, U+2019, U+201A, U+201B) is doubled.
std::string powershell_literal(std::string_view text);
// A path goes in as its display text.
std::string powershell_literal(const std::filesystem::path& path);
inline std::string powershell_literal(const std::string& text) { return powershell_literal(std::string_view(text)); }
inline std::string powershell_literal(const char* text) { return powershell_literal(std::string_view(text)); }

// "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script.
std::vector<std::string> powershell_command_arguments(std::string script);

// Downloads `url` to `destination` with Invoke-WebRequest (TLS 1.2, no
// progress bar), giving up on a server silent for `timeout`.
std::string powershell_download_script(std::string_view url, const std::filesystem::path& destination,
                                       std::chrono::seconds timeout);

}  // namespace kelmora::platform
