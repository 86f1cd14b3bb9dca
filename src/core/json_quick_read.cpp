#include "core/json_quick_read.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::json {
namespace {

// Positions must match the library's: it takes one byte past a number
// (then gives it back to itself), and reports positions after that byte.
constexpr int kEnd = -1;   // no byte left
constexpr int kStop = -2;  // left to the library

constexpr std::size_t kMaxQuickDigits = 18;  // below 2^63 either sign

// Bytes a string holds as they are: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

class QuickReader {
 public:
  QuickReader(TextSource& source, StreamHandler& handler) : source_(source), handler_(handler) {}

  QuickRead run() {
    if (!read_document()) return {false, events_};
    return {true, events_};
  }

 private:
  // The next byte, taken; kEnd at a true end, kStop after a read error.
  int take() {
    if (pending_ != kNone) {
      const int c = pending_;
      pending_ = kNone;
      return c;
    }
    if (source_.at_end()) return source_.failed() ? kStop : kEnd;
    const auto c = static_cast<unsigned char>(source_.peek());
    source_.advance();
    // Line feeds are taken only here: strings hold none.
    if (c == '\n') {
      ++line_;
      line_start_ = source_.offset();
    }
    return c;
  }

  // As the source counts positions, without its search for line feeds.
  TextPosition position() const {
    return {line_, static_cast<std::size_t>(source_.offset() - line_start_)};
  }

  // The first byte of the next token, taken, past white space.
  int token() {
    int c = take();
    while (is_space(c)) c = take();
    return c;
  }

  bool read_document() {
    // true: an array; false: an object.
    std::vector<bool> open;
    int c = token();
    while (true) {
      // A value starts with c.
      if (c == '{' || c == '[') {
        if (open.size() >= kMaxNestingDepth) return false;
        const bool array = c == '[';
        emit_open(array ? Value::Type::Array : Value::Type::Object);
        c = token();
        if (c == (array ? ']' : '}')) {
          emit_close();
        } else if (array) {
          open.push_back(true);
          continue;
        } else {
          if (c != '"' || !read_key()) return false;
          if (token() != ':') return false;
          open.push_back(false);
          c = token();
          continue;
        }
      } else if (!read_scalar(c)) {
        return false;
      }
      // After a value: a separator or the end of what holds it.
      while (true) {
        if (open.empty()) return token() == kEnd;
        c = token();
        if (c == ',') break;
        if (c != (open.back() ? ']' : '}')) return false;
        emit_close();
        open.pop_back();
      }
      if (!open.back()) {
        if (token() != '"' || !read_key()) return false;
        if (token() != ':') return false;
      }
      c = token();
    }
  }

  bool read_scalar(int c) {
    switch (c) {
      case '"':
        scalar_.text.clear();
        if (!read_string(scalar_.text)) return false;
        return emit_value(Value::Type::String);
      case 't':
        if (!read_literal("rue")) return false;
        scalar_.boolean = true;
        return emit_value(Value::Type::Boolean);
      case 'f':
        if (!read_literal("alse")) return false;
        scalar_.boolean = false;
        return emit_value(Value::Type::Boolean);
      case 'n':
        if (!read_literal("ull")) return false;
        return emit_value(Value::Type::Null);
      default:
        return (c == '-' || is_digit(c)) && read_integer(c);
    }
  }

  bool read_literal(std::string_view rest) {
    for (const char expected : rest) {
      if (take() != static_cast<unsigned char>(expected)) return false;
    }
    return true;
  }

  bool read_integer(int c) {
    const bool negative = c == '-';
    if (negative) c = take();
    if (!is_digit(c)) return false;
    std::uint64_t value = static_cast<std::uint64_t>(c - '0');
    std::size_t digits = 1;
    const bool zero = c == '0';
    while (true) {
      c = take();
      if (!is_digit(c)) break;
      // A leading zero, or a number too long to be sure of its type.
      if (zero || ++digits > kMaxQuickDigits) return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (c == '.' || c == 'e' || c == 'E' || c == kStop) return false;
    // The byte after the number stays taken, as the library leaves it.
    pending_ = c;
    if (negative) {
      scalar_.integer = -static_cast<std::int64_t>(value);
      return emit_value(Value::Type::Integer);
    }
    scalar_.unsigned_integer = value;
    return emit_value(Value::Type::Unsigned);
  }

  bool read_key() {
    key_.clear();
    if (!read_string(key_)) return false;
    ++events_;
    handler_.key(key_, position());
    return true;
  }

  // After the opening quote, up to and with the closing one.
  bool read_string(std::string& out) {
    while (true) {
      if (source_.at_end()) return false;
      const std::string_view held = source_.held();
      std::size_t plain = 0;
      while (plain < held.size() && kPlainStringBytes[static_cast<unsigned char>(held[plain])]) ++plain;
      out.append(held.data(), plain);
      source_.advance(plain);
      if (plain == held.size()) continue;
      const auto c = static_cast<unsigned char>(held[plain]);
      source_.advance();
      if (c == '"') return true;
      if (c == '\\') {
        if (!read_escape(out)) return false;
      } else if (c < 0x80 || !read_utf8(c, out)) {
        return false;  // a control byte, or not UTF-8
      }
    }
  }

  bool read_escape(std::string& out) {
    switch (take()) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      default: return false;  // \u and anything wrong
    }
  }

  // The rest of a sequence that starts with `lead`, by the library's rules
  // (shortest form, no surrogates, nothing past U+10FFFF).
  bool read_utf8(unsigned char lead, std::string& out) {
    int low = 0x80;
    int high = 0xBF;
    int more = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    out += static_cast<char>(lead);
    for (int i = 0; i < more; ++i) {
      const int c = take();
      if (c < low || c > high) return false;
      out += static_cast<char>(c);
      low = 0x80;
      high = 0xBF;
    }
    return true;
  }

  bool emit_value(Value::Type type) {
    scalar_.type = type;
    ++events_;
    handler_.value(scalar_, position());
    return true;
  }
  void emit_open(Value::Type type) {
    ++events_;
    handler_.open(type, position());
  }
  void emit_close() {
    ++events_;
    handler_.close(position());
  }

  static constexpr int kNone = -3;

  TextSource& source_;
  StreamHandler& handler_;
  Value scalar_;
  std::string key_;
  int pending_ = kNone;
  std::size_t events_ = 0;
  std::size_t line_ = 1;
  std::uint64_t line_start_ = 0;
};

}  // namespace

QuickRead read_quickly(TextSource& source, StreamHandler& handler) { return QuickReader(source, handler).run(); }

}  // namespace kelmora::json
