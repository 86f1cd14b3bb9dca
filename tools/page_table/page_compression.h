#pragma once

#include <string>
#include <string_view>

namespace kelmora::tools {

// One page file as a Brotli stream: text at the highest quality; media that
// do not shrink as uncompressed meta-blocks.
bool compress_page_file(std::string_view path, std::string_view data, std::string& out);

// A Brotli stream (RFC 7932) made only of uncompressed meta-blocks.
std::string uncompressed_brotli_stream(std::string_view data);

}  // namespace kelmora::tools
