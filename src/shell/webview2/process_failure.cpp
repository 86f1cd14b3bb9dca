#include "shell/webview2/process_failure.h"

namespace kelmora::shell::webview2 {

ProcessFailureAction action_for(ProcessFailedKind kind) {
  switch (kind) {
    case ProcessFailedKind::browser_process_exited:
      return ProcessFailureAction::close;
    case ProcessFailedKind::render_process_exited:
      return ProcessFailureAction::reload;
    default:
      // An unresponsive page may still answer; reloading it would drop a
      // running update's progress for nothing.
      return ProcessFailureAction::leave;
  }
}

}  // namespace kelmora::shell::webview2
