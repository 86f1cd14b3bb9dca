#include "shell/webview2/page_request.h"

#include <optional>
#include <string>

#include "platform/win32/wide_text.h"
#include "shell/page_response.h"
#include "shell/webview2/com_support.h"
#include "shell/webview2/page_stream.h"

namespace kelmora::shell::webview2 {

namespace {

using platform::win32::narrow_lossy;
using platform::win32::widen;

struct Request {
  std::string uri;
  std::string range;
};

std::optional<Request> read_request(ICoreWebView2WebResourceRequestedEventArgs& args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args.get_Request(request.out())) || !request) return std::nullopt;
  CoString uri;
  if (FAILED(request->get_Uri(uri.out()))) return std::nullopt;
  Request read{narrow_lossy(uri.get()), {}};
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.out())) && headers) {
    CoString value;
    if (SUCCEEDED(headers->GetHeader(L"Range", value.out()))) read.range = narrow_lossy(value.get());
  }
  return read;
}

HRESULT respond(ICoreWebView2Environment& environment, ICoreWebView2WebResourceRequestedEventArgs& args,
                IStream* body, int status, const std::string& reason, const std::string& headers) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = environment.CreateWebResourceResponse(body, status, widen(reason).c_str(),
                                                             widen(headers).c_str(), response.out());
  if (FAILED(made) || !response) return FAILED(made) ? made : E_POINTER;
  return args.put_Response(response.get());
}

}  // namespace

void answer_page_request(ICoreWebView2Environment& environment, ICoreWebView2WebResourceRequestedEventArgs& args,
                         const PageTable& table, std::string_view origin) {
  if (const auto request = read_request(args)) {
    const PageResponse plan = plan_page_response(table, request->uri, origin, request->range);
    ComPtr<IStream> body = plan.file ? page_file_stream(table, *plan.file, plan.first, plan.count)
                                     : text_stream(plan.reason);
    if (SUCCEEDED(respond(environment, args, body.get(), plan.status, plan.reason, plan.headers))) return;
  }
  const std::string reason = "Internal Server Error";
  respond(environment, args, text_stream(reason).get(), 500, reason, "Content-Type: text/plain");
}

}  // namespace kelmora::shell::webview2
