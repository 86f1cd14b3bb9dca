/*
 * Finds, reads and checks the launcher's JSON configuration and turns its active entry into the
 * settings the launcher runs with. load_launcher_config drives the rest: it walks the search list,
 * parses the first file found, picks the active environment and has build_active_environment fill
 * in what was left out. With no usable file path it feeds the built-in environment through that
 * same last step. Nothing is kept between calls.
 */
#include "environment/launcher_config.h"

#include <array>

#include "core/json_record.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "environment/install_location.h"
#include "platform/filesystem.h"
#include "platform/lexical_path.h"
#include "platform/user_folders.h"

namespace kelmora {

namespace fs = std::filesystem;

// Both update addresses are set here, so build_active_environment does not derive them from
// site_url for this environment.
EnvironmentConfig builtin_environment() {
  const std::string root = "http://" + std::string(kBuiltinHost) + "/";
  EnvironmentConfig config;
  config.site_url = root;
  config.login_endpoint = root + "login.php";
  config.server_host = std::string(kBuiltinHost);
  config.login_port = 7271;
  config.game_port = 7272;
  config.protocol = 1511;
  config.update_manifest_url = root + "client-release-manifest.json";
  config.update_package_url = root + "client-release-current.zip";
  config.client_executable = std::string(platform::default_client_executable_name());
  return config;
}

// The order is the priority, because load_launcher_config stops at the first hit. The current
// folder and its two parents come before the places around the executable. Folders may appear more
// than once, which costs a repeated check and does not change the result.
std::vector<fs::path> config_search_list() {
  std::vector<fs::path> list;
  // ".." is resolved by text, as Windows does, so "<exe>/.." is the exe's folder.
  auto add_three = [&list](const fs::path& p) {
    list.push_back(p);
    list.push_back(without_trailing_separators(platform::lexically_normal_path(p / "..")));
    list.push_back(without_trailing_separators(platform::lexically_normal_path(p / ".." / "..")));
  };
  if (auto cwd = platform::current_directory()) add_three(*cwd);
  if (auto exe = platform::executable_path()) {
    fs::path p = *exe;
    // Each round starts one level higher and adds three levels, so neighbouring rounds overlap.
    // For "/a/b/app" the first round adds "/a/b/app", "/a/b" and "/a", the second "/a/b", "/a" and
    // "/". The starting path is the executable itself, not its folder. Eight rounds bound the
    // climb in a deep tree.
    for (int i = 0; i < 8; ++i) {
      add_three(p);
      if (!p.has_relative_path()) break;  // a root has no parent
      p = p.parent_path();
    }
  }
  return list;
}

namespace {

// Fields are read one at a time and the first one that fails ends the reading, so the order of the
// reads decides which error is reported. The config is filled after all of them have succeeded.
Result<EnvironmentConfig> read_environment(const json::Document& doc, const json::Value& value) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "siteUrl",  "loginEndpoint",     "serverHost",       "loginPort",        "gamePort",
      "protocol", "updateManifestUrl", "updatePackageUrl", "clientExecutable"};
  auto reader = json::RecordReader::open(doc, value, kNames, false, "struct EnvironmentConfig");
  if (!reader) return Failure(std::move(reader.error()));
  EnvironmentConfig config;
  using Null = json::RecordReader::Null;
  auto site = reader->required_string("siteUrl");
  if (!site) return Failure(site.error());
  auto login = reader->required_string("loginEndpoint");
  if (!login) return Failure(login.error());
  auto host = reader->required_string("serverHost");
  if (!host) return Failure(host.error());
  auto login_port = reader->required_u16("loginPort");
  if (!login_port) return Failure(login_port.error());
  auto game_port = reader->required_u16("gamePort");
  if (!game_port) return Failure(game_port.error());
  auto protocol = reader->required_u16("protocol");
  if (!protocol) return Failure(protocol.error());
  // The two update addresses may be left out. They then stay empty here, and
  // build_active_environment derives them from the site address.
  auto manifest = reader->optional_string("updateManifestUrl", Null::IsAbsent);
  if (!manifest) return Failure(manifest.error());
  auto package = reader->optional_string("updatePackageUrl", Null::IsAbsent);
  if (!package) return Failure(package.error());
  auto exe = reader->required_string("clientExecutable");
  if (!exe) return Failure(exe.error());
  config.site_url = std::move(*site);
  config.login_endpoint = std::move(*login);
  config.server_host = std::move(*host);
  config.login_port = *login_port;
  config.game_port = *game_port;
  config.protocol = *protocol;
  config.update_manifest_url = std::move(*manifest);
  config.update_package_url = std::move(*package);
  config.client_executable = std::move(*exe);
  return config;
}

}  // namespace

Result<LauncherConfigFile> parse_launcher_config(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return Failure(std::move(doc.error()));
  static constexpr std::array<std::string_view, 2> kNames = {"active", "environments"};
  auto reader = json::RecordReader::open(*doc, doc->root(), kNames, false, "struct LauncherConfigFile");
  if (!reader) return Failure(std::move(reader.error()));
  auto active = reader->required_string("active");
  if (!active) return Failure(std::move(active.error()));
  const json::Value* environments = reader->find("environments");
  // A missing "environments" and one of the wrong type give different errors. The type must be
  // known to be an object before its members are walked below.
  if (environments == nullptr) return reader->missing("environments");
  if (environments->type != json::Value::Type::Object) return fail(reader->type_error(*environments, "a map"));

  LauncherConfigFile file;
  file.active = std::move(*active);
  // Every environment is read, not just the active one, so a mistake in an unused entry fails the
  // whole file. Whether `active` names one of them is left to load_launcher_config.
  for (const auto& [name, value] : environments->members) {
    auto config = read_environment(*doc, value);
    if (!config) return Failure(std::move(config.error()));
    file.environments.insert_or_assign(name, std::move(*config));
  }
  return file;
}

Result<ActiveEnvironment> build_active_environment(std::string_view name, const EnvironmentConfig& config) {
  ActiveEnvironment env;
  env.environment = std::string(name);
  env.site_url = config.site_url;
  env.login_endpoint = config.login_endpoint;
  env.server_host = config.server_host;
  env.login_port = config.login_port;
  env.game_port = config.game_port;
  env.protocol = config.protocol;
  // The default applies when the address is absent. An empty string in the config counts as
  // present and is kept as it is.
  env.update_manifest_url = config.update_manifest_url.value_or(join_url(config.site_url, "client-release-manifest.json"));
  env.update_package_url = config.update_package_url.value_or(join_url(config.site_url, "client-release.zip"));
  // The install folder comes from client_install_dir and not from the config, so all environments
  // share one client folder. If it cannot be determined, the whole build fails.
  auto install_dir = client_install_dir();
  if (!install_dir) return Failure(std::move(install_dir.error()));
  env.client_install_dir = platform::display_text(*install_dir);
  env.client_executable = config.client_executable;
  return env;
}

Result<LoadedConfig> load_launcher_config() {
  std::optional<fs::path> found;
  // The first regular file ends the search. If it later proves unreadable or malformed, that is
  // reported as an error and no further folder is tried.
  for (const auto& folder : config_search_list()) {
    const auto candidate = folder / "config" / "environments.json";
    if (platform::is_regular_file(candidate)) {
      found = candidate;
      break;
    }
  }
  std::optional<fs::path> canonical;
  if (found) {
    if (auto c = platform::canonical_path(*found)) canonical = std::move(*c);
  }
  // `canonical` is empty when no file was found and also when the found path could not be
  // resolved; both cases use the built-in environment. config_file is then empty, so
  // resolve_client_executable has no folder for a relative client path.
  if (!canonical) {
    auto env = build_active_environment("production", builtin_environment());
    if (!env) return Failure(std::move(env.error()));
    return LoadedConfig{std::move(*env), std::nullopt};
  }

  auto text = platform::read_file(*canonical);
  if (!text) return fail("Failed to read config file", text.error());
  // The bytes are checked before parsing, so the parser and the strings taken from it see valid
  // UTF-8 only.
  if (!is_valid_utf8(*text)) return fail("Failed to read config file", "stream did not contain valid UTF-8");
  auto file = parse_launcher_config(*text);
  if (!file) return fail("Failed to parse config file", file.error());
  // The name must equal a key exactly, including case. An unknown name is an error and does not
  // fall back to the built-in environment.
  const auto selected = file->environments.find(file->active);
  if (selected == file->environments.end()) return fail("Environment not found: " + file->active);
  auto env = build_active_environment(file->active, selected->second);
  if (!env) return Failure(std::move(env.error()));
  return LoadedConfig{std::move(*env), std::move(canonical)};
}

}  // namespace kelmora
