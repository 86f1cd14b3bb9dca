// The Windows window shell: one borderless Win32 window whose whole client
// area is a WebView2 web view showing the compiled-in page.
#include "platform/win32/win32.h"
// windows.h first: dwmapi relies on its types.
#include <dwmapi.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/os_error.h"
#include "platform/user_folders.h"
#include "platform/win32/wide_text.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/page_response.h"
#include "shell/shell.h"
#include "shell/web_message.h"
#include "shell/webview2/com_support.h"
#include "shell/webview2/environment_options.h"
#include "shell/webview2/page_request.h"
#include "shell/webview2/process_failure.h"
#include "shell/webview2/runtime_lookup.h"
#include "shell/webview2/ui_queue.h"
#include "shell/webview2/window_icon_handle.h"
#include "shell/window_geometry.h"

namespace kelmora::shell {

namespace {

using namespace webview2;
using platform::win32::narrow_lossy;
using platform::win32::widen;

// Plain http: *.localhost is still a secure context, and the page's own
// requests to the game server (http) are then not blocked as mixed content.
constexpr std::string_view kPageOrigin = "http://kelmora.localhost";
constexpr const wchar_t* kPageFilter = L"http://kelmora.localhost/*";
constexpr const wchar_t* kWindowClass = L"KelmoraLauncherWindow";

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string("HRESULT ") + code;
}

bool primary_button_down() {
  const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

WindowRect work_area_of(HWND window) {
  MONITORINFO info;
  info.cbSize = sizeof(info);
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  if (!GetMonitorInfoW(monitor, &info)) return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const RECT& r = info.rcWork;
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

class WebView2WindowShell final : public WindowShell {
 public:
  explicit WebView2WindowShell(bool com_initialized) : com_initialized_(com_initialized) {}
  ~WebView2WindowShell() override {
    if (com_initialized_) CoUninitialize();
  }

  void install_command_handler(CommandHandler& handler) override { handler_ = &handler; }
  Result<void> run(const ApplicationDescription& app) override;

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_window_message(UINT message, WPARAM wparam, LPARAM lparam);

  Result<void> create_window(const WindowDescription& description);
  Result<void> create_web_view(const EnvironmentFactory& create_environment);
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  Result<Json> window_operation(const BridgeRequest& request);
  void post_message_json(const std::string& json);
  void resize_logical(int width, int height);
  void center();
  void fit_web_view();
  void fail_running(std::string error);

  bool com_initialized_;
  CommandHandler* handler_ = nullptr;
  const ApplicationDescription* app_ = nullptr;
  const WindowDescription* description_ = nullptr;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::optional<std::string> failure_;
  std::shared_ptr<UiQueue> queue_ = std::make_shared<UiQueue>();
};

void WebView2WindowShell::fail_running(std::string error) {
  if (!failure_) failure_ = std::move(error);
  if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
}

void WebView2WindowShell::fit_web_view() {
  if (!controller_ || !window_) return;
  RECT bounds;
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

void WebView2WindowShell::resize_logical(int width, int height) {
  const unsigned dpi = GetDpiForWindow(window_);
  SetWindowPos(window_, nullptr, 0, 0, device_pixels(width, dpi), device_pixels(height, dpi),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebView2WindowShell::center() {
  RECT now;
  GetWindowRect(window_, &now);
  const WindowRect place = centered_in(work_area_of(window_), now.right - now.left, now.bottom - now.top);
  SetWindowPos(window_, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebView2WindowShell::post_message_json(const std::string& json) {
  if (view_) view_->PostWebMessageAsJson(widen(json).c_str());
}

Result<Json> WebView2WindowShell::window_operation(const BridgeRequest& request) {
  auto operation = parse_window_operation(request.name, request.args);
  if (!operation) return Failure(std::move(operation.error()));
  return std::visit(
      [this](const auto& op) -> Result<Json> {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, SetSize>) {
          resize_logical(op.width, op.height);
        } else if constexpr (std::is_same_v<Op, Center>) {
          center();
        } else if constexpr (std::is_same_v<Op, Minimize>) {
          ShowWindow(window_, SW_MINIMIZE);
        } else if constexpr (std::is_same_v<Op, ToggleMaximize>) {
          ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
        } else if constexpr (std::is_same_v<Op, StartDragging>) {
          // The request comes after the press; a released button has nothing to drag.
          if (!primary_button_down()) return fail("Failed to start dragging", "no button press to drag with");
          // Posted, so the system's move loop does not run inside the web
          // view's message callback.
          POINT cursor;
          GetCursorPos(&cursor);
          ReleaseCapture();
          PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
        } else if constexpr (std::is_same_v<Op, CloseWindow>) {
          PostMessageW(window_, WM_CLOSE, 0, 0);
        }
        return Json(nullptr);
      },
      *operation);
}

void WebView2WindowShell::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString json;
  if (FAILED(args->get_WebMessageAsJson(json.out()))) return;
  const std::string text = narrow_lossy(json.get());
  // Without an id the page waits for no answer (a forged message).
  const std::optional<std::int64_t> id = web_message_id(text);
  std::weak_ptr<UiQueue> queue = queue_;
  auto respond = [this, id, queue](const Result<Json>& answer) {
    if (!id) return;
    auto alive = queue.lock();
    if (!alive) return;
    alive->post([this, reply = web_message_reply(*id, answer)] { post_message_json(reply); });
  };

  CallContext context;
  context.progress = [this, queue](const UpdateProgress& progress) {
    if (auto alive = queue.lock())
      alive->post([this, event = web_message_event("client-update-progress", to_json(progress))] {
        post_message_json(event);
      });
  };
  context.close_window = [this]() -> Result<void> {
    if (!window_) return fail("the window is already closed");
    PostMessageW(window_, WM_CLOSE, 0, 0);
    return {};
  };
  route_bridge_message(text, app_->access, handler_, context, respond,
                       [this](const BridgeRequest& request) { return window_operation(request); });
}

void WebView2WindowShell::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  // Unreadable, the failure is left to the runtime like the minor ones.
  ProcessFailedKind kind = ProcessFailedKind::unknown_process_exited;
  if (args) args->get_ProcessFailedKind(&kind);
  switch (action_for(kind)) {
    case ProcessFailureAction::close:
      fail_running("the web view's browser process ended");
      break;
    case ProcessFailureAction::reload:
      if (view_) view_->Reload();
      break;
    case ProcessFailureAction::leave:
      break;
  }
}

HRESULT WebView2WindowShell::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    fail_running("Failed to create the web view: " + hresult_text(result));
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.out())) || !view_) {
    fail_running("Failed to create the web view: no web view in the controller");
    return S_OK;
  }
  if (description_->transparent) {
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_->QueryInterface(kIidController2, reinterpret_cast<void**>(controller2.out()))))
      controller2->put_DefaultBackgroundColor(Color{0, 0, 0, 0});
  }

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
  }

  Token token;
  view_->add_WebMessageReceived(
      WebMessageReceivedHandler::make([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        on_web_message(args);
        return S_OK;
      }).get(),
      &token);
  view_->AddWebResourceRequestedFilter(kPageFilter, kResourceContextAll);
  view_->add_WebResourceRequested(
      WebResourceRequestedHandler::make([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (args && environment_) answer_page_request(*environment_.get(), *args, *app_->page_files, kPageOrigin);
        return S_OK;
      }).get(),
      &token);
  // No navigation away from the page and no new windows.
  view_->add_NavigationStarting(
      NavigationStartingHandler::make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoString uri;
        if (SUCCEEDED(args->get_Uri(uri.out())) && !page_path_for_url(narrow_lossy(uri.get()), kPageOrigin))
          args->put_Cancel(TRUE);
        return S_OK;
      }).get(),
      &token);
  view_->add_NewWindowRequested(
      NewWindowRequestedHandler::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);
        return S_OK;
      }).get(),
      &token);
  view_->add_ProcessFailed(
      ProcessFailedHandler::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        on_process_failed(args);
        return S_OK;
      }).get(),
      &token);

  fit_web_view();
  controller_->put_IsVisible(TRUE);
  // The page loads once the bridge is in place for its first document.
  const std::wstring script = widen(bridge_script(""));
  view_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), AddScriptCompletedHandler::make([this](HRESULT added, LPCWSTR) {
                        if (FAILED(added)) {
                          fail_running("Failed to create the web view: cannot add the command bridge, " +
                                       hresult_text(added));
                          return S_OK;
                        }
                        if (view_) {
                          const std::string uri = std::string(kPageOrigin) + "/" + description_->page;
                          view_->Navigate(widen(uri).c_str());
                        }
                        if (controller_ && description_->focused) controller_->MoveFocus(kMoveFocusProgrammatic);
                        return S_OK;
                      }).get());
  return S_OK;
}

HRESULT WebView2WindowShell::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) {
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      show_missing_runtime_dialog();
      fail_running("WebView2 runtime not found: " + hresult_text(result));
    } else {
      fail_running("Failed to create the WebView2 environment: " + hresult_text(result));
    }
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
  const HRESULT started = environment_->CreateCoreWebView2Controller(
      window_, ControllerCompletedHandler::make([this](HRESULT done, ICoreWebView2Controller* controller) {
                 return on_controller(done, controller);
               }).get());
  if (FAILED(started)) fail_running("Failed to create the web view: " + hresult_text(started));
  return S_OK;
}

Result<void> WebView2WindowShell::create_web_view(const EnvironmentFactory& create_environment) {
  // Profile data stays with the launcher's own per-user files.
  std::wstring profile;
  if (auto base = platform::user_data_base_dir())
    profile = (*base / std::filesystem::path(widen(app_->identity.identifier)) / L"EBWebView").wstring();
  auto options = make_environment_options(widen(app_->browser_arguments));
  const HRESULT started = create_environment(
      profile.empty() ? nullptr : profile.c_str(), options.get(),
      EnvironmentCompletedHandler::make([this](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment(result, environment);
      }).get());
  if (started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    show_missing_runtime_dialog();
    return fail("WebView2 runtime not found", hresult_text(started));
  }
  if (FAILED(started)) return fail("Failed to create the WebView2 environment", hresult_text(started));
  return {};
}

LRESULT CALLBACK WebView2WindowShell::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<WebView2WindowShell*>(create->lpCreateParams)->window_ = window;
  }
  auto* shell = reinterpret_cast<WebView2WindowShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!shell) return DefWindowProcW(window, message, wparam, lparam);
  return shell->on_window_message(message, wparam, lparam);
}

LRESULT WebView2WindowShell::on_window_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case UiQueue::kMessage:
      queue_->run_pending();
      return 0;
    case WM_SIZE:
      fit_web_view();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      // Windows suggests the same logical size at the new scale.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      // Maximised, a frameless window would cover the taskbar: keep it to the work area.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      MONITORINFO info;
      info.cbSize = sizeof(info);
      if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info)) {
        limits->ptMaxPosition = {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
        limits->ptMaxSize = {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
      }
      return 0;
    }
    case WM_ERASEBKGND: {
      // Black with zero alpha: transparent where the page draws nothing.
      RECT area;
      GetClientRect(window_, &area);
      FillRect(reinterpret_cast<HDC>(wparam), &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      return 1;
    }
    case WM_NCHITTEST:
      // No border to resize by; the page's drag region moves the window.
      return HTCLIENT;
    case WM_CLOSE:
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      queue_->detach();
      if (controller_) controller_->Close();
      view_.reset();
      controller_.reset();
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

Result<void> WebView2WindowShell::create_window(const WindowDescription& description) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class;
  ZeroMemory(&window_class, sizeof(window_class));
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.lpszClassName = kWindowClass;
  window_class.hIcon = icon_;
  window_class.hIconSm = icon_;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("Failed to create the window", platform::last_os_error_text());

  // A popup has no system frame; the system menu keeps Alt+F4 and the
  // taskbar's minimise and maximise.
  DWORD style = WS_POPUP | WS_SYSMENU | WS_CLIPCHILDREN;
  if (description.minimizable) style |= WS_MINIMIZEBOX;
  if (description.maximizable) style |= WS_MAXIMIZEBOX;
  if (description.resizable) style |= WS_THICKFRAME;
  DWORD ex_style = description.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (description.always_on_top) ex_style |= WS_EX_TOPMOST;

  window_ = CreateWindowExW(ex_style, kWindowClass, widen(description.title).c_str(), style, CW_USEDEFAULT,
                            CW_USEDEFAULT, 1, 1, nullptr, nullptr, instance, this);
  if (!window_) return fail("Failed to create the window", platform::last_os_error_text());
  queue_->attach(window_);

  if (description.transparent) {
    // An empty blur region makes the window honour the alpha of what is drawn in it.
    DWM_BLURBEHIND blur;
    ZeroMemory(&blur, sizeof(blur));
    HRGN region = CreateRectRgn(0, 0, -1, -1);
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = region;
    DwmEnableBlurBehindWindow(window_, &blur);
    if (region) DeleteObject(region);
  }
  if (icon_) {
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  }

  resize_logical(static_cast<int>(description.width), static_cast<int>(description.height));
  if (description.centered) center();
  if (description.visible) {
    ShowWindow(window_, description.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
    UpdateWindow(window_);
    if (description.focused) SetForegroundWindow(window_);
  }
  return {};
}

Result<void> WebView2WindowShell::run(const ApplicationDescription& app) {
  if (app.windows.size() != 1) return fail("Failed to create the window", "the launcher has exactly one window");
  if (!app.page_files) return fail("Failed to create the window", "no page files");
  app_ = &app;
  description_ = &app.windows.front();

  // A loader DLL beside the launcher finds the runtime itself (and says
  // when there is none); without one, the installed runtime's own client
  // DLL creates the environment.
  auto create_environment = load_loader_factory();
  if (!create_environment) {
    auto runtime = find_installed_runtime();
    if (!runtime) {
      show_missing_runtime_dialog();
      return Failure(std::move(runtime.error()));
    }
    create_environment = load_runtime_factory(*runtime);
    if (!create_environment) return Failure(std::move(create_environment.error()));
  }

  icon_ = icon_from_rgba(app.icon);
  KELMORA_TRY_STATUS(create_window(*description_));
  if (auto started = create_web_view(*create_environment); !started) {
    DestroyWindow(window_);
    return started;
  }

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  environment_.reset();
  if (icon_) DestroyIcon(icon_);
  icon_ = nullptr;
  if (failure_) return fail(*failure_);
  return {};
}

}  // namespace

Result<std::unique_ptr<WindowShell>> create_window_shell() {
  // Sizes are asked in logical pixels: the window scales with each monitor.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return fail("Failed to start COM", hresult_text(com));
  return std::unique_ptr<WindowShell>(std::make_unique<WebView2WindowShell>(true));
}

}  // namespace kelmora::shell
