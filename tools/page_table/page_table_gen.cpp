// Build-time tool: compresses every file under the page folder with Brotli
// and writes the launcher's page table (C++ source), the compressed blob and
// an assembler file that pulls the blob into the program with .incbin.
//
// usage: kelmora-page-table-gen PAGE_DIR OUT_CPP OUT_ASM OUT_BLOB FUNCTION
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/page_hash.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string compressed;
};

bool read_file(const fs::path& path, std::string& bytes) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  bytes.clear();
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  const bool ok = std::ferror(in) == 0;
  std::fclose(in);
  return ok;
}

// Bit writer for the few header bits of uncompressed meta-blocks.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) out_.push_back('\0');
      if ((value >> i) & 1u) out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | (1u << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }

 private:
  std::string& out_;
  int used_ = 0;
};

// A Brotli stream (RFC 7932) made only of uncompressed meta-blocks: media that
// do not shrink cost five bytes per MiB and decode as a plain copy.
std::string uncompressed_stream(std::string_view data) {
  constexpr std::size_t kBlock = 1u << 20;
  std::string out;
  BitWriter bits(out);
  bits.put(0, 1);  // WBITS = 16
  for (std::size_t at = 0; at < data.size(); at += kBlock) {
    const std::size_t length = std::min(kBlock, data.size() - at);
    const std::uint32_t mlen = static_cast<std::uint32_t>(length - 1);
    const int nibbles = mlen < (1u << 16) ? 4 : mlen < (1u << 20) ? 5 : 6;
    bits.put(0, 1);                                         // ISLAST
    bits.put(static_cast<std::uint32_t>(nibbles - 4), 2);  // MNIBBLES
    bits.put(mlen, nibbles * 4);                            // MLEN - 1
    bits.put(1, 1);                                         // ISUNCOMPRESSED
    bits.align();
    out.append(data.substr(at, length));
  }
  bits.put(1, 1);  // ISLAST
  bits.put(1, 1);  // ISLASTEMPTY
  return out;
}

bool brotli(std::string_view data, int quality, std::string& out) {
  out.resize(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

bool is_media(std::string_view path) {
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".mp4", ".webm", ".woff2", ".ico"})
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return true;
  return false;
}

bool compress(std::string_view path, std::string_view data, std::string& out) {
  if (!is_media(path)) return brotli(data, BROTLI_MAX_QUALITY, out);
  // Already compressed formats: a fast trial tells whether Brotli helps at all.
  std::string trial;
  if (!brotli(data, 1, trial)) return false;
  if (trial.size() + data.size() / 64 >= data.size()) {
    out = uncompressed_stream(data);
    return true;
  }
  return brotli(data, 6, out);
}

std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("/._-+ ~()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

bool write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PAGE_DIR OUT_CPP OUT_ASM OUT_BLOB FUNCTION\n", argv[0]);
    return 2;
  }
  const fs::path page_dir = argv[1];
  const fs::path out_cpp = argv[2];
  const fs::path out_asm = argv[3];
  const fs::path out_blob = argv[4];
  const std::string function = argv[5];

  std::vector<Entry> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(page_dir, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {  // .gitkeep and the like are not page files
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    entries.push_back({"/" + it->path().lexically_relative(page_dir).generic_string(), 0, 0, {}});
  }
  if (error) {
    std::fprintf(stderr, "page table: cannot list %s: %s\n", page_dir.c_str(), error.message().c_str());
    return 1;
  }
  if (entries.size() > 30000) {
    std::fprintf(stderr, "page table: too many files\n");
    return 1;
  }
  std::ranges::sort(entries, {}, &Entry::path);

  std::string blob;
  for (auto& entry : entries) {
    std::string data;
    if (!read_file(page_dir / entry.path.substr(1), data)) {
      std::fprintf(stderr, "page table: cannot read %s\n", entry.path.c_str());
      return 1;
    }
    if (!compress(entry.path, data, entry.compressed)) {
      std::fprintf(stderr, "page table: cannot compress %s\n", entry.path.c_str());
      return 1;
    }
    entry.size = data.size();
    entry.offset = blob.size();
    blob += entry.compressed;
    std::fprintf(stderr, "page table: %s %zu -> %zu bytes\n", entry.path.c_str(), data.size(),
                 entry.compressed.size());
  }

  // Perfect hash: the first seed under which no two paths share a slot.
  std::size_t slot_count = 1;
  while (slot_count < entries.size() * 2) slot_count *= 2;
  std::vector<std::int16_t> slots;
  std::uint32_t seed = 0;
  for (;; ++seed) {
    slots.assign(slot_count, -1);
    bool clash = false;
    for (std::size_t i = 0; i < entries.size() && !clash; ++i) {
      auto& slot = slots[kelmora::shell::page_path_hash(entries[i].path, seed) & (slot_count - 1)];
      if (slot >= 0) clash = true;
      else slot = static_cast<std::int16_t>(i);
    }
    if (!clash) break;
    if (seed == 100'000'000u) {
      std::fprintf(stderr, "page table: no perfect hash found\n");
      return 1;
    }
  }

  const std::string blob_symbol = "kelmora_page_blob_" + function;
  std::ostringstream cpp;
  cpp << "// Generated by kelmora-page-table-gen from the page folder. Do not edit.\n"
      << "#include \"shell/page_table.h\"\n\n"
      << "extern \"C\" const std::uint8_t " << blob_symbol << "[];\n\n"
      << "namespace kelmora::shell {\nnamespace {\n\n";
  cpp << "constexpr PageFile kFiles[] = {\n";
  for (const auto& entry : entries)
    cpp << "    {" << cpp_literal(entry.path) << ", " << entry.offset << "u, " << entry.compressed.size() << "u, "
        << entry.size << "u},\n";
  if (entries.empty()) cpp << "    {\"\", 0u, 0u, 0u},\n";
  cpp << "};\n\nconstexpr std::int16_t kSlots[] = {";
  for (std::size_t i = 0; i < slots.size(); ++i) cpp << (i % 16 == 0 ? "\n    " : " ") << slots[i] << ",";
  cpp << "\n};\n\n}  // namespace\n\n"
      << "const PageTable& " << function << "() {\n"
      << "  static const PageTable table{std::span<const PageFile>(kFiles, " << entries.size() << "u), kSlots, "
      << seed << "u,\n"
      << "                               std::span<const std::uint8_t>(" << blob_symbol << ", " << blob.size()
      << "u)};\n"
      << "  return table;\n}\n\n}  // namespace kelmora::shell\n";

  std::ostringstream assembly;
  assembly << "/* Generated by kelmora-page-table-gen. Do not edit. */\n"
           << "  .section .rodata\n"
           << "  .global " << blob_symbol << "\n"
           << "  .type " << blob_symbol << ", @object\n"
           << "  .balign 16\n"
           << blob_symbol << ":\n"
           << "  .incbin " << cpp_literal(fs::absolute(out_blob).string()) << "\n"
           << "  .byte 0\n"
           << "  .size " << blob_symbol << ", . - " << blob_symbol << "\n"
           << "  .section .note.GNU-stack,\"\",@progbits\n";

  if (!write_text(out_blob, blob) || !write_text(out_cpp, cpp.str()) || !write_text(out_asm, assembly.str())) {
    std::fprintf(stderr, "page table: cannot write the outputs\n");
    return 1;
  }
  return 0;
}
