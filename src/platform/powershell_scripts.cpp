#include "platform/powershell_scripts.h"

#include <array>

#include "platform/filesystem.h"

namespace kelmora::platform {
namespace {

// UTF-8 forms of the typographic single quotes PowerShell also accepts.
constexpr std::array<std::string_view, 4> kTypographicQuotes = {
    "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};

}  // namespace

std::string powershell_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out.append("''");
      ++i;
      continue;
    }
    bool doubled = false;
    for (const auto quote : kTypographicQuotes) {
      if (text.substr(i).starts_with(quote)) {
        out.append(quote).append(quote);
        i += quote.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) out.push_back(text[i++]);
  }
  out.push_back('\'');
  return out;
}

std::string powershell_literal(const std::filesystem::path& path) { return powershell_literal(display_text(path)); }

std::vector<std::string> powershell_command_arguments(std::string script) {
  return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::move(script)};
}

std::string powershell_download_script(std::string_view url, const std::filesystem::path& destination,
                                       std::chrono::seconds timeout) {
  return "$ProgressPreference = 'SilentlyContinue'; "
         "[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; "
         "Invoke-WebRequest -Uri " +
         powershell_literal(url) + " -OutFile " + powershell_literal(destination) + " -UseBasicParsing -TimeoutSec " +
         std::to_string(timeout.count());
}

}  // namespace kelmora::platform
