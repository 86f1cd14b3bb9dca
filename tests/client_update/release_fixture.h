#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/release_publish.h"
#include "client_update/retry_pause.h"
#include "core/progress.h"
#include "platform/path_text.h"
#include "support/release_server.h"
#include "support/temp_dir.h"

namespace kelmora::test {

// Progress events and pauses of one run, recorded instead of shown or waited.
struct Recorder {
  std::vector<UpdateProgress> events;
  std::vector<long> pauses_ms;
  std::mutex mutex;

  ProgressSink sink() {
    return [this](const UpdateProgress& p) {
      std::lock_guard lock(mutex);
      events.push_back(p);
    };
  }
  // A transfer's event sent again while its bytes stop (same texts, fresh
  // speed) counts once: how often that happens depends on the machine's pace.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string line = e.phase + " " + std::to_string(e.percent) + " " + e.message;
      if (e.transfer && !out.empty() && out.back() == line) continue;
      out.push_back(std::move(line));
    }
    return out;
  }
};

// Records pauses instead of sleeping, for one test.
class ScopedPauses {
 public:
  explicit ScopedPauses(Recorder& recorder)
      : previous_(replace_pause_function([&recorder](std::chrono::milliseconds d) {
          std::lock_guard lock(recorder.mutex);
          recorder.pauses_ms.push_back(static_cast<long>(d.count()));
        })) {}
  ~ScopedPauses() { replace_pause_function(previous_); }

 private:
  PauseFunction previous_;
};

// A client tree published with kelmora-cli's publisher and served over loopback.
class ReleaseFixture {
 public:
  TempDir dir;
  std::filesystem::path client() const { return dir / "source"; }
  std::filesystem::path release() const { return dir / "release"; }
  std::unique_ptr<ReleaseServer> server;

  // Paths are UTF-8, as in manifests.
  void add(const std::string& path, const std::string& bytes) {
    write_text(client() / platform::path_from_utf8(path), bytes);
  }
  void remove(const std::string& path) { std::filesystem::remove(client() / platform::path_from_utf8(path)); }

  // Publishes (again) and starts the server once. With `patches`, the
  // release served so far becomes the previous one, and the new one carries
  // patches from it.
  void publish(const std::string& version, bool with_urls = true, bool patches = false) {
    const std::filesystem::path previous = dir / "previous";
    std::filesystem::remove_all(previous);
    if (patches) std::filesystem::rename(release(), previous);
    publish_with(version, with_urls, patches ? std::vector{previous} : std::vector<std::filesystem::path>{});
  }
  // Publishes with patches from every release in `previous` (kept elsewhere).
  void publish_with(const std::string& version, bool with_urls, std::vector<std::filesystem::path> previous) {
    std::filesystem::remove_all(release());
    if (!server) {
      std::filesystem::create_directories(release());
      server = std::make_unique<ReleaseServer>(release());
    }
    PublishOptions options{client(), release(), version, std::nullopt, std::nullopt};
    options.previous_dirs = std::move(previous);
    if (with_urls) {
      options.package_url = server->url("/client-release.zip");
      options.file_base_url = server->url("/client-files/");
    }
    auto published = publish_release(options);
    if (!published) throw std::runtime_error(published.error());
  }
};

}  // namespace kelmora::test
