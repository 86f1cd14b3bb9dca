// Stand-in for WebView2Loader.dll and for the runtime's client DLL
// (EmbeddedBrowserWebView.dll) in tests under wine, which has no WebView2
// runtime: checks what the launcher hands over, leaves the test a few seconds
// to look at the window, then answers, as the environment's creation result,
// E_ABORT from the loader's entry and HRESULT_FROM_WIN32(ERROR_CANCELLED)
// from the runtime's when all is as expected, E_INVALIDARG otherwise.
#include <cwchar>

#include "shell/webview2/webview2_com.h"

using namespace kelmora::shell::webview2;

namespace {

constexpr const wchar_t* kArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
constexpr const wchar_t* kProfileTail = L"\\com.kelmora.launcher\\EBWebView";

bool ends_with(const wchar_t* text, const wchar_t* tail) {
  const std::size_t n = std::wcslen(text);
  const std::size_t m = std::wcslen(tail);
  return n >= m && std::wcscmp(text + n - m, tail) == 0;
}

}  // namespace

namespace {

bool expected_call(LPCWSTR user_data_folder, IUnknown* unknown_options) {
  if (!unknown_options || !user_data_folder || !ends_with(user_data_folder, kProfileTail)) return false;
  ICoreWebView2EnvironmentOptions* options = nullptr;
  if (FAILED(unknown_options->QueryInterface(kIidEnvironmentOptions, reinterpret_cast<void**>(&options))) || !options)
    return false;
  LPWSTR arguments = nullptr;
  const bool same = SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments)) && arguments &&
                    std::wcscmp(arguments, kArguments) == 0;
  CoTaskMemFree(arguments);
  options->Release();
  return same;
}

HRESULT answer(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done, HRESULT result) {
  Sleep(4000);
  done->AddRef();
  done->Invoke(result, nullptr);
  done->Release();
  return S_OK;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  return answer(done, expected_call(user_data_folder, options) ? E_ABORT : E_INVALIDARG);
}

// The runtime's entry: shares a running browser of the same profile (true),
// installed runtime (0).
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  const bool expected = check_running_instance && runtime_type == 0 && expected_call(user_data_folder, options);
  return answer(done, expected ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : E_INVALIDARG);
}
