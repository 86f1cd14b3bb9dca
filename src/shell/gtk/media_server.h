#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/result.h"
#include "shell/page_table.h"

namespace kelmora::shell::gtk {

// WebKitGTK's media player (GStreamer) cannot read from a custom URI scheme,
// so the page's video and audio files are served from memory over loopback:
// 127.0.0.1 only, a port the system picks, and a random path prefix per run.
// Nothing but the table's media files is served.
class MediaServer {
 public:
  static Result<std::unique_ptr<MediaServer>> start(const PageTable& table);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT/SECRET"; a page path appended gives its address.
  const std::string& base_url() const { return base_url_; }

 private:
  MediaServer(const PageTable& table, std::string secret) : table_(table), secret_(std::move(secret)) {}
  static gboolean on_connection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer self);
  void serve(GSocketConnection* connection);

  const PageTable& table_;
  std::string secret_;
  std::string base_url_;
  GSocketService* service_ = nullptr;
};

}  // namespace kelmora::shell::gtk
