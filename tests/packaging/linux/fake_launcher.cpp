// A stand-in launcher for the Linux setup's upgrade test: appends the path it
// was started by, then its own file, to $KELMORA_FAKE_WHERE_LOG, and ends.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int, char** argv) {
  const char* log = std::getenv("KELMORA_FAKE_WHERE_LOG");
  if (log == nullptr || *log == '\0') return 0;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (std::FILE* out = std::fopen(log, "a")) {
    std::fprintf(out, "%s\t%s\n", argv[0], self.c_str());
    std::fclose(out);
  }
  return 0;
}
