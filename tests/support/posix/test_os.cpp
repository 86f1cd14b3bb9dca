/*
 * Gives tests their operating-system calls on POSIX: a server run as a child process, programs run
 * through the shell with output captured, environment variables, a decimal-comma locale, temporary
 * folders and links. The server object holds two pipes' worth of contact with its child: closing
 * one tells the child to end, the other brings back its port. Environment and locale belong to the
 * whole process, so a change made here also reaches other threads and children started later.
 */
#include "support/test_os.h"
#include "support/test_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kelmora::test {
namespace {

// Ends the quoted text around each single quote and escapes that quote alone, so it's becomes
// 'it'\''s' and the shell expands nothing inside.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Debian's interpreter; a version manager's shim on PATH can take seconds to start.
std::string python_program() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The server ends when its stdin closes, so it never outlives this process.
class PosixHostServer final : public HostServer {
 public:
  // Close-on-exec keeps this side's pipe ends out of the child. If the child held the write end of
  // its own stdin, closing stdin_fd_ would never show there as end of file. On an early return
  // port_ stays 0.
  PosixHostServer(const std::string& script, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<std::string> argv{python_program(), script};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, in[0], out[1]);
    close(in[0]);
    // Once this copy is closed, read_port gets end of file if the child dies early, instead of
    // waiting out its deadline.
    close(out[1]);
    stdin_fd_ = in[1];
    port_ = read_port(out[0]);
    close(out[0]);
  }
  ~PosixHostServer() override {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
      // The kill covers a child that has not reacted to the closed pipe; waitpid then collects it
      // so no zombie is left.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const override { return port_; }

 private:
  static pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off on the new descriptor, so the copies at 0, 1 and 2 survive
    // into the child while the originals close.
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(null_fd);
    return pid;
  }

  // Gathers output up to a newline, as one read may bring only part of it: "80" and then "80\n"
  // give 8080. Polling a second at a time lets the 60-second deadline be checked while the child
  // is silent. A failed spawn, or an end of file or timeout before the newline, gives 0.
  int read_port(int fd) const {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buffer[64];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.find('\n') != std::string::npos ? std::atoi(line.c_str()) : 0;
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<HostServer> start_host_server(const std::string& script, const std::vector<std::string>& args) {
  return std::make_unique<PosixHostServer>(script, args);
}

std::string host_path(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path make_unique_temp_dir() {
  // mkdtemp overwrites the six X's in place, so it needs a writable string, which then holds the
  // real name.
  std::string templ = (std::filesystem::temp_directory_path() / "kelmora-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

std::optional<std::string> get_env(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

// No value removes the variable, while an empty string leaves it set but empty.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

std::filesystem::path canonical_form(const std::filesystem::path& path) { return std::filesystem::canonical(path); }

std::filesystem::path this_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const std::vector<std::pair<std::string, std::string>>& env) {
  // popen carries standard output alone, so standard error goes through a file in cwd, which is
  // deleted once read. Two runs at the same time in one cwd would share that file.
  const auto err_path = cwd / ".kelmora-test-stderr";
  std::string command = "cd " + shell_quote(cwd.string()) + " && ";
  // Assignments before the program's name apply to that program only. Values are quoted but names
  // are not, so a name must be a plain shell identifier.
  for (const auto& [name, value] : env) command += name + "=" + shell_quote(value) + " ";
  command += shell_quote(program.string());
  for (const auto& arg : args) command += " " + shell_quote(arg);
  command += " 2>" + shell_quote(err_path.string());

  ProgramResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
  const int status = pclose(pipe);
  // -1 means the shell did not exit normally, or that its status could not be had.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  result.err = ss.str();
  std::filesystem::remove(err_path);
  return result;
}

namespace {

bool decimal_comma_in_force() {
  const lconv* numbers = std::localeconv();
  return numbers != nullptr && std::string(numbers->decimal_point) == ",";
}

// pt_BR from the system's locale sources, compiled once into the build tree
// (beside a finished copy, so parallel tests never see half of one).
std::string compiled_locale_dir() {
  const std::filesystem::path dir = ::kelmora::test::locale_dir();
  const auto done = dir / "pt_BR.UTF-8";
  // LC_NUMERIC appears under the final name only through the rename below, so its presence means a
  // complete locale.
  if (std::filesystem::exists(done / "LC_NUMERIC")) return dir.string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto scratch = dir / ("tmp-" + std::to_string(getpid()));
  const std::string command = "localedef -i pt_BR -f UTF-8 " + shell_quote((scratch / "pt_BR.UTF-8").string()) +
                              " >/dev/null 2>&1";
  std::filesystem::create_directories(scratch, ec);
  const int status = std::system(command.c_str());
  // When another process got there first, this rename fails onto its filled folder; the error is
  // dropped and the finished copy is used.
  if (status == 0) std::filesystem::rename(scratch / "pt_BR.UTF-8", done, ec);
  std::filesystem::remove_all(scratch, ec);
  return dir.string();
}

}  // namespace

CommaDecimalLocale::CommaDecimalLocale() {
  // A locale that loads is not enough: the decimal point is checked too. LOCPATH is set only after
  // the installed locales fail, and before the setlocale call that needs it.
  for (const char* name : {"pt_BR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, name) != nullptr && decimal_comma_in_force()) return;
  set_env("LOCPATH", compiled_locale_dir());
  if (std::setlocale(LC_ALL, "pt_BR.UTF-8") != nullptr && decimal_comma_in_force()) return;
  std::setlocale(LC_ALL, "C");
  error_ = "no comma-decimal locale: install the locales package (localedef and /usr/share/i18n)";
}

CommaDecimalLocale::~CommaDecimalLocale() {
  // Leaves the process in the "C" locale with LOCPATH unset, whatever was in force before.
  std::setlocale(LC_ALL, "C");
  set_env("LOCPATH", std::nullopt);
}

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool is_link(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

HeldFile::HeldFile(const std::filesystem::path& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
HeldFile::~HeldFile() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

}  // namespace kelmora::test
