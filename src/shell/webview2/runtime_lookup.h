#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/webview2/webview2_com.h"

namespace kelmora::shell::webview2 {

// The oldest runtime with everything the shell calls: the controller's
// background colour (ICoreWebView2Controller2) came with SDK 1.0.774, whose
// runtime is 89.0.774.44.
inline constexpr std::string_view kMinimumRuntimeVersion = "89.0.774.44";

// An installed Evergreen runtime: its version and its client DLL
// (<version folder>\EBWebView\x64\EmbeddedBrowserWebView.dll).
struct RuntimeClient {
  std::string version;
  std::filesystem::path dll;
};

// The runtime installed for the machine (64- or 32-bit registry view) or for
// this user, from its EdgeUpdate keys: the version ("pv" of Clients) and the
// version folder ("EBWebView" of ClientState, else "location" of Clients and
// the version). Fails with "WebView2 runtime not found: ..." when none is
// installed, none is new enough, or its client DLL is missing.
Result<RuntimeClient> find_installed_runtime();

// Starts creating the environment: the user data folder, the options and the
// completion handler, as CreateCoreWebView2EnvironmentWithOptions takes them.
using EnvironmentFactory = std::function<HRESULT(
    LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// CreateCoreWebView2EnvironmentWithOptions from WebView2Loader.dll, loaded
// from the launcher's folder first, then by the system's search.
Result<EnvironmentFactory> load_loader_factory();

// The runtime client's own entry, CreateWebViewEnvironmentWithOptionsInternal,
// for when no loader DLL is there.
Result<EnvironmentFactory> load_runtime_factory(const RuntimeClient& runtime);

// Tells the user, in a dialog, that the runtime must be installed.
void show_missing_runtime_dialog();
// Whether that dialog has been shown in this process.
bool missing_runtime_dialog_shown();

}  // namespace kelmora::shell::webview2
