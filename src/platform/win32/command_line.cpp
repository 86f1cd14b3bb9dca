#include "platform/win32/command_line.h"

#include <cstdio>

#include "core/text.h"
#include "core/utf8.h"

namespace kelmora::platform::win32 {

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled as well.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string build_command_line(std::string_view program, std::span<const std::string> args) {
  // The program name is read up to the next blank or quote, with no escapes.
  std::string line;
  if (program.find_first_of(" \t") != std::string_view::npos) line.append("\"").append(program).append("\"");
  else line.append(program);
  for (const auto& arg : args) line.append(" ").append(quote_argument(arg));
  return line;
}

std::vector<std::string> program_search_folders(std::string_view launcher_folder, std::string_view system_folder,
                                                std::string_view windows_folder, std::string_view path_variable) {
  std::vector<std::string> folders;
  for (const auto folder : {launcher_folder, system_folder, windows_folder})
    if (!folder.empty()) folders.emplace_back(folder);
  while (!path_variable.empty()) {
    const auto end = path_variable.find(';');
    std::string_view entry = path_variable.substr(0, end);
    path_variable = end == std::string_view::npos ? std::string_view() : path_variable.substr(end + 1);
    entry = trim_whitespace(entry);
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) folders.emplace_back(entry);
  }
  return folders;
}

bool has_folder_part(std::string_view program) { return program.find_first_of("\\/:") != std::string_view::npos; }

std::string exit_status_text(std::uint32_t code) {
  if ((code & 0x80000000u) == 0) return "exit code: " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
  return std::string("exit code: ") + hex;
}

std::string command_failure_text(std::string_view err, std::string_view out, std::uint32_t code) {
  const std::string err_text(trim_whitespace(utf8_lossy(err)));
  const std::string out_text(trim_whitespace(utf8_lossy(out)));
  std::string text = err_text;
  if (!out_text.empty()) {
    if (!text.empty()) text += " | ";
    text += out_text;
  }
  if (text.empty()) return "Command failed with status " + exit_status_text(code);
  return text;
}

}  // namespace kelmora::platform::win32
