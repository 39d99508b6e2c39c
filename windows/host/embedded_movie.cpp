/*
 * Stores a movie behind the program's own bytes and reads it back. The file then holds the
 * program, the movie and a trailer that starts with a magic number and the movie's length, both
 * little-endian, so reading begins at the end of the file. findEmbeddedMovie checks the trailer,
 * feedEmbeddedMovie hands the movie to a sink in pieces, and writeProgramWithMovie builds a new
 * copy. Reader and writer must agree on the trailer's layout.
 */
#include "windows/host/embedded_movie.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Built byte by byte, so neither the machine's byte order nor alignment matters: bytes 34 12 00 00
// (hex) give 0x1234.
uint32_t readLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void writeLittle32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Goes on after short reads and interrupts, and fails if the file ends before count bytes. The
// descriptor's own position does not move.
bool readAt(int fd, int64_t offset, uint8_t* buffer, int count) {
  int done = 0;
  while (done < count) {
    ssize_t n = pread(fd, buffer + done, static_cast<std::size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<int>(n);
  }
  return true;
}

// A write may take only part of the data, so it continues from what was done. A count of 0
// succeeds without touching data, which lets an empty movie have a null pointer.
bool writeAll(int fd, const uint8_t* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The end of the program's own bytes: before a valid trailer's movie, else the end.
int64_t programEnd(int fd, int64_t size, bool& ok) {
  // ok turns false only when the file is shorter than a trailer or cannot be read; a missing
  // trailer is no failure and gives the full size.
  ok = size >= kEmbeddedTrailerSize;
  if (!ok) return size;
  uint8_t trailer[kEmbeddedTrailerSize];
  ok = readAt(fd, size - kEmbeddedTrailerSize, trailer, kEmbeddedTrailerSize);
  if (!ok) return size;
  if (readLittle32(trailer) != kEmbeddedMovieMagic) return size;
  uint32_t length = readLittle32(trailer + 4);
  // A length beyond the file is no trailer of ours: the program is kept whole.
  if (static_cast<int64_t>(length) > size - kEmbeddedTrailerSize) return size;
  return size - kEmbeddedTrailerSize - length;
}

}  // namespace

bool programFilePath(StringBuffer& out) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no closing zero and cuts long paths silently, so a result that fills the space
  // is refused as possibly cut.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof path - 1)) return false;
  path[n] = 0;
  out.setText(path);
  return out.isSet();
}

EmbeddedMovieInfo findEmbeddedMovie(FileHandle file) {
  EmbeddedMovieInfo info;
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0) return info;
  info.fileSize = static_cast<int64_t>(st.st_size);
  if (info.fileSize < kEmbeddedTrailerSize) return info;
  uint8_t trailer[kEmbeddedTrailerSize];
  if (!readAt(file, info.fileSize - kEmbeddedTrailerSize, trailer, kEmbeddedTrailerSize)) return info;
  if (readLittle32(trailer) != kEmbeddedMovieMagic) return info;
  uint32_t length = readLittle32(trailer + 4);
  // The length is checked against the bytes really there: a length that reaches
  // before the start of the file (or an empty movie) is a damaged trailer.
  if (length == 0 || static_cast<int64_t>(length) > info.fileSize - kEmbeddedTrailerSize) {
    info.state = EmbeddedMovieState::Damaged;
    return info;
  }
  info.state = EmbeddedMovieState::Found;
  info.movieLength = length;
  info.movieOffset = info.fileSize - kEmbeddedTrailerSize - length;
  uint8_t head[4];
  // A movie under 4 bytes, or one whose head cannot be read, still counts as found; only its
  // version and signature mark stay unset.
  if (length >= 4 && readAt(file, info.movieOffset, head, 4)) {
    info.version = head[3];
    info.hasMovieSignature = (head[0] == 'Q' || head[0] == 'Z') && head[1] == 'V' && head[2] == 'M';
  }
  // Leaves the descriptor at the movie's first byte for a caller that reads on from there;
  // feedEmbeddedMovie passes explicit offsets instead.
  lseek(file, static_cast<off_t>(info.movieOffset), SEEK_SET);
  return info;
}

EmbeddedMovieState feedEmbeddedMovie(const char* path, const MoviePieceSink& sink,
                                     EmbeddedMovieInfo* infoOut, int64_t* fed) {
  if (fed != nullptr) *fed = 0;
  if (path == nullptr) return EmbeddedMovieState::None;
  // Shared for reading: other copies of the program may be starting too.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return EmbeddedMovieState::None;
  EmbeddedMovieInfo info = findEmbeddedMovie(fd);
  if (infoOut != nullptr) *infoOut = info;
  if (info.state == EmbeddedMovieState::Found) {
    uint8_t piece[kEmbeddedPieceSize];
    int64_t position = info.movieOffset;
    int64_t end = info.movieOffset + info.movieLength;
    while (position < end) {
      // The smaller size is chosen in 64 bits before narrowing to int, so a movie over 2 GB does
      // not overflow.
      int want = static_cast<int>(end - position < kEmbeddedPieceSize ? end - position : kEmbeddedPieceSize);
      ssize_t n = pread(fd, piece, static_cast<std::size_t>(want), position);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      position += n;
      // Counted before the sink is asked, so a piece the sink refuses is included. The state stays
      // Found when feeding stops early; fed shows how far it got.
      if (fed != nullptr) *fed += n;
      if (!sink(piece, static_cast<int>(n))) break;
    }
  }
  close(fd);
  return info.state;
}

bool writeProgramWithMovie(const char* programPath, const char* target, const uint8_t* movie,
                           uint32_t length) {
  if (programPath == nullptr || target == nullptr || (movie == nullptr && length != 0)) return false;
  int source = open(programPath, O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  struct stat sourceInfo;
  struct stat targetInfo;
  // Device and inode are compared, not names, so a link to the program is recognised too. This
  // must come before the open below, which empties the target.
  if (fstat(source, &sourceInfo) != 0 ||
      (stat(target, &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev &&
       targetInfo.st_ino == sourceInfo.st_ino)) {
    // Copying the program over itself would destroy it.
    close(source);
    return false;
  }
  // Executable wherever the program may be read.
  mode_t mode = (sourceInfo.st_mode & 0777) | S_IRUSR | S_IWUSR | S_IXUSR;
  // With a source mode of 0644 the owner bits give 0744, then group gives 0754 and others 0755.
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  // Opened for reading too, because programEnd reads the trailer back from the copy.
  int fd = open(target, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    close(source);
    return false;
  }
  bool ok = true;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writeAll(fd, buffer, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(source);
  if (ok) ok = fchmod(fd, mode) == 0;  // the umask may have taken bits away
  if (ok) {
    struct stat copied;
    ok = fstat(fd, &copied) == 0;
    // If the program already carried a movie, end lies before that movie, so the new one replaces
    // it instead of being added behind it.
    int64_t end = ok ? programEnd(fd, static_cast<int64_t>(copied.st_size), ok) : 0;
    if (ok) ok = lseek(fd, static_cast<off_t>(end), SEEK_SET) == static_cast<off_t>(end);
    if (ok) ok = writeAll(fd, movie, length);
    if (ok) {
      uint8_t trailer[kEmbeddedTrailerSize];
      writeLittle32(trailer, kEmbeddedMovieMagic);
      writeLittle32(trailer + 4, length);
      ok = writeAll(fd, trailer, sizeof trailer);
    }
    // A shorter movie leaves old bytes behind, and the trailer must be the last thing in the file.
    // With 1000 program bytes, an old movie of 500 and a new one of 200, the file is cut at 1200
    // plus the trailer.
    if (ok) ok = ftruncate(fd, static_cast<off_t>(end + length + kEmbeddedTrailerSize)) == 0;
    // Delayed write errors can show up here or at close, so both count towards the result.
    if (ok) ok = fsync(fd) == 0;
  }
  if (close(fd) != 0) ok = false;
  // A half-written copy is removed; a file that was at target before is gone as well, since
  // opening emptied it.
  if (!ok) unlink(target);
  return ok;
}
