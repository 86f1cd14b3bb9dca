/*
 * Builds /bin/sh scripts that stand in for real programs and reads back the arguments they were
 * given. A test writes a script whose body holds the line from record_arguments_line, puts its
 * folder on PATH through PathWith, runs the code under test, and then calls recorded_arguments.
 */
#include "platform/fake_program.h"

#include <cstdlib>

namespace kelmora::test {
namespace {

std::string path_value(const std::filesystem::path& folder, PathWith::Mode mode) {
  std::string value = folder.string();
  const char* old = std::getenv("PATH");
  // An unset PATH adds no colon, because an empty entry would mean the current folder.
  if (mode == PathWith::Mode::Prepend && old != nullptr) value += ":" + std::string(old);
  return value;
}

// Single-quoted for /bin/sh.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Closes the quotes, adds an escaped quote and reopens them: a'b becomes 'a'\''b'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

}  // namespace

void write_fake_program(const std::filesystem::path& folder, std::string_view name, std::string_view body) {
  const auto path = folder / name;
  write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string record_arguments_line(const std::filesystem::path& file) {
  // An argument can't contain NUL, so blanks, line breaks and empty arguments survive; the
  // redirection overwrites an earlier record.
  return "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + shell_quoted(file.string());
}

std::vector<std::string> recorded_arguments(const std::filesystem::path& file) {
  std::vector<std::string> args;
  const std::string bytes = read_text(file);
  std::size_t start = 0;
  // Two NULs in a row yield an empty argument, and bytes after the last NUL are ignored.
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  return args;
}

PathWith::PathWith(const std::filesystem::path& folder, Mode mode) : env_("PATH", path_value(folder, mode)) {}

}  // namespace kelmora::test
