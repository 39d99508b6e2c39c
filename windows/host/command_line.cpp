/*
 * Turns the program's arguments into a CommandLine and writes the help and version texts.
 * parseCommandLine goes through the arguments once and returns at the first help, version or
 * error, leaving later ones unread; otherwise the action stays Play. Movie names pass through
 * stripMovieQuotes on the way, while commandLineAfterProgramName serves a command line held as one
 * string.
 */
#include "windows/host/command_line.h"

#include <cstdlib>
#include <cstring>
#include <utility>

void stripMovieQuotes(StringBuffer& movie) {
  if (!movie.isSet() || movie.data()[0] != '"') return;
  int length = movie.length();
  // Only a closing quote goes: a name with no closing quote loses no character of its own.
  int end = length >= 2 && movie.data()[length - 1] == '"' ? length - 1 : length;
  StringBuffer inner;
  // With "ab" in quotes the length is 4 and end is 3, so 2 characters are copied; without the
  // closing quote length and end are both 3, and again 2 are copied. A lone quote leaves an empty
  // text.
  inner.setTextN(movie.data() + 1, end - 1);
  movie = std::move(inner);
}

const char* commandLineAfterProgramName(const char* line) {
  if (line == nullptr) return "";
  // Read as unsigned so that bytes above 127, as in UTF-8 names, count as larger than 32 and do
  // not end the name.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
  if (*p == '"') {
    ++p;
    while (*p != 0 && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p > 32) ++p;
  }
  while (*p >= 1 && *p <= 32) ++p;
  return reinterpret_cast<const char*>(p);
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i] != nullptr ? argv[i] : "";
    // A lone "-" counts as a movie name, as does anything after "--".
    if (!optionsEnded && arg[0] == '-' && arg[1] != 0) {
      if (std::strcmp(arg, "--") == 0) {
        optionsEnded = true;
        continue;
      }
      if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        result.action = CommandAction::Help;
        return result;
      }
      if (std::strcmp(arg, "--version") == 0) {
        result.action = CommandAction::Version;
        return result;
      }
      if (std::strcmp(arg, "--hold") == 0) {
        result.holdAtStop = true;
        continue;
      }
      if (std::strcmp(arg, "--stop-at-frame") == 0 || std::strcmp(arg, "--dump-frame") == 0) {
        if (i + 1 >= argc || argv[i + 1] == nullptr) {
          result.action = CommandAction::Error;
          result.error.format("option '%s' needs a value", arg);
          return result;
        }
        // Taking the value here keeps the loop from reading it as an option, even when it starts
        // with a dash.
        const char* value = argv[++i];
        // Only two options reach this point, and their third character tells them apart: 's' or
        // 'd'.
        if (arg[2] == 's') {
          char* end = nullptr;
          long n = std::strtol(value, &end, 10);
          // Refuses text without digits, trailing characters as in "12x", and negative counts. A
          // number too large for strtol comes back as the largest long and fails the upper limit.
          if (end == value || *end != 0 || n < 0 || n > 100000000) {
            result.action = CommandAction::Error;
            result.error.format("'%s' is not a frame count", value);
            return result;
          }
          result.stopAtFrame = n;
        } else {
          result.dumpFrame.setText(value);
        }
        continue;
      }
      result.action = CommandAction::Error;
      result.error.format("unknown option '%s'", arg);
      return result;
    }
    if (result.movie.isSet()) {
      result.action = CommandAction::Error;
      result.error.setText("only one movie can be played at a time");
      return result;
    }
    result.movie.setText(arg);
    stripMovieQuotes(result.movie);
    // An empty name counts as none given, so a later argument may still name the movie.
    if (result.movie.length() == 0) result.movie.clear();
  }
  return result;
}

void formatUsage(StringBuffer& out, const char* name) {
  out.format(
      "Usage: %s [MOVIE]\n"
      "Plays a movie file (a path or a file:// URL) in a window.\n"
      "Movies on the web (http and https URLs) cannot be played yet.\n"
      "With no MOVIE, plays the movie stored in the program itself, if any.\n"
      "\n"
      "  -h, --help               show this help and exit\n"
      "      --version            show the version and exit\n"
      "      --stop-at-frame N    exit once N frames were played\n"
      "      --dump-frame FILE    on exit, write the frame shown as a PPM image\n"
      "      --hold               with --stop-at-frame, stay open on that frame\n",
      name != nullptr && name[0] != 0 ? name : kProgramName);
}

void formatVersion(StringBuffer& out) { out.format("%s %s\n", kProgramName, kProgramVersion); }
