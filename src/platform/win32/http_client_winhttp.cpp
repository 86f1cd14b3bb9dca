#include <algorithm>
#include <vector>

#include "core/rate_floor.h"
#include "platform/http_client.h"
#include "platform/os_error.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {
namespace {

constexpr int kConnectTimeoutMs = 20 * 1000;

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  InternetHandle(InternetHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

std::string last_error() { return last_os_error_text(); }

std::wstring query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return text;
}

HttpResponseHead response_head(HINTERNET request) {
  HttpResponseHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<long>(status);
  head.reason = win32::narrow_lossy(query_text(request, WINHTTP_QUERY_STATUS_TEXT));
  const std::string length = win32::narrow_lossy(query_text(request, WINHTTP_QUERY_CONTENT_LENGTH));
  if (!length.empty() && std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    try {
      head.content_length = std::stoull(length);
    } catch (...) {
      // Beyond 64 bits: treated as absent.
    }
  }
  head.etag = win32::narrow_lossy(query_text(request, WINHTTP_QUERY_ETAG));
  head.last_modified = win32::narrow_lossy(query_text(request, WINHTTP_QUERY_LAST_MODIFIED));
  head.content_range = win32::narrow_lossy(query_text(request, WINHTTP_QUERY_CONTENT_RANGE));
  head.date = win32::narrow_lossy(query_text(request, WINHTTP_QUERY_DATE));
  // The address after redirects.
  DWORD url_size = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &url_size);
  if (url_size > 0) {
    std::wstring url(url_size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &url_size)) {
      url.resize(url_size / sizeof(wchar_t));
      while (!url.empty() && url.back() == L'\0') url.pop_back();
      head.url = win32::narrow_lossy(url);
    }
  }
  return head;
}

}  // namespace

struct HttpClient::Impl {
  InternetHandle session;
  std::chrono::seconds stall_limit{30};
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create() {
  auto impl = std::make_unique<Impl>();
  impl->session = InternetHandle(WinHttpOpen(L"KelmoraLauncher", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  // Older systems lack the automatic proxy type; the system default serves.
  if (!impl->session)
    impl->session = InternetHandle(WinHttpOpen(L"KelmoraLauncher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!impl->session) return fail(last_error());
  // Sending the request, waiting for the response and every read of the
  // body are each bounded by the stall limit.
  impl->stall_limit = http_stall_limit();
  const int stall_ms = static_cast<int>(impl->stall_limit.count() * 1000);
  WinHttpSetTimeouts(impl->session.get(), 0, kConnectTimeoutMs, stall_ms, stall_ms);
  // GETs from several threads share the session's connections, as many as
  // the cap; HTTP/2 where the system and the server offer it. Systems
  // without these options keep their defaults.
  DWORD connections = static_cast<DWORD>(kHttpMaxConnections);
  WinHttpSetOption(impl->session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof connections);
  DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
  WinHttpSetOption(impl->session.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
  return HttpClient(std::move(impl));
}

std::expected<void, HttpError> HttpClient::get(std::string_view url, const HttpBodyReceiver& receiver,
                                               std::span<const HttpHeader> headers) {
  auto request_error = [](std::string text) { return std::unexpected(HttpError{HttpStage::Request, std::move(text)}); };
  // A wait that ended in a timeout, or lasted the whole stall limit, is the
  // stall limit speaking (some WinHTTP versions report it as another error).
  auto waited_since = std::chrono::steady_clock::now();
  auto error_text = [&](DWORD error) {
    const bool stalled = error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT ||
                         std::chrono::steady_clock::now() - waited_since >= impl_->stall_limit;
    return stalled ? http_stall_text(impl_->stall_limit) : os_error_text(static_cast<int>(error));
  };

  std::wstring extra_headers;
  for (const HttpHeader& header : headers) {
    if (!is_sendable_header(header)) return request_error("invalid request header " + header.name);
    extra_headers += win32::widen(header.name + ": " + header.value + "\r\n");
  }

  std::wstring wide_url = win32::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) return request_error(last_error());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return request_error("unsupported URL scheme");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  InternetHandle connection(WinHttpConnect(impl_->session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return request_error(last_error());
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, flags | WINHTTP_FLAG_ESCAPE_DISABLE));
  if (!request) return request_error(last_error());
  // Redirects are followed, but never from HTTPS down to HTTP.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // The stall limit once more on the request itself: not every WinHTTP
  // hands the session's timeouts on, nor bounds the wait for the response
  // by them.
  const int stall_ms = static_cast<int>(impl_->stall_limit.count() * 1000);
  WinHttpSetTimeouts(request.get(), 0, kConnectTimeoutMs, stall_ms, stall_ms);
  DWORD response_ms = static_cast<DWORD>(stall_ms);
  WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
  waited_since = std::chrono::steady_clock::now();
  const auto started = waited_since;
  // The body arrives as sent: no transparent decompression.
  const wchar_t* extra = extra_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra_headers.c_str();
  if (!WinHttpSendRequest(request.get(), extra, static_cast<DWORD>(extra_headers.size()), WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr))
    return request_error(error_text(GetLastError()));

  HttpResponseHead head = response_head(request.get());
  // Some WinHTTP versions cannot tell the final address: the asked one then.
  if (head.url.empty()) head.url = std::string(url);
  if (auto accepted = receiver.on_head(head); !accepted)
    return std::unexpected(HttpError{HttpStage::Head, std::move(accepted.error())});

  // Each read waits at most the stall limit; the rate floor ends a drip
  // whose bytes keep every single wait short.
  RateFloor rate_floor(impl_->stall_limit, started);
  std::uint64_t received = 0;
  std::vector<char> buffer(kHttpChunkSize);
  for (;;) {
    if (receiver.stop && receiver.stop()) return std::unexpected(HttpError{HttpStage::Chunk, "transfer stopped"});
    if (!rate_floor.keeps_up(received, std::chrono::steady_clock::now()))
      return std::unexpected(HttpError{HttpStage::Body, rate_floor_text(rate_floor.window())});
    DWORD got = 0;
    waited_since = std::chrono::steady_clock::now();
    // A read asks only for what has arrived: a full-buffer read can wait
    // for a drip to fill it, and the floor would never be checked.
    DWORD available = 0;
    const bool read = WinHttpQueryDataAvailable(request.get(), &available) &&
                      WinHttpReadData(request.get(), buffer.data(),
                                      static_cast<DWORD>(std::clamp<std::size_t>(available, 1, buffer.size())), &got);
    if (!read) {
      const DWORD error = GetLastError();
      // A body shorter than its Content-Length: the caller's completeness
      // check judges it, as with any short body.
      if (error == ERROR_WINHTTP_CONNECTION_ERROR && head.content_length) break;
      return std::unexpected(HttpError{HttpStage::Body, error_text(error)});
    }
    if (got == 0) break;
    received += got;
    if (auto taken = receiver.on_chunk(std::span<const char>(buffer.data(), got)); !taken)
      return std::unexpected(HttpError{HttpStage::Chunk, std::move(taken.error())});
  }
  return {};
}

}  // namespace kelmora::platform
