#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "platform/http_client.h"

namespace kelmora::platform {
namespace {

constexpr long kConnectTimeoutSeconds = 20;
constexpr long kTotalTimeoutSeconds = 3600;
constexpr long kMaxRedirects = 10;

struct Transfer {
  CURL* handle = nullptr;
  const HttpBodyReceiver* receiver = nullptr;
  bool head_sent = false;
  std::string reason;
  std::optional<std::string> refusal;  // the caller's own error text
  HttpStage refusal_stage = HttpStage::Head;

  HttpResponseHead head() const {
    HttpResponseHead out;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
    out.reason = reason;
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      out.content_length = static_cast<std::uint64_t>(length);
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) out.url = url;
    return out;
  }

  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    if (auto accepted = receiver->on_head(head()); !accepted) {
      refusal = std::move(accepted.error());
      refusal_stage = HttpStage::Head;
      return false;
    }
    return true;
  }
};

// Keeps the reason phrase of the latest status line (redirects replace it).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer->reason.clear();
    const std::size_t code = line.find(' ');
    if (code != std::string_view::npos) {
      const std::size_t reason = line.find(' ', code + 1);
      if (reason != std::string_view::npos) {
        std::string_view text = line.substr(reason + 1);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
        transfer->reason = std::string(text);
      }
    }
  }
  return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer->send_head()) return 0;
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t piece = std::min(kHttpChunkSize, bytes - done);
    if (auto taken = transfer->receiver->on_chunk(std::span<const char>(data + done, piece)); !taken) {
      transfer->refusal = std::move(taken.error());
      transfer->refusal_stage = HttpStage::Chunk;
      return 0;
    }
    done += piece;
  }
  return bytes;
}

std::string curl_error_text(CURLcode code, const char* buffer) {
  std::string text = curl_easy_strerror(code);
  if (buffer[0] != '\0') text.append(" (").append(buffer).append(")");
  return text;
}

}  // namespace

struct HttpClient::Impl {
  CURL* handle = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create() {
  if (const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT); init != CURLE_OK)
    return fail(curl_easy_strerror(init));
  auto impl = std::make_unique<Impl>();
  impl->handle = curl_easy_init();
  if (impl->handle == nullptr) return fail("libcurl could not create a transfer handle");
  CURL* h = impl->handle;
  const CURLcode settings[] = {
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->error_buffer),
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds),
      curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSeconds),
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects),
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpChunkSize)),
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header),
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body),
  };
  for (const CURLcode code : settings)
    if (code != CURLE_OK) return fail(curl_error_text(code, impl->error_buffer));
  return HttpClient(std::move(impl));
}

std::expected<void, HttpError> HttpClient::get(std::string_view url, const HttpBodyReceiver& receiver) {
  CURL* h = impl_->handle;
  Transfer transfer;
  transfer.handle = h;
  transfer.receiver = &receiver;
  impl_->error_buffer[0] = '\0';
  const std::string target(url);
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(h);
  if (transfer.refusal) return std::unexpected(HttpError{transfer.refusal_stage, std::move(*transfer.refusal)});
  if (code != CURLE_OK) {
    const std::string text = curl_error_text(code, impl_->error_buffer);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A final response had arrived when the transfer broke: the body failed.
    const bool responded = transfer.head_sent || (status >= 200 && !(status >= 300 && status < 400));
    if (!responded) return std::unexpected(HttpError{HttpStage::Request, text});
    if (!transfer.send_head())
      return std::unexpected(HttpError{HttpStage::Head, std::move(*transfer.refusal)});
    // A body that ends before its Content-Length, even before its first byte,
    // is a short body rather than a broken transfer: the caller's length
    // test judges it.
    if (code != CURLE_PARTIAL_FILE) return std::unexpected(HttpError{HttpStage::Body, text});
    return {};
  }
  if (!transfer.send_head()) return std::unexpected(HttpError{HttpStage::Head, std::move(*transfer.refusal)});
  return {};
}

}  // namespace kelmora::platform
