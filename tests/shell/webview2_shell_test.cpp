// Windows only: the parts of the WebView2 shell that run without a runtime.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "shell/page_table.h"
#include "shell/webview2/com_support.h"
#include "shell/webview2/page_request.h"
#include "shell/webview2/page_stream.h"
#include "shell/webview2/process_failure.h"
#include "shell/webview2/runtime_lookup.h"
#include "support/temp_dir.h"

namespace kelmora::shell {
const PageTable& test_page_files();
}

namespace kelmora::shell::webview2 {
namespace {

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string read_all(IStream* stream, ULONG chunk) {
  std::string out;
  std::string buffer(chunk, '\0');
  while (true) {
    ULONG got = 0;
    const HRESULT result = stream->Read(buffer.data(), chunk, &got);
    EXPECT_TRUE(result == S_OK || result == S_FALSE);
    out.append(buffer.data(), got);
    if (got < chunk) return out;
  }
}

TEST(WebView2Runtime, MissingLoaderFailsCleanly) {
  if (!under_wine()) GTEST_SKIP() << "a real Windows may have the loader";
  auto factory = load_loader_factory();
  ASSERT_FALSE(factory);
  EXPECT_TRUE(factory.error().starts_with("Failed to load WebView2Loader.dll: ")) << factory.error();
  EXPECT_TRUE(factory.error().ends_with("(os error 126)")) << factory.error();
}

// The runtime's EdgeUpdate keys, written for one test and removed after it.
class RuntimeKeys {
 public:
  ~RuntimeKeys() {
    for (const auto& [root, key] : written_) RegDeleteTreeW(root, key.c_str());
  }
  void set(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(), bytes), ERROR_SUCCESS);
    written_.emplace_back(root, key);
  }
  void clear() {
    for (const auto& [root, key] : written_) RegDeleteTreeW(root, key.c_str());
    written_.clear();
  }

 private:
  std::vector<std::pair<HKEY, std::wstring>> written_;
};

// Without a loader DLL the launcher reads the runtime's keys itself: the
// version folder from ClientState (machine-wide, 32-bit view) or from
// Clients' location and version (per user); too old or without its client
// DLL is no runtime.
TEST(WebView2Runtime, FindsTheInstalledRuntimeFromItsEdgeUpdateKeys) {
  if (!under_wine()) GTEST_SKIP() << "the keys of a real runtime would be in the way";
  const std::wstring id = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::wstring user = L"Software\\Microsoft\\EdgeUpdate\\";
  const std::wstring machine = L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\";
  auto none = find_installed_runtime();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "WebView2 runtime not found: no installed version for this machine or user");

  test::TempDir dir;
  const auto application = dir.path() / L"Application";
  const auto dll = std::filesystem::path(L"EBWebView") / L"x64" / L"EmbeddedBrowserWebView.dll";
  std::filesystem::create_directories((application / L"120.0.1.2" / dll).parent_path());
  test::write_text(application / L"120.0.1.2" / dll, "MZ");

  RuntimeKeys keys;
  keys.set(HKEY_CURRENT_USER, user + L"Clients\\" + id, L"pv", L"80.0.0.0");
  keys.set(HKEY_CURRENT_USER, user + L"Clients\\" + id, L"location", application.wstring());
  auto old = find_installed_runtime();
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), "WebView2 runtime not found: version 80.0.0.0 is older than 89.0.774.44");

  keys.set(HKEY_CURRENT_USER, user + L"Clients\\" + id, L"pv", L"121.0.0.0");
  auto missing = find_installed_runtime();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("WebView2 runtime not found: version 121.0.0.0 has no ")) << missing.error();
  EXPECT_TRUE(missing.error().ends_with("121.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll")) << missing.error();

  keys.set(HKEY_CURRENT_USER, user + L"Clients\\" + id, L"pv", L"120.0.1.2");
  auto per_user = find_installed_runtime();
  ASSERT_TRUE(per_user) << per_user.error();
  EXPECT_EQ(per_user->version, "120.0.1.2");
  EXPECT_EQ(per_user->dll, application / L"120.0.1.2" / dll);

  // The machine's runtime comes first; its ClientState names the folder.
  keys.clear();
  keys.set(HKEY_CURRENT_USER, user + L"Clients\\" + id, L"pv", L"121.0.0.0");
  keys.set(HKEY_CURRENT_USER, user + L"Clients\\" + id, L"location", dir.path().wstring());
  keys.set(HKEY_LOCAL_MACHINE, machine + L"Clients\\" + id, L"pv", L"120.0.1.2");
  keys.set(HKEY_LOCAL_MACHINE, machine + L"ClientState\\" + id, L"EBWebView", (application / L"120.0.1.2").wstring());
  auto machine_wide = find_installed_runtime();
  ASSERT_TRUE(machine_wide) << machine_wide.error();
  EXPECT_EQ(machine_wide->dll, application / L"120.0.1.2" / dll);
}

TEST(WebView2PageStream, ServesTheAskedBytesOfAPageFile) {
  const auto& table = test_page_files();
  const PageFile* noise = find_page_file(table, "/assets/noise.png");
  ASSERT_NE(noise, nullptr);
  auto whole = decode_page_file(table, *noise);
  ASSERT_TRUE(whole) << whole.error();

  struct Case {
    std::uint64_t first;
    std::uint64_t count;
    ULONG chunk;
  };
  // Ranges past the decoder's 64 KiB skip buffer, at the end, and empty.
  const Case cases[] = {{0, noise->size, 4096}, {65536 + 3, 1000, 333}, {noise->size - 5, 5, 4096}, {7, 0, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    auto stream = page_file_stream(table, *noise, c.first, c.count);
    EXPECT_EQ(read_all(stream.get(), c.chunk), whole->substr(c.first, c.count));
    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, c.count);
  }

  auto text = text_stream("Not Found");
  EXPECT_EQ(read_all(text.get(), 4), "Not Found");
}

HRESULT seek(IStream* stream, std::int64_t move, DWORD origin, std::uint64_t* at = nullptr) {
  LARGE_INTEGER offset;
  offset.QuadPart = move;
  ULARGE_INTEGER position;
  const HRESULT result = stream->Seek(offset, origin, &position);
  if (at) *at = position.QuadPart;
  return result;
}

// The runtime rewinds a body it reads again, and may seek into it.
TEST(WebView2PageStream, SeeksAnywhereInTheBody) {
  const auto& table = test_page_files();
  const PageFile* noise = find_page_file(table, "/assets/noise.png");
  ASSERT_NE(noise, nullptr);
  auto whole = decode_page_file(table, *noise);
  ASSERT_TRUE(whole) << whole.error();
  const std::uint64_t first = 3000;
  const std::string body = whole->substr(first, 20000);
  ASSERT_EQ(body.size(), 20000u);
  auto stream = page_file_stream(table, *noise, first, body.size());

  EXPECT_EQ(read_all(stream.get(), 4096), body);  // to its end: the decoder is dropped
  std::uint64_t at = 0;
  ASSERT_EQ(seek(stream.get(), 0, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(read_all(stream.get(), 1000), body);

  struct Case {
    std::int64_t move;
    DWORD origin;
    std::uint64_t expected;
  };
  // Each from where the one before left (7 bytes read): back from 100 to 10,
  // forward from 17 to 5010, 7 before the end.
  ASSERT_EQ(seek(stream.get(), 100, STREAM_SEEK_SET), S_OK);
  const Case cases[] = {{10, STREAM_SEEK_SET, 10}, {4993, STREAM_SEEK_CUR, 5010}, {-7, STREAM_SEEK_END, 19993}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_EQ(seek(stream.get(), c.move, c.origin, &at), S_OK);
    EXPECT_EQ(at, c.expected);
    char bytes[7];
    ULONG got = 0;
    stream->Read(bytes, sizeof bytes, &got);
    EXPECT_EQ(std::string(bytes, got), body.substr(c.expected, 7));
  }
  EXPECT_EQ(seek(stream.get(), -1, STREAM_SEEK_SET), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(seek(stream.get(), 5, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(read_all(stream.get(), 16), "");

  auto text = text_stream("Not Found");
  EXPECT_EQ(read_all(text.get(), 4), "Not Found");
  ASSERT_EQ(seek(text.get(), 4, STREAM_SEEK_SET), S_OK);
  EXPECT_EQ(read_all(text.get(), 4), "Found");
}

TEST(WebView2ProcessFailure, OnlyTheBrowserProcessEndsTheLauncher) {
  using enum ProcessFailedKind;
  const std::pair<ProcessFailedKind, ProcessFailureAction> cases[] = {
      {browser_process_exited, ProcessFailureAction::close},
      {render_process_exited, ProcessFailureAction::reload},
      {render_process_unresponsive, ProcessFailureAction::leave},
      {frame_render_process_exited, ProcessFailureAction::leave},
      {utility_process_exited, ProcessFailureAction::leave},
      {sandbox_helper_process_exited, ProcessFailureAction::leave},
      {gpu_process_exited, ProcessFailureAction::leave},
      {unknown_process_exited, ProcessFailureAction::leave},
      {static_cast<ProcessFailedKind>(42), ProcessFailureAction::leave},
  };
  for (const auto& [kind, action] : cases) EXPECT_EQ(action_for(kind), action) << static_cast<int>(kind);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Stand-ins for the runtime's side of a resource request.
struct FakeResponse final : ComObject<FakeResponse, ICoreWebView2WebResourceResponse> {
  static bool answers(REFIID) { return false; }
};

struct FakeEnvironment final : ComObject<FakeEnvironment, ICoreWebView2Environment> {
  static bool answers(REFIID) { return false; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int status, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse** response) override {
    statuses.push_back(status);
    if (refusals > 0) {
      --refusals;
      return E_OUTOFMEMORY;
    }
    *response = new FakeResponse;
    return S_OK;
  }
  int refusals = 0;
  std::vector<int> statuses;
};

struct FakeRequest final : ComObject<FakeRequest, ICoreWebView2WebResourceRequest> {
  static bool answers(REFIID) { return false; }
  explicit FakeRequest(const wchar_t* text) : uri(text) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (!uri) return E_FAIL;
    const std::size_t bytes = (wcslen(uri) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*out, uri, bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  const wchar_t* uri;
};

struct FakeArgs final : ComObject<FakeArgs, ICoreWebView2WebResourceRequestedEventArgs> {
  static bool answers(REFIID) { return false; }
  explicit FakeArgs(const wchar_t* text) : uri(text) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!uri) return E_FAIL;
    *request = new FakeRequest(*uri ? uri : nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    answered = response != nullptr;
    return S_OK;
  }
  const wchar_t* uri;
  bool answered = false;
};

#pragma GCC diagnostic pop

// Every request of the page's origin is answered; none goes on to the network.
TEST(WebView2PageRequest, EveryRequestOfThePageOriginGetsAnAnswer) {
  struct Case {
    const char* name;
    const wchar_t* uri;  // null: no request; empty: no URI
    int refusals;        // responses the environment refuses to make first
    std::vector<int> statuses;
  };
  const Case cases[] = {
      {"a page file", L"http://kelmora.localhost/index.html", 0, {200}},
      {"a path not in the table", L"http://kelmora.localhost/secret.txt", 0, {404}},
      {"an unreadable request", nullptr, 0, {500}},
      {"an unreadable URI", L"", 0, {500}},
      {"the planned answer cannot be made", L"http://kelmora.localhost/index.html", 1, {200, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto environment = ComPtr<FakeEnvironment>::adopt(new FakeEnvironment);
    environment->refusals = c.refusals;
    auto args = ComPtr<FakeArgs>::adopt(new FakeArgs(c.uri));
    answer_page_request(*environment.get(), *args.get(), test_page_files(), "http://kelmora.localhost");
    EXPECT_EQ(environment->statuses, c.statuses);
    EXPECT_TRUE(args->answered);
  }
}

}  // namespace
}  // namespace kelmora::shell::webview2
