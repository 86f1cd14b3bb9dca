#include "core/json_document.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "core/json_stream.h"

namespace kelmora::json {
namespace {

// An input iterator that publishes how far the parser has read, so that each
// SAX event can be tied to a position in the text.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    if (cursor_ != nullptr) *cursor_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_ = nullptr;
  const char** cursor_ = nullptr;
};

class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Builder(const char* begin, const char** cursor) : begin_(begin), cursor_(cursor) {}

  bool null() override { return scalar(Value{}); }
  bool boolean(bool v) override {
    Value value;
    value.type = Value::Type::Boolean;
    value.boolean = v;
    return scalar(std::move(value));
  }
  bool number_integer(number_integer_t v) override {
    Value value;
    value.type = Value::Type::Integer;
    value.integer = v;
    return scalar(std::move(value));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value value;
    value.type = Value::Type::Unsigned;
    value.unsigned_integer = v;
    return scalar(std::move(value));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Value value;
    value.type = Value::Type::Float;
    value.number = v;
    return scalar(std::move(value));
  }
  bool string(string_t& v) override {
    Value value;
    value.type = Value::Type::String;
    value.text = std::move(v);
    return scalar(std::move(value));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::Type::Object); }
  bool key(string_t& k) override {
    Value& object = *stack_.back();
    object.members.push_back(Member{std::move(k), Value{}});
    object.key_positions.push_back(here());
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Type::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    error_ = library_error_text(ex.what());
    return false;
  }

  Value root;
  std::string error_;
  std::size_t error_position_ = 0;

 private:
  std::size_t here() const { return static_cast<std::size_t>(*cursor_ - begin_); }

  Value* slot() {
    if (stack_.empty()) return &root;
    Value& parent = *stack_.back();
    if (parent.type == Value::Type::Array) return &parent.items.emplace_back();
    return &parent.members.back().value;
  }
  bool scalar(Value value) {
    value.position = here();
    *slot() = std::move(value);
    return true;
  }
  bool open(Value::Type type) {
    if (stack_.size() >= kMaxNestingDepth) {
      error_position_ = here();
      error_ = "recursion limit exceeded";
      return false;
    }
    Value* target = slot();
    target->type = type;
    target->position = here();
    stack_.push_back(target);
    return true;
  }
  bool close() {
    stack_.back()->end_position = here();
    stack_.pop_back();
    return true;
  }

  const char* begin_;
  const char** cursor_;
  std::vector<Value*> stack_;
};

}  // namespace

Result<Document> Document::parse(std::string_view text) {
  Document doc;
  doc.text_ = text;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return fail(doc.error_at(0, "expected value"));
  const char* cursor = text.data();
  Builder builder(text.data(), &cursor);
  TrackingIterator first(text.data(), &cursor);
  TrackingIterator last(text.data() + text.size(), nullptr);
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    if (builder.error_.empty()) return fail(doc.error_at(static_cast<std::size_t>(cursor - text.data()), "invalid JSON"));
    return fail(doc.error_at(builder.error_position_, builder.error_));
  }
  // The parser took a NUL for the end of input; a value never holds one.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) return fail(doc.error_at(nul + 1, kNulAfterValue));
  doc.root_ = std::move(builder.root);
  return doc;
}

std::string Document::error_at(std::size_t position, std::string_view message) const {
  if (position > text_.size()) position = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < position; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(message);
  out += " at line " + std::to_string(line) + " column " + std::to_string(position - line_start);
  return out;
}

}  // namespace kelmora::json
