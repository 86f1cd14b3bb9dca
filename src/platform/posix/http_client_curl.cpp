#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/rate_floor.h"
#include "platform/http_client.h"

namespace kelmora::platform {
namespace {

constexpr long kConnectTimeoutSeconds = 20;
constexpr long kTotalTimeoutSeconds = 3600;
constexpr long kMaxRedirects = 10;
// Longest a driving thread sleeps in one poll; new transfers wake it sooner.
constexpr int kPollMilliseconds = 1000;
constexpr const char* kStoppedText = "transfer stopped";

struct Transfer {
  CURL* handle = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const HttpBodyReceiver* receiver = nullptr;
  bool head_sent = false;
  std::string reason;
  std::string etag;
  std::string last_modified;
  std::string content_range;
  std::string date;
  curl_slist* request_headers = nullptr;
  std::optional<std::string> refusal;  // the caller's own error text
  HttpStage refusal_stage = HttpStage::Head;
  CURLcode result = CURLE_OK;
  // The stall limit: the clock restarts whenever a byte arrives. The rate
  // floor: bytes must keep coming at its pace too, window after window, so a
  // drip that keeps the stall clock young still ends.
  std::chrono::seconds stall_limit{30};
  curl_off_t bytes_seen = -1;
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  RateFloor rate_floor{stall_limit, last_byte};
  std::optional<std::string> stall_text;

  ~Transfer() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    curl_slist_free_all(request_headers);
  }

  HttpResponseHead head() const {
    HttpResponseHead out;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
    out.reason = reason;
    out.etag = etag;
    out.last_modified = last_modified;
    out.content_range = content_range;
    out.date = date;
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

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Keeps the reason phrase and the headers the caller is told of, of the
// latest response (redirects replace them).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (const std::size_t colon = line.find(':'); !line.starts_with("HTTP/") && colon != std::string_view::npos) {
    const std::string_view name = line.substr(0, colon);
    const std::string value(trimmed(line.substr(colon + 1)));
    if (equal_ignoring_case(name, "ETag")) transfer->etag = value;
    else if (equal_ignoring_case(name, "Last-Modified")) transfer->last_modified = value;
    else if (equal_ignoring_case(name, "Content-Range")) transfer->content_range = value;
    else if (equal_ignoring_case(name, "Date")) transfer->date = value;
  }
  if (line.starts_with("HTTP/")) {
    transfer->reason.clear();
    transfer->etag.clear();
    transfer->last_modified.clear();
    transfer->content_range.clear();
    transfer->date.clear();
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

// Called while a transfer waits, too: the caller's stop ends it there, and
// so does a wait past the stall limit.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->receiver->stop && transfer->receiver->stop()) {
    transfer->refusal = kStoppedText;
    transfer->refusal_stage = HttpStage::Chunk;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (downloaded != transfer->bytes_seen) {
    transfer->bytes_seen = downloaded;
    transfer->last_byte = now;
  } else if (now - transfer->last_byte >= transfer->stall_limit) {
    transfer->stall_text = http_stall_text(transfer->stall_limit);
    return 1;
  }
  if (transfer->rate_floor.keeps_up(static_cast<std::uint64_t>(std::max<curl_off_t>(downloaded, 0)), now)) return 0;
  transfer->stall_text = rate_floor_text(transfer->rate_floor.window());
  return 1;
}

std::string curl_error_text(CURLcode code, const char* buffer) {
  std::string text = curl_easy_strerror(code);
  if (buffer[0] != '\0') text.append(" (").append(buffer).append(")");
  return text;
}

Result<void> configure(Transfer& transfer) {
  CURL* h = transfer.handle;
  const CURLcode settings[] = {
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error_buffer),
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
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer),
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body),
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer),
      curl_easy_setopt(h, CURLOPT_PRIVATE, &transfer),
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L),
  };
  for (const CURLcode code : settings)
    if (code != CURLE_OK) return fail(curl_error_text(code, transfer.error_buffer));
  // HTTP/2 over TLS where the server offers it; a libcurl without HTTP/2
  // keeps HTTP/1.1.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  const CURLcode watch[] = {
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress),
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer),
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L),
  };
  for (const CURLcode code : watch)
    if (code != CURLE_OK) return fail(curl_error_text(code, transfer.error_buffer));
  return {};
}

}  // namespace

// Each GET runs on its caller's thread, on a multi handle it has to itself
// for the time of the transfer, so that the receivers of side-by-side GETs
// (writing and hashing) run on as many cores. The handles are kept between
// GETs with their connections; at most kHttpMaxConnections exist, and a
// caller beyond that waits for one.
struct HttpClient::Impl {
  std::mutex mutex;
  std::condition_variable released;
  std::vector<CURLM*> idle;
  std::size_t made = 0;

  ~Impl() {
    for (CURLM* multi : idle) curl_multi_cleanup(multi);
  }

  static CURLM* make_multi() {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return nullptr;
    const CURLMcode settings[] = {
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L),
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 1L),
    };
    for (const CURLMcode code : settings) {
      if (code != CURLM_OK) {
        curl_multi_cleanup(multi);
        return nullptr;
      }
    }
    return multi;
  }

  // An idle handle, a new one while fewer than the cap exist, or null when
  // none can be made.
  CURLM* acquire() {
    std::unique_lock lock(mutex);
    while (idle.empty() && made >= kHttpMaxConnections) released.wait(lock);
    if (!idle.empty()) {
      CURLM* multi = idle.back();
      idle.pop_back();
      return multi;
    }
    ++made;
    lock.unlock();
    CURLM* multi = make_multi();
    if (multi == nullptr) {
      lock.lock();
      --made;
      released.notify_one();
    }
    return multi;
  }

  void release(CURLM* multi) {
    const std::lock_guard lock(mutex);
    idle.push_back(multi);
    released.notify_one();
  }

  void run(Transfer& transfer) {
    CURLM* multi = acquire();
    if (multi == nullptr) {
      transfer.result = CURLE_FAILED_INIT;
      std::snprintf(transfer.error_buffer, CURL_ERROR_SIZE, "%s", "libcurl could not create a transfer handle");
      return;
    }
    if (const CURLMcode code = curl_multi_add_handle(multi, transfer.handle); code != CURLM_OK) {
      transfer.result = CURLE_FAILED_INIT;
      std::snprintf(transfer.error_buffer, CURL_ERROR_SIZE, "%s", curl_multi_strerror(code));
      release(multi);
      return;
    }
    // The progress callback runs at least once a poll, so a stop or a stall
    // ends the transfer within one.
    for (bool ended = false; !ended;) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        transfer.result = message->data.result;
        ended = true;
      }
      if (!ended) curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    curl_multi_remove_handle(multi, transfer.handle);
    release(multi);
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
  // The first handle now: a client that cannot make one fails here.
  CURLM* first = Impl::make_multi();
  if (first == nullptr) return fail("libcurl could not create a transfer handle");
  impl->idle.push_back(first);
  impl->made = 1;
  return HttpClient(std::move(impl));
}

std::expected<void, HttpError> HttpClient::get(std::string_view url, const HttpBodyReceiver& receiver,
                                               std::span<const HttpHeader> headers) {
  Transfer transfer;
  transfer.receiver = &receiver;
  transfer.stall_limit = http_stall_limit();
  transfer.last_byte = std::chrono::steady_clock::now();
  transfer.rate_floor = RateFloor(transfer.stall_limit, transfer.last_byte);
  transfer.handle = curl_easy_init();
  if (transfer.handle == nullptr)
    return std::unexpected(HttpError{HttpStage::Request, "libcurl could not create a transfer handle"});
  if (auto configured = configure(transfer); !configured)
    return std::unexpected(HttpError{HttpStage::Request, std::move(configured.error())});
  for (const HttpHeader& header : headers) {
    if (!is_sendable_header(header))
      return std::unexpected(HttpError{HttpStage::Request, "invalid request header " + header.name});
    const std::string line = header.name + ": " + header.value;
    curl_slist* longer = curl_slist_append(transfer.request_headers, line.c_str());
    if (longer == nullptr) return std::unexpected(HttpError{HttpStage::Request, "out of memory"});
    transfer.request_headers = longer;
  }
  if (transfer.request_headers != nullptr)
    curl_easy_setopt(transfer.handle, CURLOPT_HTTPHEADER, transfer.request_headers);
  const std::string target(url);
  curl_easy_setopt(transfer.handle, CURLOPT_URL, target.c_str());
  impl_->run(transfer);

  CURL* h = transfer.handle;
  const CURLcode code = transfer.result;
  if (transfer.refusal) return std::unexpected(HttpError{transfer.refusal_stage, std::move(*transfer.refusal)});
  if (code != CURLE_OK) {
    const std::string text = transfer.stall_text ? *transfer.stall_text : curl_error_text(code, transfer.error_buffer);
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
    if (code != CURLE_PARTIAL_FILE || transfer.stall_text) return std::unexpected(HttpError{HttpStage::Body, text});
    return {};
  }
  if (!transfer.send_head()) return std::unexpected(HttpError{HttpStage::Head, std::move(*transfer.refusal)});
  return {};
}

}  // namespace kelmora::platform
