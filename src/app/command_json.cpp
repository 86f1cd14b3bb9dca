#include "app/command_json.h"

namespace kelmora {

Json to_json(const ActiveEnvironment& env) {
  Json j = Json::object();
  j["environment"] = env.environment;
  j["siteUrl"] = env.site_url;
  j["loginEndpoint"] = env.login_endpoint;
  j["serverHost"] = env.server_host;
  j["loginPort"] = env.login_port;
  j["gamePort"] = env.game_port;
  j["protocol"] = env.protocol;
  j["updateManifestUrl"] = env.update_manifest_url;
  j["updatePackageUrl"] = env.update_package_url;
  j["clientInstallDir"] = env.client_install_dir;
  j["clientExecutable"] = env.client_executable;
  return j;
}

Json to_json(const ClientUpdateResult& result) {
  Json j = Json::object();
  j["changed"] = result.changed;
  j["clientVersion"] = result.client_version;
  j["installDir"] = result.install_dir;
  j["message"] = result.message;
  return j;
}

Json to_json(const ClientRepairResult& result) {
  Json j = Json::object();
  j["changed"] = result.changed;
  j["clientVersion"] = result.client_version;
  j["installDir"] = result.install_dir;
  j["checkedFiles"] = result.checked_files;
  j["repairedFiles"] = result.repaired_files;
  j["repairedBytes"] = result.repaired_bytes;
  j["message"] = result.message;
  return j;
}

Json to_json(const LauncherUpdateResult& result) {
  Json j = Json::object();
  j["changed"] = result.changed;
  j["currentVersion"] = result.current_version;
  j["latestVersion"] = result.latest_version;
  j["message"] = result.message;
  return j;
}

Json to_json(const UpdateProgress& progress) {
  Json j = Json::object();
  j["phase"] = progress.phase;
  j["percent"] = static_cast<unsigned>(progress.percent);
  j["message"] = progress.message;
  // Only while bytes move; a figure that is not known yet is left out.
  if (const auto& t = progress.transfer) {
    j["bytesDone"] = t->done;
    if (t->total) j["bytesTotal"] = *t->total;
    j["bytesPerSecond"] = t->per_second;
    if (t->seconds_left) j["secondsLeft"] = *t->seconds_left;
  }
  return j;
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kelmora
