#include "client_update/manifest_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_record.h"

namespace kelmora {
namespace {

using json::at_position;
using json::describe_unexpected;
using json::TextPosition;
using json::Value;
using Type = Value::Type;

struct Shape {
  std::span<const std::string_view> names;
  std::string_view record_name;
  int list_field;  // index of the file list, -1 when there is none
};

constexpr std::array<std::string_view, 4> kEntryNames{"path", "size", "sha256", "executable"};
constexpr std::array<std::string_view, 6> kReleaseNames{"clientVersion", "packageUrl",  "fileBaseUrl",
                                                        "packageSha256", "packageSize", "filesManifest"};
constexpr std::array<std::string_view, 4> kRecordNames{"clientVersion", "packageSha256", "filesManifest", "serial"};
constexpr std::size_t kMostFields = std::max({kEntryNames.size(), kReleaseNames.size(), kRecordNames.size()});
constexpr int index_of(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}
constexpr Shape kEntry{kEntryNames, "struct ManifestFileEntry", -1};
constexpr Shape kRelease{kReleaseNames, "struct RemoteUpdateManifest", index_of(kReleaseNames, "filesManifest")};
constexpr Shape kRecord{kRecordNames, "struct InstalledManifest", index_of(kRecordNames, "filesManifest")};

struct Field {
  bool present = false;
  Value value;  // a container is kept by its type only
  TextPosition at;
};

// One record while it streams past: the values of its known keys, and the
// first repeated key. Its faults are judged when it ends, in the order the
// whole-document reading judges them, so that a document with several
// faults reports the same one.
class Record {
 public:
  void start(const Shape& shape, bool array_form) {
    shape_ = &shape;
    array_form_ = array_form;
    items_ = 0;
    target_ = -1;
    duplicate_.clear();
    for (auto& field : fields_) field.present = false;
  }

  void key(std::string_view key, TextPosition at) {
    target_ = -1;
    for (std::size_t i = 0; i < shape_->names.size(); ++i) {
      if (shape_->names[i] != key) continue;
      if (!fields_[i].present)
        target_ = static_cast<int>(i);
      else if (duplicate_.empty())
        duplicate_ = at_position("duplicate field `" + std::string(key) + "`", at);
      return;
    }
  }

  // The field the value now starting fills, or -1 when it is not kept.
  int take_target() {
    if (!array_form_) return std::exchange(target_, -1);
    const std::size_t index = items_++;
    return index < shape_->names.size() ? static_cast<int>(index) : -1;
  }

  void keep(int index, const Value& value, TextPosition at) {
    Field& field = fields_[static_cast<std::size_t>(index)];
    field.present = true;
    field.value.type = value.type;
    field.value.boolean = value.boolean;
    field.value.integer = value.integer;
    field.value.unsigned_integer = value.unsigned_integer;
    field.value.number = value.number;
    if (value.type == Type::String) field.value.text = value.text;
    field.at = at;
  }
  void keep_container(int index, Type type, TextPosition at) {
    Field& field = fields_[static_cast<std::size_t>(index)];
    field.present = true;
    field.value.type = type;
    field.at = at;
  }

  void end(TextPosition at) { end_ = at; }

  // What opening the record reports: a repeated key, too many items.
  Result<void> opened() const {
    if (!duplicate_.empty()) return fail(duplicate_);
    if (array_form_ && items_ > shape_->names.size())
      return fail(at_position("invalid length " + std::to_string(items_) + ", expected " +
                                  std::string(shape_->record_name) + " with at most " +
                                  std::to_string(shape_->names.size()) + " elements",
                              end_));
    return {};
  }

  // The field's value, or nullptr when absent (or null, where null counts as absent).
  Field* present(int index, bool null_is_absent) {
    Field& field = fields_[static_cast<std::size_t>(index)];
    if (!field.present || (null_is_absent && field.value.type == Type::Null)) return nullptr;
    return &field;
  }

  Failure missing(int index) const {
    return fail(at_position("missing field `" + std::string(shape_->names[static_cast<std::size_t>(index)]) + "`", end_));
  }

  Result<std::string> required_string(int index) {
    Field* field = present(index, false);
    if (!field) return missing(index);
    return text_of(*field);
  }
  Result<std::uint64_t> required_u64(int index) {
    Field* field = present(index, false);
    if (!field) return missing(index);
    return u64_of(*field);
  }
  Result<std::optional<std::string>> optional_string(int index) {
    Field* field = present(index, true);
    if (!field) return std::optional<std::string>{};
    auto text = text_of(*field);
    if (!text) return Failure(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
  }
  Result<std::optional<std::uint64_t>> optional_u64(int index) {
    Field* field = present(index, true);
    if (!field) return std::optional<std::uint64_t>{};
    auto n = u64_of(*field);
    if (!n) return Failure(std::move(n.error()));
    return std::optional<std::uint64_t>(*n);
  }

  // Absent or null is false.
  Result<bool> optional_bool(int index) {
    const Field* field = present(index, true);
    if (!field) return false;
    if (field->value.type != Type::Boolean) return type_error(*field, "a boolean");
    return field->value.boolean;
  }

  static Failure type_error(const Field& field, std::string_view expected) {
    return fail(at_position(describe_unexpected(field.value, expected), field.at));
  }

 private:
  static Result<std::string> text_of(Field& field) {
    if (field.value.type != Type::String) return type_error(field, "a string");
    return std::move(field.value.text);
  }
  static Result<std::uint64_t> u64_of(const Field& field) {
    const Value& value = field.value;
    if (value.type == Type::Unsigned) return value.unsigned_integer;
    if (value.type == Type::Integer && value.integer >= 0) return static_cast<std::uint64_t>(value.integer);
    if (value.type == Type::Integer)
      return fail(at_position("invalid value: integer `" + std::to_string(value.integer) + "`, expected u64", field.at));
    return type_error(field, "u64");
  }

  const Shape* shape_ = &kEntry;
  bool array_form_ = false;
  std::size_t items_ = 0;
  int target_ = -1;
  std::array<Field, kMostFields> fields_;
  std::string duplicate_;
  TextPosition end_;
};

Result<ManifestFileEntry> read_entry(Record& entry) {
  KELMORA_TRY_STATUS(entry.opened());
  auto path = entry.required_string(0);
  if (!path) return Failure(std::move(path.error()));
  auto size = entry.required_u64(1);
  if (!size) return Failure(std::move(size.error()));
  auto sha256 = entry.required_string(2);
  if (!sha256) return Failure(std::move(sha256.error()));
  auto executable = entry.optional_bool(3);
  if (!executable) return Failure(std::move(executable.error()));
  return ManifestFileEntry{std::move(*path), std::move(*sha256), *size, {}, *executable};
}

// An entry's "patches" list as it streams past. A patch is only an
// optimisation, so a list that breaks its shape (wrong types, a missing or
// repeated key, a nested container) is dropped whole instead of failing the
// manifest.
class PatchList {
 public:
  static constexpr std::array<std::string_view, 4> kNames{"fromSha256", "url", "size", "sha256"};

  void start() {
    patches_.clear();
    broken_ = false;
    in_patch_ = false;
  }
  bool in_patch() const { return in_patch_; }

  // A container opening right inside the list: a patch when it is an object.
  void open(Type type) {
    if (type != Type::Object) {
      broken_ = true;
      return;
    }
    in_patch_ = true;
    seen_ = 0;
    target_ = -1;
    patches_.emplace_back();
  }
  void close_patch() {
    in_patch_ = false;
    if (seen_ != (1u << kNames.size()) - 1) broken_ = true;
  }
  void key(std::string_view key) {
    target_ = index_of(kNames, key);
    if (target_ >= 0 && (seen_ & (1u << target_)) != 0) broken_ = true;
  }
  void value(const Value& value) {
    if (!in_patch_) {
      broken_ = true;
      return;
    }
    const int index = std::exchange(target_, -1);
    if (index < 0) return;
    seen_ |= 1u << index;
    FilePatch& patch = patches_.back();
    if (index == 2) {
      if (value.type == Type::Unsigned)
        patch.size = value.unsigned_integer;
      else if (value.type == Type::Integer && value.integer >= 0)
        patch.size = static_cast<std::uint64_t>(value.integer);
      else
        broken_ = true;
      return;
    }
    if (value.type != Type::String) {
      broken_ = true;
      return;
    }
    std::string& text = index == 0 ? patch.from_sha256 : index == 1 ? patch.url : patch.sha256;
    text = value.text;
  }
  // A container where a patch's value stands: wrong for the known keys.
  void nested_value() {
    if (std::exchange(target_, -1) >= 0) broken_ = true;
  }

  std::vector<FilePatch> take() {
    if (broken_) return {};
    return std::move(patches_);
  }

 private:
  std::vector<FilePatch> patches_;
  bool broken_ = false;
  bool in_patch_ = false;
  unsigned seen_ = 0;
  int target_ = -1;
};

// The entry keys of patch lists: zstd patches, then bsdiff ones (a key older
// launchers skip).
constexpr std::array<std::string_view, 2> kPatchKeys{"patches", "bsdiffPatches"};

// Follows the document: the top record, its file list, one entry at a time;
// everything else (unknown keys, surplus items) is skipped as it passes.
// A published entry takes about 130 bytes; fewer is only a larger guess.
constexpr std::uint64_t kTypicalEntryBytes = 100;
constexpr std::uint64_t kMostEntriesReserved = 1 << 18;

class ManifestEvents final : public json::StreamHandler {
 public:
  ManifestEvents(const Shape& shape, std::uint64_t document_size) : shape_(shape) {
    // A list grown entry by entry touches about twice its final memory
    // (each growth a fresh block), which costs more than reading it.
    files_.reserve(static_cast<std::size_t>(std::min(document_size / kTypicalEntryBytes, kMostEntriesReserved)));
  }

  void value(Value& scalar, TextPosition at) override {
    if (skip_ > 0) return;
    if (in_patches_) {
      patches_.value(scalar);
    } else if (in_entry_) {
      // "patches": null, a number...: no patches.
      if (std::exchange(patches_key_, -1) >= 0) return;
      if (const int index = entry_.take_target(); index >= 0) entry_.keep(index, scalar, at);
    } else if (in_list_) {
      list_fault(at_position(describe_unexpected(scalar, kEntry.record_name), at));
    } else if (in_top_) {
      if (const int index = top_.take_target(); index >= 0) top_.keep(index, scalar, at);
    } else {
      root_fault_ = at_position(describe_unexpected(scalar, shape_.record_name), at);
    }
  }

  void key(std::string_view key, TextPosition at) override {
    if (skip_ > 0) return;
    if (in_patches_) {
      patches_.key(key);
    } else if (in_entry_) {
      entry_.key(key, at);
      // A second "patches" key drops the list like any malformed one.
      patches_key_ = index_of(kPatchKeys, key);
      if (patches_key_ >= 0 && patches_seen_[patches_key_]) entry_patches_broken_[patches_key_] = true;
    }
    else if (in_top_ && !in_list_)
      top_.key(key, at);
  }

  void open(Type type, TextPosition at) override {
    if (skip_ > 0) {
      ++skip_;
    } else if (in_patches_) {
      if (patches_.in_patch()) {
        patches_.nested_value();
        ++skip_;
      } else {
        patches_.open(type);
        if (!patches_.in_patch()) ++skip_;
      }
    } else if (in_entry_) {
      if (const int kind = std::exchange(patches_key_, -1);
          kind >= 0 && !patches_seen_[kind] && type == Type::Array) {
        patches_seen_[kind] = true;
        patches_.start();
        in_patches_ = true;
        patches_kind_ = kind;
        return;
      }
      if (const int index = entry_.take_target(); index >= 0) entry_.keep_container(index, type, at);
      ++skip_;
    } else if (in_list_) {
      // Once an entry failed, the rest only has to be well-formed JSON.
      if (!list_fault_.empty()) {
        ++skip_;
        return;
      }
      entry_.start(kEntry, type == Type::Array);
      in_entry_ = true;
      patches_key_ = -1;
      for (int kind = 0; kind < 2; ++kind) {
        patches_seen_[kind] = false;
        entry_patches_broken_[kind] = false;
        entry_patches_[kind].clear();
      }
    } else if (in_top_) {
      const int index = top_.take_target();
      if (index >= 0) top_.keep_container(index, type, at);
      if (index >= 0 && index == shape_.list_field && type == Type::Array)
        in_list_ = true;
      else
        ++skip_;
    } else {
      top_.start(shape_, type == Type::Array);
      in_top_ = true;
    }
  }

  void close(TextPosition at) override {
    if (skip_ > 0) {
      --skip_;
    } else if (in_patches_) {
      if (patches_.in_patch()) {
        patches_.close_patch();
      } else {
        in_patches_ = false;
        entry_patches_[patches_kind_] = patches_.take();
      }
    } else if (in_entry_) {
      in_entry_ = false;
      entry_.end(at);
      if (!list_fault_.empty()) return;
      auto entry = read_entry(entry_);
      if (entry && !entry_patches_broken_[0]) entry->patches = std::move(entry_patches_[0]);
      if (entry && !entry_patches_broken_[1]) entry->bsdiff_patches = std::move(entry_patches_[1]);
      if (entry)
        files_.push_back(std::move(*entry));
      else
        list_fault(std::move(entry.error()));
    } else if (in_list_) {
      in_list_ = false;
    } else if (in_top_) {
      in_top_ = false;
      top_.end(at);
    }
  }

  // The top record's checks, once the whole document has been read.
  Result<void> opened() const {
    if (!root_fault_.empty()) return fail(root_fault_);
    return top_.opened();
  }
  Record& top() { return top_; }

  // The file list: absent is empty, null is refused.
  Result<std::vector<ManifestFileEntry>> files() {
    const Field* field = top_.present(shape_.list_field, false);
    if (!field) return std::vector<ManifestFileEntry>{};
    if (field->value.type != Type::Array) return Record::type_error(*field, "a sequence");
    if (!list_fault_.empty()) return fail(list_fault_);
    return std::move(files_);
  }

 private:
  void list_fault(std::string text) {
    if (!list_fault_.empty()) return;
    list_fault_ = std::move(text);
    std::vector<ManifestFileEntry>().swap(files_);
  }

  const Shape& shape_;
  Record top_;
  Record entry_;
  std::vector<ManifestFileEntry> files_;
  std::string list_fault_;
  std::string root_fault_;
  std::size_t skip_ = 0;  // depth inside a value that is not kept
  PatchList patches_;
  // Each kind of patch list apart, by its place in kPatchKeys.
  std::vector<FilePatch> entry_patches_[2];
  bool in_patches_ = false;
  int patches_kind_ = 0;
  int patches_key_ = -1;  // the kind of list the entry's value now starting is
  bool patches_seen_[2] = {false, false};
  bool entry_patches_broken_[2] = {false, false};
  bool in_top_ = false;
  bool in_list_ = false;
  bool in_entry_ = false;
};

}  // namespace

Result<RemoteUpdateManifest> stream_release_manifest(json::TextSource& source, std::uint64_t document_size) {
  ManifestEvents events(kRelease, document_size);
  KELMORA_TRY_STATUS(json::parse_stream(source, events));
  KELMORA_TRY_STATUS(events.opened());
  RemoteUpdateManifest out;
  Record& top = events.top();
  std::array<std::optional<std::string>*, 4> texts{&out.client_version, &out.package_url, &out.file_base_url,
                                                   &out.package_sha256};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto text = top.optional_string(static_cast<int>(i));
    if (!text) return Failure(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  auto size = top.optional_u64(4);
  if (!size) return Failure(std::move(size.error()));
  out.package_size = *size;
  auto files = events.files();
  if (!files) return Failure(std::move(files.error()));
  out.files_manifest = std::move(*files);
  return out;
}

Result<InstalledManifest> stream_installed_manifest(json::TextSource& source, std::uint64_t document_size) {
  ManifestEvents events(kRecord, document_size);
  KELMORA_TRY_STATUS(json::parse_stream(source, events));
  KELMORA_TRY_STATUS(events.opened());
  Record& top = events.top();
  auto version = top.required_string(0);
  if (!version) return Failure(std::move(version.error()));
  auto digest = top.required_string(1);
  if (!digest) return Failure(std::move(digest.error()));
  auto files = events.files();
  if (!files) return Failure(std::move(files.error()));
  auto serial = top.optional_u64(3);
  if (!serial) return Failure(std::move(serial.error()));
  return InstalledManifest{std::move(*version), std::move(*digest), std::move(*files), *serial};
}

}  // namespace kelmora
