#include "shell/webview2/runtime_lookup.h"

#include <array>
#include <atomic>
#include <vector>

#include "platform/os_error.h"
#include "platform/win32/wide_text.h"
#include "selfupdate/version_numbers.h"

namespace kelmora::shell::webview2 {

namespace {

constexpr std::string_view kNotFound = "WebView2 runtime not found";
// The Evergreen runtime's client id in EdgeUpdate.
constexpr std::wstring_view kRuntimeId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientDll = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

struct Hive {
  HKEY root;
  const wchar_t* edge_update;
};
// A machine-wide runtime registers in the 32-bit view; the 64-bit view and
// the user's hive come after.
const std::array kHives = {
    Hive{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate"},
    Hive{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate"},
    Hive{HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate"},
};

std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0)
    return {};
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS) return {};
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

// An uninstalled runtime may leave its key behind with an empty or zero version.
bool is_installed(std::wstring_view version) { return !version.empty() && version != L"0.0.0.0"; }

std::filesystem::path own_folder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
}

// The runtime's own entry: whether to share a running browser process of
// the same profile, the runtime's kind (0, installed), then the arguments of
// CreateCoreWebView2EnvironmentWithOptions without the browser folder.
using CreateInternalFn = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance, int runtime_type,
                                                     LPCWSTR user_data_folder, IUnknown* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
constexpr int kInstalledRuntime = 0;

}  // namespace

Result<RuntimeClient> find_installed_runtime() {
  std::string why = "no installed version for this machine or user";
  for (const Hive& hive : kHives) {
    const std::wstring clients = std::wstring(hive.edge_update) + L"\\Clients\\" + std::wstring(kRuntimeId);
    const std::wstring state = std::wstring(hive.edge_update) + L"\\ClientState\\" + std::wstring(kRuntimeId);
    std::wstring version = registry_text(hive.root, clients, L"pv");
    std::filesystem::path folder = registry_text(hive.root, state, L"EBWebView");
    if (folder.empty() && is_installed(version)) {
      const std::wstring location = registry_text(hive.root, clients, L"location");
      if (!location.empty()) folder = std::filesystem::path(location) / version;
    }
    // The version folder is named after its version.
    if (!is_installed(version) && !folder.empty()) version = folder.filename().wstring();
    if (!is_installed(version) || folder.empty()) continue;

    RuntimeClient runtime{platform::win32::narrow_lossy(version), folder / kClientDll};
    if (compare_versions(runtime.version, kMinimumRuntimeVersion) < 0) {
      why = "version " + runtime.version + " is older than " + std::string(kMinimumRuntimeVersion);
      continue;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(runtime.dll, error)) {
      why = "version " + runtime.version + " has no " + platform::win32::narrow_lossy(runtime.dll.wstring());
      continue;
    }
    return runtime;
  }
  return fail(kNotFound, why);
}

Result<EnvironmentFactory> load_loader_factory() {
  constexpr const wchar_t* kLoader = L"WebView2Loader.dll";
  HMODULE loader = nullptr;
  if (const auto folder = own_folder(); !folder.empty())
    loader = LoadLibraryExW((folder / kLoader).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader) loader = LoadLibraryExW(kLoader, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!loader) return fail("Failed to load WebView2Loader.dll", platform::last_os_error_text());
  auto* proc = GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions");
  if (!proc) return fail("Failed to load WebView2Loader.dll", platform::last_os_error_text());
  // Stays loaded for the process's life, as the environment needs it.
  const auto create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(proc));
  return EnvironmentFactory([create](LPCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return create(nullptr, user_data, options, done);
  });
}

Result<EnvironmentFactory> load_runtime_factory(const RuntimeClient& runtime) {
  const std::string failed = "Failed to load the WebView2 runtime " + runtime.version;
  // Its own folder first for the DLLs it needs.
  HMODULE client = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!client) return fail(failed, platform::last_os_error_text());
  auto* proc = GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal");
  if (!proc) return fail(failed, platform::last_os_error_text());
  const auto create = reinterpret_cast<CreateInternalFn>(reinterpret_cast<void*>(proc));
  return EnvironmentFactory([create](LPCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return create(true, kInstalledRuntime, user_data, options, done);
  });
}

namespace {
std::atomic<bool> g_runtime_dialog_shown{false};
}  // namespace

bool missing_runtime_dialog_shown() { return g_runtime_dialog_shown.load(); }

void show_missing_runtime_dialog() {
  g_runtime_dialog_shown = true;
  MessageBoxW(nullptr,
              L"O Kelmora Launcher precisa do Microsoft Edge WebView2 Runtime. Instale-o e abra o launcher de novo.\n\n"
              L"Se ele ja estiver instalado, pode ter sido instalado apenas para outra conta de usuario.",
              L"Kelmora Launcher", MB_OK | MB_ICONERROR);
}

}  // namespace kelmora::shell::webview2
