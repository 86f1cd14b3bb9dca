#pragma once

#include <filesystem>

namespace kelmora {

// Stops every client started from the installed executable; a failure is
// only logged, the update goes on.
void stop_running_client(const std::filesystem::path& executable);

}  // namespace kelmora
