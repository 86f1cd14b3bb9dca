#include "platform/win32/program_search.h"

#include "core/text.h"

namespace kelmora::platform::win32 {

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

}  // namespace kelmora::platform::win32
