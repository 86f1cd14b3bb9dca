#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "app/cli/cli_commands.h"
#include "app/cli/cli_progress.h"
#include "app/command_handler.h"

namespace kelmora::cli {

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
