#pragma once

#include <filesystem>

namespace kelmora {

// A folder that holds something but neither our record nor the client is not
// ours to replace or to write a client into.
bool holds_foreign_content(const std::filesystem::path& install_dir);

}  // namespace kelmora
