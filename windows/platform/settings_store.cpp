/*
 * Keeps small texts in one file of escaped, tab-separated lines, found by key and value name.
 * Reading and writing both load the whole file through readLines; a write changes or appends an
 * entry in memory, then puts the full list into a new file that takes the old one's place. Nothing
 * is cached between calls, so each call works from the file as it stands then.
 */
#include "windows/platform/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows/platform/file_layer.h"

namespace {

// One line per text: key, a tab, value name, a tab, the text; backslash, tab and
// line breaks in any part are escaped.
std::string escape(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += *p;
    }
  }
  return out;
}

// Undoes escape in one pass from left to right. A backslash takes the next character with it, so
// two stored backslashes and a t give a backslash and a t, not a tab. An unknown escape yields its
// second character, and a lone backslash at the end is kept.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  return out;
}

struct Line {
  std::string key, name, text;
};

bool storePath(std::string& path) {
  StringBuffer folder;
  if (!userConfigFolder(folder)) return false;
  path = std::string(folder.data()) + kUserSettingsFileName;
  return true;
}

std::vector<Line> readLines(const std::string& path) {
  std::vector<Line> lines;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return lines;
  std::string content;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  std::fclose(file);
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    // The last line may lack its line break; start then moves past the end of the content and the
    // loop stops.
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    std::size_t tab1 = line.find('\t');
    std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;  // not a line of ours
    // Fields are split before they are unescaped, so a tab inside a text, stored as a backslash
    // and a t, cannot be taken for a separator.
    lines.push_back({unescape(line.substr(0, tab1)), unescape(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                     unescape(line.substr(tab2 + 1))});
  }
  return lines;
}

}  // namespace

bool userConfigFolder(StringBuffer& out) {
  std::string folder;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is to be ignored.
  if (xdg != nullptr && xdg[0] == '/') {
    folder = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) return false;
    folder = std::string(home) + "/.config";
  }
  if (folder.back() != '/') folder += '/';
  folder += kConfigFolderName;
  folder += '/';
  out.setText(folder.c_str());
  return out.isSet();
}

bool readStoredText(const char* key, const char* valueName, StringBuffer& out, std::size_t limit) {
  std::string path;
  if (!storePath(path)) return false;
  std::string name = valueName ? valueName : "";
  for (const Line& line : readLines(path)) {
    if (line.key == key && line.name == name) {
      // The extra byte is the terminator: with a limit of 1024, a text of 1023 bytes passes and
      // one of 1024 is refused.
      if (line.text.size() + 1 > limit) return false;
      out.setText(line.text.c_str());
      return out.isSet();
    }
  }
  return false;
}

bool writeStoredText(const char* key, const char* valueName, const char* text, bool onlyIfUnset) {
  std::string path;
  if (!storePath(path)) return false;
  StringBuffer folder;
  if (!userConfigFolder(folder) || !ensureDirectory(folder.data())) return false;
  std::string name = valueName ? valueName : "";
  std::vector<Line> lines = readLines(path);
  bool replaced = false;
  for (Line& line : lines) {
    if (line.key == key && line.name == name) {
      // An empty stored text counts as unset, so it is still replaced.
      if (onlyIfUnset && !line.text.empty()) return true;
      line.text = text ? text : "";
      replaced = true;
    }
  }
  if (!replaced) lines.push_back({key, name, text ? text : ""});
  std::string content;
  for (const Line& line : lines)
    content += escape(line.key.c_str()) + '\t' + escape(line.name.c_str()) + '\t' + escape(line.text.c_str()) + '\n';
  // Written beside the store and renamed over it, so a failed write keeps the old one.
  std::string temporary = path + ".new";
  // Leftovers of an interrupted write are truncated here, and a newly made file is open to its
  // owner alone.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may take fewer bytes than asked for, so the loop goes on from done.
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that the store's name does not come to stand for
  // content that never reached the disk.
  bool ok = done == content.size() && fsync(fd) == 0;
  // The close comes first in the condition so that it runs even after an earlier failure.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}
