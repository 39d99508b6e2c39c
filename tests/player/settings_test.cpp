/*
 * Checks how settings text becomes CoreSettings values, first from strings in memory and then from
 * a real file in a temporary folder. The in-memory tests mostly go through scanSettingsText, which
 * finds a key anywhere in the text, even inside a word. The file tests write a file and let a
 * CoreContext load it, either by readSettingsFile or by adding its first player. Text values are
 * allocated memory, so settings holding them are reset at the end, directly or by removing the
 * last player.
 */
#include "core/player/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <strings.h>
#include <unistd.h>

#include "core/foundation/memory.h"
#include "core/player/core_context.h"

namespace {

// Scans one text into settings of its own, so no table row sees values left by another. The
// destructor resets them, so a text pointer taken from settings must not be used after this object
// is gone.
struct Scanned {
  CoreSettings settings;
  explicit Scanned(const std::string& text) { scanSettingsText(settings, text.data(), text.size()); }
  ~Scanned() { resetSettings(settings); }
};

// "Report Flag A" is not a key because of its spaces, so even the "= 1" after it changes nothing.
// The number starts at -1, which keeps "never set" apart from a stored 0.
TEST(SettingsText, DefaultsWithoutKeys) {
  Scanned s("nothing to see here\nReport Flag A = 1\n");
  EXPECT_FALSE(s.settings.reportedFlagA);
  EXPECT_FALSE(s.settings.denyLocalFiles);
  EXPECT_FALSE(s.settings.storedFlag);
  EXPECT_EQ(s.settings.storedNumber, -1);
  EXPECT_EQ(s.settings.storedText, nullptr);
  EXPECT_EQ(s.settings.companionServer, nullptr);
  EXPECT_EQ(s.settings.storedLevel, 0);
  EXPECT_EQ(s.settings.looserDomainAnswer, 0);
  EXPECT_FALSE(s.settings.reportedFlagB);
}

TEST(SettingsText, BooleanValues) {
  struct Case {
    const char* text;
    bool value;
  };
  // A value counts as true when the text after the skipped spaces and '=' begins with 1, true or
  // yes. In "==  =1" the five characters before the 1 are skipped; in "[DenyLocalFiles]=1;" the
  // value begins at the bracket, so the 1 is never reached.
  const Case cases[] = {
      {"DenyLocalFiles = 1", true},
      {"DenyLocalFiles=1", true},
      {"DenyLocalFiles==  =1\n", true},
      {"DenyLocalFiles true", true},
      {"DenyLocalFiles=yes", true},
      {"DenyLocalFiles=True", false},  // the words are case-sensitive
      {"DenyLocalFiles=YES", false},
      {"DenyLocalFiles=0", false},
      {"DenyLocalFiles=2", false},
      {"DenyLocalFiles", false},         // at the very end of the text
      {"DenyLocalFiles = ", false},
      {"DenyLocalFiles\t1", false},      // only spaces and '=' are skipped
      {"DenyLocalFiles=\n1", false},
      {"denylocalfiles=1", true},        // the key in another case
      {"DENYLOCALFILES=1", true},
      {"NoDenyLocalFilesHere=1", false},  // found inside a word: followed by "Here"
      {"xxDenyLocalFiles=1", true},      // found inside a longer word
      {"[DenyLocalFiles]=1;", false},    // the bracket stops the value
      {"[DenyLocalFiles=1];", true},
  };
  for (const Case& c : cases) {
    Scanned s(c.text);
    EXPECT_EQ(s.settings.denyLocalFiles, c.value) << '"' << c.text << '"';
  }
}

// Rows list all three fields, so each also shows that a key leaves the others at their defaults of
// -1, 0 and 0. A bad number is stored as 0, while a level or answer out of range is ignored, not
// clamped. 4294967297 is 2^32 + 1, so 32 bits keep 1.
TEST(SettingsText, IntegerKeysAndTheirRanges) {
  struct Case {
    const char* text;
    int number, level, answer;
  };
  const Case cases[] = {
      {"StoredNumber=42", 42, 0, 0},
      {"StoredNumber = -17\n", -17, 0, 0},
      {"StoredNumber=+8x", 8, 0, 0},
      {"StoredNumber=abc", 0, 0, 0},            // no number: 0
      {"StoredNumber=4294967297", 1, 0, 0},     // 32-bit wrap
      {"StoredNumber=\n 12", 12, 0, 0},         // the number reader skips white space
      {"StoredLevel=5", -1, 5, 0},
      {"StoredLevel=9", -1, 0, 0},              // out of range: keeps the previous value
      {"StoredLevel=3\nStoredLevel=9", -1, 3, 0},
      {"StoredLevel=3\nStoredLevel=-1", -1, 3, 0},
      {"StoredLevel=3\nstoredlevel=0", -1, 0, 0},
      {"LooserDomainAnswer=1", -1, 0, kLooserDomainAllow},
      {"LooserDomainAnswer=0", -1, 0, kLooserDomainDeny},
      {"LooserDomainAnswer=7", -1, 0, 0},
      {"LooserDomainAnswer=1\nLooserDomainAnswer=7", -1, 0, kLooserDomainAllow},
      {"LooserDomainAnswer=", -1, 0, kLooserDomainDeny},  // nothing reads as 0
  };
  for (const Case& c : cases) {
    Scanned s(c.text);
    EXPECT_EQ(s.settings.storedNumber, c.number) << c.text;
    EXPECT_EQ(s.settings.storedLevel, c.level) << c.text;
    EXPECT_EQ(s.settings.looserDomainAnswer, c.answer) << c.text;
  }
}

TEST(SettingsText, TextValuesStopAtTheLineEnd) {
  {
    // The value keeps its inner space but loses the carriage return. The flag on the third line
    // shows that scanning goes on after a text value.
    Scanned s("StoredText = hello world\r\nCompanionServer=http://example.org/x?y\nReportFlagB=1");
    ASSERT_NE(s.settings.storedText, nullptr);
    EXPECT_STREQ(s.settings.storedText, "hello world");
    ASSERT_NE(s.settings.companionServer, nullptr);
    EXPECT_STREQ(s.settings.companionServer, "http://example.org/x?y");
    EXPECT_TRUE(s.settings.reportedFlagB);
  }
  {
    Scanned s("CompanionServer");  // a text key at the very end: empty text
    // An absent key leaves the pointer null, while a key without a value gives an empty string.
    ASSERT_NE(s.settings.companionServer, nullptr);
    EXPECT_STREQ(s.settings.companionServer, "");
  }
  {
    Scanned s("StoredText=first\nStoredText=second");  // the first text is freed, not leaked
    EXPECT_STREQ(s.settings.storedText, "second");
  }
}

TEST(SettingsText, ScanningStopsAtAZeroByteAndAtTheLength) {
  const char text[] = "StoredFlag=1\0ReportFlagB=1";
  // The explicit size carries the zero byte and the text behind it into the string; building it
  // from the pointer alone would stop at the zero and leave nothing to test.
  Scanned withZero(std::string(text, sizeof(text) - 1));
  EXPECT_TRUE(withZero.settings.storedFlag);
  EXPECT_FALSE(withZero.settings.reportedFlagB);

  // Readers never look past the length they are given.
  const char data[] = "StoredText=abcdef";
  // The length counts from the start of data, not from the read position. Position 10 is the '=',
  // so a length of 14 leaves "=abc", which gives "abc". The caller owns the result and must free
  // it.
  char* value = parseSettingText(data + 10, data, 14);
  EXPECT_STREQ(value, "abc");
  freeMemory(value);
  // A length of 11 ends just after the '=', so there is no value to read.
  EXPECT_FALSE(parseSettingBoolean(data + 10, data, 11));
  EXPECT_EQ(parseSettingInteger(data, data, 0), 0);
}

TEST(SettingsText, KeyTextsAreDistinctAndNoneIsAPrefixOfAnother) {
  // A key that began another would hide it, as the first match wins.
  for (int a = 0; a < kSettingKeyCount; ++a) {
    EXPECT_LE(std::strlen(kSettingKeys[a]), 40u);
    for (int b = 0; b < kSettingKeyCount; ++b) {
      if (a == b) continue;
      // Comparing over the length of the first key gives 0 when it begins the second: "Stored"
      // would match "StoredText" over six characters. Case is ignored because the scanner ignores
      // it too, and the loops try both orders of a pair.
      EXPECT_NE(strncasecmp(kSettingKeys[a], kSettingKeys[b], std::strlen(kSettingKeys[a])), 0)
          << kSettingKeys[a] << " / " << kSettingKeys[b];
    }
  }
  EXPECT_LE(std::strlen(kSettingsFileName), 7u);
}

// Gives each test a folder of its own, named by process id and test name so that parallel runs do
// not share files. It starts without a settings file; a test that needs one calls write.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qvp-settings-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    // The readers are given the folder with its closing slash. Keeping the text in a member keeps
    // its c_str() pointer valid for the whole test.
    folderText_ = folder_.string() + "/";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Opening with "wb" empties an earlier file, so a second call replaces the settings. A failed
  // open ends only this helper, and the test goes on.
  void write(const std::string& text) {
    std::FILE* f = std::fopen((folder_ / kSettingsFileName).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  std::filesystem::path folder_;
  std::string folderText_;
};

TEST_F(SettingsFile, ReadsEveryKeyWithAValueAtTheVeryEnd) {
  // Covers a key in lower case, an indented key and two keys on one line: a boolean takes only its
  // word, so StoredNumber is still found behind it.
  write("# player settings\r\n"
        "reportflaga=1\n"
        "  DenyLocalFiles = yes\n"
        "StoredFlag true StoredNumber=31\n"
        "StoredText=some text\n"
        "StoredLevel = 4\n"
        "LooserDomainAnswer=0\n"
        "ReportFlagB=1\n"
        "CompanionServer=https://example.org/get");  // no newline at the end
  CoreContext core;
  core.readSettingsFile(folderText_.c_str());
  const CoreSettings& s = core.settings;
  EXPECT_TRUE(s.reportedFlagA);
  EXPECT_TRUE(s.denyLocalFiles);
  EXPECT_TRUE(s.storedFlag);
  EXPECT_EQ(s.storedNumber, 31);
  EXPECT_STREQ(s.storedText, "some text");
  EXPECT_EQ(s.storedLevel, 4);
  EXPECT_EQ(s.looserDomainAnswer, kLooserDomainDeny);
  EXPECT_TRUE(s.reportedFlagB);
  EXPECT_STREQ(s.companionServer, "https://example.org/get");
  // No player was added, so no removal of a last player will clear the texts loaded here.
  resetSettings(core.settings);
}

// One context takes all the calls, so a value changed by any of them would still show in the
// checks at the end.
TEST_F(SettingsFile, MissingFileOrFolderKeepsTheDefaults) {
  CoreContext core;
  core.readSettingsFile(folderText_.c_str());  // folder there, file missing
  core.readSettingsFile("/nonexistent-qvp-folder/");
  core.readSettingsFile("");
  core.readSettingsFile(nullptr);
  std::filesystem::create_directory(folder_ / kSettingsFileName);  // a folder of that name
  core.readSettingsFile(folderText_.c_str());
  EXPECT_FALSE(core.settings.denyLocalFiles);
  EXPECT_EQ(core.settings.storedNumber, -1);
  EXPECT_EQ(core.settings.storedText, nullptr);
  EXPECT_EQ(core.settings.looserDomainAnswer, 0);
}

TEST_F(SettingsFile, EmptyFileAndOneByteFile) {
  CoreContext core;
  write("");
  core.readSettingsFile(folderText_.c_str());
  EXPECT_EQ(core.settings.storedNumber, -1);
  // A single "S" starts several keys, but the text ends there, so matching has to stop at the
  // length.
  write("S");
  core.readSettingsFile(folderText_.c_str());
  EXPECT_EQ(core.settings.storedNumber, -1);
}

TEST_F(SettingsFile, ReadOncePerProcessAndForgottenWithTheLastPlayer) {
  write("StoredNumber=1\nStoredText=one");
  CoreContext core;
  core.settingsFolder = folderText_.c_str();
  core.addPlayer();
  EXPECT_EQ(core.settings.storedNumber, 1);
  // Changing the file between the two players makes a second read visible: the number would become
  // 2.
  write("StoredNumber=2\nStoredText=two");
  core.addPlayer();  // a later player sees the same values
  EXPECT_EQ(core.settings.storedNumber, 1);
  EXPECT_STREQ(core.settings.storedText, "one");
  core.removePlayer();
  // Two players were added, so only this second removal takes the last one and brings the defaults
  // back.
  core.removePlayer();
  EXPECT_EQ(core.settings.storedNumber, -1);
  EXPECT_EQ(core.settings.storedText, nullptr);
  core.addPlayer();  // a new first player reads the file afresh
  EXPECT_EQ(core.settings.storedNumber, 2);
  core.removePlayer();
}

}  // namespace
