#pragma once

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
Result<RemoteUpdateManifest> stream_release_manifest(json::TextSource& source);
Result<InstalledManifest> stream_installed_manifest(json::TextSource& source);

}  // namespace kelmora
