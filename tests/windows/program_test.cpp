// The program itself, run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

#ifdef PLAYER_PROGRAM_PATH

// A status of -1 means the program gave no exit code: a pipe or the spawn failed, or a signal
// ended it. No test expects -1, so such a run fails its check.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Takes over the descriptor and closes it. The loop ends at end of file or on a read error, and
// end of file comes only once no process holds the write end.
std::string readAll(int fd) {
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

ProgramRun runProgram(const std::vector<std::string>& args) {
  ProgramRun run;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> all{PLAYER_PROGRAM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `all`, which must be complete before this loop, since
  // growing it could move them.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child;
  int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must be closed before reading, or readAll would never see the end of
  // either pipe.
  close(out[1]);
  close(err[1]);
  if (failed != 0) {
    close(out[0]);
    close(err[0]);
    return run;
  }
  // Small outputs: reading one pipe to its end cannot block the other.
  run.out = readAll(out[0]);
  run.err = readAll(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Program, HelpAndVersion) {
  ProgramRun help = runProgram({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos);
  ProgramRun version = runProgram({"--version"});
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the very start, so the output must begin
  // with this text.
  EXPECT_EQ(version.out.rfind("qvplay ", 0), 0u);
}

TEST(Program, BadArgumentsAndMissingMoviesFailWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--no-such-option"}, 2, "unknown option"},
      {{"a.qvm", "b.qvm"}, 2, "only one movie"},
      {{"/no/such/movie.qvm"}, 1, "cannot open the movie"},
      {{"\"/no/such/quoted movie.qvm\""}, 1, "/no/such/quoted movie.qvm'"},
  };
  // Rejected arguments exit with 2, a movie that cannot be opened with 1. In the last case the
  // message has `'` right after `.qvm`, so the double quotes around the argument must have been
  // stripped.
  for (const Case& c : cases) {
    ProgramRun run = runProgram(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

#endif

}  // namespace
