#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelmora::platform {

// Largest piece of body handed to the caller at once.
inline constexpr std::size_t kHttpChunkSize = 262144;

// Connections one client opens to one server at most; GETs beyond them wait
// for a free one (or share one as HTTP/2 streams).
inline constexpr std::size_t kHttpMaxConnections = 4;

struct HttpResponseHead {
  long status = 0;
  std::string reason;                         // reason phrase of the final status line, may be empty
  std::optional<std::uint64_t> content_length;  // as sent; none without the header
  std::string url;                            // after redirects
  // As sent, empty when absent: the validators a later If-Range may name,
  // and the Content-Range of a 206.
  std::string etag;
  std::string last_modified;
  std::string content_range;
  std::string date;  // the response's Date, which tells a Last-Modified's strength
};

// An extra request header; values holding CR, LF or NUL are refused.
struct HttpHeader {
  std::string name;
  std::string value;
};

// Where a GET stopped: no response at all, the caller refused the head, the
// body could not be read, or the caller refused a chunk. Caller refusals
// carry the caller's own text unchanged.
enum class HttpStage { Request, Head, Body, Chunk };

struct HttpError {
  HttpStage stage = HttpStage::Request;
  std::string text;
};

// Receives the response: the head once, before any body byte, then the body
// in chunks of at most kHttpChunkSize. Returning an error stops the transfer.
// With several GETs in flight the callbacks may run on another caller's
// thread (never two of one GET at once). `stop`, when set, is asked while the
// transfer waits; true ends it at once as a refused chunk.
struct HttpBodyReceiver {
  std::function<Result<void>(const HttpResponseHead&)> on_head;
  std::function<Result<void>(std::span<const char>)> on_chunk;
  std::function<bool()> stop;
};

// One client serves a batch of requests and reuses its connections. Redirects
// are followed, TLS peers are verified, connecting may take 20 s, a whole
// request 3600 s, and a wait for the response or the next body byte
// http_stall_limit(). get() may be called from several threads at once: the
// transfers then run side by side on at most kHttpMaxConnections connections,
// over HTTP/2 where the server offers it.
class HttpClient {
 public:
  static Result<HttpClient> create();

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET of `url` unchanged, with `headers` added. Every status reaches
  // on_head; telling errors from bodies is the caller's business. A body the
  // server ends before its Content-Length (even before its first byte) ends
  // the GET without an error: the caller's length test judges it.
  std::expected<void, HttpError> get(std::string_view url, const HttpBodyReceiver& receiver,
                                     std::span<const HttpHeader> headers = {});

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 400 to 599 are errors; every other status is read as the body.
inline bool is_http_error_status(long status) { return status >= 400 && status <= 599; }

// Longest wait for the response or the next body byte before the transfer
// ends as stalled (at the Request stage before the response, the Body stage
// after it): 30 s, or KELMORA_HTTP_STALL_SECONDS (1 to 30) for tests.
std::chrono::seconds http_stall_limit();
// "no data from the server for 30 s"
std::string http_stall_text(std::chrono::seconds limit);

// Whether a header can go into a request as it is (a name of token
// characters, a value without CR, LF or NUL).
bool is_sendable_header(const HttpHeader& header);

// "HTTP status 404 Not Found for url (http://...)"
std::string http_status_error_text(const HttpResponseHead& head);

}  // namespace kelmora::platform
