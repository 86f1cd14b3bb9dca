// kelmora-launcher: the GUI program. Takes no arguments.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/application_description.h"
#include "app/command_handler.h"
#include "platform/thread_with_stack.h"
#include "shell/page_table.h"
#include "shell/shell.h"
#include "trust/builtin_release_keys.h"

namespace {

constexpr int kStartupFailure = 101;
constexpr std::size_t kStartupStack = 8u << 20;

// Every way the window cannot come up ends here, and the player is told.
int startup_failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  kelmora::shell::show_startup_failure(message);
  return kStartupFailure;
}

}  // namespace

int main() {
  using namespace kelmora;
  install_builtin_release_keys();

  // 1. The window shell with its default settings, and the six commands.
  auto shell = shell::create_window_shell();
  if (!shell) return startup_failure("error while running Kelmora Launcher: " + shell.error());
  CommandHandler commands;
  (*shell)->install_command_handler(commands);

  // 2. The application description, always built on its own thread with
  // a large stack while this thread waits.
  std::optional<Result<ApplicationDescription>> app;
  auto started = platform::run_on_thread_with_stack(kStartupStack, [&app] {
    app = build_application_description(shell::launcher_page_files(), launcher_window_icon());
  });
  if (!started) return startup_failure("unable to create thread with 8MiB stack: " + started.error());
  if (!app || !*app)
    return startup_failure("failed to build the application description: " + (app ? app->error() : "no result"));

  // 3. The window and its page, until the window closes.
  const int status = [&] {
    if (auto ran = (*shell)->run(**app); !ran)
      return startup_failure("error while running Kelmora Launcher: " + ran.error());
    return 0;
  }();
  // No window is left, whether closed or failed. An update worker may still
  // be running; end here rather than tear down, under its feet, what it uses.
  std::fflush(nullptr);
  std::_Exit(status);
}
