#pragma once

#include <memory>
#include <string>

#include "app/application_description.h"
#include "app/command_handler.h"
#include "core/result.h"

namespace kelmora::shell {

// What the launcher asks of a window shell, whatever the OS: take the
// command handler, then build the window from the description, show the
// page and run the event loop until no window is left.
class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Every command call of the page goes to `handler`, which must outlive run().
  virtual void install_command_handler(CommandHandler& handler) = 0;

  // Returns when the last window has closed; fails when the window or the
  // web view cannot be made, or the web view dies while running.
  virtual Result<void> run(const ApplicationDescription& app) = 0;
};

// The shell of this platform with its default settings (GTK + WebKitGTK on
// Linux, a Win32 window + WebView2 on Windows). Fails when no display can be
// opened (Linux) or COM cannot start (Windows).
Result<std::unique_ptr<WindowShell>> create_window_shell();

// Tells the player in a dialog that the launcher could not start, with
// `message` as the cause, unless the shell has already shown a dialog for
// this failure (the missing web view runtime). Without a display only the
// standard error stream hears of it.
void show_startup_failure(const std::string& message);

}  // namespace kelmora::shell
