// The bundle's names, its archive, old bundles and the crash-dump list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <ctime>
#include <string>
#include <vector>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "ZipReader.h"
#include "diagnostics/BundleArchive.h"
#include "diagnostics/CrashDumps.h"
#include "diagnostics/DiagnosticBundle.h"

namespace veltrano {
namespace {

using testing::ReadFileBytes;
using testing::WriteFileBytes;

// True when anything exists at the path; access follows symbolic links.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(BundleTest, ArchiveNameTakesTenPlainCharactersOfTheSerial) {
  tm when{};
  when.tm_year = 124;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 7;
  when.tm_min = 8;
  when.tm_sec = 9;
  // tm_year counts from 1900 and tm_mon from 0, as the date part of the expected names shows. A
  // value of -1 lets mktime decide on daylight saving.
  when.tm_isdst = -1;
  const int64_t now = mktime(&when);  // local time, as the names use
  const struct {
    const char* serial;
    const char* expected;
  } cases[] = {
      {"ABCDEFGHIJKLMN", "windows_ABCDEFGHIJ_20240305_070809.zip"},
      {"SN-1", "windows_SN-1_20240305_070809.zip"},
      {"../../etc/x", "windows_.._.._etc__20240305_070809.zip"},
      {"é/ü 12345678", "windows_____123456_20240305_070809.zip"},
      {"", "windows__20240305_070809.zip"},
  };
  // At most ten characters of the serial are used. Letters, digits, dots and dashes stay, and
  // anything else becomes "_", one per character even when it is non-ASCII. An empty serial leaves
  // two underscores together.
  for (const auto& c : cases) EXPECT_EQ(BundleArchiveName(c.serial, now), c.expected) << c.serial;
}

TEST(BundleTest, CrashDumpNamesAreMatchedWhole) {
  const std::string list = ",ZORVIK_10.dmp,zeririvuvav_2.dmp";
  // The list starts with a comma and names are matched whole between commas, so part of a listed
  // name does not count.
  EXPECT_TRUE(IsReportedCrashDump(list, "ZORVIK_10.dmp"));
  EXPECT_TRUE(IsReportedCrashDump(list, "zeririvuvav_2.dmp"));
  EXPECT_FALSE(IsReportedCrashDump(list, "ZORVIK_1.dmp"));  // a substring of a reported name
  EXPECT_FALSE(IsReportedCrashDump(list, "0.dmp"));
  EXPECT_FALSE(IsReportedCrashDump(list, ""));
  // The leading comma is kept, and a name already listed is not added twice.
  EXPECT_EQ(AddToCrashList("", "a.dmp"), ",a.dmp");
  EXPECT_EQ(AddToCrashList(",a.dmp", "a.dmp"), ",a.dmp");
  EXPECT_EQ(AddToCrashList(",a.dmp", "b.dmp"), ",a.dmp,b.dmp");
}

TEST(BundleTest, ArchiveEntriesUseSlashesAndDeflateAndFilesGoOnlyAfterTheArchiveIsWritten) {
  testing::TempDir dir;
  const std::string report = dir.File("network.log");
  const std::string kept = dir.File("keep.txt");
  const std::string big(20000, 'a');
  WriteFileBytes(report, big);
  WriteFileBytes(kept, "kept");

  BundleArchive archive;
  ASSERT_TRUE(archive.Open(dir.File("b.zip")));
  // The third argument marks the file for removal once the archive is written; keep.txt is added
  // without it.
  EXPECT_TRUE(archive.Add(report, "network.log", true));
  EXPECT_TRUE(archive.Add(kept, "keep.txt", false));
  // A missing source is refused and leaves no entry, so the archive holds two.
  EXPECT_FALSE(archive.Add(dir.File("missing"), "missing", true));
  // Nothing is gone before the archive exists.
  EXPECT_TRUE(Exists(report));
  ASSERT_TRUE(archive.Close());
  EXPECT_FALSE(Exists(report));
  EXPECT_TRUE(Exists(kept));

  std::vector<testing::ZipEntry> entries;
  std::string error;
  ASSERT_TRUE(testing::ReadZip(dir.File("b.zip"), &entries, &error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "diagnosis/network.log");
  EXPECT_EQ(entries[0].bytes, big);
  EXPECT_EQ(entries[0].compression, ZIP_CM_DEFLATE);
  // Twenty thousand identical bytes under deflate leave the whole archive below 2000 bytes.
  EXPECT_LT(ReadFileBytes(dir.File("b.zip")).size(), 2000u);
  EXPECT_EQ(entries[1].name, "diagnosis/keep.txt");

  struct stat info;
  ASSERT_EQ(stat(dir.File("b.zip").c_str(), &info), 0);
  // Only the owner may read or write the archive.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(BundleTest, AnArchiveThatCannotBeWrittenKeepsItsFiles) {
  testing::TempDir dir;
  ASSERT_EQ(mkdir(dir.File("gone").c_str(), 0700), 0);
  const std::string report = dir.File("device.log");
  WriteFileBytes(report, "facts");
  BundleArchive archive;
  // Open succeeds while the folder exists; the failure only shows at Close, when the archive is
  // written.
  ASSERT_TRUE(archive.Open(dir.File("gone/b.zip")));
  ASSERT_TRUE(archive.Add(report, "device.log", true));
  ASSERT_EQ(rmdir(dir.File("gone").c_str()), 0);  // the folder vanished before writing
  EXPECT_FALSE(archive.Close());
  // A failed Close removes nothing, so the report keeps its bytes.
  EXPECT_EQ(ReadFileBytes(report), "facts");
}

TEST(BundleTest, OldBundlesAreRemovedButNothingBeyondThem) {
  testing::IsolatedFoundation world;
  const std::string root = world.data_directory();
  const std::string outside = world.dir().File("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  WriteFileBytes(outside + "/precious", "x");
  auto make_bundle = [&](const std::string& name) {
    EXPECT_EQ(mkdir((root + "/" + name).c_str(), 0700), 0);
    WriteFileBytes(root + "/" + name + "/a.zip", "zip");
    WriteFileBytes(root + "/" + name + "/device.log", "log");
  };
  make_bundle("diagnosis_20200101_000000");
  make_bundle("diagnosis_20200102_000000");
  chmod((root + "/diagnosis_20200102_000000").c_str(), 0500);  // read-only: still removed
  make_bundle("diagnosis_20200103_000000");
  ASSERT_EQ(mkdir((root + "/diagnosis_20200103_000000/sub").c_str(), 0700), 0);
  make_bundle("diagnosis_new");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/diagnosis_link").c_str()), 0);
  WriteFileBytes(root + "/diagnosis_file", "not a bundle");

  // Every diagnosis_ folder under root except the bundle given second is emptied and removed,
  // including a read-only one. A link or plain file with that prefix stays, and so does the link's
  // target.
  RemoveOldBundles(root, root + "/diagnosis_new");

  EXPECT_FALSE(Exists(root + "/diagnosis_20200101_000000"));
  EXPECT_FALSE(Exists(root + "/diagnosis_20200102_000000"));
  // Its files are gone; the sub-folder is not descended into, so the bundle stays.
  EXPECT_FALSE(Exists(root + "/diagnosis_20200103_000000/a.zip"));
  EXPECT_TRUE(Exists(root + "/diagnosis_20200103_000000/sub"));
  EXPECT_TRUE(Exists(root + "/diagnosis_new/a.zip"));
  EXPECT_TRUE(Exists(outside + "/precious"));
  EXPECT_TRUE(Exists(root + "/diagnosis_file"));
}

TEST(BundleTest, CrashSearchPrefersTheDatapathAndSkipsReportedDumps) {
  testing::IsolatedFoundation world;
  testing::TempDir install;
  // Dumps are also searched for here; the folder is reset at the end of the test.
  SetInstallDirectoryForTesting(install.path());
  const std::string crash_folder = world.data_directory() + "/crashDumps";
  ASSERT_EQ(mkdir(crash_folder.c_str(), 0700), 0);

  EXPECT_EQ(SearchCrashDumps("").kind, CrashKind::kNone);
  WriteFileBytes(crash_folder + "/ZORVIK_1.dmp", "d");
  WriteFileBytes(crash_folder + "/other.dmp", "d");
  // A ZORVIK_ dump in crashDumps is a UI or helper crash, and other.dmp is ignored.
  EXPECT_EQ(SearchCrashDumps("").kind, CrashKind::kUiOrHelper);
  EXPECT_EQ(SearchCrashDumps(",ZORVIK_10.dmp").file, "ZORVIK_1.dmp");
  EXPECT_EQ(SearchCrashDumps(",ZORVIK_1.dmp").kind, CrashKind::kNone);

  WriteFileBytes(install.File("TunnelHelperService_3.DMP"), "d");
  // Once the crashDumps dump is reported, the install folder's dump is found, even with its
  // upper-case extension.
  EXPECT_EQ(SearchCrashDumps(",ZORVIK_1.dmp").file, "TunnelHelperService_3.DMP");
  WriteFileBytes(world.data_directory() + "/zeririvuvav_4.dmp", "d");
  const CrashSearch found = SearchCrashDumps(",ZORVIK_1.dmp");
  // A dump in the data directory itself wins over the install folder's one.
  EXPECT_EQ(found.kind, CrashKind::kDatapath);
  EXPECT_EQ(found.file, "zeririvuvav_4.dmp");
  SetInstallDirectoryForTesting({});
}

}  // namespace
}  // namespace veltrano
