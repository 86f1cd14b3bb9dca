#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_document.h"
#include "core/result.h"

namespace kelmora::json {

// Typed reads of one value; errors name what was found and the position.
Result<std::string> read_string(const Document& doc, const Value& value);
Result<bool> read_bool(const Document& doc, const Value& value);
Result<std::uint16_t> read_u16(const Document& doc, const Value& value);
Result<std::uint64_t> read_u64(const Document& doc, const Value& value);

// Reads one record by its known keys. Unknown keys are ignored; a known key
// given twice fails with "duplicate field `NAME`"; when the record allows the
// array form, an array holds the values in the order of `names` and a shorter
// one leaves the trailing fields absent.
class RecordReader {
 public:
  enum class Null { IsValue, IsAbsent };

  static Result<RecordReader> open(const Document& doc, const Value& value,
                                   std::span<const std::string_view> names,
                                   bool allow_array_form, std::string_view record_name);

  // The value given for `name` (null included), or nullptr when absent.
  const Value* find(std::string_view name) const;

  Failure missing(std::string_view name) const;

  Result<std::string> required_string(std::string_view name) const;
  Result<std::uint16_t> required_u16(std::string_view name) const;
  Result<std::uint64_t> required_u64(std::string_view name) const;
  Result<std::optional<std::string>> optional_string(std::string_view name, Null null) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view name, Null null) const;
  Result<std::optional<bool>> optional_bool(std::string_view name, Null null) const;

  // An array whose every element is read by `read(doc, element)`.
  template <class T, class ReadElement>
  Result<std::optional<std::vector<T>>> optional_array(std::string_view name, Null null,
                                                       ReadElement read) const {
    const Value* value = present(name, null);
    if (value == nullptr) return std::optional<std::vector<T>>{};
    if (value->type != Value::Type::Array) return fail(type_error(*value, "a sequence"));
    std::vector<T> out;
    out.reserve(value->items.size());
    for (const Value& element : value->items) {
      auto item = read(*doc_, element);
      if (!item) return Failure(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return std::optional<std::vector<T>>(std::move(out));
  }

  const Document& document() const { return *doc_; }
  std::string type_error(const Value& value, std::string_view expected) const;

 private:
  const Value* present(std::string_view name, Null null) const;

  const Document* doc_ = nullptr;
  const Value* value_ = nullptr;
  std::vector<std::pair<std::string_view, const Value*>> found_;
};

// "invalid type: string \"x\", expected a string" without the position.
std::string describe_unexpected(const Value& value, std::string_view expected);

}  // namespace kelmora::json
