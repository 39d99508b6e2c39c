/*
 * Checks how the player's command line is read, mostly with tables of inputs and expected results.
 * Whole argument lists go through parseCommandLine, while the quote stripping and the skipping of
 * the program name are also tested on their own. The help and version texts are checked last.
 * Failures in the tables print the input, so a broken row can be found.
 */
#include "windows/host/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty or merely quoted empty argument counts as no movie. After "--" even "--help" is a movie
// name, and a lone "-" is one too. Help wins although a movie comes before it, and a second movie
// is an error.
TEST(CommandLine, ArgumentCases) {
  struct Case {
    std::vector<const char*> args;
    CommandAction action;
    const char* movie;  // null: none
  } cases[] = {
      {{}, CommandAction::Play, nullptr},
      {{"movie.qvm"}, CommandAction::Play, "movie.qvm"},
      {{"/home/a b/movie one.qvm"}, CommandAction::Play, "/home/a b/movie one.qvm"},
      {{"\"/tmp/quoted name.qvm\""}, CommandAction::Play, "/tmp/quoted name.qvm"},
      {{"http://example.com/a.qvm?x=1"}, CommandAction::Play, "http://example.com/a.qvm?x=1"},
      {{"\"\""}, CommandAction::Play, nullptr},
      {{""}, CommandAction::Play, nullptr},
      {{"--help"}, CommandAction::Help, nullptr},
      {{"-h"}, CommandAction::Help, nullptr},
      {{"movie.qvm", "--help"}, CommandAction::Help, nullptr},
      {{"--version"}, CommandAction::Version, nullptr},
      {{"--", "--help"}, CommandAction::Play, "--help"},
      {{"-"}, CommandAction::Play, "-"},
      {{"--bogus"}, CommandAction::Error, nullptr},
      {{"a.qvm", "b.qvm"}, CommandAction::Error, nullptr},
  };
  for (const Case& c : cases) {
    // Parsing starts after argv[0], so a row without arguments still needs a program name in
    // front.
    std::vector<const char*> argv{"qvplay"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(line.action, c.action) << label;
    if (c.action == CommandAction::Error) {
      EXPECT_TRUE(line.error.isSet() && line.error.length() > 0) << label;
    } else if (c.action == CommandAction::Play) {
      if (c.movie == nullptr) {
        EXPECT_FALSE(line.movie.isSet()) << label;
      } else {
        // Stops the test here if no movie is set, before its text is compared.
        ASSERT_TRUE(line.movie.isSet()) << label;
        EXPECT_STREQ(line.movie.data(), c.movie) << label;
      }
    }
  }
}

// The first character decides: a leading quote goes even when no closing one follows, while a text
// that starts otherwise keeps its quotes, also one at its end.
TEST(CommandLine, QuotesAreStrippedOnlyFromAQuotedName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"a b\"", "a b"}, {"plain", "plain"}, {"\"open", "open"}, {"\"", ""}, {"a\"b\"", "a\"b\""},
  };
  for (const Case& c : cases) {
    StringBuffer text(c.in);
    stripMovieQuotes(text);
    EXPECT_STREQ(text.data(), c.out) << c.in;
  }
}

// The name ends at a blank or tab, or at its closing quote when quoted; the whole run of blanks
// after it is skipped too. The rest keeps its own quotes.
TEST(CommandLine, TheOneLineFormSkipsTheProgramName) {
  struct Case {
    const char* line;
    const char* rest;
  } cases[] = {
      {"player.exe movie.qvm", "movie.qvm"},
      {"\"C:\\Program Files\\player.exe\"   \"my movie.qvm\"", "\"my movie.qvm\""},
      {"player\t\tx", "x"},
      {"player", ""},
      {"\"unterminated", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(commandLineAfterProgramName(c.line), c.rest) << c.line;
  // Null gives an empty text, not null.
  EXPECT_STREQ(commandLineAfterProgramName(nullptr), "");
}

TEST(CommandLine, HelpAndVersionTexts) {
  StringBuffer usage;
  formatUsage(usage, "/usr/bin/qvplay");
  EXPECT_NE(std::string(usage.data()).find("Usage: /usr/bin/qvplay [MOVIE]"), std::string::npos);
  EXPECT_NE(std::string(usage.data()).find("--version"), std::string::npos);
  // It offers only what plays today: files, not downloads.
  std::string help = usage.data();
  EXPECT_NE(help.find("Plays a movie file (a path or a file:// URL)"), std::string::npos) << help;
  // The text must be absent here, so npos is the passing result.
  EXPECT_EQ(help.find("an http or https URL"), std::string::npos) << help;
  EXPECT_NE(help.find("cannot be played yet"), std::string::npos) << help;
  StringBuffer version;
  formatVersion(version);
  EXPECT_EQ(std::string(version.data()), std::string(kProgramName) + " " + kProgramVersion + "\n");
}

}  // namespace
