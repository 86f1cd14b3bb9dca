#include "platform/site_command_line.h"

namespace kelmora::platform {

std::string open_site_command_line(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line = "cmd.exe /C start \"\" ^\"";
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '"') {
      // "%" is escaped like any other percent sign below.
      line += "^%";
      line.push_back(kHex[c >> 4]);
      line.push_back(kHex[c & 0x0F]);
      continue;
    }
    switch (ch) {
      case '^': case '&': case '|': case '<': case '>': case '(': case ')': case '!':
        line.push_back('^');
        break;
      case '%':
        // The caret also breaks every "%name%" pair: a name ending in "^" is
        // never defined, so cmd leaves it alone before removing the carets.
        line.push_back('^');
        break;
      default:
        break;
    }
    line.push_back(ch);
  }
  line += "^\"";
  return line;
}

}  // namespace kelmora::platform
