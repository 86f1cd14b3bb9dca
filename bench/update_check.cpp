// Times the file-by-file "is anything to fetch?" check over an installed
// client: reads the release manifest, checks its paths, reads the
// installed-state record, then plans, as update_client does. Prints the median of RUNS runs in milliseconds and the plan size.
// Built by bench/update.sh against build/src/libkelmora_core.a.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client_update/incremental_update.h"
#include "client_update/manifest_conflicts.h"
#include "client_update/manifest_files.h"
#include "environment/install_location.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: update_check MANIFEST [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  std::vector<double> times;
  std::size_t planned = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto manifest = kelmora::read_release_manifest(argv[1]);
    auto install = kelmora::client_install_dir();
    if (!manifest || !install) {
      std::fprintf(stderr, "%s\n", !manifest ? manifest.error().c_str() : install.error().c_str());
      return 1;
    }
    if (auto checked = kelmora::check_manifest_paths(manifest->files_manifest); !checked) {
      std::fprintf(stderr, "%s\n", checked.error().c_str());
      return 1;
    }
    auto record = kelmora::read_installed_manifest();
    auto plan = kelmora::plan_incremental_update(*install, manifest->files_manifest, record);
    if (!plan) {
      std::fprintf(stderr, "%s\n", plan.error().c_str());
      return 1;
    }
    planned = plan->size();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.2f %zu\n", times[times.size() / 2], planned);
  return 0;
}
