#include "shell/gtk/page_scheme.h"

#include <gio/gunixinputstream.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>

namespace kelmora::shell::gtk {

namespace {

// Files up to this size are decoded whole; larger ones (the video) stream.
constexpr std::uint64_t kWholeFileLimit = 1u << 20;

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* body = g_memory_input_stream_new_from_data(reason, -1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, -1);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

// A decoding thread feeds one end of a socket pair; the web view reads the
// other. Closing the reader (a cancelled load) ends the thread's sends.
GInputStream* streamed_body(const PageTable& table, const PageFile& file) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  std::thread([&table, &file, out = fds[1]] {
    PageFileReader reader(table, file);
    std::array<std::uint8_t, 256 * 1024> buffer;
    while (true) {
      auto got = reader.read(buffer);
      if (!got || *got == 0) break;
      std::size_t sent = 0;
      while (sent < *got) {
        const ssize_t n = send(out, buffer.data() + sent, *got - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (sent < *got) break;
    }
    close(out);
  }).detach();
  return g_unix_input_stream_new(fds[0], TRUE);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& table = *static_cast<const PageTable*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  char* path = raw_path ? g_uri_unescape_string(raw_path, nullptr) : nullptr;
  const PageFile* file = path ? find_page_file(table, path) : nullptr;
  const std::string_view type = path ? content_type_for(path) : std::string_view();
  g_free(path);
  // Only the table is served; no path ever reaches the disk.
  if (!file) return finish_with_status(request, 404, "Not Found");

  GInputStream* body = nullptr;
  if (file->size <= kWholeFileLimit) {
    auto bytes = decode_page_file(table, *file);
    if (!bytes) return finish_with_status(request, 500, "Internal Server Error");
    auto* text = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    body = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
  } else {
    body = streamed_body(table, *file);
    if (!body) return finish_with_status(request, 500, "Internal Server Error");
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(file->size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageTable& table) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page_file, const_cast<PageTable*>(&table),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so the page is a secure context; CORS-enabled so the module
  // script and the style sheet (crossorigin) load. Plain HTTP requests to the
  // game server still go out from it (checked on WebKitGTK 2.50).
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace kelmora::shell::gtk
