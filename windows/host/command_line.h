#pragma once
#include "core/foundation/string_buffer.h"

// What the program was asked to do by its arguments.
enum class CommandAction { Play, Help, Version, Error };

struct CommandLine {
  CommandAction action = CommandAction::Play;
  StringBuffer movie;  // the movie path or URL; unset when none was given
  StringBuffer error;  // for CommandAction::Error: what was wrong
  // For tests and scripts: stop once this many frames were played (-1: never) and
  // write the frame then shown as a binary PPM.
  long stopAtFrame = -1;
  StringBuffer dumpFrame;
  // With stopAtFrame: stay open on that frame instead of exiting (for screenshots).
  bool holdAtStop = false;
};

// Reads the arguments after the program name: one movie path or URL (quotes around
// it removed), or --help / -h, or --version; "--" ends the options.
CommandLine parseCommandLine(int argc, const char* const* argv);

// A movie named on a one-line command line: a leading double quote and the closing
// one at the end are removed.
void stripMovieQuotes(StringBuffer& movie);

// The rest of a one-line command line after the program name: a name in double
// quotes runs to the closing quote, otherwise to the first character of value 32
// or below; then characters of value 1 to 32 are skipped.
const char* commandLineAfterProgramName(const char* line);

// Texts of --help and --version; name is the program's name as it was run.
void formatUsage(StringBuffer& out, const char* name);
void formatVersion(StringBuffer& out);

inline constexpr char kProgramName[] = "qvplay";
inline constexpr char kProgramVersion[] = "0.1.0";
