#include "selfupdate/installer_file_name.h"

#include <array>
#include <cctype>

namespace kelmora {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Windows opens the device for these names, with any extension after them.
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto reserved : kPlain)
    if (equals_ignoring_case(stem, reserved)) return true;
  if (stem.size() == 4 && (equals_ignoring_case(stem.substr(0, 3), "COM") || equals_ignoring_case(stem.substr(0, 3), "LPT"))) {
    const char last = stem[3];
    if (last >= '0' && last <= '9') return true;
  }
  // COM and LPT with superscript digits 1 to 3.
  if (stem.size() == 5 && (equals_ignoring_case(stem.substr(0, 3), "COM") || equals_ignoring_case(stem.substr(0, 3), "LPT"))) {
    const std::string_view digit = stem.substr(3);
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
  }
  return false;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    switch (ch) {
      case '/': case '\\': case ':': case '<': case '>': case '"': case '|': case '?': case '*':
        return false;
      default:
        break;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_reserved_device_name(name);
}

Result<std::string> installer_file_name(std::string_view launcher_version, std::string_view suffix) {
  std::string name = "KelmoraLauncherSetup-";
  name.append(launcher_version).append(suffix);
  if (!is_plain_file_name(name)) {
    return fail("Invalid launcher version for installer file name", launcher_version);
  }
  return name;
}

std::string_view launcher_manifest_name(std::string_view installer_suffix) {
  return installer_suffix == ".run" ? "manifest-linux.json" : "manifest.json";
}

}  // namespace kelmora
