/*
 * Checks how release manifests are read from memory and from disk, how the record of an installed
 * client is written and read back, and which file paths either may name. Release manifests fail
 * with an exact worded error, while an unusable installed record simply reads as absent. The path
 * tests take the same file entries that the parser yields and check them one by one, then as a
 * whole list. Error texts are compared down to line and column, so changing the parser's wording
 * or reading order breaks these tests. Tests that touch disk work in their own temporary folder,
 * and those for the installed record find it through KELMORA_CLIENT_DIR.
 */
#include "client_update/manifest_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_update/manifest_conflicts.h"
#include "client_update/manifest_path.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::ScopedEnv;
using test::TempDir;

// Absent fields stay unset rather than becoming errors, and the hash keeps its upper case: "AB" is
// not lowered on reading.
TEST(ReleaseManifest, MinimalManifestHasNoVersionAndNoFiles) {
  auto m = parse_release_manifest(R"({"packageUrl":"http://x/p.zip","packageSha256":"AB"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->client_version);
  EXPECT_EQ(m->package_url, "http://x/p.zip");
  EXPECT_EQ(m->package_sha256, "AB");
  EXPECT_TRUE(m->files_manifest.empty());
}

TEST(ReleaseManifest, FullObjectAndArrayFormsAgree) {
  // The outer record and each file entry may be an object or a positional array. Each of the two
  // documents mixes both entry forms, so every pairing of outer and inner form is read once. Array
  // order is fixed: version, package URL, file base URL, package hash, package size, files; and
  // for an entry path, size, hash, executable. A null executable flag, like a missing one, reads
  // as false.
  auto object = parse_release_manifest(R"({"clientVersion":"1.2","packageUrl":null,"fileBaseUrl":"http://f/",
    "packageSha256":"d","packageSize":42,"extra":[1],"filesManifest":[{"path":"a\\b.txt","size":3,"sha256":"e"},
    ["c.dat",0,"f",true]]})");
  auto array = parse_release_manifest(R"(["1.2",null,"http://f/","d",42,[["a\\b.txt",3,"e",null],{"sha256":"f","size":0,"path":"c.dat","executable":true}]])");
  for (const auto* m : {&object, &array}) {
    ASSERT_TRUE(*m) << m->error();
    EXPECT_EQ((*m)->client_version, "1.2");
    EXPECT_FALSE((*m)->package_url);
    EXPECT_EQ((*m)->package_size, 42u);
    ASSERT_EQ((*m)->files_manifest.size(), 2u);
    EXPECT_EQ((*m)->files_manifest[0].path, "a\\b.txt");
    EXPECT_EQ((*m)->files_manifest[1].sha256, "f");
    EXPECT_FALSE((*m)->files_manifest[0].executable);
    EXPECT_TRUE((*m)->files_manifest[1].executable);
  }
  // An array may stop early; the fields past its end count as absent, just like keys left out of
  // an object.
  auto shorter = parse_release_manifest(R"(["1.2"])");
  ASSERT_TRUE(shorter);
  EXPECT_FALSE(shorter->package_sha256);
}

TEST(ReleaseManifest, PatchesOfBothKindsAreReadAndAMalformedListIsIgnored) {
  // The extra "later" key must be skipped, so that a patch can gain fields without older readers
  // dropping it.
  const std::string good = R"({"fromSha256":"aa","url":"patches/aa-bb.zst","size":7,"sha256":"cc","later":{}})";
  const std::string other = R"({"fromSha256":"ab","url":"patches/ab-bb.bsdiff","size":5,"sha256":"cd"})";
  auto read = [](const std::string& lists) {
    return parse_release_manifest(R"({"filesManifest":[{"path":"a","size":1,"sha256":"bb",)" + lists +
                                  R"(},{"path":"b","size":2,"sha256":"dd"}]})");
  };
  // The same patch listed twice stays as two patches; the reader does not merge duplicates.
  auto m = read(R"("patches":[)" + good + "," + good + R"(],"bsdiffPatches":[)" + other + "]");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->files_manifest.size(), 2u);
  ASSERT_EQ(m->files_manifest[0].patches.size(), 2u);
  const FilePatch& patch = m->files_manifest[0].patches[0];
  EXPECT_EQ(patch.from_sha256, "aa");
  EXPECT_EQ(patch.url, "patches/aa-bb.zst");
  EXPECT_EQ(patch.size, 7u);
  EXPECT_EQ(patch.sha256, "cc");
  ASSERT_EQ(m->files_manifest[0].bsdiff_patches.size(), 1u);
  EXPECT_EQ(m->files_manifest[0].bsdiff_patches[0].url, "patches/ab-bb.bsdiff");
  EXPECT_EQ(m->files_manifest[0].bsdiff_patches[0].size, 5u);
  EXPECT_TRUE(m->files_manifest[1].patches.empty());
  EXPECT_TRUE(m->files_manifest[1].bsdiff_patches.empty());

  // A patch is only an optimisation: a list of the wrong shape is dropped
  // whole, and the entry, the other kind's list and the rest of the
  // manifest still read.
  for (const std::string key : {"patches", "bsdiffPatches"}) {
    const bool zstd = key == "patches";
    // The other kind's list is valid and must survive with its one patch, which shows that the two
    // lists are judged separately.
    const std::string kept = zstd ? R"("bsdiffPatches":[)" + other + "]" : R"("patches":[)" + good + "]";
    // In the last two values a good patch is present and still lost: once beside a bad neighbour,
    // once because the list's key is repeated. A repeated key is an error elsewhere in the
    // manifest, but here it only empties that list.
    for (const std::string& bad : std::vector<std::string>{
             R"(null)", R"({})", R"("x")", R"([1])", R"([[]])",
             R"([{"fromSha256":"aa","url":"u","size":-1,"sha256":"cc"}])",
             R"([{"fromSha256":"aa","url":"u","size":1}])",
             R"([{"fromSha256":"aa","url":["u"],"size":1,"sha256":"cc"}])",
             R"([{"fromSha256":"aa","fromSha256":"aa","url":"u","size":1,"sha256":"cc"}])",
             "[" + good + R"(,{"fromSha256":1,"url":"u","size":1,"sha256":"cc"}])",
             "[" + good + "],\"" + key + "\":[" + good + "]",
         }) {
      auto ignored = read(kept + ",\"" + key + "\":" + bad);
      ASSERT_TRUE(ignored) << bad << ": " << ignored.error();
      ASSERT_EQ(ignored->files_manifest.size(), 2u) << bad;
      const ManifestFileEntry& entry = ignored->files_manifest[0];
      EXPECT_EQ(entry.sha256, "bb") << bad;
      EXPECT_TRUE((zstd ? entry.patches : entry.bsdiff_patches).empty()) << key << bad;
      EXPECT_EQ((zstd ? entry.bsdiff_patches : entry.patches).size(), 1u) << key << bad;
      EXPECT_EQ(ignored->files_manifest[1].path, "b") << bad;
    }
  }
}

// Only a fragment of each message is matched here; the full texts with their positions are pinned
// in the next test.
TEST(ReleaseManifest, RejectsWhatTheFormatForbids) {
  struct Case {
    const char* text;
    const char* needle;
  } cases[] = {
      {R"({"packageSize":-1})", "-1"},
      {R"({"packageSize":1.5})", "1.5"},
      {R"({"filesManifest":null})", "null"},
      {R"({"filesManifest":[{"path":"a","sha256":"x"}]})", "missing field `size`"},
      {R"({"clientVersion":"a","clientVersion":"b"})", "duplicate field `clientVersion`"},
      {R"({} x)", "line 1"},
      {R"({"filesManifest":[{"path":"a","size":1,"sha256":"x","executable":"yes"}]})", "expected a boolean"},
  };
  for (const auto& c : cases) {
    auto m = parse_release_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_THAT(m.error(), StartsWith("Failed to parse update manifest: ")) << c.text;
    EXPECT_THAT(m.error(), HasSubstr(c.needle)) << c.text;
  }
  // Null means "not given" for the optional package size, but the table above refuses it for
  // filesManifest, which may be left out or empty and never null.
  EXPECT_TRUE(parse_release_manifest(R"({"packageSize":null,"filesManifest":[]})"));
}

// Read as a stream, a document that breaks several rules still reports the
// fault that reading the whole document first would: a syntax error
// anywhere, then the record's repeated keys, then its fields in order.
TEST(ReleaseManifest, SeveralFaultsReportTheSameOneAsWholeDocumentReading) {
  // Columns count from 1. In the first case the bad path value sits at column 27 or so, yet the
  // report names column 65, the closing quote of the second clientVersion key, because repeated
  // keys outrank field faults. In the third case sha256 is wrong earlier in the text, but path is
  // reported since it comes first in field order. A number is placed one column late: the 5 at
  // column 18 is reported at 19. The seven-element array fails on its length before its first
  // element is found not to be a string.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"filesManifest":[{"path":1}],"clientVersion":"a","clientVersion":"b"})",
       "duplicate field `clientVersion` at line 1 column 65"},
      {R"({"clientVersion":5,"filesManifest":[{"size":1}]})",
       "invalid type: integer `5`, expected a string at line 1 column 19"},
      {R"({"filesManifest":[{"sha256":5,"path":1}]})",
       "invalid type: integer `1`, expected a string at line 1 column 39"},
      {R"({"filesManifest":[{"path":"a","path":1,"size":"x"}]})", "duplicate field `path` at line 1 column 36"},
      {R"({"filesManifest":[["a",1,"d",true,"extra"]]})",
       "invalid length 5, expected struct ManifestFileEntry with at most 4 elements at line 1 column 42"},
      {R"({"filesManifest":[{"path":"a","size":1,"sha256":"d"},7]})",
       "invalid type: integer `7`, expected struct ManifestFileEntry at line 1 column 55"},
      {R"({"clientVersion":"a","clientVersion":"b"} x)",
       "syntax error while parsing value - invalid literal; last read: '\"b\"} x'; expected end of input at line 1 "
       "column 43"},
      {"[1,2,3,4,5,6,7]",
       "invalid length 7, expected struct RemoteUpdateManifest with at most 6 elements at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto m = parse_release_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), std::string("Failed to parse update manifest: ") + c.error);
  }
}

TEST(ReleaseManifest, UnknownKeysOfAnyShapeAreSkippedButStillNestAtMost128Deep) {
  // The brackets are balanced, so depth is the only fault. Five characters come before them, which
  // makes column 133 the 128th bracket; with the outer object that is level 129, the first one
  // past the limit.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto m = parse_release_manifest(R"({"serial":7,"expires":"2027-01-01","x":{"y":[1,{"z":null}]},"packageSha256":"d",)"
                                  R"("filesManifest":[{"path":"a","size":1,"sha256":"e","note":["n"]}]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->package_sha256, "d");
  ASSERT_EQ(m->files_manifest.size(), 1u);
  EXPECT_EQ(m->files_manifest[0].sha256, "e");
  auto too_deep = parse_release_manifest(R"({"x":)" + deep + "}");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "Failed to parse update manifest: recursion limit exceeded at line 1 column 133");
}

TEST(ReleaseManifest, LargeFileReadThroughTheBufferMatchesTheTextInMemory) {
  TempDir dir;
  // Each entry takes more than 100 bytes, so 3000 of them pass 300,000 bytes. The two-byte letter
  // in every path gives a buffer's edge the chance to fall inside a character.
  std::string text = "\xEF\xBB\xBF{\"clientVersion\": \"big\", \"packageSha256\": \"d\", \"filesManifest\": [\n";
  for (int i = 0; i < 3000; ++i)
    text += std::string(i ? ",\n" : "") + "  {\"path\": \"data/\xC3\xA9" + std::to_string(i) +
            "\", \"size\": " + std::to_string(i) + ", \"sha256\": \"" + std::string(64, 'a') + "\"}";
  test::write_text(dir / "m.json", text + "]}\n");
  auto m = read_release_manifest(dir / "m.json");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->files_manifest.size(), 3000u);
  // The literal is split because a hex escape takes every hex digit that follows; written as one
  // piece, the digits 2999 would join the escape.
  EXPECT_EQ(m->files_manifest[2999].path, "data/\xC3\xA9" "2999");
  EXPECT_EQ(m->files_manifest[2999].size, 2999u);

  // A fault far past the first buffer is placed as in memory.
  test::write_text(dir / "bad.json", text + ", {\"path\": \"x\"}]}");
  auto bad = read_release_manifest(dir / "bad.json");
  // The view points into a temporary string that lives only until the end of this statement, so it
  // must not be stored first and parsed later. Dropping 3 bytes removes the byte order mark, which
  // the file reader skips by itself.
  auto same = parse_release_manifest(std::string_view(text + ", {\"path\": \"x\"}]}").substr(3));
  ASSERT_FALSE(bad);
  ASSERT_FALSE(same);
  EXPECT_EQ(bad.error(), same.error());
  EXPECT_THAT(bad.error(), HasSubstr("missing field `size` at line 3001 column "));
}

TEST(ReleaseManifest, FileSkipsAnyNumberOfByteOrderMarks) {
  TempDir dir;
  test::write_text(dir / "m.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"clientVersion\":\"7\"} \n");
  auto m = read_release_manifest(dir / "m.json");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->client_version, "7");

  // A byte that is not valid UTF-8 counts as a failure to read, not to parse, so the message has
  // the other prefix.
  test::write_text(dir / "bad.json", "{\"clientVersion\":\"\xFF\"}");
  auto bad = read_release_manifest(dir / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), StartsWith("Failed to read downloaded update manifest: "));
  auto missing = read_release_manifest(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("Failed to read downloaded update manifest: "));
  // A missing file has error number 2 on both POSIX systems and Windows, so the check holds on
  // either.
  EXPECT_THAT(missing.error(), HasSubstr("(os error 2)"));
}

InstalledManifest sample_record() {
  // Entries are built as path, hash, size, but written as path, size, hash. The quotes, the
  // accented letter, the mixed-case hash and the zero size each test one thing the writer must
  // carry through unchanged.
  return InstalledManifest{"1.0 \"beta\"", "ABCdef", {{"data/é.txt", "00ff", 12}, {"otclient", "11", 0}}};
}

TEST(InstalledManifest, WrittenTextHasTheExactLayout) {
  // The text ends at the closing brace without a newline, and an unset serial leaves no key
  // behind.
  auto text = installed_manifest_text(sample_record());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"clientVersion\": \"1.0 \\\"beta\\\"\",\n"
            "  \"packageSha256\": \"ABCdef\",\n"
            "  \"filesManifest\": [\n"
            "    {\n"
            "      \"path\": \"data/é.txt\",\n"
            "      \"size\": 12,\n"
            "      \"sha256\": \"00ff\"\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"otclient\",\n"
            "      \"size\": 0,\n"
            "      \"sha256\": \"11\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Escapes where JSON needs them, also in paths.
  auto escaped = installed_manifest_text(InstalledManifest{"v", "d", {{"a\\b\x01\x7f", "00", 1}}});
  ASSERT_TRUE(escaped);
  // JSON requires escapes only for quotes, backslashes and characters below 0x20, so 0x01 is
  // escaped while 0x7f goes out as it is.
  EXPECT_THAT(*escaped, HasSubstr("\"path\": \"a\\\\b\\u0001\x7f\","));
  // A path that is not valid UTF-8 yields no text at all, rather than a record with a replaced
  // character.
  EXPECT_FALSE(installed_manifest_text(InstalledManifest{"v", "d", {{"\xff", "00", 1}}}));
  auto empty = installed_manifest_text(InstalledManifest{"v", "d", {}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{\n  \"clientVersion\": \"v\",\n  \"packageSha256\": \"d\",\n  \"filesManifest\": []\n}");
}

TEST(InstalledManifest, RoundTripsThroughTheInstallFolder) {
  TempDir dir;
  // Neither "a" nor "client" exists yet, so the first read finds no record and the write has to
  // create both folders.
  ScopedEnv client("KELMORA_CLIENT_DIR", (dir / "a" / "client").string());
  EXPECT_FALSE(read_installed_manifest());
  ASSERT_TRUE(write_installed_manifest(sample_record()));
  auto back = read_installed_manifest();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->client_version, sample_record().client_version);
  EXPECT_EQ(back->package_sha256, "ABCdef");
  ASSERT_EQ(back->files_manifest.size(), 2u);
  EXPECT_EQ(back->files_manifest[0].path, "data/é.txt");
  EXPECT_EQ(back->files_manifest[0].size, 12u);
  EXPECT_FALSE(back->serial);

  auto signed_record = sample_record();
  signed_record.serial = 42;
  // This write replaces the record from above, and the serial must come last, after the file list.
  ASSERT_TRUE(write_installed_manifest(signed_record));
  EXPECT_THAT(*installed_manifest_text(signed_record), ::testing::EndsWith("  ],\n  \"serial\": 42\n}"));
  EXPECT_EQ(read_installed_manifest()->serial, 42u);
}

TEST(InstalledManifest, AnyProblemMeansNoRecord) {
  TempDir dir;
  ScopedEnv client("KELMORA_CLIENT_DIR", (dir / "client").string());
  const auto record = dir / "client" / ".kelmora-manifest.json";
  // The first text would be valid without its byte order mark: here the mark is refused, though a
  // release manifest file may carry several.
  for (const char* text : {"\xEF\xBB\xBF{\"clientVersion\":\"1\",\"packageSha256\":\"d\"}", "{\"clientVersion\":\"1\"}",
                           "{\"clientVersion\":\"1\",\"packageSha256\":\"d\",\"filesManifest\":null}", "nope",
                           "{\"clientVersion\":\"\xFF\",\"packageSha256\":\"d\"}"}) {
    test::write_text(record, text);
    EXPECT_FALSE(read_installed_manifest()) << text;
  }
  // A record without filesManifest is accepted with an empty list, unlike one where it is null,
  // and unknown keys are skipped.
  test::write_text(record, R"({"clientVersion":"1","packageSha256":"d","other":true})");
  auto ok = read_installed_manifest();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->files_manifest.empty());
}

TEST(ManifestPath, NormalizesSeparatorsAndRejectsUnsafePaths) {
  EXPECT_EQ(normalize_manifest_path("data\\maps/x.otbm"), "data/maps/x.otbm");
  // Dots are refused only when a whole component is "." or ".."; names that merely start or end
  // with dots pass.
  EXPECT_EQ(normalize_manifest_path("..a/b..c/.d"), "..a/b..c/.d");
  // Empty components are refused too, which covers a leading, doubled or trailing separator, and
  // so is a colon anywhere, not just after a drive letter.
  for (std::string_view bad : {"", "/abs", "\\abs", "a//b", "a/", "./a", "a/../b", "a/..", "C:/x", "c:x", "a/b:c"}) {
    auto r = normalize_manifest_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid manifest file path: " + std::string(bad));
  }
  // The length is given because a plain literal would stop at the zero byte and pass as "a".
  auto nul = normalize_manifest_path(std::string_view("a\0b", 3));
  EXPECT_FALSE(nul);
  auto local = resolve_manifest_path("/root/dir", "x\\y\\z.txt");
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, std::filesystem::path("/root/dir/x/y/z.txt"));
  // The error quotes the path as the manifest spelled it, backslashes included, not in its
  // normalized form.
  EXPECT_EQ(resolve_manifest_path("/r", "a\\..\\b").error(), "Invalid manifest file path: a\\..\\b");
}


TEST(ManifestPath, FileListsThatNoFolderCanHoldAreRefused) {
  const auto entries = [](std::initializer_list<const char*> paths) {
    std::vector<ManifestFileEntry> files;
    for (const char* path : paths) files.push_back({path, "d", 1});
    return files;
  };
  struct Case {
    std::vector<ManifestFileEntry> files;
    const char* error;         // null: accepted
    const char* folded_error;  // the same with letter case folded
  };
  // The first list shows that a shared prefix is no conflict: "data.txt" and "datab/a" can stand
  // beside a folder named data. A file that is also needed as a folder is named first in the
  // error, whatever the list order, so "data/x" followed by "DATA" still reports DATA first.
  // Conflicts are found between entries that are not neighbours, and messages keep the original
  // spelling.
  const Case cases[] = {
      {entries({"data/a.txt", "data/b.txt", "data.txt", "datab/a"}), nullptr, nullptr},
      {entries({"data/a.txt", "data\\a.txt"}), "Conflicting manifest file paths: data/a.txt and data\\a.txt",
       "Conflicting manifest file paths: data/a.txt and data\\a.txt"},
      {entries({"data", "x", "data/a.txt"}), "Conflicting manifest file paths: data and data/a.txt",
       "Conflicting manifest file paths: data and data/a.txt"},
      {entries({"a/b/c/d.txt", "a/b"}), "Conflicting manifest file paths: a/b and a/b/c/d.txt",
       "Conflicting manifest file paths: a/b and a/b/c/d.txt"},
      {entries({"ok", "../up"}), "Invalid manifest file path: ../up", "Invalid manifest file path: ../up"},
      // Names that differ only in letter case are one file where names ignore case.
      {entries({"Data/a.txt", "data/a.txt"}), nullptr, "Conflicting manifest file paths: Data/a.txt and data/a.txt"},
      {entries({"DATA", "data/x"}), nullptr, "Conflicting manifest file paths: DATA and data/x"},
      {entries({"data/x", "DATA"}), nullptr, "Conflicting manifest file paths: DATA and data/x"},
      {entries({"Data\\A.txt", "data/a.TXT"}), nullptr, "Conflicting manifest file paths: Data\\A.txt and data/a.TXT"},
  };
  for (const auto& c : cases) {
    for (const auto letter_case : {LetterCase::Distinct, LetterCase::Folded}) {
      const char* want = letter_case == LetterCase::Folded ? c.folded_error : c.error;
      auto checked = check_manifest_paths(c.files, letter_case);
      if (!want) {
        EXPECT_TRUE(checked) << checked.error();
        continue;
      }
      ASSERT_FALSE(checked) << want;
      EXPECT_EQ(checked.error(), want);
    }
  }
  // At update time the host's rule applies: folded on Windows.
  EXPECT_EQ(check_manifest_paths(entries({"DATA", "data/x"})).has_value(), !KELMORA_TESTS_ON_WINDOWS);
}

}  // namespace
}  // namespace kelmora
