#pragma once

#include <span>

#include "client_update/manifest_types.h"
#include "core/result.h"

namespace kelmora {

// Whether paths that differ only in letter case name one file: on the
// systems whose names ignore case, and when publishing (a release must
// install everywhere). Only ASCII letters are folded.
enum class LetterCase { Distinct, Folded };
LetterCase host_letter_case();

// Refuses a file list in which two entries name the same file once
// normalized ("data/a.txt" and "data\a.txt"; "Data/a.txt" too when case is
// folded), or one entry is a folder of another ("data" and "data/a.txt",
// "DATA" and "data/x" when folded): no install folder can hold both.
Result<void> check_manifest_paths(std::span<const ManifestFileEntry> files,
                                  LetterCase letter_case = host_letter_case());

}  // namespace kelmora
