/*
 * Works on the path text alone, without asking the disk. parent_folder trims first, so "a/b/" and
 * "a/b" both give "a".
 */
#include "core/paths.h"

namespace kelmora {

std::filesystem::path without_trailing_separators(const std::filesystem::path& path) {
  auto text = path.native();
  // The root's own separator is kept: "/" stays, while "/a//" shrinks to "/a".
  const auto root_size = path.root_path().native().size();
  while (text.size() > root_size &&
         (text.back() == '/' || text.back() == std::filesystem::path::preferred_separator))
    text.pop_back();
  return std::filesystem::path(text);
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const std::filesystem::path& suffix) {
  std::filesystem::path result = path;
  // Unlike /=, += puts in no separator.
  result += suffix;
  return result;
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  const auto trimmed = without_trailing_separators(path);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed == trimmed.root_path()) return std::nullopt;
  return trimmed.parent_path();
}

}  // namespace kelmora
