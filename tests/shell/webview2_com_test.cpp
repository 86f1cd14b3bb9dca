// Windows only: the hand-declared WebView2 interfaces against the published
// layout. A slot out of place calls the wrong method on a real runtime, which
// no test here can run, so the numbers below are the runtime's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>

#include "shell/webview2/webview2_com.h"

namespace kelmora::shell::webview2 {
namespace {

// GCC's pointer to a virtual member holds 1 + the method's byte offset in the
// vtable; IUnknown takes slots 0 to 2.
template <class Class, class Method>
long slot(Method Class::*method) {
  static_assert(sizeof(method) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t words[2];
  std::memcpy(words, &method, sizeof(words));
  if ((words[0] & 1) == 0) return -1;  // not virtual
  return static_cast<long>((words[0] - 1) / sizeof(void*));
}

struct Slot {
  const char* name;
  long actual;
  long expected;
};

TEST(WebView2Com, CalledMethodsSitInThePublishedSlots) {
  const Slot slots[] = {
      {"IUnknown::AddRef", slot(&IUnknown::AddRef), 1},
      {"IUnknown::Release", slot(&IUnknown::Release), 2},
      {"Environment::CreateCoreWebView2Controller", slot(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Environment::CreateWebResourceResponse", slot(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
      {"Controller::put_IsVisible", slot(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller::put_Bounds", slot(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller::MoveFocus", slot(&ICoreWebView2Controller::MoveFocus), 12},
      {"Controller::NotifyParentWindowPositionChanged",
       slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"Controller::Close", slot(&ICoreWebView2Controller::Close), 24},
      {"Controller::get_CoreWebView2", slot(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"Controller2::put_DefaultBackgroundColor", slot(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
      {"WebView::get_Settings", slot(&ICoreWebView2::get_Settings), 3},
      {"WebView::Navigate", slot(&ICoreWebView2::Navigate), 5},
      {"WebView::add_NavigationStarting", slot(&ICoreWebView2::add_NavigationStarting), 7},
      {"WebView::add_ProcessFailed", slot(&ICoreWebView2::add_ProcessFailed), 25},
      {"WebView::AddScriptToExecuteOnDocumentCreated", slot(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {"WebView::Reload", slot(&ICoreWebView2::Reload), 31},
      {"WebView::PostWebMessageAsJson", slot(&ICoreWebView2::PostWebMessageAsJson), 32},
      {"ProcessFailedEventArgs::get_ProcessFailedKind",
       slot(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
      {"WebView::add_WebMessageReceived", slot(&ICoreWebView2::add_WebMessageReceived), 34},
      {"WebView::add_NewWindowRequested", slot(&ICoreWebView2::add_NewWindowRequested), 44},
      {"WebView::add_WebResourceRequested", slot(&ICoreWebView2::add_WebResourceRequested), 55},
      {"WebView::AddWebResourceRequestedFilter", slot(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {"Settings::put_IsStatusBarEnabled", slot(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
      {"Settings::put_AreDevToolsEnabled", slot(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"Settings::put_AreHostObjectsAllowed", slot(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {"Settings::put_IsZoomControlEnabled", slot(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
      {"HttpRequestHeaders::GetHeader", slot(&ICoreWebView2HttpRequestHeaders::GetHeader), 3},
      {"WebResourceRequest::get_Uri", slot(&ICoreWebView2WebResourceRequest::get_Uri), 3},
      {"WebResourceRequest::get_Headers", slot(&ICoreWebView2WebResourceRequest::get_Headers), 9},
      {"WebResourceRequestedEventArgs::get_Request", slot(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
      {"WebResourceRequestedEventArgs::put_Response", slot(&ICoreWebView2WebResourceRequestedEventArgs::put_Response),
       5},
      {"WebMessageReceivedEventArgs::get_WebMessageAsJson",
       slot(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
      {"NavigationStartingEventArgs::get_Uri", slot(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
      {"NavigationStartingEventArgs::put_Cancel", slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {"NewWindowRequestedEventArgs::put_Handled", slot(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
      // The runtime calls every slot of the options the shell hands it.
      {"EnvironmentOptions::get_AdditionalBrowserArguments",
       slot(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments), 3},
      {"EnvironmentOptions::get_Language", slot(&ICoreWebView2EnvironmentOptions::get_Language), 5},
      {"EnvironmentOptions::get_TargetCompatibleBrowserVersion",
       slot(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7},
      {"EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount",
       slot(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10},
      {"EnvironmentCompletedHandler::Invoke",
       slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
      {"WebResourceRequestedEventHandler::Invoke", slot(&ICoreWebView2WebResourceRequestedEventHandler::Invoke), 3},
  };
  for (const auto& s : slots) EXPECT_EQ(s.actual, s.expected) << s.name;
}

std::string text_of(const GUID& iid) {
  wchar_t wide[40];
  if (StringFromGUID2(iid, wide, 40) == 0) return "?";
  std::string text;
  for (const wchar_t* c = wide; *c; ++c) text += static_cast<char>(std::towlower(static_cast<wint_t>(*c)));
  return text;
}

// The constants are split by hand into GUID fields; the published form is one string.
TEST(WebView2Com, InterfaceIdsMatchTheirPublishedText) {
  const struct {
    const GUID& iid;
    const char* text;
  } ids[] = {
      {kIidUnknown, "{00000000-0000-0000-c000-000000000046}"},
      {kIidEnvironmentOptions, "{2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5}"},
      {kIidEnvironmentCompleted, "{4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}"},
      {kIidControllerCompleted, "{6c4819f3-c9b7-4260-8127-c9f5bde7f68c}"},
      {kIidAddScriptCompleted, "{b99369f3-9b11-47b5-bc6f-8e7895fcea17}"},
      {kIidEnvironment, "{b96d755e-0319-4e92-a296-23436f46a1fc}"},
      {kIidWebResourceRequested, "{ab00b74c-15f1-4646-80e8-e76341d25d71}"},
      {kIidWebMessageReceived, "{57213f19-00e6-49fa-8e07-898ea01ecbd2}"},
      {kIidNavigationStarting, "{9adbe429-f36d-432b-9ddc-f8881fbd76e3}"},
      {kIidNewWindowRequested, "{d4c185fe-c81c-4989-97af-2d3fa7ab5651}"},
      {kIidProcessFailed, "{79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1}"},
      {kIidController2, "{c979903e-d4ca-4228-92eb-47ee3fa96eab}"},
  };
  for (const auto& id : ids) EXPECT_EQ(text_of(id.iid), id.text);
}

}  // namespace
}  // namespace kelmora::shell::webview2
