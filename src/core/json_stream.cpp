/*
 * Reads a JSON document as a stream of events with line and column, without building a tree.
 * TextSource supplies the bytes from memory or through a refilled buffer, and parse_stream lets
 * the quick reader go first; if that stops, the source is restarted and the library parses from
 * the beginning. Adapter turns the library's callbacks into handler events and swallows those
 * already handed on. All stages share the one source, whose pointers keep the order start_,
 * counted_, next_, limit_. An error stored in the source outranks a syntax error.
 */
#include "core/json_stream.h"

#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/json_quick_read.h"

namespace kelmora::json {
namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The parser's input iterator over a source; only ever compared with the
// end iterator.
class SourceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  // Without a source the iterator counts as done, which makes it the end iterator.
  SourceIterator() = default;
  explicit SourceIterator(TextSource* source) : source_(source) {}
  // Valid only after a comparison with the end has returned false, since that is what refills the
  // buffer.
  char operator*() const { return source_->peek(); }
  SourceIterator& operator++() {
    source_->advance();
    return *this;
  }
  SourceIterator operator++(int) {
    SourceIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const SourceIterator& other) const { return done() == other.done(); }

 private:
  bool done() const { return source_ == nullptr || source_->at_end(); }
  TextSource* source_ = nullptr;
};

// Returning false from a callback stops the parse; the reason is then in error_, if one was set.
class Adapter final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The first `already_handed` events went to the handler before (from the
  // quick reader) and are not handed on again.
  Adapter(TextSource& source, StreamHandler& handler, std::size_t already_handed)
      : source_(source), handler_(handler), skip_(already_handed) {}

  bool null() override { return emit(Value::Type::Null); }
  bool boolean(bool v) override {
    // scalar_ is reused for each value and only the field of the current type is written, so a
    // handler must go by `type`; the other fields may hold older values.
    scalar_.boolean = v;
    return emit(Value::Type::Boolean);
  }
  bool number_integer(number_integer_t v) override {
    scalar_.integer = v;
    return emit(Value::Type::Integer);
  }
  bool number_unsigned(number_unsigned_t v) override {
    scalar_.unsigned_integer = v;
    return emit(Value::Type::Unsigned);
  }
  bool number_float(number_float_t v, const string_t&) override {
    scalar_.number = v;
    return emit(Value::Type::Float);
  }
  bool string(string_t& v) override {
    // A copy, not a move: the parser keeps its buffer's capacity for the
    // next string.
    scalar_.text.assign(v);
    return emit(Value::Type::String);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::Type::Object); }
  bool key(string_t& k) override {
    // Keys count as events too, so they must use up the skip count like values and brackets do.
    if (!handed_before()) handler_.key(k, source_.position());
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Type::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = library_error_text(ex.what());
    error_at_ = source_.position_at(position);
    return false;
  }

  std::string error_;
  TextPosition error_at_;

 private:
  // Must be called exactly once per event. With three events already handed on, the first three
  // calls return true and the fourth event reaches the handler.
  bool handed_before() {
    if (skip_ == 0) return false;
    --skip_;
    return true;
  }
  bool emit(Value::Type type) {
    scalar_.type = type;
    if (!handed_before()) handler_.value(scalar_, source_.position());
    return true;
  }
  bool open(Value::Type type) {
    // Checked before the event goes out: 128 open levels pass and the 129th is refused. Skipped
    // events still change depth_, so the count stays right after a restart.
    if (depth_ >= kMaxNestingDepth) {
      error_ = "recursion limit exceeded";
      error_at_ = source_.position();
      return false;
    }
    ++depth_;
    if (!handed_before()) handler_.open(type, source_.position());
    return true;
  }
  bool close() {
    --depth_;
    if (!handed_before()) handler_.close(source_.position());
    return true;
  }

  TextSource& source_;
  StreamHandler& handler_;
  Value scalar_;
  std::size_t depth_ = 0;
  std::size_t skip_ = 0;
};

Result<void> parse_with_library(TextSource& source, StreamHandler& handler, std::size_t already_handed) {
  // The library would skip a byte-order mark; strict reading refuses one.
  if (source.starts_with(kByteOrderMark)) {
    // Reading on to the end first lets a read error or invalid UTF-8 later in the input win over
    // the mark.
    if (!source.check_rest()) return fail(source.error());
    return fail(at_position("expected value", TextPosition{}));
  }
  Adapter adapter(source, handler, already_handed);
  // The last argument makes the library demand the end of input after the value.
  const bool ok = nlohmann::json::sax_parse(SourceIterator(&source), SourceIterator(), &adapter,
                                            nlohmann::json::input_format_t::json, true);
  // A read error or invalid UTF-8, even after a syntax error, is what is wrong.
  if (source.failed() || (!ok && !source.check_rest())) return fail(source.error());
  if (ok && source.stopped_at_nul()) {
    // Taken before check_rest(), which moves the source on to its end.
    const TextPosition nul = source.position();
    if (!source.check_rest()) return fail(source.error());
    return fail(at_position(kNulAfterValue, nul));
  }
  if (ok) return {};
  if (adapter.error_.empty()) return fail(at_position("invalid JSON", source.position()));
  return fail(at_position(adapter.error_, adapter.error_at_));
}

}  // namespace

std::string at_position(std::string_view message, TextPosition where) {
  std::string out(message);
  out += " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
  return out;
}

// The example below loses its bracketed tag first, then everything through the first ": ", leaving
// "text". A message that does not go on with "parse error" loses only the tag.
std::string library_error_text(std::string message) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: text"
  if (auto bracket = message.find("] "); bracket != std::string::npos && message.front() == '[')
    message.erase(0, bracket + 2);
  if (message.rfind("parse error", 0) == 0) {
    if (auto colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
  }
  return message;
}

// ended_ starts true, so nothing tries to read more, and the whole text is checked at once.
TextSource::TextSource(std::string_view text, bool check_utf8) : check_utf8_(check_utf8), ended_(true) {
  start_ = next_ = counted_ = text.data();
  limit_ = text.data() + text.size();
  if (check_utf8 && !is_valid_utf8(text)) {
    error_ = kNotUtf8;
    // Leaves nothing to take, so no byte of a refused text reaches a parser.
    next_ = counted_ = limit_;
  }
}

// All pointers start equal, meaning an empty buffer; the first at_end() does the first read.
TextSource::TextSource(Read read, bool check_utf8, Rewind rewind)
    : read_(std::move(read)), rewind_(std::move(rewind)), buffer_(new char[kBufferSize]), check_utf8_(check_utf8) {
  start_ = next_ = limit_ = counted_ = buffer_.get();
}

bool TextSource::restart() {
  if (!read_) {
    // Held in memory: bytes refused at the start stay refused.
    if (failed()) return true;
    // start_ already lies past any leading marks, so only pulled sources need to skip them again.
    next_ = counted_ = start_;
  } else {
    if (!rewind_) return false;
    if (auto rewound = rewind_(); !rewound) {
      error_ = std::move(rewound.error());
      return false;
    }
    error_.clear();
    ended_ = false;
    // The checker may have stopped inside a multi-byte character, so it must start afresh with the
    // bytes.
    utf8_ = Utf8Checker{};
    base_ = 0;
    start_ = next_ = limit_ = counted_ = buffer_.get();
  }
  line_ = 1;
  line_start_ = previous_line_start_ = 0;
  if (read_ && !leading_mark_.empty()) skip_leading_marks();
  return true;
}

// Appends after the bytes held. start_ must be at the buffer's front, as both callers arrange,
// because the write position is worked out from it.
bool TextSource::fill_more() {
  if (ended_ || failed()) return false;
  char* end = buffer_.get() + (limit_ - start_);
  auto got = read_(end, kBufferSize - static_cast<std::size_t>(end - buffer_.get()));
  if (!got) {
    error_ = std::move(got.error());
    return false;
  }
  if (*got == 0) {
    ended_ = true;
    // Catches a character cut off by the end of input.
    if (check_utf8_ && !utf8_.valid_at_end()) error_ = kNotUtf8;
    return false;
  }
  // limit_ has not moved yet, so the parser sees nothing of a chunk that fails the check.
  if (check_utf8_ && !utf8_.add(std::string_view(end, *got))) {
    error_ = kNotUtf8;
    return false;
  }
  limit_ += *got;
  return true;
}

bool TextSource::refill() {
  if (ended_ || failed()) return false;
  // Lines must be counted before the bytes are dropped and base_ moves, as both feed offset_of().
  count_lines();
  base_ += static_cast<std::uint64_t>(limit_ - start_);
  start_ = next_ = limit_ = counted_ = buffer_.get();
  return fill_more();
}

bool TextSource::starts_with(std::string_view mark) {
  if (read_ && static_cast<std::size_t>(limit_ - next_) < mark.size()) {
    // Keep what is left at the buffer's front, then top it up.
    count_lines();
    base_ = offset_of(next_);
    const auto left = static_cast<std::size_t>(limit_ - next_);
    std::memmove(buffer_.get(), next_, left);
    start_ = next_ = counted_ = buffer_.get();
    limit_ = start_ + left;
    // A reader may return less than asked, so a three-byte mark can take three reads.
    while (static_cast<std::size_t>(limit_ - next_) < mark.size() && fill_more()) {
    }
  }
  return static_cast<std::size_t>(limit_ - next_) >= mark.size() && std::memcmp(next_, mark.data(), mark.size()) == 0;
}

void TextSource::skip_leading(std::string_view mark) {
  // An empty mark would match forever in the loop of skip_leading_marks().
  if (mark.empty()) return;
  leading_mark_ = mark;
  skip_leading_marks();
}

void TextSource::skip_leading_marks() {
  while (starts_with(leading_mark_)) next_ += leading_mark_.size();
  // The document starts here: offsets count from its first byte.
  base_ = 0;
  // With base_ at 0 this makes the next byte offset 0 and keeps the marks out of line counting.
  start_ = counted_ = next_;
}

bool TextSource::check_rest() {
  while (!failed() && !ended_) {
    // Discards what is held; refill() ends the loop by setting either ended_ or an error.
    next_ = limit_;
    refill();
  }
  return !failed();
}

// Runs only when a position is needed or bytes are about to go. After taking "a\nbc", line_ is 2
// and line_start_ is 2, so offset 4 is column 2.
void TextSource::count_lines() {
  while (counted_ < next_) {
    const auto* newline =
        static_cast<const char*>(std::memchr(counted_, '\n', static_cast<std::size_t>(next_ - counted_)));
    if (newline == nullptr) {
      counted_ = next_;
      return;
    }
    ++line_;
    previous_line_start_ = line_start_;
    line_start_ = offset_of(newline) + 1;
    counted_ = newline + 1;
  }
}

TextPosition TextSource::position() {
  count_lines();
  return {line_, static_cast<std::size_t>(offset_of(next_) - line_start_)};
}

TextPosition TextSource::position_at(std::uint64_t offset) {
  count_lines();
  // Offsets beyond the bytes taken are pulled back to the last known place.
  if (offset > offset_of(next_)) offset = offset_of(next_);
  if (offset >= line_start_ || line_ == 1) return {line_, static_cast<std::size_t>(offset - std::min(offset, line_start_))};
  // The byte just taken was a line feed; the offset is on the line before.
  return {line_ - 1, static_cast<std::size_t>(offset - std::min(offset, previous_line_start_))};
}

Result<void> parse_stream(TextSource& source, StreamHandler& handler) {
  if (!source.can_restart()) return parse_with_library(source, handler, 0);
  const QuickRead quick = read_quickly(source, handler);
  if (quick.finished) return {};
  if (!source.restart()) return fail(source.error());
  // If the quick reader stopped at a float after five events, the library rereads those five
  // silently and hands on the float as the sixth.
  return parse_with_library(source, handler, quick.events);
}

Result<void> parse_stream_with_library(TextSource& source, StreamHandler& handler) {
  return parse_with_library(source, handler, 0);
}

}  // namespace kelmora::json
