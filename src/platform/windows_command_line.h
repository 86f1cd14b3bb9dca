#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelmora::platform {

// The command line CreateProcess receives (UTF-8 here; the Windows side
// widens it): the program in double quotes, then each argument quoted by the
// rules the Microsoft C runtime uses to split it again, so every argument
// arrives as exactly one argument.
std::string windows_command_line(std::string_view program, std::span<const std::string> args);

// One argument: unchanged unless empty or holding a space, tab or double
// quote; backslashes are doubled only where they precede a quote.
std::string windows_quoted_argument(std::string_view arg);

}  // namespace kelmora::platform
