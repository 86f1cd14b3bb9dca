#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_document.h"
#include "core/result.h"
#include "core/utf8.h"

namespace kelmora::json {

// The documents read here nest a few levels; deeper ones are refused
// before they can exhaust a stack.
inline constexpr std::size_t kMaxNestingDepth = 128;

// A place in a document: lines count from 1, the column is the number of
// bytes since the line's start.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

// "<message> at line L column C", as Document::error_at words it.
std::string at_position(std::string_view message, TextPosition where);

// nlohmann's exception text without its "[json.exception...] parse error at
// line L, column C: " prefix; the callers add the position their own way.
std::string library_error_text(std::string message);

// The parser reads a NUL byte as the end of input. Strict reading must use
// the whole input, so a NUL after the value is refused with this text,
// placed just after the NUL.
inline constexpr std::string_view kNulAfterValue =
    "syntax error while parsing value - unexpected NUL byte; expected end of input";

// The bytes of one document, from memory or pulled through a fixed buffer,
// with the line and column of each byte the parser has taken. The bytes
// before the document (skip_leading) do not count in positions.
class TextSource {
 public:
  // Fills the buffer; 0 at the end. Its error ends the stream.
  using Read = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;
  // Makes the next read start again at the first byte.
  using Rewind = std::function<Result<void>()>;

  static constexpr std::size_t kBufferSize = 64 * 1024;

  // A document already in memory, which must outlive the source.
  TextSource(std::string_view text, bool check_utf8);
  // Without `rewind` the source is read once: parse_stream then leaves the
  // quick reading out, since it could not start again where that stops.
  TextSource(Read read, bool check_utf8, Rewind rewind = {});
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  // Whether the bytes not yet taken begin with `mark`.
  bool starts_with(std::string_view mark);
  // Drops every leading copy of `mark` (byte-order marks).
  void skip_leading(std::string_view mark);

  // A read error, or bytes that are not UTF-8 when asked to check them.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Reads and checks the rest of the bytes; false when that fails.
  bool check_rest();

  TextPosition position();
  // Bytes taken since the document's first byte.
  std::uint64_t offset() const { return offset_of(next_); }
  // Of a byte offset at most one byte behind the current one (a parser that
  // looked one byte ahead reports the byte before).
  TextPosition position_at(std::uint64_t offset);

  // The parser's view: one byte at a time.
  bool at_end() { return next_ == limit_ && !refill(); }
  char peek() const { return *next_; }
  void advance() { ++next_; }
  // The quick reader's view: the bytes held (none before at_end() said
  // false), of which it takes `count`.
  std::string_view held() const { return {next_, static_cast<std::size_t>(limit_ - next_)}; }
  void advance(std::size_t count) { next_ += count; }

  // Whether the document can be read again from its first byte.
  bool can_restart() const { return !read_ || static_cast<bool>(rewind_); }
  // Back to the document's first byte with nothing taken; false, with the
  // error kept, when the reader cannot go back.
  bool restart();
  // After a parse that succeeded: whether the parser's last byte was a NUL
  // it took for the end (a NUL can end a value nowhere else).
  bool stopped_at_nul() const { return next_ != start_ && next_[-1] == '\0'; }

 private:
  bool refill();
  bool fill_more();
  void skip_leading_marks();
  void count_lines();
  std::uint64_t offset_of(const char* p) const { return base_ + static_cast<std::uint64_t>(p - start_); }

  Read read_;
  Rewind rewind_;
  std::string leading_mark_;  // skipped again on a restart
  std::unique_ptr<char[]> buffer_;
  bool check_utf8_ = false;
  Utf8Checker utf8_;
  std::string error_;
  bool ended_ = false;
  const char* start_ = nullptr;  // first byte held in memory
  const char* next_ = nullptr;
  const char* limit_ = nullptr;
  std::uint64_t base_ = 0;       // offset of start_ (negative offsets are bytes skipped before the document)
  const char* counted_ = nullptr;  // lines are counted up to here
  std::size_t line_ = 1;
  std::uint64_t line_start_ = 0;
  std::uint64_t previous_line_start_ = 0;
};

// The events of one document. Positions are just after what the event
// names: a scalar's last byte, a key's closing quote, "[" or "{", "]" or "}".
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // Null, boolean, number or string; the text of a string may be taken.
  virtual void value(Value& scalar, TextPosition at) = 0;
  virtual void key(std::string_view key, TextPosition at) = 0;
  // Value::Type::Array or Value::Type::Object.
  virtual void open(Value::Type type, TextPosition at) = 0;
  virtual void close(TextPosition at) = 0;
};

// Strict JSON, as Document::parse takes it (one value, then only white
// space; the same error texts), handed to `handler` as it is read, so that
// no tree of the document is ever built. On failure, check source.failed()
// first: a read error or invalid UTF-8 anywhere outranks a syntax error.
//
// The common form of a document (no float, no \u escape, no error) is read
// by a quick reader of our own; at anything else it stops, and the library
// reads the document again from its start, handing on only the events the
// quick reader had not. The handler sees the same events either way.
Result<void> parse_stream(TextSource& source, StreamHandler& handler);

// The library's reading alone: what the quick reader is checked against.
Result<void> parse_stream_with_library(TextSource& source, StreamHandler& handler);

}  // namespace kelmora::json
