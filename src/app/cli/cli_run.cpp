#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/cli_commands.h"
#include "app/cli/cli_progress.h"
#include "app/command_handler.h"

namespace kelmora::cli {

namespace {

int usage_error(const std::string& what) {
  std::fprintf(stderr, "kelmora-cli run: %s\nusage: kelmora-cli run COMMAND [--json]\n", what.c_str());
  return 2;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

int run_command(std::span<const std::string_view> args) {
  bool json = false;
  std::optional<std::string_view> name;
  for (auto arg : args) {
    if (arg == "--json") json = true;
    else if (arg.starts_with("--")) return usage_error("unknown option " + quoted(arg));
    else if (!name) name = arg;
    else return usage_error("unexpected argument " + quoted(arg));
  }
  if (!name) return usage_error("a COMMAND is required");
  if (!CommandHandler::is_command(*name)) return usage_error("unknown command " + quoted(*name));

  auto printer = std::make_shared<ProgressPrinter>(json);
  CallContext context;
  context.progress = [printer](const UpdateProgress& p) { (*printer)(p); };

  std::promise<Answer> promise;
  auto future = promise.get_future();
  CommandHandler handler;
  handler.handle(*name, context, [&promise](Answer answer) { promise.set_value(std::move(answer)); });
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
