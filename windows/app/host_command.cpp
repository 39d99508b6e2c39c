// The commands a movie sends to the program around the player.
#include "core/foundation/number.h"
#include "core/foundation/string_buffer.h"
#include "core/foundation/text_functions.h"
#include "core/player/host_commands.h"
#include "windows/app/player_application.h"
#include "windows/app/player_window.h"
#include "windows/host/embedded_movie.h"
#include "windows/host/program_launch.h"
#include "windows/platform/messages.h"

namespace {

constexpr const char* kTrueWords[2] = {"true", "yes"};

}  // namespace

// Text that parses as a number is judged by its value alone, so "0" is false and "2" is true. The
// words are compared, in either case, once parsing has failed; null and unrecognised words are
// false.
bool parseBooleanArgument(const char* text) {
  if (text == nullptr) return false;
  double number = 0;
  if (parseNumber(text, &number, false)) return number != 0;
  for (const char* word : kTrueWords)
    if (equalsIgnoreCase(text, word)) return true;
  return false;
}

// The result tells whether the command was recognised, not whether it had an effect: Close without
// a window or Run with a refused name still returns true.
bool PlayerWindow::hostCommand(const char* command, const char* argument) {
  const char* rest = skipPrefixIgnoreCase(command, kHostCommandPrefix);
  if (rest == nullptr) return false;
  int word = 0;
  while (word < kHostCommandWordCount && !equalsIgnoreCase(rest, kHostCommandWords[word])) ++word;
  // Without a match the search ends at kHostCommandWordCount, which must not reach the cast below.
  if (word == kHostCommandWordCount) return false;
  // The cases below can then pass the argument on without testing for null.
  if (argument == nullptr) argument = "";
  switch (static_cast<HostCommandWord>(word)) {
    case HostCommandWord::Close:
      // Through the queue: the script that asked is still running on this window.
      if (window_ != nullptr) window_->postMessage(kMessageClose);
      break;
    case HostCommandWord::FullScreen:
      if (application != nullptr) application->setFullScreen(parseBooleanArgument(argument));
      break;
    case HostCommandWord::Scaling:
      viewMode = parseBooleanArgument(argument) ? 0 : static_cast<std::int32_t>(ViewScaling::Unscaled);
      updateView(2);
      break;
    case HostCommandWord::Run: {
      StringBuffer self;
      // The checks run left to right: a name that fails isPlainProgramName starts nothing, and
      // neither does a failed lookup of this program's own path.
      if (isPlainProgramName(argument) && programFilePath(self)) startProgramBeside(self.data(), argument);
      break;
    }
    case HostCommandWord::Menu:
      fullMenu = parseBooleanArgument(argument) ? 1 : 0;
      if (application != nullptr) application->showMenuBar(fullMenu != 0);
      break;
    case HostCommandWord::Keys:
      if (application != nullptr) application->skipAccelerators = parseBooleanArgument(argument);
      break;
  }
  return true;
}
