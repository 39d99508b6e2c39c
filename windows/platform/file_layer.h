#pragma once
#include <cstdint>

#include "core/foundation/string_buffer.h"

// Files as the engine sees them, over POSIX. A file is a descriptor; -1 is invalid.
using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

// Open modes: write (always create, replacing; each write reaches the disk), read and
// write (always create), as read and write but deleted when closed; any other value
// reads an existing file. No other opener may share a file while it is open.
inline constexpr int kFileWrite = 1;
inline constexpr int kFileReadWrite = 2;
inline constexpr int kFileTemporary = 3;
inline constexpr int kFileRead = 0;

// Seek origins.
inline constexpr int kSeekFromStart = 1;
inline constexpr int kSeekFromEnd = 2;
inline constexpr int kSeekFromCurrent = 0;

bool openFile(FileHandle& out, const char* path, int mode);
int readFile(FileHandle file, void* buffer, int count);         // bytes read, 0 on failure
int writeFile(FileHandle file, const void* data, int count);    // bytes written, 0 on failure
int64_t seekFile(FileHandle file, int64_t offset, int origin);  // the new position, -1 on failure
int64_t tellFile(FileHandle file);
int64_t fileSize(FileHandle file);  // 0 when it cannot be read
bool closeFile(FileHandle file);
bool fileSizeByName(const char* path, int64_t& size);
bool fileExists(const char* path);  // a file or a directory
bool deleteFile(const char* path);
bool moveFile(const char* newPath, const char* oldPath);  // fails when newPath exists
bool removeDirectory(const char* path);                  // an empty one
// Makes the directory and every missing parent; true when the path is a directory.
bool ensureDirectory(const char* path);
// Creates a new empty file of a unique name in the temporary folder.
bool makeTempFileName(StringBuffer& out);

// Directory listing: the pattern is a folder and a shell pattern for the names
// ("/tmp/x/*.txt"; a pattern without a folder lists the current one).
enum class FileEntryKind { File = 0, Directory = 1, Dot = 2, DotDot = 3 };
struct FileEntry {
  FileEntryKind kind = FileEntryKind::File;
  StringBuffer name;
};
struct FileSearch;
FileSearch* findFirstFile(const char* pattern, FileEntry& out);  // null: no match
bool findNextFile(FileSearch* search, FileEntry& out);
bool findClose(FileSearch* search);

// Replaces every ':' by kColonReplacement (names made from URLs).
inline constexpr char kColonReplacement[] = "%3A";
void escapePathColons(StringBuffer& buffer);

// The one per-user text setting; false when it is not stored.
bool readUserSetting(StringBuffer& out);
