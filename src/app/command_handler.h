#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_bodies.h"
#include "app/command_json.h"
#include "core/progress.h"
#include "core/result.h"

namespace kelmora {

using Answer = Result<Json>;
using AnswerFn = std::function<void(Answer)>;

// What the window shell supplies with a call: the application handle for the
// update commands and the request to close the calling page's window.
struct CallContext {
  ProgressSink progress;
  std::function<Result<void>()> close_window;  // empty without a window: close_launcher answers null
};

// Maps the six command names to their bodies. Quick commands answer within
// handle(); the update commands answer later from a worker thread. handle()
// and wait_idle() are called from one thread (the UI thread, or the CLI's).
class CommandHandler {
 public:
  explicit CommandHandler(CommandBodies bodies = default_command_bodies());
  ~CommandHandler();
  CommandHandler(const CommandHandler&) = delete;
  CommandHandler& operator=(const CommandHandler&) = delete;

  static bool is_command(std::string_view name);

  // False, and no answer, when `name` is not one of the six commands.
  bool handle(std::string_view name, const CallContext& context, AnswerFn answer);

  // Blocks until every update worker has ended, its thread included: the
  // thread's own end (thread-local clean-up in the libraries it used) is
  // over before the caller goes on to end the process (CLI and tests).
  void wait_idle();

 private:
  template <class Body>
  void run_update(Body body, std::string_view failure_label, std::string_view internal_label,
                  const CallContext& context, AnswerFn answer);

  void join_workers();

  CommandBodies bodies_;
  std::vector<std::thread> threads_;
  // Workers that have not yet answered; shared, as a worker may outlive the handler.
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

// The update wrapper's failure answer: E, ". Log: ", the log file's path.
std::string update_failure_text(std::string_view error);

}  // namespace kelmora
