#include "page_compression.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <random>

namespace kelmora::tools {
namespace {

std::string random_bytes(std::size_t size) {
  std::mt19937 random(size);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string brotli_decode(const std::string& stream, std::size_t expected) {
  std::string out(expected + 1, '\0');
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

TEST(PageCompression, UncompressedStreamsDecodeAtEveryBlockBoundary) {
  // Lengths around the 4-, 5- and 6-nibble limits and the 1 MiB block size.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1,
                           (std::size_t{3} << 20) + 7}) {
    SCOPED_TRACE(size);
    const auto data = random_bytes(size);
    const auto stream = uncompressed_brotli_stream(data);
    EXPECT_EQ(brotli_decode(stream, size), data);
    EXPECT_LE(stream.size(), size + 8 + 5 * (size >> 20));
  }
}

TEST(PageCompression, TextShrinksAndNoisyMediaIsStored) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "const value = document.getElementById('status');\n";
  std::string out;
  ASSERT_TRUE(compress_page_file("/assets/index.js", text, out));
  EXPECT_LT(out.size(), text.size() / 10);
  EXPECT_EQ(brotli_decode(out, text.size()), text);

  const auto noise = random_bytes(300000);
  ASSERT_TRUE(compress_page_file("/assets/intro.mp4", noise, out));
  EXPECT_EQ(out, uncompressed_brotli_stream(noise));
  EXPECT_EQ(brotli_decode(out, noise.size()), noise);
}

}  // namespace
}  // namespace kelmora::tools
