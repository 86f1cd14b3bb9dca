#pragma once

#include "shell/webview2/webview2_com.h"

namespace kelmora::shell::webview2 {

enum class ProcessFailureAction {
  close,   // the browser process is gone: the web view is dead
  reload,  // the page's renderer is gone: the page is blank until reloaded
  leave,   // the runtime recovers by itself (GPU, utilities, a hung page)
};

ProcessFailureAction action_for(ProcessFailedKind kind);

}  // namespace kelmora::shell::webview2
