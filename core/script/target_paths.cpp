// Target paths: level names, the resolver of slash, colon and dot paths, the writer of a
// clip's own path with its per-node cache, and frame references.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/player/player.h"
#include "core/render/display/display_node.h"
#include "core/script/clip_script_host.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"

namespace {

// The longest segment without its closing zero; the buffer in resolveTargetPath holds one byte
// more.
constexpr int32_t kMaxSegment = 127;
// Bounds the array of ancestors that targetPath keeps on the stack while it climbs.
constexpr int32_t kMaxPathDepth = 256;

// The rest of a level name after its prefix, or null.
const char* afterLevelPrefix(const char* text, bool caseSensitive) {
  // The alias is tried first, and the answer points into the caller's text just past the prefix
  // that matched.
  for (const char* prefix : {kLevelPrefixAlias, kLevelPrefix}) {
    const char* rest = caseSensitive ? skipPrefix(text, prefix) : skipPrefixIgnoreCase(text, prefix);
    if (rest) return rest;
  }
  return nullptr;
}

// The kinds of node a path can step into by name; findChildClip passes over the rest, and over
// nodes without a character.
bool isPathChildKind(const DisplayNode* node) {
  if (!node->character) return false;
  switch (node->character->kind) {
    case CharacterKind::Button:
    case CharacterKind::NestedTimeline:
    case CharacterKind::EditableText:
    case CharacterKind::ClipCopy: return true;
    default: return false;
  }
}

bool isLevelRoot(const DisplayNode* node) {
  return node->character && node->character->kind == CharacterKind::LevelRootPlaceholder;
}

}  // namespace

// Answers -1 for a text that is no level name. With the prefix "_level", "_level12" gives 12 and
// "_level2.5" gives 2, while "_level2." and "_level2x" give -1.
int32_t levelNumberFromName(const char* text, bool loose, bool caseSensitive) {
  if (!text) return -1;
  const char* p = afterLevelPrefix(text, caseSensitive);
  if (!p) return -1;
  // A sign names no level: the only numbers are 0 and up.
  if (*p == '-') return -1;
  int64_t value = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however many digits follow;
    // 2147483648 is already refused.
    if (value > INT32_MAX) return -1;
    ++p;
  }
  // The prefix alone, without a digit, is an ordinary name.
  if (p == digits) return -1;
  if (*p == '.') {
    ++p;
    const char* fraction = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == fraction) return -1;
  }
  // One closing slash is accepted only when loose is false; a loose caller has to cut it off
  // first.
  if (!loose && *p == '/' && p[1] == 0) ++p;
  if (*p) return -1;
  return static_cast<int32_t>(value);
}

void appendLevelName(std::string& out, int32_t level) {
  // The class library level is written as the global name, without a number.
  if (level == kClassLibraryLevel) {
    out += kGlobalName;
    return;
  }
  out += kLevelPrefix;
  out += std::to_string(level);
}

DisplayNode* ClipScriptHost::stageRoot() const { return player ? &player->display.root : nullptr; }

// Climbs to the node directly below the stage root, or to the topmost ancestor of a detached node.
// The node must not be null, since its parent is read at once.
DisplayNode* ClipScriptHost::climbToRoot(DisplayNode* node) const {
  DisplayNode* root = stageRoot();
  while (node->parent && node->parent != root) {
    // A locked clip of a version 7 movie (or under one) is the root of what it holds.
    if (node->rootLock && !targetMode &&
        (node->movieVersion() >= 7 || (node->parent && node->parent->movieVersion() >= 7)))
      break;
    node = node->parent;
  }
  return node;
}

// Looks at direct children only. Unnamed nodes are skipped, and of two children with the same name
// the first in sibling order wins.
DisplayNode* ClipScriptHost::findChildClip(DisplayNode* node, const char* name) const {
  if (!node || !name) return nullptr;
  bool cs = caseSensitive();
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling)
    if (c->name && isPathChildKind(c) && textsEqual(c->name, name, cs)) return c;
  return nullptr;
}

Movie* ClipScriptHost::levelMovie(int32_t level) {
  if (!player || level < 0) return nullptr;
  if (level == 0) return &player->rootMovie;
  for (Movie* m = player->rootMovie.nextLevel; m; m = m->nextLevel)
    if (m->depth == level) return m;
  // The class library is asked only after the chain of loaded levels held no movie at this depth.
  if (level == kClassLibraryLevel) return player->findLibraryMovieByRoot(level);
  return nullptr;
}

// True implies that the interpreter exists; resolveTargetPath relies on this when it converts the
// member it read.
bool ClipScriptHost::getMemberByText(ScriptObject* object, const char* text, ScriptValue& out) {
  NameReference name(engine->intern(text));
  return name && interpreter && interpreter->getMember(object, name.get(), out);
}

// Walks the path one segment at a time from one of two positions: a clip (clipMode, node) or a
// plain object (object). For "a.x" from a clip, a is found as a child clip; if that has no child
// x, the walk changes to the clip's script object and reads x as a member.
ScriptObject* ClipScriptHost::resolveTargetPath(ScriptObject* start, const char* path, int flags) {
  if (!start || !path || !*path) return nullptr;
  bool isLegacy = legacy();
  bool dots = !isLegacy;
  // The global name is an ordinary name to running versions below 6; without an interpreter or its
  // contexts there is no version to ask, and it counts as known.
  bool globalKnown = !interpreter || !interpreter->contexts || runningVersion() >= 6;
  bool cs = caseSensitive();
  DisplayNode* node = nullptr;
  ScriptObject* object = nullptr;
  bool clipMode = start->timeline != nullptr;
  if (clipMode) {
    // A timeline without a node of its own starts at the stage root.
    node = start->timeline->node ? start->timeline->node : stageRoot();
    if (!node) return nullptr;
  } else {
    object = start;
  }
  const char* p = path;
  // A leading slash starts at the root and makes dots part of names, so "/a.b" looks for one child
  // called "a.b".
  if (clipMode && *p == '/') {
    node = climbToRoot(node);
    dots = false;
    ++p;
  }
  bool first = true;
  char segment[kMaxSegment + 1];
  while (*p) {
    // One segment.
    int32_t n = 0;
    while (*p && n < kMaxSegment) {
      char c = *p;
      if (c == '/') {
        ++p;
        dots = false;
        break;
      }
      if (c == ':' && !(flags & TargetPathFlags::ColonIsText)) {
        // A colon before a slash or at the start of a segment is dropped, so "a:/b" and "a::b"
        // both read as a, then b.
        if (p[1] == '/' || n == 0) {
          ++p;
          continue;
        }
        ++p;
        break;
      }
      if (c == '.' && dots) {
        // A single dot ends the segment. Two in a row turn dots into text for the rest of the
        // path, which keeps the ".." of "../a" whole.
        if (p[1] != '.') {
          ++p;
          break;
        }
        dots = false;
      }
      segment[n++] = c;
      ++p;
    }
    segment[n] = 0;
    // Empty segments are skipped and leave first set, so "a//b" equals "a/b" and a path of
    // separators alone can be told apart below.
    if (n == 0) continue;
    bool wasFirst = first;
    first = false;

    if (clipMode) {
      // A level name counts only as the first segment; further on it is looked up like another
      // name.
      if (wasFirst) {
        int32_t level = levelNumberFromName(segment, true, cs);
        if (level >= 0) {
          Movie* movie = levelMovie(level);
          // A level without a movie ends the search here; there is no fallback to a child of that
          // name.
          if (!movie || !movie->node) return nullptr;
          node = movie->node;
          continue;
        }
      }
      if (!isLegacy && textsEqual(segment, kRootName, cs)) {
        node = climbToRoot(node);
        continue;
      }
      if (std::strcmp(segment, "..") == 0 || textsEqual(segment, kParentName, cs)) {
        // The parent of a level root is the stage root, which paths may not reach, so climbing
        // above a level fails.
        if (!node->parent || node->parent == stageRoot() || !node->parent->timeline) return nullptr;
        node = node->parent;
        continue;
      }
      if (globalKnown && textsEqual(segment, kGlobalName, cs)) {
        if (!interpreter || !interpreter->globalObject) return nullptr;
        clipMode = false;
        object = interpreter->globalObject;
        continue;
      }
      // Child clips come before members, so a clip hides a variable of the same name.
      if (DisplayNode* child = findChildClip(node, segment)) {
        node = child;
        continue;
      }
      // No child has this name, so the same segment is now read as a member of the clip's script
      // object.
      object = clipObject(node->timeline);
      if (!object) return nullptr;
      clipMode = false;
    }
    // A member of the current object.
    if (flags & TargetPathFlags::ClipsOnly) return nullptr;
    ScriptValue member;
    if (!getMemberByText(object, segment, member)) return nullptr;
    ScriptObject* next = interpreter->toObject(member);
    if (!next) return nullptr;
    // A member that refers to a clip brings the walk back to clip mode, where later segments can
    // name children and parents again. The global object stays a plain object even if it has a
    // timeline.
    if (next->timeline && next != interpreter->globalObject) {
      node = next->timeline->node ? next->timeline->node : stageRoot();
      if (!node) return nullptr;
      clipMode = true;
      object = nullptr;
    } else {
      object = next;
    }
  }
  // A path of separators alone names no object: only a clip has a root to climb to.
  if (first && !clipMode) return nullptr;
  ScriptObject* answer = clipMode ? clipObject(node->timeline) : object;
  if (!answer) return nullptr;
  // An object of the current context passes without asking mayAccess. A refusal gives null, just
  // like a path that leads nowhere.
  if (engine->currentContext == answer->securityContext() || engine->mayAccess(answer, 0)) return answer;
  return nullptr;
}

ScriptObject* ClipScriptHost::resolveTargetPath(const char* path) {
  if (!player) return nullptr;
  ScriptObject* root = clipObject(&player->rootMovie);
  if (!path || !*path) return nullptr;
  // Only clips: a member met on the way could be the very reference being resolved.
  return resolveTargetPath(root, path, TargetPathFlags::ClipsOnly);
}

Timeline* ClipScriptHost::findTarget(Timeline* from, const char* path, int mode) {
  if (!path || !*path) return nullptr;
  if (!from) from = player ? &player->rootMovie : nullptr;
  ScriptObject* start = clipObject(from);
  if (!start) return nullptr;
  // In legacy mode a colon belongs to the name. The resolver checks access with mode 0; the
  // caller's mode is checked on the clip below.
  ScriptObject* found = resolveTargetPath(start, path, legacy() ? TargetPathFlags::ColonIsText : 0);
  if (!found || !found->timeline) return nullptr;
  if (engine->currentContext == found->securityContext() || engine->mayAccess(found, mode)) return found->timeline;
  return nullptr;
}

// Writes the path once per node and form and keeps it in pathTexts. Clip a on level 0 gives "/a"
// with a slash and "_level0.a" with a dot. The stored text holds until clearCachedPaths drops it,
// so a change of name or place needs that call.
bool ClipScriptHost::targetPath(std::string& out, Timeline* clip, char separator) {
  out.clear();
  if (!clip) return false;
  int form = separator == '/' ? 0 : 1;
  DisplayNode* node = clip->node;
  if (!node) {
    if (form == 0 && clip->depth == 0) out = "/";
    else appendLevelName(out, clip->depth);
    return true;
  }
  if (node->pathTexts[form]) {
    out = node->pathTexts[form];
    return !out.empty();
  }
  // Filled from the clip upwards and written out backwards, so the outermost name comes first.
  DisplayNode* chain[kMaxPathDepth];
  int32_t n = 0;
  DisplayNode* n0 = node;
  while (n0 && !isLevelRoot(n0) && n < kMaxPathDepth) {
    chain[n++] = n0;
    n0 = n0->parent;
  }
  if (n0 && isLevelRoot(n0) && n0->parent == stageRoot() && (form == 1 || n0->depth != 0))
    appendLevelName(out, n0->depth);
  for (int32_t i = n - 1; i >= 0; --i) {
    out += separator;
    out += chain[i]->name ? chain[i]->name : "?";
  }
  // Nothing was written for the root of level 0 in slash form; its path is the bare slash.
  if (out.empty()) out = form == 0 ? "/" : kRootName;
  node->pathTexts[form] = duplicateText(out.c_str());
  return true;
}

// The caller owns the returned copy; null means there is no clip.
char* ClipScriptHost::targetPath(Timeline* clip, char separator) {
  std::string text;
  if (!targetPath(text, clip, separator)) return nullptr;
  return duplicateText(text.c_str());
}

// Clears the whole subtree, because the path of each descendant contains the names above it. The
// pointers must become null, as targetPath takes a non-null one for a valid text.
void ClipScriptHost::clearCachedPaths(DisplayNode* node) {
  if (!node) return;
  for (char*& t : node->pathTexts) {
    freeMemory(t);
    t = nullptr;
  }
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) clearCachedPaths(c);
}

// Splits a text into the clip before the separator and the name after it. The name points into the
// caller's text and lives no longer than that; it is set even when the clip is not found and the
// answer is null.
Timeline* ClipScriptHost::splitTargetPath(const char* text, Timeline* from, const char** name) {
  if (!from && player) from = &player->rootMovie;
  const char* separator = findPathSeparator(text);
  if (!separator) {
    *name = text;
    return from;
  }
  *name = separator + 1;
  if (separator == text) return from;
  std::string path(text, static_cast<size_t>(separator - text));
  return findTarget(from, path.c_str(), 1);
}

bool ClipScriptHost::resolveFrameTarget(const char* text, Timeline* target, Timeline** timeline, int32_t* frame) {
  *timeline = nullptr;
  *frame = 0;
  if (!text) return false;
  if (!target && player) target = &player->rootMovie;
  const char* framePart = text;
  Timeline* t = target;
  double number = 0;
  // A text that is a number as a whole is not split, so the dot of "1.5" is not taken for a path
  // separator.
  if (!parseNumber(text, &number, true)) t = splitTargetPath(text, target, &framePart);
  if (!t) return false;
  ScriptObject* own = clipObject(t);
  // Checked here as well, because a plain number or a name without a path never went through
  // findTarget.
  if (!own || !(engine->currentContext == own->securityContext() || engine->mayAccess(own, 1))) return false;
  int32_t index = 0;
  int32_t found;
  // Scripts count frames from 1 and the timeline from 0, so "5" gives 4.
  if (parseInteger(framePart, &index, 10, true)) found = index > 0 ? index - 1 : -1;  // no frame 0 or below
  else found = t->findFrameByName(framePart, 0);
  // On failure the outputs keep the null and 0 set at the start.
  if (found < 0) return false;
  *timeline = t;
  *frame = found;
  return true;
}
