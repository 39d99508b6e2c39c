/*
 * Starts a program from the folder beside the player's own file: the name is checked, the folder
 * is cut from the path, and the child is spawned there and reaped on a detached thread.
 */
#include "windows/host/program_launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

const char kProgramsFolderName[] = "commands";

bool isPlainProgramName(const char* name) {
  if (name == nullptr) return false;
  for (const char* p = name; *p != 0; ++p) {
    char c = *p;
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!plain) return false;
  }
  return true;
}

bool startProgramBeside(const char* ownPath, const char* name) {
  if (ownPath == nullptr || !isPlainProgramName(name)) return false;
  const char* cut = std::strrchr(ownPath, '/');
  // The later of the two separators ends the folder, and the cut keeps it: /opt/player/app gives
  // /opt/player/commands.
  if (const char* back = std::strrchr(ownPath, '\\'); back != nullptr && (cut == nullptr || back > cut)) cut = back;
  if (cut == nullptr) return false;
  std::string folder(ownPath, static_cast<std::size_t>(cut - ownPath + 1));
  folder += kProgramsFolderName;
  std::string program = folder + "/" + name;

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ok = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0;
  pid_t child = -1;
  if (ok) {
    char* argv[] = {program.data(), nullptr};
    ok = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;
  // Nobody waits for the program; a thread of its own reaps it so that it leaves no zombie.
  std::thread([child] {
    int status = 0;
    // Only an interrupting signal repeats the wait. The thread holds its own copy of child because
    // it outlives this call.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}
