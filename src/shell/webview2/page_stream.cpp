#include "shell/webview2/page_stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

namespace kelmora::shell::webview2 {

namespace {

constexpr GUID kIidSequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
constexpr GUID kIidStream = {0x0000000c, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// IAgileObject: the stream has no thread affinity, so the web view may read
// it from any thread without marshalling back to the window's thread.
constexpr GUID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Where the bytes come from: a slice of a page file, decoded as it is read,
// or a text. Positions are relative to the slice.
class Source {
 public:
  Source(const PageTable& table, const PageFile& file, std::uint64_t first)
      : table_(&table), file_(&file), first_(first) {}
  explicit Source(std::string text) : text_(std::move(text)) {}

  // The next read starts at `position`. A page file is one compressed
  // stream: going back starts its decoder again.
  void seek(std::uint64_t position) {
    if (!file_) {
      text_offset_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, text_.size()));
      return;
    }
    if (position < position_) reader_.reset();
    if (!reader_) {
      skip_ = position;
    } else {
      skip_ += position - position_;
    }
    position_ = position;
  }

  // Next bytes into `out`; 0 at the end, nothing on a decoding error.
  std::optional<std::size_t> read(std::span<std::uint8_t> out) {
    if (!file_) {
      const std::size_t n = std::min(out.size(), text_.size() - text_offset_);
      std::memcpy(out.data(), text_.data() + text_offset_, n);
      text_offset_ += n;
      return n;
    }
    // Decoded on the reading thread, not where the response is made.
    if (!reader_) {
      reader_.emplace(*table_, *file_);
      skip_ += first_;
    }
    if (skip_ > 0) {
      if (!reader_->skip(skip_)) return std::nullopt;
      skip_ = 0;
    }
    auto got = reader_->read(out);
    if (!got) return std::nullopt;
    position_ += *got;
    return *got;
  }

  // The body has been read to its end: the decoder and its buffers go until
  // a seek asks for bytes again.
  void release() {
    if (!reader_) return;
    reader_.reset();
    skip_ = position_;
  }

 private:
  const PageTable* table_ = nullptr;
  const PageFile* file_ = nullptr;
  std::uint64_t first_ = 0;
  std::optional<PageFileReader> reader_;
  std::uint64_t skip_ = 0;      // bytes of the slice still to drop before reading
  std::uint64_t position_ = 0;  // in the slice, where the decoder stands (plus skip_)
  std::string text_;
  std::size_t text_offset_ = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Read-only; seeks anywhere in the body (the runtime rewinds a body it
// reads again).
class BodyStream final : public ComObject<BodyStream, IStream> {
 public:
  BodyStream(std::unique_ptr<Source> source, std::uint64_t size) : source_(std::move(source)), size_(size) {}

  static bool answers(REFIID iid) {
    return IsEqualGUID(iid, kIidStream) || IsEqualGUID(iid, kIidSequentialStream) || IsEqualGUID(iid, kIidAgileObject);
  }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer) return STG_E_INVALIDPOINTER;
    const std::uint64_t left = position_ < size_ ? size_ - position_ : 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    std::size_t done = 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (done < want) {
      auto got = source_->read(std::span(bytes + done, want - done));
      if (!got) return E_FAIL;
      if (*got == 0) break;
      done += *got;
    }
    position_ += done;
    if (position_ >= size_) source_->release();
    if (read) *read = static_cast<ULONG>(done);
    return done == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    std::int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<std::int64_t>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<std::int64_t>(size_);
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    if ((move.QuadPart < 0 && base < -move.QuadPart)) return STG_E_INVALIDFUNCTION;
    // Past the end reads nothing, as with any stream.
    const auto target = static_cast<std::uint64_t>(base + move.QuadPart);
    if (target != position_) source_->seek(std::min(target, size_));
    position_ = target;
    if (position) position->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size_;
    stat->grfMode = STGM_READ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::unique_ptr<Source> source_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

#pragma GCC diagnostic pop

}  // namespace

ComPtr<IStream> page_file_stream(const PageTable& table, const PageFile& file, std::uint64_t first,
                                 std::uint64_t count) {
  return ComPtr<IStream>::adopt(new BodyStream(std::make_unique<Source>(table, file, first), count));
}

ComPtr<IStream> text_stream(std::string text) {
  const std::uint64_t size = text.size();
  return ComPtr<IStream>::adopt(new BodyStream(std::make_unique<Source>(std::move(text)), size));
}

}  // namespace kelmora::shell::webview2
