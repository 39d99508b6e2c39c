// The 22 built-in clip properties by index: reading them in their script units, setting
// them (old code through the matrix itself, newer code through the timeline's cached
// transform), the quality settings, and points between a node and the stage.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/foundation/fixed.h"
#include "core/foundation/geometry.h"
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

// The numbers arrive from outside as plain indexes, for instance from clipPropertyIndex in the
// member lookups, so an entry cannot be renumbered here alone.
enum ClipProperty : int32_t {
  kX = 0,
  kY = 1,
  kXScale = 2,
  kYScale = 3,
  kCurrentFrame = 4,
  kTotalFrames = 5,
  kAlpha = 6,
  kVisible = 7,
  kWidth = 8,
  kHeight = 9,
  kRotation = 10,
  kTarget = 11,
  kFramesLoaded = 12,
  kName = 13,
  kDropTarget = 14,
  kUrl = 15,
  kHighQuality = 16,
  kFocusRect = 17,
  kSoundBufferTime = 18,
  kQualityName = 19,
  kMouseX = 20,
  kMouseY = 21,
};

// Scales and angles of old code change the matrix only past this many 16.16 units.
constexpr int32_t kLegacyThreshold = 16;
// 360 degrees in 16.16.
constexpr std::int64_t kFullTurn = std::int64_t{360} << 16;
// The longest matrix column old code reads as a scale.
constexpr int32_t kMaxLegacyColumn = 21474836;
// Property 16 values above this also ask for the best quality.
constexpr double kBestQualityThreshold = 1.0;

// A column's length is its scale in 16.16, where 65536 means 100 percent. The cap is the largest
// length whose hundredfold still fits 32 bits: 21474836 gives 2147483600.
int32_t columnLength(Fixed x, Fixed y) {
  int32_t length = vectorLength(Point{x, y});
  return length > kMaxLegacyColumn ? kMaxLegacyColumn : length;
}

// Rounds to the nearest unit, so 0.5 becomes 32768. NaN and values out of range are settled before
// the cast, which is undefined for them in C++.
Fixed fixedFromDouble(double v) {
  double scaled = std::floor(v * 65536.0 + 0.5);
  if (!(scaled == scaled)) return 0;
  if (scaled >= 2147483647.0) return 0x7fffffff;
  if (scaled <= -2147483648.0) return static_cast<Fixed>(-2147483647 - 1);
  return static_cast<Fixed>(scaled);
}

// Twenty twips make a pixel and fractions are cut towards zero: 1.99 gives 39 and -1.99 gives -39.
// A NaN passes both range tests, so the caller must rule it out first, as setClipPropertyNumber
// does.
int32_t twips(double pixels) {
  double t = std::trunc(pixels * 20.0);
  if (t >= 2147483647.0) return 0x7fffffff;
  if (t <= -2147483648.0) return static_cast<int32_t>(-2147483647 - 1);
  return static_cast<int32_t>(t);
}

bool isLevelRootNode(const DisplayNode* node) {
  return node->character && node->character->kind == CharacterKind::LevelRootPlaceholder;
}

// A node counts as within itself, so hiding the focused node also drops its own focus.
bool isWithin(const DisplayNode* inner, const DisplayNode* outer) {
  for (; inner; inner = inner->parent)
    if (inner == outer) return true;
  return false;
}

// A hidden clip can hold no focus: a text field inside it loses the typing focus, and a tab
// focus inside it goes, with its rectangle.
void dropFocusWithin(Player& player, const DisplayNode* hidden) {
  if (player.focusedTextField && isWithin(player.focusedTextField, hidden)) {
    player.textFieldInput().loseFocus(player.focusedTextField);
    player.focusedTextField = nullptr;
  }
  if (player.tabFocus.node && isWithin(player.tabFocus.node, hidden)) {
    // The change is announced while tabFocus still holds the old entry; it is cleared only
    // afterwards.
    player.notifyFocusChange(nullptr);
    player.tabFocus = FocusEntry{};
    StageDisplay& display = player.display;
    if (!display.focusRect.isEmpty()) {
      // The area must be invalidated before the rectangle is emptied, or its outline would stay on
      // the screen.
      display.invalidateRect(display.focusRect);
      display.focusRect.setEmpty();
    }
  }
}

// The running code's own view of a value's version.
int clipVersion(Timeline* clip) { return clip->movie ? clip->movie->movieVersion() : 7; }

}  // namespace

bool ClipScriptHost::getClipProperty(Timeline* clip, int32_t index, ScriptValue& out) {
  // Without a clip, movie or node, out keeps what it held; an index out of range also clears it.
  if (!clip || !clip->movie || !clip->node) return false;
  if (index < 0 || index >= kClipPropertyCount) {
    out.clear();
    return false;
  }
  DisplayNode* node = clip->node;
  ScriptObject* own = clip->scriptObject;
  // For these objects the frame and drop target properties give Undefined but still count as
  // found, so the call returns true.
  bool fieldObject = own && (own->kind == ObjectKind::EditFieldObject || own->kind == ObjectKind::TabOrderObject);
  const Matrix& m = node->matrix;
  int version = runningVersion();
  switch (index) {
    // Positions are kept in twips: a tx of 250 reads as 12.5 pixels.
    case kX: out.setNumber(m.tx / 20.0); break;
    case kY: out.setNumber(m.ty / 20.0); break;
    case kXScale:
      // Old code measures the matrix itself. A length has no sign, so a mirrored clip reads as a
      // positive scale; a column of length 32768 reads as 50.
      if (legacy()) out.setNumber(columnLength(m.a, m.b) * 100.0 / 65536.0);
      else out.setNumber(clip->xScale);
      break;
    case kYScale:
      if (legacy()) out.setNumber(columnLength(m.c, m.d) * 100.0 / 65536.0);
      else out.setNumber(clip->yScale);
      break;
    case kCurrentFrame:
      // currentFrame counts from 0, scripts count from 1.
      if (fieldObject) out.clear();
      else out.setNumber(clip->currentFrame + 1);
      break;
    case kTotalFrames:
      if (fieldObject) out.clear();
      else out.setNumber(clip->frameCount);
      break;
    case kAlpha: out.setNumber(node->colorTransform.alphaMultiplier * 100.0 / 256.0); break;
    case kVisible: out.setBoolean(node->visible ? 1 : 0); break;
    case kWidth:
    case kHeight: {
      Rect b;
      node->treeBounds(&b, false);
      // An empty rectangle has no usable edges, so it reads as 0. The other edges are subtracted
      // as doubles, which keeps a very wide span from overflowing 32 bits.
      if (b.isEmpty()) out.setNumber(0);
      else out.setNumber((index == kWidth ? double(b.xmax) - b.xmin : double(b.ymax) - b.ymin) / 20.0);
      break;
    }
    case kRotation:
      if (legacy()) {
        out.setNumber(fixedAtan2(m.b, m.a) / 65536.0);
      } else {
        // The remainder keeps the sign of the angle, and one correction then brings it into -180
        // to 180: 270 reads as -90, -270 as 90 and 540 as 180.
        double r = std::fmod(clip->rotation, 360.0);
        if (r > 180) r -= 360;
        else if (r < -180) r += 360;
        out.setNumber(r);
      }
      break;
    case kTarget: {
      std::string path;
      targetPath(path, clip, '/');
      out.setString(path.c_str(), clipVersion(clip));
      break;
    }
    case kFramesLoaded:
      if (fieldObject) out.clear();
      else out.setNumber(framesLoaded(clip));
      break;
    case kName:
      if (node->name) out.setString(node->name, clipVersion(clip));
      else out.clear();
      break;
    case kDropTarget:
      if (fieldObject) out.clear();
      else out.setString(node->dropTargetPath ? node->dropTargetPath : "", clipVersion(clip));
      break;
    case kUrl: {
      // Just the player's main movie has the base address; clips of other movies read an empty
      // text.
      const char* url = player && clip->movie == &player->rootMovie && player->baseUrl ? player->baseUrl : "";
      out.setString(url, clipVersion(clip));
      break;
    }
    case kHighQuality:
      // Reads 2 for best, 1 for plain high, and 0 for the other modes, medium included.
      if (!player || player->quality != static_cast<int32_t>(QualityMode::High)) out.setNumber(0);
      else out.setNumber(player->bestQuality ? 2 : 1);
      break;
    case kFocusRect: {
      // From version 6 a clip has a setting of its own with three states, and a negative one means
      // unset and reads as null. Level roots and older code see the player-wide default, which
      // counts as on when there is no player.
      int32_t on = player ? player->display.focusRectDefault : 1;
      if (version >= 6) {
        if (isLevelRootNode(node)) out.setBoolean(on ? 1 : 0);
        else if (node->focusRectSetting < 0) out.setNull();
        else out.setBoolean(node->focusRectSetting ? 1 : 0);
      } else {
        out.setNumber(on ? 1 : 0);
      }
      break;
    }
    case kSoundBufferTime: out.setNumber(player ? player->soundBufferTime : 0); break;
    case kQualityName: {
      const char* name = qualityName();
      if (name) out.setString(name, version);
      else out.clear();
      break;
    }
    case kMouseX:
    case kMouseY: {
      // The pointer is kept in window coordinates. The inverse of the clip's whole matrix chain
      // brings it into the clip's own twips, so a turned or scaled clip reads it along its own
      // axes.
      Point p = player ? player->mousePosition : Point{0, 0};
      stageToNodePoint(node, p, true);
      out.setNumber((index == kMouseX ? p.x : p.y) / 20.0);
      break;
    }
    default: out.clear(); return false;
  }
  return true;
}

// Properties that take text, null or a boolean are settled in the first switch. The rest break out
// of it, are turned into a number and go to setClipPropertyNumber.
void ClipScriptHost::setClipProperty(Timeline* clip, int32_t index, const ScriptValue& value) {
  if (!clip) return;
  ScriptObject* own = clip->scriptObject;
  // A local clip may be changed only by its own code.
  if (own && engine->currentContext && own->securityContext() && own->securityContext() != engine->currentContext &&
      !engine->mayAccess(own, 1))
    return;
  DisplayNode* node = clip->node;
  if (!node) return;
  switch (index) {
    // These are read only: a set is dropped without a sign to the script.
    case kTarget:
    case kDropTarget:
    case kUrl: return;
    case kName: renameClip(clip, value); return;
    case kFocusRect:
      if (clipVersion(clip) >= 6 && !isLevelRootNode(node)) {
        // Null and Undefined take the clip's own setting away again, and it then reads back as
        // null.
        if (value.isNull() || value.isUndefined()) node->focusRectSetting = -1;
        else node->focusRectSetting = interpreter && interpreter->toBoolean(value) ? 1 : 0;
        if (player && !player->display.focusRect.isEmpty()) player->display.invalidateRect(player->display.focusRect);
        return;
      }
      // A level root or a clip of an older movie has no setting of its own here, so the value goes
      // on as a number and becomes the player-wide default.
      break;
    case kQualityName: {
      // The text belongs to this call and is freed after use. An unknown name leaves the quality
      // as it was.
      char* text = interpreter ? interpreter->toText(value) : nullptr;
      if (text) setQualityByName(text);
      freeMemory(text);
      return;
    }
    default: break;
  }
  // Without an interpreter nothing can be converted: a value that is not already a number becomes
  // NaN and the set is dropped.
  double x = interpreter ? interpreter->toNumber(value) : (value.isNumber() ? value.number : makeNaN());
  if (numberIsNaN(x)) return;
  setClipPropertyNumber(clip, index, x);
}

void ClipScriptHost::renameClip(Timeline* clip, const ScriptValue& value) {
  DisplayNode* node = clip->node;
  // The text is not freed here because the node takes it over as its name; the next rename frees
  // it. When there is no text the clip keeps its old name.
  char* text = interpreter ? interpreter->toText(value) : nullptr;
  if (!text) return;
  // Code told to act on this clip loses it: the new name is another target.
  if (interpreter)
    for (ActionContext* s = interpreter->contexts; s; s = s->next)
      if (s->currentTarget == clip) s->currentTarget = nullptr;
  freeMemory(node->name);
  node->name = text;
  // Paths built earlier contain the old name, so they are dropped once the new one is in place.
  clearCachedPaths(node);
}

void ClipScriptHost::setClipPropertyNumber(Timeline* clip, int32_t index, double value) {
  if (!clip || !clip->movie || !clip->node || numberIsNaN(value)) return;
  DisplayNode* node = clip->node;
  // The cases edit this copy, and changeMatrix alone writes it back, so a case that returns early
  // leaves the node untouched.
  Matrix m = node->matrix;
  auto changeMatrix = [&](const Matrix& changed) {
    // An equal matrix causes no redraw and does not mark the node as moved by a script.
    if (changed == node->matrix) return;
    // Invalidated while the old matrix is still in place, so the area the node leaves is
    // repainted.
    node->invalidate();
    node->matrix = changed;
    node->scriptMoved = 1;
  };
  switch (index) {
    case kX:
    case kY: {
      int32_t t = twips(value);
      if (index == kX) m.tx = t;
      else m.ty = t;
      changeMatrix(m);
      break;
    }
    case kXScale:
    case kYScale:
      if (legacy()) {
        // References into the copy: the pair is the matrix column of the chosen axis.
        Fixed& u = index == kXScale ? m.a : m.c;
        Fixed& v = index == kXScale ? m.b : m.d;
        Fixed wanted = fixedFromDouble(value / 100.0);
        int32_t current = columnLength(u, v);
        // The difference is taken in 64 bits because two 32-bit values can lie further apart than
        // 32 bits hold. Sixteen units are about 0.024 percent, so writing back a scale just read
        // does not disturb the matrix through rounding.
        if (std::llabs(std::int64_t{wanted} - current) > kLegacyThreshold) {
          // The column keeps its direction and gets the new length. With a at 65536 and b at 0, a
          // set of -50 gives a wanted length of -32768 at angle 0, so a becomes -32768; the scale
          // then reads back as 50.
          FixedAngle angle = fixedAtan2(v, u);
          u = fixedMultiply(wanted, fixedCos(angle));
          v = fixedMultiply(wanted, fixedSin(angle));
          changeMatrix(m);
        }
      } else {
        clip->setTransformProperty(index, value);
        // Marked even when the value is the one already held, unlike the path through
        // changeMatrix.
        node->scriptMoved = 1;
      }
      break;
    case kAlpha: {
      // 256 stands for 100 percent and the fraction is cut: 50 gives 128, while 33 gives 84 and
      // reads back as 32.8125.
      double term = std::trunc(value * 256.0 / 100.0);
      // The low 16 bits of the whole number; an infinite or NaN term gives 0.
      int16_t multiplier = static_cast<int16_t>(Interpreter::numberToInt32(term) & 0xffff);
      if (multiplier == node->colorTransform.alphaMultiplier) return;
      node->colorTransform.alphaMultiplier = multiplier;
      // The flags depend on the multipliers, so they are renewed before the node is drawn again.
      node->colorTransform.updateFlags();
      node->invalidate();
      node->scriptMoved = 1;
      break;
    }
    case kVisible: {
      // Any value but zero shows the clip, negative numbers and fractions included.
      uint8_t visible = value != 0 ? 1 : 0;
      if (visible == node->visible) return;
      node->visible = visible;
      if (!visible && player) dropFocusWithin(*player, node);
      node->invalidate();
      break;
    }
    case kWidth:
    case kHeight:
      // A negative size is ignored and not taken as a mirrored clip.
      if (value < 0) return;
      clip->setTransformProperty(index, value);
      node->scriptMoved = 1;
      break;
    case kRotation:
      if (legacy()) {
        // These lengths are taken without the cap of columnLength, so turning a very large clip
        // does not shrink it.
        int32_t xLength = vectorLength(Point{m.a, m.b});
        int32_t yLength = vectorLength(Point{m.c, m.d});
        FixedAngle xAngle = fixedAtan2(m.b, m.a);
        // The y column of a plain turn is (-sin, cos), hence the changed sign. The gap between the
        // two angles is the skew, and it is kept: with 30 and 40 degrees, a set to 90 puts the
        // second column at 100.
        FixedAngle yAngle = fixedAtan2(-m.c, m.d);
        FixedAngle wanted = fixedFromDouble(value);
        if (std::llabs(std::int64_t{wanted} - xAngle) <= kLegacyThreshold) return;
        // A turn of any size: the sum is reduced by whole turns before it is narrowed.
        FixedAngle second = static_cast<FixedAngle>((std::int64_t{wanted} + (std::int64_t{yAngle} - xAngle)) % kFullTurn);
        m.a = fixedMultiply(xLength, fixedCos(wanted));
        m.b = fixedMultiply(xLength, fixedSin(wanted));
        m.c = -fixedMultiply(yLength, fixedSin(second));
        m.d = fixedMultiply(yLength, fixedCos(second));
        changeMatrix(m);
      } else {
        clip->setTransformProperty(index, value);
        node->scriptMoved = 1;
      }
      break;
    case kHighQuality:
      if (!player) return;
      // Zero gives low, any other number high, and a number above 1 also best: 1 reads back as 1,
      // and 2 as 2. An explicit choice turns automatic quality off.
      player->quality = static_cast<int32_t>(value != 0 ? QualityMode::High : QualityMode::Low);
      player->bestQuality = value > kBestQualityThreshold ? 1 : 0;
      player->autoQuality = 0;
      // The view follows last, when mode, best and automatic are all set.
      player->updateView(2);
      break;
    case kFocusRect:
      if (!player) return;
      player->display.focusRectDefault = value != 0 ? 1 : 0;
      // A rectangle now on the screen is repainted so that the new default shows.
      if (!player->display.focusRect.isEmpty()) player->display.invalidateRect(player->display.focusRect);
      break;
    case kSoundBufferTime:
      if (player) player->soundBufferTime = Interpreter::numberToInt32(value);
      break;
    default: break;
  }
}

// ---- quality

namespace {

struct QualityEntry {
  const char* name;
  int32_t bits;  // 0-1 the mode, 0x8 automatic, 0x10 best
};

// The row without a name ends the search. AUTOHIGH, for example, is 0x8 | 2: mode 2 with the
// automatic bit.
constexpr QualityEntry kQualityTable[] = {
    {"LOW", 0}, {"AUTOLOW", 0x8}, {"AUTOHIGH", 0x8 | 2}, {"MEDIUM", 1}, {"HIGH", 2}, {"BEST", 0x10 | 2}, {nullptr, 0},
};

}  // namespace

// The automatic flag is not consulted, so an automatic setting reads as the mode now in use. Null,
// for no player or an unknown mode, becomes Undefined in getClipProperty.
const char* ClipScriptHost::qualityName() const {
  if (!player) return nullptr;
  switch (static_cast<QualityMode>(player->quality)) {
    case QualityMode::Low: return kQualityNames[0];
    case QualityMode::Medium: return kQualityNames[1];
    case QualityMode::High: return player->bestQuality ? kQualityNames[2] : kQualityNames[3];
  }
  return nullptr;
}

// Case does not matter. A name outside the table changes nothing and answers false.
bool ClipScriptHost::setQualityByName(const char* text) {
  if (!player || !text) return false;
  for (const QualityEntry* e = kQualityTable; e->name; ++e) {
    if (!equalsIgnoreCase(text, e->name)) continue;
    player->bestQuality = (e->bits & 0x10) ? 1 : 0;
    // The two low bits are stored as the mode itself, so the table must agree with the values of
    // QualityMode.
    player->quality = e->bits & 3;
    player->autoQuality = (e->bits & 0x8) ? 1 : 0;
    player->updateView(2);
    return true;
  }
  return false;
}

// ---- points between a node and the stage

namespace {

// The node's matrix followed by every ancestor's up to the stage root, then base.
Matrix concatenatedMatrix(const DisplayNode* node, const DisplayNode* stageRoot, const Matrix& base) {
  // The climb ends at the stage root or at a node without a parent, and base stands in for
  // everything above. The parent's result is built first and the node's own matrix is then joined
  // to it.
  if (!node || node == stageRoot) return base;
  return nodeDeviceMatrix(node, concatenatedMatrix(node->parent, stageRoot, base));
}

}  // namespace

// Without toWindow the point ends in stage twips; with it the player's pixel matrix is put on the
// outside of the chain.
void ClipScriptHost::nodeToStagePoint(DisplayNode* node, Point& point, bool toWindow) {
  Matrix base = Matrix::identity();
  if (toWindow && player) player->display.pixelMatrix(base);
  point = concatenatedMatrix(node, stageRoot(), base).transformPoint(point);
}

void ClipScriptHost::stageToNodePoint(DisplayNode* node, Point& point, bool fromWindow) {
  Matrix base = Matrix::identity();
  if (fromWindow && player) player->display.pixelMatrix(base);
  // Runs the same chain as nodeToStagePoint backwards, so both must be given the same window
  // choice to undo each other.
  point = Matrix::invert(concatenatedMatrix(node, stageRoot(), base)).transformPoint(point);
}

void ClipScriptHost::boundsInRootSpace(DisplayNode* node, Rect& out, bool toWindow) {
  out = Rect{};
  if (!node) return;
  Matrix base = Matrix::identity();
  if (toWindow && player) player->display.pixelMatrix(base);
  Matrix own = node->matrix;
  // treeBounds measures through the node's own matrix, so the whole chain is put there for the one
  // call. The old matrix must be restored before anything else looks at the node; do not return in
  // between.
  node->matrix = concatenatedMatrix(node, stageRoot(), base);
  node->treeBounds(&out, false);
  node->matrix = own;
}
