#include "app/cli/cli_progress.h"

#include <unistd.h>

#include "app/command_json.h"
#include "core/transfer_speed.h"

namespace kelmora::cli {
namespace {

// " -- 2,4 MB/s, ~ 3 min" while bytes move, nothing otherwise.
std::string transfer_suffix(const UpdateProgress& p) {
  if (!p.transfer) return {};
  std::string text = " -- " + speed_text(p.transfer->per_second);
  if (p.transfer->seconds_left) text += ", " + time_left_text(*p.transfer->seconds_left);
  return text;
}

}  // namespace

void print_line(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

ProgressPrinter::ProgressPrinter(bool json) : json_(json), terminal_(isatty(STDERR_FILENO) == 1) {}

void ProgressPrinter::operator()(const UpdateProgress& p) {
  std::lock_guard lock(mutex_);
  if (json_) {
    Json event = Json::object();
    event["event"] = "client-update-progress";
    event["payload"] = to_json(p);
    print_line(stdout, dump_json(event));
    return;
  }
  if (terminal_) {
    constexpr int kWidth = 30;
    const int filled = p.percent * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r\x1b[2K[%s] %3u%% %-11s %s%s", bar.c_str(), static_cast<unsigned>(p.percent),
                 p.phase.c_str(), p.message.c_str(), transfer_suffix(p).c_str());
    dirty_ = true;
  } else {
    std::fprintf(stderr, "%s %u%% %s%s\n", p.phase.c_str(), static_cast<unsigned>(p.percent), p.message.c_str(),
                 transfer_suffix(p).c_str());
  }
  std::fflush(stderr);
}

void ProgressPrinter::finish() {
  std::lock_guard lock(mutex_);
  if (dirty_) std::fputc('\n', stderr);
}

}  // namespace kelmora::cli
