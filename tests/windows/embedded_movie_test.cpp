/*
 * Tests a movie carried at the end of a program file: finding it, feeding it to a receiver in
 * pieces, and writing a program copy that carries one. The layout is the program's bytes, the
 * movie, then an 8-byte trailer with a mark and the movie's length. Reading therefore works
 * backwards from the end of the file. The tests build such files by hand or with
 * writeProgramWithMovie, then compare bytes, states and piece sizes.
 */
#include "windows/host/embedded_movie.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/movie_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

class EmbeddedMovieTest : public ::testing::Test {
 protected:
  EmbeddedMovieTest() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qvp-embed-XXXXXX";
    dir_ = mkdtemp(pattern);
    // Something that stands for a program: bytes of every value.
    for (int i = 0; i < 5000; ++i) program_.push_back(static_cast<uint8_t>(i * 7 + 3));
    programPath_ = dir_ + "/program";
    write(programPath_, program_);
    // A file made by ofstream has no execute permission, so it is added here.
    chmod(programPath_.c_str(), 0755);
    // A real movie of several pieces.
    testmovie::MovieBuilder builder;
    // 40 bodies of 100 bytes bring the movie past 3000 bytes, enough for several pieces of 1024.
    for (int i = 0; i < 40; ++i) builder.add(1, Bytes(100, static_cast<uint8_t>(i))).frame();
    builder.end();
    movie_ = builder.build();
  }
  ~EmbeddedMovieTest() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  static void write(const std::string& path, const Bytes& bytes) {
    // Truncating matters where a path is used again: bytes left from a longer file would move the
    // end, where the trailer is looked for.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Mark first, then length, each with its lowest byte first: a length of 300 (0x12c) becomes 2c
  // 01 00 00.
  static Bytes trailer(uint32_t magic, uint32_t length) {
    Bytes t;
    for (uint32_t v : {magic, length})
      for (int s = 0; s < 32; s += 8) t.push_back(static_cast<uint8_t>(v >> s));
    return t;
  }
  static Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  // Feeds path's movie; answers the state, the pieces' sizes and the bytes.
  EmbeddedMovieState feed(const std::string& path, std::vector<int>& sizes, Bytes& bytes) {
    // The receiver always asks for more, so a movie that is found gets fed to its end.
    return feedEmbeddedMovie(path.c_str(), [&](const uint8_t* data, int count) {
      sizes.push_back(count);
      bytes.insert(bytes.end(), data, data + count);
      return true;
    });
  }

  std::string dir_;
  std::string programPath_;
  Bytes program_;
  Bytes movie_;
};

TEST_F(EmbeddedMovieTest, AnAppendedMovieIsFedInPiecesOfAtMost1024Bytes) {
  // Above 3000 bytes there are at least three pieces, so full ones as well as a last one are seen.
  ASSERT_GT(movie_.size(), 3000u);
  std::string path = dir_ + "/player";
  write(path, join({program_, movie_, trailer(kEmbeddedMovieMagic, static_cast<uint32_t>(movie_.size()))}));
  std::vector<int> sizes;
  Bytes fed;
  EmbeddedMovieInfo info;
  int64_t count = 0;
  EXPECT_EQ(feedEmbeddedMovie(path.c_str(),
                              [&](const uint8_t* data, int n) {
                                sizes.push_back(n);
                                fed.insert(fed.end(), data, data + n);
                                return true;
                              },
                              &info, &count),
            EmbeddedMovieState::Found);
  EXPECT_EQ(fed, movie_);
  EXPECT_EQ(count, static_cast<int64_t>(movie_.size()));
  // Only the last piece may be short. Written as i + 1 < size because size - 1 would wrap around
  // if nothing had been fed.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], kEmbeddedPieceSize);
  // Taking 1 off before the remainder and adding it after keeps a full last piece at 1024, not 0:
  // 2048 bytes give 2047 % 1024 + 1 = 1024, and 2049 give 1.
  EXPECT_EQ(sizes.back(), static_cast<int>((movie_.size() - 1) % 1024 + 1));
  EXPECT_EQ(info.movieOffset, static_cast<int64_t>(program_.size()));
  // The version is the movie's fourth byte.
  EXPECT_EQ(info.version, movie_[3]);
  EXPECT_TRUE(info.hasMovieSignature);
}

TEST_F(EmbeddedMovieTest, TheFeedStopsWhenTheReceiverSaysSo) {
  std::string path = dir_ + "/player";
  write(path, join({program_, movie_, trailer(kEmbeddedMovieMagic, static_cast<uint32_t>(movie_.size()))}));
  int calls = 0;
  // True for the first piece and false for the second, so a third call would mean that the answer
  // was ignored.
  feedEmbeddedMovie(path.c_str(), [&](const uint8_t*, int) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

// Without the right mark the file simply has no movie (None). With the right mark but a length of
// zero, or one larger than the bytes before the trailer, it is Damaged.
TEST_F(EmbeddedMovieTest, TrailersThatDoNotFitGiveNoMovie) {
  struct Case {
    const char* what;
    Bytes file;
    EmbeddedMovieState state;
  } cases[] = {
      {"no trailer", program_, EmbeddedMovieState::None},
      {"wrong mark", join({program_, movie_, trailer(0xFA123457u, static_cast<uint32_t>(movie_.size()))}),
       EmbeddedMovieState::None},
      {"length past the start", join({movie_, trailer(kEmbeddedMovieMagic, static_cast<uint32_t>(movie_.size() + 1))}),
       EmbeddedMovieState::Damaged},
      {"huge length", join({program_, trailer(kEmbeddedMovieMagic, 0xFFFFFFFFu)}), EmbeddedMovieState::Damaged},
      {"empty movie", join({program_, trailer(kEmbeddedMovieMagic, 0)}), EmbeddedMovieState::Damaged},
      {"shorter than a trailer", Bytes{0x56, 0x34, 0x12}, EmbeddedMovieState::None},
      {"empty file", Bytes{}, EmbeddedMovieState::None},
  };
  for (const Case& c : cases) {
    std::string path = dir_ + "/case";
    write(path, c.file);
    std::vector<int> sizes;
    Bytes fed;
    EXPECT_EQ(feed(path, sizes, fed), c.state) << c.what;
    // The length has to be judged before feeding starts: the receiver must not get even one piece
    // of a bad movie.
    EXPECT_TRUE(sizes.empty()) << c.what;
  }
  std::vector<int> sizes;
  Bytes fed;
  // A file that does not exist counts as one without a movie, not as a damaged one.
  EXPECT_EQ(feed(dir_ + "/missing", sizes, fed), EmbeddedMovieState::None);
}

// The largest length allowed: the movie starts at offset 0. One byte more is the "length past the
// start" case above.
TEST_F(EmbeddedMovieTest, TheWholeFileMayBeTheMovie) {
  std::string path = dir_ + "/bare";
  write(path, join({movie_, trailer(kEmbeddedMovieMagic, static_cast<uint32_t>(movie_.size()))}));
  std::vector<int> sizes;
  Bytes fed;
  EXPECT_EQ(feed(path, sizes, fed), EmbeddedMovieState::Found);
  EXPECT_EQ(fed, movie_);
}

TEST_F(EmbeddedMovieTest, SavingWritesAnExecutableSelfPlayingCopy) {
  std::string copy = dir_ + "/copy";
  ASSERT_TRUE(writeProgramWithMovie(programPath_.c_str(), copy.c_str(), movie_.data(),
                                    static_cast<uint32_t>(movie_.size())));
  EXPECT_EQ(read(copy), join({program_, movie_, trailer(kEmbeddedMovieMagic, static_cast<uint32_t>(movie_.size()))}));
  struct stat info;
  ASSERT_EQ(stat(copy.c_str(), &info), 0);
  // The mode shows the owner's execute bit; access then asks whether this process may run the
  // copy.
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(access(copy.c_str(), X_OK), 0);
  std::vector<int> sizes;
  Bytes fed;
  EXPECT_EQ(feed(copy, sizes, fed), EmbeddedMovieState::Found);
  EXPECT_EQ(fed, movie_);
}

// The source already carries a movie. Only its program part may be copied, or each save would add
// another movie and trailer to the file.
TEST_F(EmbeddedMovieTest, SavingFromACopyReplacesItsMovie) {
  std::string first = dir_ + "/first";
  std::string second = dir_ + "/second";
  Bytes other(300, 0x5a);
  ASSERT_TRUE(writeProgramWithMovie(programPath_.c_str(), first.c_str(), movie_.data(),
                                    static_cast<uint32_t>(movie_.size())));
  ASSERT_TRUE(writeProgramWithMovie(first.c_str(), second.c_str(), other.data(), 300));
  // Equality of the whole file shows that nothing of the first movie or its trailer is left
  // between the program and the new movie.
  EXPECT_EQ(read(second), join({program_, other, trailer(kEmbeddedMovieMagic, 300)}));
}

TEST_F(EmbeddedMovieTest, ALongerOldTargetIsCutToTheCopy) {
  std::string target = dir_ + "/target";
  write(target, Bytes(20000, 0xee));
  ASSERT_TRUE(writeProgramWithMovie(programPath_.c_str(), target.c_str(), movie_.data(),
                                    static_cast<uint32_t>(movie_.size())));
  // The 8 is the trailer. If old 0xee bytes stayed behind it, the trailer would no longer be at
  // the end of the file and the movie would not be found.
  EXPECT_EQ(read(target).size(), program_.size() + movie_.size() + 8);
}

TEST_F(EmbeddedMovieTest, AFailedCopyLeavesNothingBehind) {
  // A program too short to hold a trailer cannot be examined: the copy fails.
  std::string tiny = dir_ + "/tiny";
  write(tiny, Bytes{1, 2, 3});
  std::string target = dir_ + "/out";
  EXPECT_FALSE(writeProgramWithMovie(tiny.c_str(), target.c_str(), movie_.data(),
                                     static_cast<uint32_t>(movie_.size())));
  // No file may exist under the target name after the failure, not even an empty one.
  EXPECT_NE(access(target.c_str(), F_OK), 0);
  EXPECT_FALSE(writeProgramWithMovie((dir_ + "/none").c_str(), target.c_str(), movie_.data(), 10));
  // Here the source is good, but the target's folder does not exist.
  EXPECT_FALSE(writeProgramWithMovie(programPath_.c_str(), (dir_ + "/no/such/folder").c_str(),
                                     movie_.data(), 10));
}

// Writing onto the program while reading from it would destroy the source, so the call has to
// refuse and leave the file as it was.
TEST_F(EmbeddedMovieTest, TheProgramIsNeverItsOwnTarget) {
  EXPECT_FALSE(writeProgramWithMovie(programPath_.c_str(), programPath_.c_str(), movie_.data(),
                                     static_cast<uint32_t>(movie_.size())));
  std::string alias = dir_ + "/alias";
  // A hard link is a second name for the same file, so comparing the two paths as text would not
  // notice it.
  ASSERT_EQ(link(programPath_.c_str(), alias.c_str()), 0);
  EXPECT_FALSE(writeProgramWithMovie(programPath_.c_str(), alias.c_str(), movie_.data(), 10));
  EXPECT_EQ(read(programPath_), program_);
}

TEST(ProgramFile, IsTheRunningExecutable) {
  StringBuffer path;
  ASSERT_TRUE(programFilePath(path));
  EXPECT_EQ(path.data()[0], '/');
  // Tied to the name of the test executable: renaming that means changing this text.
  EXPECT_NE(std::string(path.data()).find("test_windows"), std::string::npos);
  // The test program carries no movie.
  EXPECT_EQ(feedEmbeddedMovie(path.data(), [](const uint8_t*, int) { return true; }),
            EmbeddedMovieState::None);
}

}  // namespace
