// libFuzzer target: the release manifest and the installed record read as a
// stream in pieces (as from a file) against the same bytes read at once, and
// the JSON layer against Document::parse, and its quick reading against the
// library's alone. The first byte picks the piece size. The readings must
// agree: accept or refuse alike, the same values and events, the same error
// text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client_update/manifest_files.h"
#include "client_update/manifest_stream.h"
#include "core/utf8.h"
#include "fuzz_support.h"

namespace {

using namespace kelmora;
using fuzz::require;

std::string describe(const std::vector<ManifestFileEntry>& files) {
  std::string out;
  for (const auto& file : files) {
    out += file.path + '\n' + file.sha256 + '\n' + std::to_string(file.size) + '\n';
    for (const auto& patch : file.patches)
      out += " " + patch.from_sha256 + ' ' + patch.url + ' ' + std::to_string(patch.size) + ' ' + patch.sha256 + '\n';
  }
  return out;
}

std::string describe(const std::optional<std::string>& text) { return text ? "+" + *text : "-"; }

std::string describe(const Result<RemoteUpdateManifest>& manifest) {
  if (!manifest) return "error " + manifest.error();
  return describe(manifest->client_version) + '\n' + describe(manifest->package_url) + '\n' +
         describe(manifest->file_base_url) + '\n' + describe(manifest->package_sha256) + '\n' +
         (manifest->package_size ? std::to_string(*manifest->package_size) : "-") + '\n' +
         describe(manifest->files_manifest);
}

std::string describe(const Result<InstalledManifest>& record) {
  if (!record) return "error " + record.error();
  return record->client_version + '\n' + record->package_sha256 + '\n' +
         (record->serial ? std::to_string(*record->serial) : "-") + '\n' + describe(record->files_manifest);
}

// Every event with its value and position.
class Trace final : public json::StreamHandler {
 public:
  // Only the field of the scalar's type means anything.
  void value(json::Value& scalar, json::TextPosition at) override {
    std::string what = std::to_string(static_cast<int>(scalar.type)) + ' ';
    switch (scalar.type) {
      case json::Value::Type::Boolean: what += scalar.boolean ? "true" : "false"; break;
      case json::Value::Type::Integer: what += std::to_string(scalar.integer); break;
      case json::Value::Type::Unsigned: what += std::to_string(scalar.unsigned_integer); break;
      case json::Value::Type::Float: what += std::to_string(scalar.number); break;
      case json::Value::Type::String: what += scalar.text; break;
      default: break;
    }
    add(what, at);
    // Handlers may take the text; the readers must not count on it staying.
    scalar.text = "taken";
  }
  void key(std::string_view key, json::TextPosition at) override { add("key " + std::string(key), at); }
  void open(json::Value::Type type, json::TextPosition at) override {
    add("open " + std::to_string(static_cast<int>(type)), at);
  }
  void close(json::TextPosition at) override { add("close", at); }
  std::string events;

 private:
  void add(const std::string& what, json::TextPosition at) {
    events += what + '@' + std::to_string(at.line) + ':' + std::to_string(at.column) + '\n';
  }
};

std::string describe(const Result<void>& result, const Trace& trace) {
  return (result ? std::string("ok\n") : "error " + result.error() + '\n') + trace.events;
}

class Ignore final : public json::StreamHandler {
 public:
  void value(json::Value&, json::TextPosition) override {}
  void key(std::string_view, json::TextPosition) override {}
  void open(json::Value::Type, json::TextPosition) override {}
  void close(json::TextPosition) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The JSON layer: the streamed parser says what Document::parse says.
  {
    json::TextSource at_once(text, false);
    Ignore ignore;
    auto streamed = json::parse_stream(at_once, ignore);
    auto document = json::Document::parse(text);
    require(streamed.has_value() == document.has_value(), "stream and document disagree on accepting");
    if (!streamed) require(streamed.error() == document.error(), "stream and document disagree on the error");
  }

  // The quick reading hands on what the library's alone does, in memory and
  // in pieces (where it may start again from the first byte).
  {
    json::TextSource library_source(text, true);
    Trace library_trace;
    auto library = json::parse_stream_with_library(library_source, library_trace);
    json::TextSource quick_source(text, true);
    Trace quick_trace;
    auto quick = json::parse_stream(quick_source, quick_trace);
    require(describe(quick, quick_trace) == describe(library, library_trace), "quick reading differs in memory");

    json::TextSource library_pieces(fuzz::pieces(text, piece), true);
    Trace library_pieces_trace;
    library = json::parse_stream_with_library(library_pieces, library_pieces_trace);
    fuzz::RewoundPieces again(text, piece);
    json::TextSource quick_pieces(again.read(), true, again.rewind());
    Trace quick_pieces_trace;
    quick = json::parse_stream(quick_pieces, quick_pieces_trace);
    require(describe(quick, quick_pieces_trace) == describe(library, library_pieces_trace),
            "quick reading differs in pieces");
  }

  {
    json::TextSource at_once(text, true);
    at_once.skip_leading("\xEF\xBB\xBF");
    auto whole = stream_release_manifest(at_once);
    json::TextSource in_pieces(fuzz::pieces(text, piece), true);
    in_pieces.skip_leading("\xEF\xBB\xBF");
    auto streamed = stream_release_manifest(in_pieces);
    fuzz::expect_described(whole);
    require(describe(whole) == describe(streamed), "release manifest read in pieces differs");
    require(at_once.failed() == in_pieces.failed(), "release manifest: read failure differs");
  }
  {
    auto whole = parse_installed_manifest(text);
    json::TextSource in_pieces(fuzz::pieces(text, piece), true);
    auto streamed = stream_installed_manifest(in_pieces);
    fuzz::expect_described(whole);
    require(describe(whole) == describe(streamed), "installed record read in pieces differs");
    if (whole) {
      // What is accepted is written back and reads the same.
      auto written = installed_manifest_text(*whole);
      require(written.has_value(), "accepted record cannot be written");
      auto again = parse_installed_manifest(*written);
      require(describe(again) == describe(whole), "installed record changes when written and read back");
    }
  }
  return 0;
}
