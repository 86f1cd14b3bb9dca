// The one conversion lives here and is not checked.
#include <filesystem>
#include <string>
std::filesystem::path path_from_utf8(const std::string& text) { return std::filesystem::path(text); }
