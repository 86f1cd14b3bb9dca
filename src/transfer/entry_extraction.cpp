#include "transfer/entry_extraction.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "environment/launcher_log.h"
#include "platform/filesystem.h"
#include "transfer/zip/entry_name.h"
#include "transfer/zip/zip_archive.h"

namespace kelmora {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;

std::size_t thread_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 2, 4);
}

// What two targets are compared by: the name's parts as extraction keeps
// them, ASCII letters folded and trailing dots and spaces dropped (Windows
// ignores both). Names beyond ASCII or with '~' (short 8.3 names) may meet
// any other name on some file system: they wait for everything before them.
struct TargetKey {
  std::string text;
  bool alone = false;
};

TargetKey target_key(std::string_view name) {
  TargetKey key;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && name[end] != '/' && name[end] != '\\') ++end;
    std::string part(name.substr(start, end - start));
    start = end + 1;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    if (part.empty() || part == ".") continue;
    for (auto& c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80 || c == '~') key.alone = true;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    parts.push_back(std::move(part));
  }
  for (const auto& part : parts) key.text.append(part).push_back('/');
  return key;
}

// Same target, or one inside the other.
bool keys_meet(const TargetKey& a, const TargetKey& b) {
  if (a.alone || b.alone) return true;
  const auto& shorter = a.text.size() <= b.text.size() ? a.text : b.text;
  const auto& longer = a.text.size() <= b.text.size() ? b.text : a.text;
  return longer.compare(0, shorter.size(), shorter) == 0;
}

Result<void> write_entry_data(zip::ZipEntryReader& reader, const fs::path& target, std::vector<std::uint8_t>& buffer) {
  // Staging starts empty; a name met twice is written over as before.
  auto file = platform::File::create_new(target);
  if (!file) return fail("Failed to create extracted file", file.error());
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return fail("Failed to extract file", n.error());
    if (*n == 0) break;
    auto written = file->write_all(buffer.data(), *n);
    if (!written) return fail("Failed to extract file", written.error());
  }
  file->close();
  return {};
}

}  // namespace

struct ExtractionPool::State {
  zip::ArchiveInput& input;
  fs::path folder;
  std::size_t capacity = 0;

  std::mutex mutex;
  std::condition_variable work;  // a job was queued, or the end came
  std::condition_variable room;  // a job was taken or done, or a failure came
  std::deque<Job> queue;
  struct Pending {
    std::uint64_t index;
    TargetKey key;
  };
  std::vector<Pending> pending;  // queued or being written
  bool adder_waits_on_target = false;
  std::optional<std::pair<std::uint64_t, std::string>> failure;
  bool closing = false;
  bool cancelled = false;
  std::vector<std::thread> threads;

  State(zip::ArchiveInput& in, fs::path out) : input(in), folder(std::move(out)) {}

  bool meets_pending(const TargetKey& key) const {
    return std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return keys_meet(p.key, key); });
  }

  void forget(std::uint64_t index) {
    std::erase_if(pending, [&](const Pending& p) { return p.index == index; });
  }

  // Keeps the first failure in archive order; queued entries after it are
  // dropped, earlier ones still run (one of them may fail first).
  void record_failure(std::uint64_t index, std::string error) {
    if (!failure || index < failure->first) failure.emplace(index, std::move(error));
    const std::uint64_t limit = failure->first;
    std::erase_if(queue, [&](const Job& job) {
      if (job.index <= limit) return false;
      forget(job.index);
      return true;
    });
    room.notify_all();
  }

  Result<void> write(const Job& job, std::vector<std::uint8_t>& buffer, fs::path& last_parent) {
    auto reader = job.data_pos ? zip::ZipEntryReader::open_data(input, job.entry, *job.data_pos)
                               : zip::ZipEntryReader::open(input, job.entry, job.shift);
    if (!reader) return fail("Failed to read zip entry", reader.error());
    const fs::path target = folder / job.relative;
    if (job.entry.is_directory()) {
      if (auto created = platform::create_directories(target); !created)
        return fail("Failed to create extracted directory", created.error());
      return {};
    }
    // Folders are never removed while unpacking: one made stays made.
    fs::path parent = target.parent_path();
    if (parent != last_parent) {
      if (auto created = platform::create_directories(parent); !created)
        return fail("Failed to create extracted file directory", created.error());
      last_parent = std::move(parent);
    }
    // A symbolic-link entry becomes a regular file holding the link's target
    // text: links are never created, so none can lead a later entry outside.
    return write_entry_data(*reader, target, buffer);
  }

  void run() {
    std::vector<std::uint8_t> buffer(kCopyBufferSize);
    fs::path last_parent;
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return !queue.empty() || closing; });
      if (queue.empty()) return;
      Job job = std::move(queue.front());
      queue.pop_front();
      // The adder is woken once the queue is half empty, not at every job,
      // so it fills the queue in runs instead of trading places with us.
      if (queue.size() <= capacity / 2) room.notify_all();
      lock.unlock();
      auto written = write(job, buffer, last_parent);
      lock.lock();
      if (!written && !cancelled) record_failure(job.index, std::move(written.error()));
      forget(job.index);
      if (adder_waits_on_target) room.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    work.notify_all();
    for (auto& thread : threads) thread.join();
    threads.clear();
  }
};

ExtractionPool::ExtractionPool(zip::ArchiveInput& input, fs::path folder)
    : state_(std::make_unique<State>(input, std::move(folder))) {
  const std::size_t count = thread_count();
  state_->capacity = 16 * count;
  // Without a thread to spare, entries are written by the caller.
  try {
    for (std::size_t i = 0; i < count; ++i) state_->threads.emplace_back([state = state_.get()] { state->run(); });
  } catch (const std::system_error&) {
  }
}

ExtractionPool::~ExtractionPool() {
  if (!state_->threads.empty()) cancel();
}

bool ExtractionPool::add(Job job) {
  auto& s = *state_;
  if (s.threads.empty()) {
    if (s.failure || s.cancelled) return false;
    std::vector<std::uint8_t> buffer(kCopyBufferSize);
    fs::path last_parent;
    auto written = s.write(job, buffer, last_parent);
    std::lock_guard lock(s.mutex);
    if (!written && !s.cancelled) s.record_failure(job.index, std::move(written.error()));
    return !s.failure;
  }
  TargetKey key = target_key(job.entry.name);
  std::unique_lock lock(s.mutex);
  s.room.wait(lock, [&] {
    if (s.failure || s.cancelled) return true;
    if (s.queue.size() >= s.capacity) return false;
    s.adder_waits_on_target = s.meets_pending(key);
    return !s.adder_waits_on_target;
  });
  s.adder_waits_on_target = false;
  if (s.failure || s.cancelled) return false;
  s.pending.push_back({job.index, std::move(key)});
  s.queue.push_back(std::move(job));
  s.work.notify_one();
  return true;
}

void ExtractionPool::fail_at(std::uint64_t index, std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->record_failure(index, std::move(error));
}

Result<void> ExtractionPool::finish() {
  state_->stop();
  std::lock_guard lock(state_->mutex);
  if (state_->failure) return fail(state_->failure->second);
  return {};
}

void ExtractionPool::cancel() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->queue.clear();
    state_->room.notify_all();
  }
  state_->stop();
}

Result<void> check_central_directory(zip::ArchiveInput& input, const zip::DirectoryLocation& where,
                                     const std::function<void(const zip::ZipEntry&)>& visit) {
  zip::CentralDirectoryReader reader(input, where);
  for (;;) {
    auto entry = reader.next();
    if (!entry) return Failure(std::move(entry.error()));
    if (!*entry) return {};
    if (visit) visit(**entry);
  }
}

std::string log_safe_name(std::string_view name) {
  std::string text(name);
  for (auto& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

Result<void> extract_entries(zip::ArchiveInput& input, const zip::DirectoryLocation& where, const fs::path& folder,
                             std::uint64_t first) {
  ExtractionPool pool(input, folder);
  zip::CentralDirectoryReader reader(input, where);
  for (std::uint64_t index = 0;; ++index) {
    auto next = reader.next();
    if (!next) {
      pool.fail_at(index, "Failed to read client package zip: " + next.error());
      break;
    }
    if (!*next) break;
    if (index < first) continue;
    zip::ZipEntry& entry = **next;
    // Unsafe names come only from a broken or hostile package: nothing may
    // land outside the folder, and the log says what was left out. The entry
    // is opened first, as every entry is, so one that cannot be read fails.
    auto relative = zip::safe_relative_path(entry.name);
    if (!relative) {
      if (auto opened = zip::ZipEntryReader::open(input, entry, where.shift); !opened) {
        pool.fail_at(index, "Failed to read zip entry: " + opened.error());
        break;
      }
      append_log("zip entry skipped name=" + log_safe_name(entry.name) + " reason=" + relative.error());
      continue;
    }
    if (!pool.add({index, std::move(entry), std::move(*relative), std::nullopt, where.shift})) break;
  }
  return pool.finish();
}

}  // namespace kelmora
