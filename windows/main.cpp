// The player program: reads its arguments, opens the window system and runs the player.
#include <cstdio>
#include <cstring>

#include "core/foundation/string_buffer.h"
#include "windows/app/player_application.h"
#include "windows/host/command_line.h"
#include "windows/platform/file_layer.h"
#include "windows/platform/sdl_platform.h"
#include "windows/platform/wave_output_sdl.h"

// The entry: arguments as the shell split them (a Linux program gets no single command
// line), then the window system, then the player.
int programEntry(int argc, char** argv) {
  CommandLine line = parseCommandLine(argc, argv);
  StringBuffer text;
  switch (line.action) {
    case CommandAction::Help:
      formatUsage(text, argv[0]);
      std::fputs(text.data(), stdout);
      return 0;
    case CommandAction::Version:
      formatVersion(text);
      std::fputs(text.data(), stdout);
      return 0;
    case CommandAction::Error:
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgramName, line.error.data(), kProgramName);
      return 2;
    case CommandAction::Play:
      break;
  }
  // A movie file that cannot be read fails before any window opens.
  if (line.movie.isSet() && std::strncmp(line.movie.data(), "http://", 7) != 0 &&
      std::strncmp(line.movie.data(), "https://", 8) != 0) {
    const char* path = line.movie.data();
    if (std::strncmp(path, "file://", 7) == 0) path += 7;
    FileHandle file = -1;
    if (!openFile(file, path, kFileRead)) {
      std::fprintf(stderr, "%s: cannot open the movie '%s': the file cannot be read\n", kProgramName, line.movie.data());
      return 1;
    }
    closeFile(file);
  }
  const char* error = nullptr;
  std::unique_ptr<Platform> platform = makeSdlPlatform(&error);
  if (!platform) {
    std::fprintf(stderr, "%s: cannot open a window: %s\n", kProgramName, error ? error : "unknown error");
    return 1;
  }
  setWaveOutputFactory(createSdlWaveOutput);
  return winMain(*platform, line.movie.isSet() ? line.movie.data() : nullptr, line.stopAtFrame,
                 line.dumpFrame.isSet() ? line.dumpFrame.data() : nullptr, line.holdAtStop);
}

int main(int argc, char** argv) { return programEntry(argc, argv); }
