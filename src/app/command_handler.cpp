#include "app/command_handler.h"

#include <array>
#include <exception>
#include <thread>

#include "environment/install_location.h"
#include "environment/launcher_log.h"
#include "platform/filesystem.h"

namespace kelmora {

namespace {
constexpr std::array<std::string_view, 6> kCommands = {"get_launcher_config", "update_client",  "update_launcher",
                                                       "launch_client",       "open_site",      "close_launcher"};

Answer null_or_error(Result<void> result) {
  if (!result) return Failure(std::move(result.error()));
  return Json(nullptr);
}
}  // namespace

std::string update_failure_text(std::string_view error) {
  std::string text(error);
  text += ". Log: ";
  // Without a data folder there is no log; its own failure text says why.
  if (auto data_dir = launcher_data_dir()) text += platform::display_text(*data_dir / "launcher.log");
  else text += data_dir.error();
  return text;
}

CommandHandler::CommandHandler(CommandBodies bodies) : bodies_(std::move(bodies)) {}

// A worker still running when the handler goes (the window ended under it)
// keeps running on what it owns; the launcher ends the process without
// waiting for it.
CommandHandler::~CommandHandler() {
  for (auto& thread : threads_) thread.detach();
}

bool CommandHandler::is_command(std::string_view name) {
  for (auto command : kCommands)
    if (command == name) return true;
  return false;
}

bool CommandHandler::handle(std::string_view name, const CallContext& context, AnswerFn answer) {
  if (name == "get_launcher_config") {
    auto env = bodies_.get_launcher_config();
    if (!env) answer(Failure(std::move(env.error())));
    else answer(to_json(*env));
  } else if (name == "launch_client") {
    answer(null_or_error(bodies_.launch_client()));
  } else if (name == "open_site") {
    answer(null_or_error(bodies_.open_site()));
  } else if (name == "close_launcher") {
    if (!context.close_window) {
      answer(Json(nullptr));
    } else if (auto closed = context.close_window(); !closed) {
      answer(fail("Failed to close launcher", closed.error()));
    } else {
      answer(Json(nullptr));
    }
  } else if (name == "update_client") {
    run_update(bodies_.update_client, "update failed", "Falha interna do atualizador: ", context, std::move(answer));
  } else if (name == "update_launcher") {
    run_update(bodies_.update_launcher, "launcher update failed", "Falha interna do atualizador do launcher: ",
               context, std::move(answer));
  } else {
    return false;
  }
  return true;
}

template <class Body>
void CommandHandler::run_update(Body body, std::string_view failure_label, std::string_view internal_label,
                                const CallContext& context, AnswerFn answer) {
  // When every earlier worker has answered, their threads are ending or
  // gone: joining them keeps the list as short as the updates running.
  if (running_->load() == 0) join_workers();
  running_->fetch_add(1);
  threads_.emplace_back([body = std::move(body), failure_label, internal_label, progress = context.progress,
                         answer = std::move(answer), running = running_]() mutable {
    Answer result = Failure(std::string());
    try {
      auto outcome = body(progress);
      if (outcome) {
        result = to_json(*outcome);
      } else {
        log_failure(failure_label, outcome.error());
        result = Failure(update_failure_text(outcome.error()));
      }
    } catch (const std::exception& e) {
      result = Failure(std::string(internal_label) + e.what());
    } catch (...) {
      result = Failure(std::string(internal_label) + "unknown panic");
    }
    try {
      answer(std::move(result));
    } catch (...) {
      // An answer that cannot be delivered is dropped with the call.
    }
    running->fetch_sub(1);
  });
}

void CommandHandler::join_workers() {
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void CommandHandler::wait_idle() { join_workers(); }

}  // namespace kelmora
