#pragma once

#include <string>

namespace kelmora::test {

// 256 KiB that do not compress, the same with byte 100000 flipped and
// "tail" appended, and the patch between them made by `zstd -9
// --patch-from` (another encoder than ours, usable where this build cannot
// encode: the Windows build).
std::string patch_fixture_old();
std::string patch_fixture_new();
std::string patch_fixture_patch();
inline constexpr const char* kPatchFixtureOldSha256 = "e0d7425c78e9ba56056f3d360ab1ed641d51933022f789505a2ce2f0d382be22";
inline constexpr const char* kPatchFixtureNewSha256 = "fac39a68dd3821f8af8d0d2030008bccd49987caa9af95c1edd7cf0f60f47937";

}  // namespace kelmora::test
