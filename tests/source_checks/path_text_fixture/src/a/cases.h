/*
 * Declares text-returning and path-taking functions, so callers can mix strings and paths in one
 * expression.
 */
#pragma once
#include <filesystem>
#include <optional>
#include <string>
namespace fs = std::filesystem;
struct Entry {
  std::string name;
  fs::path where;
};
std::string file_text(int n);
std::optional<std::string> maybe_text();
bool exists_at(const fs::path& p);
bool exists_in(int n, const std::filesystem::path& p);
