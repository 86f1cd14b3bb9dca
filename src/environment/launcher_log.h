#pragma once

#include <string_view>

namespace kelmora {

// Appends "[<unix seconds>] <text>\n" to launcher.log in the launcher data
// folder with one write; never fails and never reports a failure.
void append_log(std::string_view text);

// append_log(label + ": " + detail)
void log_failure(std::string_view label, std::string_view detail);

}  // namespace kelmora
