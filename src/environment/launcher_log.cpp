/*
 * Writes timestamped lines to the launcher's log file, dropping a line silently when it cannot be
 * stored.
 */
#include "environment/launcher_log.h"

#include <string>

#include "environment/install_location.h"
#include "platform/clock.h"
#include "platform/filesystem.h"

namespace kelmora {

void append_log(std::string_view text) {
  auto data_dir = launcher_data_dir();
  if (!data_dir) return;
  const auto log_path = *data_dir / "launcher.log";
  (void)platform::create_directories(*data_dir);

  // A clock that gives no time does not cost the line: it is written as "[unknown] text". The text
  // is added unchanged, so line breaks inside it stay.
  const auto seconds = platform::unix_seconds_now();
  std::string line = "[";
  line += seconds ? std::to_string(*seconds) : std::string("unknown");
  line += "] ";
  line += text;
  line += '\n';
  // O_APPEND and a single write keep lines from different threads whole.
  (void)platform::append_to_file(log_path, line);
}

void log_failure(std::string_view label, std::string_view detail) {
  std::string text(label);
  text += ": ";
  text += detail;
  append_log(text);
}

}  // namespace kelmora
