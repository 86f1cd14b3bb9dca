/*
 * Turns values of a parsed document into typed C++ values, or into errors that carry a place in
 * the text. RecordReader::open checks a record's shape once and notes which known fields were
 * given. The field methods then look a name up, decide what absence or null means, and leave the
 * type check to the free read functions. An open reader holds pointers to the document and the
 * value, and views of the field names, so all of these must outlive it and stay where they are.
 */
#include "core/json_record.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kelmora::json {

// A boolean true where "a string" was wanted gives "invalid type: boolean `true`, expected a
// string". Strings are quoted whole, without escaping, while arrays and objects are named by kind
// only.
std::string describe_unexpected(const Value& value, std::string_view expected) {
  std::string found;
  switch (value.type) {
    case Value::Type::Null: found = "null"; break;
    case Value::Type::Boolean: found = std::string("boolean `") + (value.boolean ? "true" : "false") + "`"; break;
    case Value::Type::Integer: found = "integer `" + std::to_string(value.integer) + "`"; break;
    case Value::Type::Unsigned: found = "integer `" + std::to_string(value.unsigned_integer) + "`"; break;
    case Value::Type::Float: {
      // As "%g" would print it, but with a point whatever the locale.
      char buf[64];
      // Six significant digits: 1234567.0 prints as 1.23457e+06 and 0.5 as 0.5, so the text always
      // fits the 64 bytes.
      const auto written = std::to_chars(buf, buf + sizeof buf, value.number, std::chars_format::general, 6);
      found = "floating point `" + std::string(buf, written.ptr) + "`";
      break;
    }
    case Value::Type::String: found = "string \"" + value.text + "\""; break;
    case Value::Type::Array: found = "sequence"; break;
    case Value::Type::Object: found = "map"; break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

Result<std::string> read_string(const Document& doc, const Value& value) {
  if (value.type != Value::Type::String) return fail(doc.error_at(value.position, describe_unexpected(value, "a string")));
  return value.text;
}

Result<bool> read_bool(const Document& doc, const Value& value) {
  if (value.type != Value::Type::Boolean) return fail(doc.error_at(value.position, describe_unexpected(value, "a boolean")));
  return value.boolean;
}

namespace {
// An integer out of range is an "invalid value", while any other type, even a float such as 1.0,
// is an "invalid type". For u16, both -5 and 70000 are reported as invalid values with "expected
// u16".
Result<std::uint64_t> read_unsigned(const Document& doc, const Value& value, std::uint64_t max,
                                    std::string_view type_name) {
  std::uint64_t n = 0;
  if (value.type == Value::Type::Unsigned) {
    n = value.unsigned_integer;
  } else if (value.type == Value::Type::Integer && value.integer >= 0) {
    // The condition rules out negatives, so the cast keeps the number.
    n = static_cast<std::uint64_t>(value.integer);
  } else if (value.type == Value::Type::Integer) {
    return fail(doc.error_at(value.position, "invalid value: integer `" + std::to_string(value.integer) +
                                                 "`, expected " + std::string(type_name)));
  } else {
    return fail(doc.error_at(value.position, describe_unexpected(value, type_name)));
  }
  if (n > max)
    return fail(doc.error_at(value.position, "invalid value: integer `" + std::to_string(n) + "`, expected " +
                                                 std::string(type_name)));
  return n;
}
}  // namespace

Result<std::uint16_t> read_u16(const Document& doc, const Value& value) {
  auto n = read_unsigned(doc, value, std::numeric_limits<std::uint16_t>::max(), "u16");
  // The error has to be moved into a Failure because the two Result types differ.
  if (!n) return Failure(std::move(n.error()));
  // The limit of 65535 is already enforced, so narrowing loses nothing.
  return static_cast<std::uint16_t>(*n);
}

// With the type's own maximum as limit the range check never fires; only negatives and
// non-integers fail.
Result<std::uint64_t> read_u64(const Document& doc, const Value& value) {
  return read_unsigned(doc, value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<RecordReader> RecordReader::open(const Document& doc, const Value& value,
                                        std::span<const std::string_view> names, bool allow_array_form,
                                        std::string_view record_name) {
  RecordReader reader;
  reader.doc_ = &doc;
  reader.value_ = &value;
  if (value.type == Value::Type::Object) {
    for (std::size_t i = 0; i < value.members.size(); ++i) {
      const auto& [key, member] = value.members[i];
      const auto known = std::find(names.begin(), names.end(), key);
      if (known == names.end()) continue;
      // found_ holds just the fields met so far, so a hit means a repeat, and the error points at
      // the later key. Unknown keys were passed over above and may repeat.
      if (reader.find(key) != nullptr)
        return fail(doc.error_at(value.key_positions[i], "duplicate field `" + key + "`"));
      // The pointer leads to the member inside `value`; nothing is copied.
      reader.found_.emplace_back(*known, &member);
    }
    return reader;
  }
  if (allow_array_form && value.type == Value::Type::Array) {
    // This check also keeps names[i] in range below. With three names, two items fill the first
    // two and find() gives nullptr for the third. A null item still counts as given.
    if (value.items.size() > names.size())
      return fail(doc.error_at(value.end_position, "invalid length " + std::to_string(value.items.size()) +
                                                       ", expected " + std::string(record_name) + " with at most " +
                                                       std::to_string(names.size()) + " elements"));
    for (std::size_t i = 0; i < value.items.size(); ++i) reader.found_.emplace_back(names[i], &value.items[i]);
    return reader;
  }
  return fail(doc.error_at(value.position, describe_unexpected(value, record_name)));
}

const Value* RecordReader::find(std::string_view name) const {
  for (const auto& [key, value] : found_)
    if (key == name) return value;
  return nullptr;
}

Failure RecordReader::missing(std::string_view name) const {
  // Points at the record's end, where the field could still have come; an end_position of 0 counts
  // as not set and falls back to the start.
  const std::size_t at = value_->end_position != 0 ? value_->end_position : value_->position;
  return fail(doc_->error_at(at, "missing field `" + std::string(name) + "`"));
}

std::string RecordReader::type_error(const Value& value, std::string_view expected) const {
  return doc_->error_at(value.position, describe_unexpected(value, expected));
}

// Null becomes absence only under IsAbsent. Under IsValue it is passed on, and the typed reads
// then refuse it as a wrong type.
const Value* RecordReader::present(std::string_view name, Null null) const {
  const Value* value = find(name);
  if (value != nullptr && null == Null::IsAbsent && value->type == Value::Type::Null) return nullptr;
  return value;
}

// A null is found like any other value, so it fails with "invalid type: null, expected a string"
// and not as a missing field.
Result<std::string> RecordReader::required_string(std::string_view name) const {
  const Value* value = find(name);
  if (value == nullptr) return missing(name);
  return read_string(*doc_, *value);
}

Result<std::uint16_t> RecordReader::required_u16(std::string_view name) const {
  const Value* value = find(name);
  if (value == nullptr) return missing(name);
  return read_u16(*doc_, *value);
}

Result<std::uint64_t> RecordReader::required_u64(std::string_view name) const {
  const Value* value = find(name);
  if (value == nullptr) return missing(name);
  return read_u64(*doc_, *value);
}

// An empty optional means absent; a value of the wrong type is a failure and is not treated as
// absent.
Result<std::optional<std::string>> RecordReader::optional_string(std::string_view name, Null null) const {
  const Value* value = present(name, null);
  if (value == nullptr) return std::optional<std::string>{};
  auto text = read_string(*doc_, *value);
  if (!text) return Failure(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::uint64_t>> RecordReader::optional_u64(std::string_view name, Null null) const {
  const Value* value = present(name, null);
  if (value == nullptr) return std::optional<std::uint64_t>{};
  auto n = read_u64(*doc_, *value);
  if (!n) return Failure(std::move(n.error()));
  return std::optional<std::uint64_t>(*n);
}

Result<std::optional<bool>> RecordReader::optional_bool(std::string_view name, Null null) const {
  const Value* value = present(name, null);
  if (value == nullptr) return std::optional<bool>{};
  auto b = read_bool(*doc_, *value);
  if (!b) return Failure(std::move(b.error()));
  return std::optional<bool>(*b);
}

}  // namespace kelmora::json
