#include "transfer/file_digest.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/filesystem.h"

namespace kelmora {
namespace {

constexpr std::size_t kHashBufferSize = 1024 * 1024;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string hex_lower(const unsigned char* bytes, unsigned int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{size} * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return fail("Failed to open file for SHA256", file.error());

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return fail("Failed to read file for SHA256", "cannot initialise SHA-256");

  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBufferSize);
  for (;;) {
    auto n = file->read(buffer.get(), kHashBufferSize);
    if (!n) return fail("Failed to read file for SHA256", n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), *n);
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return hex_lower(digest, size);
}

}  // namespace kelmora
