#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "client_update/client_update_result.h"
#include "client_update/repair_client.h"
#include "core/progress.h"
#include "environment/launcher_config.h"
#include "selfupdate/launcher_update_result.h"

namespace kelmora {

// Command answers keep their keys in the documented order.
using Json = nlohmann::ordered_json;

Json to_json(const ActiveEnvironment& env);
Json to_json(const ClientUpdateResult& result);
Json to_json(const ClientRepairResult& result);
Json to_json(const LauncherUpdateResult& result);
Json to_json(const UpdateProgress& progress);

// One line of JSON; invalid UTF-8 is replaced, never thrown.
std::string dump_json(const Json& value);

}  // namespace kelmora
