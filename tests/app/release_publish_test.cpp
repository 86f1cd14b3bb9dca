// What publish makes of the client folder's links and of names that only
// differ in letter case.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <string>
#include <vector>

#include "app/release_publish.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Calls the publishing code directly instead of through the CLI, so the tests can compare the
// error text itself. OUT lies beside the client folder, not inside it.
Result<void> publish(const test::TempDir& dir, const char* client = "client") {
  PublishOptions options;
  options.client_dir = dir / client;
  options.out_dir = dir / "out";
  options.version = "1";
  return publish_release(options);
}

TEST(PublishLinks, ALinkToAFileInsideIsThatFileAtTheLinksPath) {
  test::TempDir dir;
  write_text(dir / "client/lib/libx.so.1.2", "library");
  // A relative link target is resolved from the folder that holds the link, so no "lib/" is needed
  // here, while the link in the next line does need it.
  fs::create_symlink("libx.so.1.2", dir / "client/lib/libx.so.1");
  fs::create_symlink("lib/libx.so.1", dir / "client/libx-top");  // a link to a link
  // The folder itself reached through a link is read where it really is.
  fs::create_directory_symlink(dir / "client", dir / "client-link");
  auto published = publish(dir, "client-link");
  ASSERT_TRUE(published) << published.error();

  const auto manifest = nlohmann::json::parse(read_text(dir / "out/client-release-manifest.json"));
  std::vector<std::string> paths;
  for (const auto& file : manifest["filesManifest"]) {
    paths.push_back(file["path"]);
    // "library" is 7 bytes long. Equal size and hash in every entry show that the links are listed
    // with the content they lead to.
    EXPECT_EQ(file["size"], 7);
    EXPECT_EQ(file["sha256"], manifest["filesManifest"][0]["sha256"]);
  }
  // Sorted by character: the shorter name precedes the one it begins, and "/" comes before "x",
  // which puts libx-top last.
  EXPECT_EQ(paths, (std::vector<std::string>{"lib/libx.so.1", "lib/libx.so.1.2", "libx-top"}));
  for (const auto& path : paths) {
    // read_text would follow a link and see the same bytes, so only this check proves that real
    // files were written.
    EXPECT_FALSE(fs::is_symlink(dir / "out/client-files" / path)) << path;
    EXPECT_EQ(read_text(dir / "out/client-files" / path), "library") << path;
  }
}

TEST(PublishLinks, LinksThatLeavePointAtAFolderOrDangleAndCaseOnlyConflictsAreRefused) {
  struct Case {
    const char* what;
    // Receives a client folder that already holds data/a.txt and bin/run, and adds the one thing
    // to be refused.
    std::function<void(const fs::path& client)> make;
    const char* error;
  };
  // From bin, "../../outside.txt" climbs past the client folder to a file that does exist, so it
  // is refused for its place and not as missing. In the last entry a file named DATA clashes with
  // the folder data, and the message names a file inside that folder. The two case entries need a
  // file system that tells upper from lower case.
  const Case cases[] = {
      {"outside", [](const fs::path& c) { write_text(c / "../outside.txt", "x"); fs::create_symlink("../../outside.txt", c / "bin/evil"); },
       "Refused link in client folder: bin/evil: it points outside the client folder"},
      {"absolute", [](const fs::path& c) { fs::create_symlink("/etc/hostname", c / "bin/abs"); },
       "Refused link in client folder: bin/abs: it points outside the client folder"},
      {"folder", [](const fs::path& c) { fs::create_directory_symlink("../data", c / "bin/data-link"); },
       "Refused link in client folder: bin/data-link: it points at a folder"},
      {"top", [](const fs::path& c) { fs::create_directory_symlink(".", c / "bin/self"); },
       "Refused link in client folder: bin/self: it points at a folder"},
      {"dangling", [](const fs::path& c) { fs::create_symlink("missing.txt", c / "bin/gone"); },
       "Refused link in client folder: bin/gone: its target is missing"},
      {"case", [](const fs::path& c) { write_text(c / "Data/a.txt", "A"); },
       "Conflicting manifest file paths: Data/a.txt and data/a.txt"},
      {"folder case", [](const fs::path& c) { write_text(c / "DATA", "file"); },
       "Conflicting manifest file paths: DATA and data/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that one case's link cannot cause the next one's error.
    test::TempDir dir;
    write_text(dir / "client/data/a.txt", "a");
    // Also creates bin, which has to exist before a link can be placed in it.
    write_text(dir / "client/bin/run", "run");
    c.make(dir / "client");
    auto published = publish(dir);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), c.error);
  }
}

}  // namespace
}  // namespace kelmora
