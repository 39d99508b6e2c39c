/*
 * Runs the file layer and the settings store against real files, with expected values worked out
 * by hand. Tests that touch the disk work in a TempFolder, so they share no files and leave
 * nothing behind. writeText prepares files through the layer under test, and plain stat gives a
 * second opinion where the layer itself is in question. The settings tests move the process
 * environment to a test home before the store looks for its folder, and put it back afterwards.
 */
#include "windows/platform/file_layer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "windows/platform/settings_store.h"

namespace {

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/qvp-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    std::string command = "rm -rf '" + path_ + "'";
    // EXPECT and not ASSERT, because ASSERT returns from the function and gtest does not allow
    // that in a destructor.
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A failed ASSERT here returns from this helper alone: the calling test is marked as failed but
// runs on.
void writeText(const std::string& path, const std::string& text) {
  FileHandle f;
  ASSERT_TRUE(openFile(f, path.c_str(), kFileReadWrite));
  ASSERT_EQ(writeFile(f, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  closeFile(f);
}

TEST(FileLayer, WriteModeTruncatesAndReadModeNeedsAnExistingFile) {
  TempFolder dir;
  std::string path = dir / "a.bin";
  FileHandle f;
  EXPECT_FALSE(openFile(f, path.c_str(), kFileRead));
  // After a refused open the handle compares equal to kInvalidFile, so a caller can test either
  // the result or the handle.
  EXPECT_EQ(f, kInvalidFile);
  writeText(path, "hello world");
  ASSERT_TRUE(openFile(f, path.c_str(), kFileWrite));
  // The file held 11 bytes, so 0 shows that opening for writing emptied it. The size of 3 further
  // down confirms that no old tail was left after "abc".
  EXPECT_EQ(fileSize(f), 0);
  EXPECT_EQ(writeFile(f, "abc", 3), 3);
  char buffer[8];
  EXPECT_EQ(readFile(f, buffer, 3), 0);  // write only
  closeFile(f);
  // Starts at -1, a size no file has, so that a call which reports success without storing a size
  // is noticed.
  int64_t size = -1;
  ASSERT_TRUE(fileSizeByName(path.c_str(), size));
  EXPECT_EQ(size, 3);
  EXPECT_FALSE(fileSizeByName((dir / "missing").c_str(), size));
}

TEST(FileLayer, ReadsSeeksAndTells) {
  TempFolder dir;
  std::string path = dir / "b.bin";
  writeText(path, "0123456789");
  FileHandle f;
  ASSERT_TRUE(openFile(f, path.c_str(), kFileRead));
  // The position is traced from here: the end of ten bytes is 10, then 2 from the start, then 2 +
  // 3 = 5, then 5 + 1 = 6. Each seek returns the new absolute position.
  EXPECT_EQ(seekFile(f, 0, kSeekFromEnd), 10);
  EXPECT_EQ(seekFile(f, 2, kSeekFromStart), 2);
  EXPECT_EQ(seekFile(f, 3, kSeekFromCurrent), 5);
  EXPECT_EQ(seekFile(f, 1, 77), 6);  // any other origin: from the current position
  EXPECT_EQ(tellFile(f), 6);
  // Filled with zeros so that the four bytes read below end in a null and can be compared as a
  // string. From position 6 of 10 only 4 bytes are left, though 16 are asked for.
  char buffer[16] = {};
  EXPECT_EQ(readFile(f, buffer, 16), 4);  // only what is there
  EXPECT_STREQ(buffer, "6789");
  EXPECT_EQ(readFile(f, buffer, 16), 0);
  // A negative count reads nothing and answers 0, the same as at the end of the file.
  EXPECT_EQ(readFile(f, buffer, -1), 0);
  // A target before the first byte is refused with -1.
  EXPECT_EQ(seekFile(f, -20, kSeekFromStart), -1);
  EXPECT_EQ(fileSize(f), 10);
  EXPECT_TRUE(closeFile(f));
  // An invalid handle is accepted by both calls: it has size 0, and closing it reports failure.
  EXPECT_EQ(fileSize(kInvalidFile), 0);
  EXPECT_FALSE(closeFile(kInvalidFile));
}

TEST(FileLayer, AnOpenFileIsNotShared) {
  TempFolder dir;
  std::string path = dir / "c.bin";
  writeText(path, "x");
  FileHandle first, second;
  ASSERT_TRUE(openFile(first, path.c_str(), kFileRead));
  // Even two readers exclude each other. The path opens again once the first handle is closed, as
  // the end of the test shows.
  EXPECT_FALSE(openFile(second, path.c_str(), kFileRead));
  EXPECT_FALSE(openFile(second, path.c_str(), kFileReadWrite));
  // A refused opener that would replace the file leaves it as it was.
  for (int mode : {kFileWrite, kFileReadWrite, kFileTemporary}) {
    // These modes could harm the file if the refusal came too late: emptying it first would leave
    // 0 bytes instead of 1, and deleting it on the failed path would make it vanish.
    EXPECT_FALSE(openFile(second, path.c_str(), mode)) << mode;
    EXPECT_TRUE(fileExists(path.c_str())) << mode;
    int64_t size = -1;
    struct stat info;
    // Asks the system for the size instead of the file layer, whose sharing rule is being tested
    // while the first handle is still open.
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    size = static_cast<int64_t>(info.st_size);
    EXPECT_EQ(size, 1) << mode;
  }
  closeFile(first);
  ASSERT_TRUE(openFile(second, path.c_str(), kFileRead));
  closeFile(second);
}

TEST(FileLayer, TemporaryModeDeletesTheFileWhenClosed) {
  TempFolder dir;
  std::string path = dir / "t.bin";
  FileHandle f;
  ASSERT_TRUE(openFile(f, path.c_str(), kFileTemporary));
  EXPECT_EQ(writeFile(f, "abcd", 4), 4);
  // Writing left the position at 4, the end of the file, so without this seek the read below would
  // find nothing.
  EXPECT_EQ(seekFile(f, 0, kSeekFromStart), 0);
  char buffer[4];
  EXPECT_EQ(readFile(f, buffer, 4), 4);
  // The buffer has room for four bytes and no terminator, so it is compared by length and not as a
  // string.
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  closeFile(f);
  EXPECT_FALSE(fileExists(path.c_str()));
}

TEST(FileLayer, DirectoriesAreMadeWithTheirParents) {
  TempFolder dir;
  std::string deep = dir / "a/b/c";
  EXPECT_TRUE(ensureDirectory(deep.c_str()));
  // A slash at the end is accepted and still makes the last folder.
  EXPECT_TRUE(ensureDirectory((dir / "x/y/").c_str()));
  EXPECT_TRUE(fileExists((dir / "x/y").c_str()));
  EXPECT_TRUE(ensureDirectory(deep.c_str()));  // already there
  writeText(dir / "file", "1");
  // An existing name counts as success only when it is a folder. A plain file in its place fails,
  // and so does a path that leads through one.
  EXPECT_FALSE(ensureDirectory((dir / "file").c_str()));
  EXPECT_FALSE(ensureDirectory((dir / "file/sub").c_str()));
  // Folder b still holds c, so it is refused. The empty c itself can be removed.
  EXPECT_FALSE(removeDirectory((dir / "a/b").c_str()));  // not empty
  EXPECT_TRUE(removeDirectory(deep.c_str()));
  EXPECT_FALSE(fileExists(deep.c_str()));
}

TEST(FileLayer, MoveAndDelete) {
  TempFolder dir;
  writeText(dir / "old", "1");
  writeText(dir / "taken", "2");
  // The destination comes first and the source second. An existing destination is not replaced,
  // and the refused move leaves "old" in place for the next call to use.
  EXPECT_FALSE(moveFile((dir / "taken").c_str(), (dir / "old").c_str()));
  EXPECT_TRUE(moveFile((dir / "new").c_str(), (dir / "old").c_str()));
  EXPECT_FALSE(fileExists((dir / "old").c_str()));
  EXPECT_TRUE(deleteFile((dir / "new").c_str()));
  // Deleting a name that is already gone reports failure.
  EXPECT_FALSE(deleteFile((dir / "new").c_str()));
}

TEST(FileLayer, ListingReportsKindsAndTheTwoDotEntries) {
  TempFolder dir;
  writeText(dir / "one.txt", "1");
  writeText(dir / "two.txt", "2");
  writeText(dir / "other.bin", "3");
  // A folder with a file-like name, so that the "*.txt" search below can show that patterns match
  // folders as well as files.
  ensureDirectory((dir / "sub.txt").c_str());
  std::map<std::string, FileEntryKind> seen;
  FileEntry entry;
  FileSearch* search = findFirstFile((dir / "*").c_str(), entry);
  ASSERT_NE(search, nullptr);
  // findFirstFile has already filled the entry, so it is recorded before the search is asked for
  // the next one. A loop testing first would lose the first name.
  do seen[entry.name.data()] = entry.kind;
  while (findNextFile(search, entry));
  EXPECT_TRUE(findClose(search));
  // Four names made above plus "." and ".." give 6. The count must be checked before the lookups
  // below, because the map's operator[] adds a name that is missing.
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen["."], FileEntryKind::Dot);
  EXPECT_EQ(seen[".."], FileEntryKind::DotDot);
  EXPECT_EQ(seen["sub.txt"], FileEntryKind::Directory);
  EXPECT_EQ(seen["one.txt"], FileEntryKind::File);
  // The number behind the kind is fixed as well as its name, so reordering the enumeration fails
  // here.
  EXPECT_EQ(static_cast<int>(FileEntryKind::DotDot), 3);

  seen.clear();
  search = findFirstFile((dir / "*.txt").c_str(), entry);
  ASSERT_NE(search, nullptr);
  do seen[entry.name.data()] = entry.kind;
  while (findNextFile(search, entry));
  findClose(search);
  // one.txt, two.txt and the folder sub.txt. The pattern leaves out other.bin and both dot
  // entries.
  EXPECT_EQ(seen.size(), 3u);
  // A pattern without a match and a folder that does not exist both give null, so there is no
  // search to close.
  EXPECT_EQ(findFirstFile((dir / "*.none").c_str(), entry), nullptr);
  EXPECT_EQ(findFirstFile((dir / "missing/*").c_str(), entry), nullptr);
}

TEST(FileLayer, TemporaryNamesAreNewFilesInTheTemporaryFolder) {
  TempFolder dir;
  const char* saved = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string restore = saved ? saved : "";
  setenv("TMPDIR", dir.path().c_str(), 1);
  StringBuffer a, b;
  ASSERT_TRUE(makeTempFileName(a));
  ASSERT_TRUE(makeTempFileName(b));
  if (saved) setenv("TMPDIR", restore.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_STRNE(a.data(), b.data());
  // rfind with start 0 can match only at the beginning, so this checks a prefix: the folder from
  // TMPDIR, then "qvp".
  EXPECT_EQ(std::string(a.data()).rfind(dir.path() + "/qvp", 0), 0u);
  // The name comes with a file already created under it, so a later call cannot be given the same
  // name.
  EXPECT_TRUE(fileExists(a.data()));
}

TEST(FileLayer, ColonsAreEscaped) {
  StringBuffer text("http://host:80/a");
  // Both colons become "%3A", while slashes stay. An unset buffer must stay unset and not turn
  // into an empty text.
  escapePathColons(text);
  EXPECT_STREQ(text.data(), "http%3A//host%3A80/a");
  StringBuffer none("plain");
  escapePathColons(none);
  EXPECT_STREQ(none.data(), "plain");
  StringBuffer unset;
  escapePathColons(unset);
  EXPECT_FALSE(unset.isSet());
}

// The per-user settings live in the user's configuration folder: a test home.
class UserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      // The flag keeps a variable that was unset apart from one set to an empty text, so that
      // TearDown can restore either state.
      saved_[name] = value ? std::make_pair(true, std::string(value)) : std::make_pair(false, std::string());
    }
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  // Runs before the fixture's members are destroyed, and also after a failed ASSERT in the test
  // body, so HOME no longer names the temporary folder when that is removed.
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value.first) setenv(name.c_str(), value.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // gtest builds a new fixture object for each test, so a test never sees settings stored by
  // another.
  TempFolder home;
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST_F(UserSettingsTest, TheFolderFollowsXdgConfigHomeWhenItIsAbsolute) {
  StringBuffer folder;
  ASSERT_TRUE(userConfigFolder(folder));
  EXPECT_EQ(std::string(folder.data()), home / ".config/qvplay/");
  setenv("XDG_CONFIG_HOME", (home / "conf").c_str(), 1);
  ASSERT_TRUE(userConfigFolder(folder));
  EXPECT_EQ(std::string(folder.data()), home / "conf/qvplay/");
  // A relative path is ignored, and the folder falls back to .config under HOME as if the variable
  // were unset.
  setenv("XDG_CONFIG_HOME", "relative/conf", 1);
  ASSERT_TRUE(userConfigFolder(folder));
  EXPECT_EQ(std::string(folder.data()), home / ".config/qvplay/");
}

TEST_F(UserSettingsTest, StoredTextsRoundTrip) {
  StringBuffer out;
  EXPECT_FALSE(readUserSetting(out));
  // Tab, comma, line break and backslash are characters a text format may use for itself. They
  // have to come back unchanged.
  const char* tricky = "tab\there, line\nbreak, back\\slash";
  ASSERT_TRUE(writeStoredText(kUserSettingKey, kUserSettingValueName, tricky, false));
  ASSERT_TRUE(writeStoredText("Other", nullptr, "default value", false));
  ASSERT_TRUE(readUserSetting(out));
  EXPECT_STREQ(out.data(), tricky);
  // Written with a null name and read with an empty one: both mean the key's default value. A
  // named value that was never stored is not replaced by that default.
  ASSERT_TRUE(readStoredText("Other", "", out, 1024));
  EXPECT_STREQ(out.data(), "default value");
  EXPECT_FALSE(readStoredText("Other", "named", out, 1024));
  struct stat info;
  EXPECT_EQ(stat((home / ".config/qvplay/user-settings").c_str(), &info), 0);
}

TEST_F(UserSettingsTest, OnlyIfUnsetKeepsAStoredText) {
  StringBuffer out;
  ASSERT_TRUE(writeStoredText("K", nullptr, "", false));
  ASSERT_TRUE(writeStoredText("K", nullptr, "first", true));  // empty counts as unset
  // Answers true although nothing is replaced: keeping the stored text counts as success.
  ASSERT_TRUE(writeStoredText("K", nullptr, "second", true));
  ASSERT_TRUE(readStoredText("K", nullptr, out, 1024));
  EXPECT_STREQ(out.data(), "first");
  ASSERT_TRUE(writeStoredText("K", nullptr, "third", false));
  ASSERT_TRUE(readStoredText("K", nullptr, out, 1024));
  EXPECT_STREQ(out.data(), "third");
}

TEST_F(UserSettingsTest, TheSettingMustFitItsBufferOf1024Bytes) {
  StringBuffer out;
  // One character less than the buffer size leaves room for the terminating null. One more is
  // still stored without complaint, but reading it back fails instead of giving a shortened text.
  std::string fits(kUserSettingBufferSize - 1, 'a');
  ASSERT_TRUE(writeStoredText(kUserSettingKey, kUserSettingValueName, fits.c_str(), false));
  ASSERT_TRUE(readUserSetting(out));
  EXPECT_EQ(out.length(), static_cast<int>(fits.size()));
  std::string tooLong(kUserSettingBufferSize, 'b');
  ASSERT_TRUE(writeStoredText(kUserSettingKey, kUserSettingValueName, tooLong.c_str(), false));
  EXPECT_FALSE(readUserSetting(out));
}

TEST_F(UserSettingsTest, NoHomeMeansNoSetting) {
  // SetUp has already unset XDG_CONFIG_HOME, so with HOME gone as well there is no folder to build
  // a path from, and both reading and writing fail.
  unsetenv("HOME");
  StringBuffer out;
  EXPECT_FALSE(userConfigFolder(out));
  EXPECT_FALSE(readUserSetting(out));
  EXPECT_FALSE(writeStoredText("K", nullptr, "x", false));
}

}  // namespace
