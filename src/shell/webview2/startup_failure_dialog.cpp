#include "platform/win32/wide_text.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "shell/webview2/runtime_lookup.h"

namespace kelmora::shell {

// A GUI program has no console: without this dialog a launcher whose web
// view cannot start would end with no word to the player.
void show_startup_failure(const std::string& message) {
  if (webview2::missing_runtime_dialog_shown()) return;
  const std::wstring text =
      L"O Kelmora Launcher nao conseguiu abrir a janela.\n\n" + platform::win32::widen(message) +
      L"\n\nSe o problema continuar, reinstale o Microsoft Edge WebView2 Runtime e o launcher.";
  MessageBoxW(nullptr, text.c_str(), L"Kelmora Launcher", MB_OK | MB_ICONERROR);
}

}  // namespace kelmora::shell
