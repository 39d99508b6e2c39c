/*
 * Gives the engine its files over POSIX descriptors: whole-buffer reads and writes, seeking,
 * renaming, folder creation, temporary names and pattern listing. openFile takes an exclusive lock
 * that lasts until the descriptor closes, so a caller must pair it with closeFile. A listing runs
 * from findFirstFile through findNextFile to findClose, which frees the FileSearch they share.
 */
#include "windows/platform/file_layer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/foundation/memory.h"
#include "windows/platform/settings_store.h"

namespace {

constexpr char kTempPrefix[] = "qvp";

}  // namespace

bool openFile(FileHandle& out, const char* path, int mode) {
  out = kInvalidFile;
  if (path == nullptr) return false;
  int flags = O_CLOEXEC;
  switch (mode) {
    // Truncated only once the file is ours: a refused opener must not empty it.
    case kFileWrite: flags |= O_WRONLY | O_CREAT | O_DSYNC; break;
    case kFileReadWrite:
    case kFileTemporary: flags |= O_RDWR | O_CREAT; break;
    default: flags |= O_RDONLY; break;
  }
  int fd = open(path, flags, 0666);
  if (fd < 0) return false;
  struct stat info;
  // A folder can be opened for reading, so it has to be refused here. Each failure from now on
  // must close fd, and out stays kInvalidFile until the last step.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return false;
  }
  // Not shared: a second opener of the same file is refused while this one holds it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  if ((mode == kFileWrite || mode == kFileReadWrite || mode == kFileTemporary) && ftruncate(fd, 0) != 0) {
    close(fd);
    return false;
  }
  if (mode == kFileTemporary) unlink(path);  // gone once the last handle closes
  if (mode != kFileWrite && mode != kFileReadWrite && mode != kFileTemporary)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  out = fd;
  return true;
}

int readFile(FileHandle file, void* buffer, int count) {
  if (file < 0 || buffer == nullptr || count <= 0) return 0;
  int done = 0;
  // A read may deliver less than asked, so the loop goes on until count bytes or the end of the
  // file. With 100 asked and 60 left the answer is 60, but an error after those 60 answers 0.
  while (done < count) {
    ssize_t n = read(file, static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

int writeFile(FileHandle file, const void* data, int count) {
  if (file < 0 || data == nullptr || count <= 0) return 0;
  int done = 0;
  while (done < count) {
    ssize_t n = write(file, static_cast<const char*>(data) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<int>(n);
  }
  return done;
}

int64_t seekFile(FileHandle file, int64_t offset, int origin) {
  // An origin other than start or end counts from the current position, which is how tellFile gets
  // its answer: a move by 0.
  int whence = origin == kSeekFromStart ? SEEK_SET : origin == kSeekFromEnd ? SEEK_END : SEEK_CUR;
  off_t position = lseek(file, static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int64_t tellFile(FileHandle file) { return seekFile(file, 0, kSeekFromCurrent); }

int64_t fileSize(FileHandle file) {
  struct stat info;
  if (file < 0 || fstat(file, &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

bool closeFile(FileHandle file) { return file >= 0 && close(file) == 0; }

bool fileSizeByName(const char* path, int64_t& size) {
  FileHandle file;
  // The size is read through openFile, so a folder or a file locked by another opener fails here
  // even though fileExists finds it; size is then left as it was.
  if (!openFile(file, path, kFileRead)) return false;
  size = fileSize(file);
  closeFile(file);
  return true;
}

bool fileExists(const char* path) {
  struct stat info;
  return path != nullptr && stat(path, &info) == 0;
}

bool deleteFile(const char* path) { return path != nullptr && unlink(path) == 0; }

bool moveFile(const char* newPath, const char* oldPath) {
  if (newPath == nullptr || oldPath == nullptr) return false;
  struct stat info;
  // rename would silently replace an existing file, hence the check first. lstat does not follow
  // links, so even a dangling link at newPath counts as taken.
  if (lstat(newPath, &info) == 0) return false;
  return rename(oldPath, newPath) == 0;
}

bool removeDirectory(const char* path) { return path != nullptr && rmdir(path) == 0; }

static bool isDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ensureDirectory(const char* path) {
  if (path == nullptr || path[0] == 0) return false;
  if (fileExists(path)) return isDirectory(path);
  std::string text(path);
  // Starts at 1 to skip a leading '/'. For /a/b/c the loop makes /a and /a/b, and the line after
  // it makes /a/b/c; the final isDirectory decides the answer.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '/') mkdir(text.substr(0, i).c_str(), 0777);  // failures are ignored
  }
  if (text.back() != '/') mkdir(text.c_str(), 0777);
  return isDirectory(path);
}

bool makeTempFileName(StringBuffer& out) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] == 0 || !isDirectory(folder)) folder = "/tmp";
  std::string pattern = std::string(folder);
  if (pattern.back() != '/') pattern += '/';
  pattern += kTempPrefix;
  pattern += "XXXXXX";
  // mkstemp creates the file and writes the unique name over the X's in pattern. The file is left
  // in place so that the name stays taken after the descriptor closes.
  int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  close(fd);
  out.setText(pattern.c_str());
  if (!out.isSet()) {
    unlink(pattern.c_str());
    return false;
  }
  return true;
}

struct FileSearch {
  DIR* folder;
  std::string path;     // with its trailing '/'
  std::string pattern;  // for the names
};

static bool nextMatch(FileSearch* search, FileEntry& out) {
  while (dirent* entry = readdir(search->folder)) {
    // As on the system the engine was made for, "*" matches dot names too.
    if (fnmatch(search->pattern.c_str(), entry->d_name, 0) != 0) continue;
    out.name.setText(entry->d_name);
    if (std::strcmp(entry->d_name, ".") == 0) {
      out.kind = FileEntryKind::Dot;
    } else if (std::strcmp(entry->d_name, "..") == 0) {
      out.kind = FileEntryKind::DotDot;
    } else {
      // Some file systems give no type, and a link gives only its own, so both are looked up by
      // full path; a link to a folder then counts as a Directory.
      bool directory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
        directory = isDirectory((search->path + entry->d_name).c_str());
      out.kind = directory ? FileEntryKind::Directory : FileEntryKind::File;
    }
    return true;
  }
  return false;
}

FileSearch* findFirstFile(const char* pattern, FileEntry& out) {
  if (pattern == nullptr || pattern[0] == 0) return nullptr;
  std::string text(pattern);
  std::size_t slash = text.rfind('/');
  std::string folder = slash == std::string::npos ? std::string("./") : text.substr(0, slash + 1);
  std::string names = slash == std::string::npos ? text : text.substr(slash + 1);
  if (names.empty()) return nullptr;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return nullptr;
  auto* search = new FileSearch{dir, folder, names};
  if (!nextMatch(search, out)) {
    findClose(search);
    return nullptr;
  }
  return search;
}

bool findNextFile(FileSearch* search, FileEntry& out) {
  return search != nullptr && nextMatch(search, out);
}

bool findClose(FileSearch* search) {
  if (search == nullptr) return false;
  closedir(search->folder);
  delete search;
  return true;
}

void escapePathColons(StringBuffer& buffer) {
  if (!buffer.isSet() || std::strchr(buffer.data(), ':') == nullptr) return;
  // Built in a second buffer because each ':' grows to three characters: a:b becomes a%3Ab.
  StringBuffer result("");
  for (const char* p = buffer.data(); *p; ++p) {
    if (*p == ':') result.appendText(kColonReplacement);
    else result.appendChar(*p);
  }
  buffer = std::move(result);
}

bool readUserSetting(StringBuffer& out) {
  return readStoredText(kUserSettingKey, kUserSettingValueName, out, kUserSettingBufferSize);
}
