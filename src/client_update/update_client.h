#pragma once

#include "client_update/client_update_result.h"
#include "core/progress.h"
#include "core/result.h"

namespace kelmora {

// Body of the update_client command.
Result<ClientUpdateResult> update_client(const ProgressSink& progress);

}  // namespace kelmora
