#include "platform/windows_command_line.h"

namespace kelmora::platform {

std::string windows_quoted_argument(std::string_view arg) {
  const bool needs_quotes = arg.empty() || arg.find_first_of(" \t\n\v") != std::string_view::npos;
  if (!needs_quotes && arg.find('"') == std::string_view::npos) return std::string(arg);
  std::string out;
  if (needs_quotes) out.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote, trailing backslashes must be doubled too.
  out.append(needs_quotes ? backslashes * 2 : backslashes, '\\');
  if (needs_quotes) out.push_back('"');
  return out;
}

std::string windows_command_line(std::string_view program, std::span<const std::string> args) {
  std::string line = "\"";
  line.append(program).push_back('"');
  for (const auto& arg : args) {
    line.push_back(' ');
    line += windows_quoted_argument(arg);
  }
  return line;
}

}  // namespace kelmora::platform
