#include <unistd.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <string>

#include "app/cli/cli_commands.h"
#include "app/command_handler.h"

namespace kelmora::cli {
namespace {

void print_line(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// Progress for people: a redrawn bar on a terminal, plain lines otherwise.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(bool json) : json_(json), terminal_(isatty(STDERR_FILENO) == 1) {}

  void operator()(const UpdateProgress& p) {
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
      std::fprintf(stderr, "\r\x1b[2K[%s] %3u%% %-11s %s", bar.c_str(), static_cast<unsigned>(p.percent),
                   p.phase.c_str(), p.message.c_str());
      dirty_ = true;
    } else {
      std::fprintf(stderr, "%s %u%% %s\n", p.phase.c_str(), static_cast<unsigned>(p.percent), p.message.c_str());
    }
    std::fflush(stderr);
  }

  void finish() {
    std::lock_guard lock(mutex_);
    if (dirty_) std::fputc('\n', stderr);
  }

 private:
  bool json_;
  bool terminal_;
  bool dirty_ = false;
  std::mutex mutex_;
};

}  // namespace

int run_command(std::span<const std::string_view> args) {
  bool json = false;
  std::string_view name;
  for (auto arg : args) {
    if (arg == "--json") json = true;
    else if (name.empty()) name = arg;
    else name = {};
  }
  if (name.empty() || !CommandHandler::is_command(name)) {
    std::fprintf(stderr, "kelmora-cli run: unknown command '%.*s'\n", static_cast<int>(name.size()), name.data());
    return 2;
  }

  auto printer = std::make_shared<ProgressPrinter>(json);
  CallContext context;
  context.progress = [printer](const UpdateProgress& p) { (*printer)(p); };

  std::promise<Answer> promise;
  auto future = promise.get_future();
  CommandHandler handler;
  handler.handle(name, context, [&promise](Answer answer) { promise.set_value(std::move(answer)); });
  Answer answer = future.get();
  handler.wait_idle();
  printer->finish();

  if (json) {
    Json last = Json::object();
    if (answer) last["ok"] = *answer;
    else last["error"] = answer.error();
    print_line(stdout, dump_json(last));
  } else if (answer) {
    print_line(stdout, dump_json(*answer));
  } else {
    print_line(stderr, answer.error());
  }
  return answer ? 0 : 1;
}

}  // namespace kelmora::cli
