#pragma once

#include <cstdint>

#include "client_update/manifest_types.h"
#include "core/json_stream.h"
#include "core/result.h"

namespace kelmora {

// The release manifest and the installed record read straight from their
// JSON events: memory holds the records' own fields and file list, never a
// tree of the document. The rules are those of strict record reading: known
// keys only, each once; unknown keys skipped; the array form accepted; and,
// where a document breaks several rules, the error the whole-document
// reading would give. Check source.failed() before the error text.
// `document_size`, when known, only sizes the file list up front.
Result<RemoteUpdateManifest> stream_release_manifest(json::TextSource& source, std::uint64_t document_size = 0);
Result<InstalledManifest> stream_installed_manifest(json::TextSource& source, std::uint64_t document_size = 0);

}  // namespace kelmora
