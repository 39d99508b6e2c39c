// The clip class's methods: playback, depths, attaching, duplicating and removing clips,
// dragging, point conversion, hit tests, bounds, masks, focus order and the root lock; the
// drawing methods that fill a clip's DrawingList; and the request for a redraw.
#include "core/builtins/clip_natives.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/builtins/builtin_natives.h"
#include "core/foundation/fixed.h"
#include "core/foundation/geometry.h"
#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "core/movie/placement.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_layout.h"
#include "core/movie/timeline_stage.h"
#include "core/player/player.h"
#include "core/render/display/display_node.h"
#include "core/render/display/drawing_list.h"
#include "core/render/display/stage_display.h"
#include "core/script/clip_script_host.h"
#include "core/script/interned_name.h"
#include "core/script/interpreter.h"
#include "core/script/native_binding.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"
#include "core/script/script_value.h"

namespace {

// Both limits are stored depths, so they are compared after kScriptDepthOffset has been added to a
// script's depth. From this value upwards a depth is refused for placing, exchanging, duplicating
// and looking up.
constexpr int64_t kFirstReservedDepth = 0x7EFFFFFE;
// Inclusive upper end of the stored depths from which script may remove a clip; the lower end is
// kScriptDepthOffset itself.
constexpr int64_t kLastRemovableDepth = 0x103FFF;

// One native call with the pieces the helpers need, filled by prepare on the caller's stack. The
// argument readers accept any index from 0 up, except arg, which has no bounds check: a missing
// argument reads as 0, false or empty text, so a helper that must tell "absent" from "zero" has to
// ask count, given or nullish first.
struct ClipCall {
  NativeCall* call;
  Interpreter* in;
  ClipScriptHost* clips;
  Timeline* clip;  // the this clip, or null when it is gone
  DisplayNode* node() const { return clip ? clip->node : nullptr; }
  int count() const { return call->argumentCount; }
  const ScriptValue& arg(int i) const { return call->arguments[i]; }
  // An explicit null counts as given here, whereas nullish treats it like an absent argument.
  bool given(int i) const { return i < count() && !arg(i).isUndefined(); }
  bool nullish(int i) const {
    return i >= count() || arg(i).isUndefined() || arg(i).type == ValueType::Null;
  }
  int32_t int32(int i) const { return i < count() ? in->toInt32(arg(i)) : 0; }
  double number(int i) const { return i < count() ? in->toNumber(arg(i)) : 0.0; }
  bool boolean(int i) const { return i < count() && in->toBoolean(arg(i)); }
  // Text of an argument; empty when absent.
  std::string text(int i) const {
    std::string out;
    if (i >= count()) return out;
    // toText hands over an allocated text, so it is copied into the std::string and freed at once.
    if (char* t = in->toText(arg(i))) {
      out = t;
      freeMemory(t);
    }
    return out;
  }
  // The clip an argument's text names, with the running code's access checked: mode 0 to
  // read it, 1 to change it (a level root is handed over freely only to be read).
  Timeline* target(int i, int mode = 0) const {
    // The argument goes through its text form, so a clip object is looked up again by its path.
    // Empty text gives null without a lookup.
    std::string path = text(i);
    return path.empty() ? nullptr : clips->findTarget(call->timeline, path.c_str(), mode);
  }
  bool version6() const { return in->runningVersion() >= 6; }
  // Leaves the result untouched when there is no clip or the clip has no script object.
  void answerClip(Timeline* t) const {
    if (ScriptObject* o = t ? clips->clipObject(t) : nullptr) call->result.setObject(o);
  }
};

// True means only that the interpreter and the clip host were found. The clip may still be null,
// so each native checks it separately before using it.
bool prepare(NativeCall* call, ClipCall& c) {
  c.call = call;
  c.in = interpreterOf(call);
  if (!c.in) return false;
  c.clips = dynamic_cast<ClipScriptHost*>(c.in->clips);
  if (!c.clips) return false;
  c.clip = call->thisValue.timeline();
  return true;
}

// A number from script as twips: NaN and the infinities give 0, the rest saturates at the
// 32-bit range so that no drawing command carries an unrepresentable coordinate.
int32_t toTwips(double pixels) {
  // A pixel is 20 twips, and the cast drops the fraction toward zero: 1.99 pixels are 39.8 twips
  // and become 39.
  double t = pixels * 20.0;
  if (!std::isfinite(t)) return 0;
  if (t >= 2147483647.0) return 2147483647;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

// Differs from toTwips for the infinities, which saturate here instead of giving 0. The limits are
// tested before the cast because converting an out-of-range double to int is undefined.
int32_t saturatingInt(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Reads the member whatever its type; true says it was found, not that it is a number.
// convertPoint therefore tests the type itself and memberNumber converts.
bool readNumberMember(ClipCall& c, ScriptObject* o, const char* name, ScriptValue& out) {
  NameReference n(c.call->engine->intern(name));
  return n.get() && c.in->getMember(o, n.get(), out);
}

void writeNumberMember(ClipCall& c, ScriptObject* o, const char* name, double value) {
  NameReference n(c.call->engine->intern(name));
  if (!n.get()) return;
  ScriptValue v;
  v.setNumber(value);
  o->setProperty(n.get(), v, true, 0);
}

// ---- placing clips

CharacterRecord* emptyClipRecord(Movie* movie) {
  // All empty clips of one movie share a single character record under kEmptyClipId: the first
  // request creates it and later ones find it.
  if (!movie) return nullptr;
  CharacterRecord* record = movie->findCharacter(kEmptyClipId);
  if (record) return record;
  record = movie->createCharacter(kEmptyClipId);
  if (!record) return nullptr;
  record->kind = CharacterKind::NestedTimeline;
  setNestedStream(record, 1, 0);
  // No init actions are ever queued for a clip made empty.
  record->kindWords[kInitActionsDoneWord] = 1;
  return record;
}

void placeClip(ClipCall& c, bool symbol) {
  // Serves both placing natives. With symbol set the arguments are export name, instance name,
  // depth and an optional initial object; otherwise they are instance name and depth. Every
  // refusal returns with the result untouched.
  DisplayNode* parent = c.node();
  if (!parent) return;
  std::string name;
  int64_t depth;
  CharacterRecord* character = nullptr;
  ScriptObject* initial = nullptr;
  // Declared at this level because it may own the box behind initial, which has to live until
  // placeNode has run.
  ScriptValue initialHolder;
  if (symbol) {
    if (c.count() < 3) return;
    std::string symbolName = c.text(0);
    name = c.text(1);
    // Added in 64 bits, so a script depth near the top of the 32-bit range reaches the limit test
    // as a large number instead of wrapping to a negative one.
    depth = int64_t{c.int32(2)} + kScriptDepthOffset;
    if (symbolName.empty() || name.empty()) return;
    if (depth >= kFirstReservedDepth) return;
    // A negative stored depth is refused only from version 6 on; older code may still place there.
    if (depth < 0 && c.version6()) return;
    character = c.clip->lookupExport(symbolName.c_str());
    // From version 6 on, import aliases are followed to the character behind them. The limit of 64
    // steps ends a circular chain, and whatever is still an alias afterwards is refused, as is any
    // alias in older versions.
    if (c.version6())
      for (int guard = 0; character && character->kind == CharacterKind::ImportAlias && guard < 64; ++guard)
        character = character->aliasTarget();
    if (!character || character->kind == CharacterKind::ImportAlias) return;
    // The fourth argument is optional; without it initial stays null.
    if (c.count() > 3) initial = heldObject(c.in, c.arg(3), initialHolder);
  } else {
    if (c.count() < 2) return;
    name = c.text(0);
    // Clamped into the script range so that the sum cannot leave 32 bits.
    depth = int64_t{c.int32(1)} + kScriptDepthOffset;
    if (depth >= kFirstReservedDepth || depth < INT32_MIN) return;
    character = emptyClipRecord(c.clip->movie);
    if (!character) return;
  }
  TimelineStage* stage = c.clip->stage();
  if (!stage) return;
  PlacementRecord r;
  r.flags = PlacementFlag::WithCharacter | PlacementFlag::WithName;
  r.depth = static_cast<int32_t>(depth);
  r.character = character;
  r.ratio = kScriptRatio;
  // Only points into name, which is why that string is declared outside the branches and must not
  // change before placeNode.
  r.name = name.c_str();
  r.initializer = initial;
  r.placingTimeline = c.clip;
  r.eventVersion = c.clip->movie ? c.clip->movie->movieVersion() : 0;
  // A parent that has a clip depth passes it on to the new child.
  if (parent->clipDepth) {
    r.flags |= PlacementFlag::WithClipDepth;
    r.clipDepth = parent->clipDepth;
  }
  // The depth is cleared just before placing, so the new clip replaces what was there. All
  // argument checks come earlier, which means a refused call leaves the old occupant alone.
  stage->removeAtDepth(parent, r.depth);
  DisplayNode* placed = stage->placeNode(parent, r);
  // Only code of version 6 or later receives the new clip as the answer.
  if (placed && placed->timeline && c.version6()) c.answerClip(placed->timeline);
}

// ---- depths

void exchangeDepths(ClipCall& c) {
  DisplayNode* node = c.node();
  // Depths are exchanged within one parent only, so a clip without a parent has nothing to
  // exchange with.
  if (!node || c.count() < 1 || !node->parent || !node->display) return;
  DisplayNode* parent = node->parent;
  int64_t other;
  // A number is taken as a script depth, which need not be occupied by a known clip; anything else
  // is taken as the path of a sibling.
  if (c.arg(0).isNumber()) {
    other = int64_t{c.int32(0)} + kScriptDepthOffset;
  } else {
    // Mode 1, because the other clip changes its depth as well and the running code must be
    // allowed to change it.
    Timeline* t = c.target(0, 1);
    if (!t || !t->node || t->node->parent != parent) return;
    other = t->node->depth;
  }
  // Both stored depths have to lie from 0 up to just below the reserved range, so a clip already
  // sitting outside it cannot be moved by an exchange.
  auto inRange = [](int64_t d) { return d >= 0 && d < kFirstReservedDepth; };
  if (!inRange(node->depth) || !inRange(other)) return;
  node->display->exchangeDepths(parent, node->depth, parent, static_cast<int32_t>(other));
}

int32_t nextFreeDepth(DisplayNode* node) {
  // Works in script depths, with the offset taken off. Starting at -1 makes the answer 0 when
  // there are no children or all of them lie below script depth 0. Children at 2 and 7 give 8,
  // since gaps are not reused.
  int64_t highest = -1;
  for (DisplayNode* child = node->firstChild; child; child = child->nextSibling)
    if (child->depth < kFirstReservedDepth) {
      int64_t d = int64_t{child->depth} - kScriptDepthOffset;
      if (d > highest) highest = d;
    }
  int64_t next = highest + 1;
  return static_cast<int32_t>(next < 0 ? 0 : next);
}

void clipAtDepth(ClipCall& c) {
  DisplayNode* node = c.node();
  if (!node || c.count() < 1 || c.arg(0).isUndefined()) return;
  // The script depth is turned into a stored depth to be compared with the children's.
  int64_t depth = int64_t{c.int32(0)} + kScriptDepthOffset;
  if (depth >= kFirstReservedDepth) return;
  for (DisplayNode* child = node->firstChild; child; child = child->nextSibling) {
    // A child without a timeline, such as a plain shape, is not a clip and is passed over. The
    // first clip at the depth ends the search, whether or not it may be handed out.
    if (child->depth != depth || !child->timeline) continue;
    ScriptObject* o = c.clips->clipObject(child->timeline);
    if (!o) return;
    ScriptEngine* e = c.call->engine;
    // The clip is handed over when it shares the running code's security context or when mayAccess
    // agrees. Otherwise the result stays untouched, as if the depth were empty.
    if ((e->currentContext && e->currentContext == o->securityContext()) || e->mayAccess(o, 0))
      c.call->result.setObject(o);
    return;
  }
}

// ---- points, hits and bounds

void convertPoint(ClipCall& c, bool toLocal) {
  // Converts the caller's point object in place, so there is no result value. Both members are
  // read and checked before either is written; a point with a missing or non-number member keeps
  // its old values.
  DisplayNode* node = c.node();
  if (!node || c.count() != 1) return;
  ScriptValue holder;
  ScriptObject* o = c.arg(0).type == ValueType::Object ? heldObject(c.in, c.arg(0), holder) : nullptr;
  if (!o) return;
  ScriptValue x, y;
  if (!readNumberMember(c, o, "x", x) || !readNumberMember(c, o, "y", y) || !x.isNumber() || !y.isNumber()) return;
  // The conversion runs in whole twips, so coordinates come back as multiples of 0.05: an x of
  // 10.37 becomes 207 twips, which is 10.35 pixels before any transform.
  Point p{toTwips(x.number), toTwips(y.number)};
  if (toLocal)
    c.clips->stageToNodePoint(node, p, false);
  else
    c.clips->nodeToStagePoint(node, p, false);
  writeNumberMember(c, o, "x", p.x / 20.0);
  writeNumberMember(c, o, "y", p.y / 20.0);
}

void hitTest(ClipCall& c) {
  // Set first so that every early return below answers false.
  c.call->result.setBoolean(0);
  DisplayNode* node = c.node();
  if (!node) return;
  if (c.count() >= 2) {
    Point p{toTwips(c.number(0)), toTwips(c.number(1))};
    bool shape = c.count() > 2 && c.boolean(2);
    // The call's own player is preferred and the host's is the fallback.
    Player* player = c.call->player ? c.call->player : c.clips->player;
    DisplayNode* levelRoot = player ? player->rootMovie.node : nullptr;
    if (shape) {
      // The shape test needs the player's aa() factor and the level root, so it answers false
      // without them. The bounds test below goes on without a level root and then uses the point
      // unconverted.
      if (!player || !levelRoot) return;
      c.clips->nodeToStagePoint(levelRoot, p, true);
      const int32_t f = player->display.aa();
      // Wraps as the rasteriser's own conversion does; a plain multiply overflows when zoomed in.
      Point sub{wrapInt32(int64_t(p.x) * f), wrapInt32(int64_t(p.y) * f)};
      Matrix parentMatrix;
      node->parentToDeviceTransform(&parentMatrix);
      DisplayNode* hit = nullptr;
      findTopmostHit(node, &hit, parentMatrix, sub, false, false);
      c.call->result.setBoolean(hit != nullptr);
      return;
    }
    if (levelRoot) c.clips->nodeToStagePoint(levelRoot, p, false);
    Rect bounds;
    c.clips->boundsInRootSpace(node, bounds, false);
    c.call->result.setBoolean(bounds.containsPoint(p));
    return;
  }
  if (c.count() == 1) {
    // Two clips are compared by their bounding boxes in root space, which makes clips under
    // different parents comparable. Overlapping boxes count as a hit even if the drawn shapes do
    // not touch.
    Timeline* other = c.target(0);
    if (!other || !other->node) return;
    Rect a, b;
    c.clips->boundsInRootSpace(node, a, false);
    c.clips->boundsInRootSpace(other->node, b, false);
    c.call->result.setBoolean(Rect::overlaps(a, b));
  }
}

void clipBounds(ClipCall& c) {
  DisplayNode* node = c.node();
  if (!node) return;
  // Without an argument the bounds are given in the clip's own space.
  DisplayNode* space = node;
  if (c.count() > 0) {
    Timeline* t = c.target(0);
    if (!t || !t->node) return;
    space = t->node;
  }
  // The node's matrix is swapped for the identity while treeBounds runs, so the bounds come out in
  // the clip's own coordinates. It must be put back straight afterwards; no return may come in
  // between.
  Matrix own = node->matrix;
  node->matrix = Matrix::identity();
  Rect bounds;
  node->treeBounds(&bounds, false);
  node->matrix = own;
  // The four corners travel through stage space into the target's space, and the answer is the
  // upright box around them. Under rotation this box grows: a square of 100 turned by 45 degrees
  // gives one about 141 wide. Empty bounds are left unmapped.
  if (space != node && !bounds.isEmpty()) {
    Rect mapped;
    for (int corner = 0; corner < 4; ++corner) {
      Point p = bounds.anchorPoint(static_cast<RectAnchor>(corner));
      c.clips->nodeToStagePoint(node, p, false);
      c.clips->stageToNodePoint(space, p, false);
      mapped.includePoint(p);
    }
    bounds = mapped;
  }
  ScriptValue& out = c.call->result;
  if (!out.setNewObject(c.call->engine)) return;
  ScriptObject* o = out.object;
  writeNumberMember(c, o, "xMin", bounds.xmin / 20.0);
  writeNumberMember(c, o, "xMax", bounds.xmax / 20.0);
  writeNumberMember(c, o, "yMin", bounds.ymin / 20.0);
  writeNumberMember(c, o, "yMax", bounds.ymax / 20.0);
}

// ---- masks

void dropMaskRelation(DisplayNode* node) {
  // The link is stored in both nodes, each one's mask field pointing at the other, with usedAsMask
  // marking the masking side. The partner is cleared only if it still points back. This node's own
  // usedAsMask is not reset, so the caller has to set it.
  DisplayNode* partner = node->mask;
  if (!partner) return;
  if (partner->mask == node) {
    partner->mask = nullptr;
    partner->usedAsMask = 0;
    partner->invalidate();
  }
  node->mask = nullptr;
}

void setMask(ClipCall& c) {
  DisplayNode* node = c.node();
  if (c.count() < 1) return;
  // Null or undefined takes the mask away. It also works on a clip that is itself a mask, because
  // the link is undone from either side.
  if (c.nullish(0)) {
    if (!node) {
      c.call->result.setBoolean(0);
      return;
    }
    dropMaskRelation(node);
    node->usedAsMask = 0;
    node->invalidate();
    c.call->result.setBoolean(1);
    return;
  }
  c.call->result.setBoolean(0);
  if (!node) return;
  // Resolved here instead of through target, because the lookup starts from no timeline rather
  // than from the calling one.
  std::string path = c.text(0);
  // The mask changes too, so the running code must be allowed to change it.
  Timeline* t = path.empty() ? nullptr : c.clips->findTarget(nullptr, path.c_str(), 1);
  DisplayNode* mask = t ? t->node : nullptr;
  // Refused before any link is undone, so a bad path or the clip itself as mask leaves the present
  // mask in place.
  if (!mask || mask == node) return;
  // Both nodes leave their old pairs first, or a former partner would keep pointing at them. If B
  // masks A and D masks C, making D the mask of A releases both B and C.
  dropMaskRelation(node);
  dropMaskRelation(mask);
  mask->mask = node;
  mask->usedAsMask = 1;
  // Both clip depths are cleared, so neither node keeps a depth-based mask range beside the direct
  // link.
  mask->clipDepth = 0;
  node->mask = mask;
  node->usedAsMask = 0;
  node->clipDepth = 0;
  mask->invalidate();
  node->invalidate();
  c.call->result.setBoolean(1);
}

// ---- sizes, playback and the rest

double totalBytes(Timeline* clip) {
  DisplayNode* node = clip->node;
  Movie* root = clip->movie;
  if (!node) return 0;
  // The order matters: an image movie reports its expected length for every clip in it, then the
  // root clip its whole length, and only then a nested clip the length kept with its character.
  if (root && root->loadKind == MovieLoadKind::JPEGImage) return root->expectedLength;
  if (root && static_cast<Timeline*>(root) == clip) return root->totalLength;
  // The stored word is read as unsigned, so a large length does not turn negative. A clip without
  // a nested-timeline character reports 0.
  if (node->character && node->character->kind == CharacterKind::NestedTimeline)
    return static_cast<uint32_t>(node->character->kindWords[kNestedLengthWord]);
  return 0;
}

double loadedBytes(Timeline* clip) {
  Movie* root = clip->movie;
  if (root && root->loadKind == MovieLoadKind::JPEGImage) return static_cast<uint32_t>(root->sniffLength);
  return clip->bytesAvailable;
}

void goToFrame(ClipCall& c, bool play) {
  if (c.count() < 1) return;
  // Numbers and labels both pass as text. The lookup also chooses the timeline, which need not be
  // this clip, so the jump is applied to what it returned.
  std::string frame = c.text(0);
  Timeline* timeline = nullptr;
  int32_t number = 0;
  if (!c.clips->resolveFrameTarget(frame.c_str(), c.clip, &timeline, &number) || !timeline) return;
  // Playing is started after the jump because stopAt leaves the timeline stopped.
  timeline->stopAt(number);
  if (play) timeline->play(true);
}

void duplicate(ClipCall& c) {
  std::string name = c.text(0);
  int64_t depth = int64_t{c.int32(1)} + kScriptDepthOffset;
  // Keeps the later cast to int32_t exact; the tighter script limits are tested further down.
  if (depth < INT32_MIN || depth > INT32_MAX) return;
  ScriptValue initialHolder;
  ScriptObject* initial = c.count() > 2 ? heldObject(c.in, c.arg(2), initialHolder) : nullptr;
  DisplayNode* node = c.node();
  // The copy becomes a sibling, so the parent's timeline has to make it, and a clip without such a
  // parent cannot be duplicated.
  if (!node || !node->parent || !node->parent->timeline || depth < 0 || depth >= kFirstReservedDepth) return;
  DisplayNode* copy = node->parent->timeline->duplicateClip(c.clip, name.c_str(), static_cast<int32_t>(depth), initial);
  if (copy && copy->timeline && c.version6()) c.answerClip(copy->timeline);
}

void setRootLock(ClipCall& c) {
  // Relies on the caller having checked that the clip has a node.
  DisplayNode* node = c.node();
  node->rootLock = c.boolean(0) ? 1 : 0;
  // Paths inside the clip resolve differently now.
  ClipScriptHost::clearCachedPaths(node);
}

}  // namespace

void clipMethodsNative(NativeCall* call) {
  ClipCall c;
  if (!prepare(call, c)) return;
  if (!c.clip) {
    // Without a clip the hit test still says no and the version is unknown.
    if (call->selector == 4) call->result.setBoolean(0);
    if (call->selector == 24) call->result.setNumber(-1);
    return;
  }
  Timeline* clip = c.clip;
  DisplayNode* node = c.node();
  // An operation that refuses its arguments, and an unknown selector, leave the result as it was
  // on entry.
  switch (call->selector) {
    case 0:
      placeClip(c, true);
      break;
    case 1:
      exchangeDepths(c);
      break;
    case 2:
    case 3:
      convertPoint(c, call->selector == 3);
      break;
    case 4:
      hitTest(c);
      break;
    case 5:
      clipBounds(c);
      break;
    case 6:
      call->result.setNumber(totalBytes(clip));
      break;
    case 7:
      call->result.setNumber(loadedBytes(clip));
      break;
    case 10:
      // Given as a script depth, so a clip stored below kScriptDepthOffset reports a negative
      // number.
      if (node) call->result.setNumber(static_cast<double>(int64_t{node->depth} - kScriptDepthOffset));
      break;
    case 11:
      setMask(c);
      break;
    case 12:
      clip->play(true);
      break;
    case 13:
      clip->stop();
      break;
    case 14:
      // The neighbouring frame number is passed on as it is, without a range test here.
      clip->stopAt(clip->currentFrame + 1);
      break;
    case 15:
      clip->stopAt(clip->currentFrame - 1);
      break;
    case 16:
    case 17:
      goToFrame(c, call->selector == 16);
      break;
    case 18:
      duplicate(c);
      break;
    case 19:
      // Only stored depths in the script range qualify, so clips placed below it stay. The
      // parent's timeline does the removal, and neither clip nor node is used afterwards.
      if (node && node->depth >= kScriptDepthOffset && node->depth <= kLastRemovableDepth && node->parent &&
          node->parent->timeline)
        node->parent->timeline->removeClip(clip, false);
      break;
    case 20: {
      bool lockCentre = c.boolean(0);
      // The edges count only when the third argument is given, and missing ones are 0: the
      // arguments true, 10, 20 constrain with edges 10, 20, 0, 0.
      bool constrain = c.count() > 2 && !c.arg(2).isUndefined();
      int32_t edges[4] = {c.int32(1), c.int32(2), c.int32(3), c.int32(4)};
      c.clips->beginDrag(clip, lockCentre, constrain, edges);
      break;
    }
    case 21:
      c.clips->endDrag();
      break;
    case 22:
      if (node) call->result.setNumber(nextFreeDepth(node));
      break;
    case 23:
      clipAtDepth(c);
      break;
    case 24: {
      Movie* root = clip->movie;
      // Anything not loaded as a movie stream, an image for example, reports -1, the same answer
      // as for a clip that is gone.
      call->result.setNumber(root && root->loadKind == MovieLoadKind::MovieStream ? root->version : -1);
      break;
    }
    case 200:
      // A focus order of -1 means none is set; the result is then left alone instead of answering
      // -1.
      if (node && node->focusOrder != -1) call->result.setNumber(node->focusOrder);
      break;
    case 201:
      if (node && c.count() > 0)
        node->setFocusOrder(c.nullish(0) ? -1 : truncateToInt32(c.number(0)));
      break;
    case 300:
      if (node) call->result.setBoolean(node->rootLock ? 1 : 0);
      break;
    case 301:
      if (node && c.count() > 0) setRootLock(c);
      break;
    default:
      break;
  }
}

// ---- drawing

namespace {

// Twelve member texts of a gradient matrix object: the box form and the six-term form.
constexpr double kGradientBoxScale = 1.0 / 1638.4;           // pixels to the 32768-twip square
constexpr double kGradientAngleFactor = 180.0 / 3.14159265358979323846 * 65536.0;  // radians to FixedAngle

// A 16.16 fixed-point number: 1.5 becomes 98304. NaN gives 0 and values too large saturate.
Fixed toFixed(double x) { return saturatingInt(x * 65536.0); }

// Fails only when the member is missing. Other types are converted, and a NaN from that ends up as
// 0 in toFixed or toTwips.
bool memberNumber(ClipCall& c, ScriptObject* o, const char* name, double& out) {
  ScriptValue v;
  if (!readNumberMember(c, o, name, v)) return false;
  out = c.in->toNumber(v);
  return true;
}

bool gradientMatrix(ClipCall& c, ScriptObject* o, Matrix& m) {
  NameReference kindName(c.call->engine->intern("matrixType"));
  ScriptValue kind;
  // The presence of matrixType decides the form. With any text other than "box" the matrix is
  // refused; it does not fall back to the six terms.
  if (kindName.get() && c.in->getMember(o, kindName.get(), kind)) {
    char* t = c.in->toText(kind);
    bool box = t && std::strcmp(t, "box") == 0;
    freeMemory(t);
    if (!box) return false;
    double x, y, w, h, r;
    if (!memberNumber(c, o, "x", x) || !memberNumber(c, o, "y", y) || !memberNumber(c, o, "w", w) ||
        !memberNumber(c, o, "h", h) || !memberNumber(c, o, "r", r))
      return false;
    Matrix scale, rotation;
    scale.setScale(toFixed(w * kGradientBoxScale), toFixed(h * kGradientBoxScale));
    // The angle is in radians and becomes degrees in 16.16: half of pi gives 90 times 65536.
    rotation.setRotation(saturatingInt(r * kGradientAngleFactor));
    m = Matrix::concat(rotation, scale);
    // The box is given by its corner and size, while the gradient square is centred on its origin,
    // so the translation is the middle: x 50 and w 200 give 150 pixels, 3000 twips. It is set
    // after concat so that rotation and scale do not alter it.
    m.tx = toTwips(w * 0.5 + x);
    m.ty = toTwips(h * 0.5 + y);
    return true;
  }
  double a, b, d, e, g, h;
  if (!memberNumber(c, o, "a", a) || !memberNumber(c, o, "b", b) || !memberNumber(c, o, "d", d) ||
      !memberNumber(c, o, "e", e) || !memberNumber(c, o, "g", g) || !memberNumber(c, o, "h", h))
    return false;
  // The member names follow a three-by-three matrix whose third column is left out, so d and e
  // fill m.c and m.d, and g and h are the translation.
  m.a = toFixed(a * kGradientBoxScale);
  m.b = toFixed(b * kGradientBoxScale);
  m.c = toFixed(d * kGradientBoxScale);
  m.d = toFixed(e * kGradientBoxScale);
  m.tx = toTwips(g);
  m.ty = toTwips(h);
  return true;
}

double elementNumber(ClipCall& c, ScriptObject* array, int32_t i) {
  ScriptValue v;
  array->element(i, v);
  return c.in->toNumber(v);
}

void gradientFill(ClipCall& c, DrawingList* list) {
  // A call without colours ends gradient filling: zero stops with the last flag set. The
  // one-element arrays only supply valid pointers.
  if (c.count() == 0 || c.arg(0).isUndefined()) {
    uint32_t noColors[1] = {0};
    int32_t noAlphas[1] = {0};
    int32_t noRatios[1] = {0};
    list->addGradientFill(false, 0, noColors, noAlphas, noRatios, kFixedOne, 0, 0, kFixedOne, 0, 0, true);
    return;
  }
  if (c.count() != 5) return;
  std::string kind = c.text(0);
  bool linear;
  if (kind == "linear")
    linear = true;
  else if (kind == "radial")
    linear = false;
  else
    return;
  // Keep the objects behind the four arguments valid until the fill has been added.
  ScriptValue h1, h2, h3, h4;
  ScriptObject* colors = c.arg(1).type == ValueType::Object ? heldObject(c.in, c.arg(1), h1) : nullptr;
  ScriptObject* alphas = c.arg(2).type == ValueType::Object ? heldObject(c.in, c.arg(2), h2) : nullptr;
  ScriptObject* ratios = c.arg(3).type == ValueType::Object ? heldObject(c.in, c.arg(3), h3) : nullptr;
  ScriptObject* matrix = c.arg(4).type == ValueType::Object ? heldObject(c.in, c.arg(4), h4) : nullptr;
  if (!colors || !alphas || !ratios || !matrix) return;
  int32_t n = colors->length();
  // The full lengths are compared before the cut to 8: nine colours with eight alphas are refused,
  // while nine of each use the first eight.
  if (alphas->length() != n || ratios->length() != n) return;
  if (n > 8) n = 8;
  if (n < 0) n = 0;
  uint32_t stopColors[8];
  int32_t stopAlphas[8];
  int32_t stopRatios[8];
  for (int32_t i = 0; i < n; ++i) {
    stopColors[i] = static_cast<uint32_t>(truncateToInt32(elementNumber(c, colors, i)));
    stopAlphas[i] = truncateToInt32(elementNumber(c, alphas, i));
    stopRatios[i] = truncateToInt32(elementNumber(c, ratios, i));
  }
  Matrix m;
  // Checked before the list is touched, so an unusable matrix leaves the current fill as it was.
  if (!gradientMatrix(c, matrix, m)) return;
  list->addGradientFill(linear, n, stopColors, stopAlphas, stopRatios, m.a, m.b, m.c, m.d, m.tx, m.ty, false);
}

DrawingList* drawingListOf(DisplayNode* node) {
  // Created on the first drawing call and kept in the node; null when creation fails, which the
  // caller has to check.
  if (!node->drawingList) node->drawingList = DrawingList::create(node);
  return node->drawingList;
}

}  // namespace

void drawingNative(NativeCall* call) {
  ClipCall c;
  if (!prepare(call, c) || !c.clip || !c.node()) return;
  // Handled before the drawing list is fetched, so creating an empty child does not give the
  // parent a list.
  if (call->selector == 0) {
    placeClip(c, false);
    return;
  }
  DrawingList* list = drawingListOf(c.node());
  if (!list) return;
  switch (call->selector) {
    case 1: {
      // An absent or undefined colour means no fill; the white passed with it is only a
      // placeholder. Alpha defaults to 100.
      bool noFill = !c.given(0);
      uint32_t rgb = noFill ? 0xFFFFFF : static_cast<uint32_t>(c.int32(0));
      int32_t alpha = c.count() > 1 ? c.int32(1) : 100;
      list->addSolidFill(rgb, alpha, noFill);
      break;
    }
    case 2:
      gradientFill(c, list);
      break;
    case 3:
      // Calls with too few coordinates are ignored whole, so the pen does not move to a half-given
      // point.
      if (c.count() >= 2) list->movePen(toTwips(c.number(0)), toTwips(c.number(1)));
      break;
    case 4:
      if (c.count() >= 2) list->addStraightSegment(toTwips(c.number(0)), toTwips(c.number(1)), true);
      break;
    case 5:
      if (c.count() >= 4)
        list->addCurveSegment(toTwips(c.number(0)), toTwips(c.number(1)), toTwips(c.number(2)),
                              toTwips(c.number(3)));
      break;
    case 6: {
      bool noStroke = !c.given(0);
      double width = noStroke ? 1.0 : c.number(0);
      uint32_t rgb = c.count() > 1 ? static_cast<uint32_t>(c.int32(1)) : 0;
      int32_t alpha = c.count() > 2 ? c.int32(2) : 100;
      // The width loses its fraction, 2.7 becoming 2, whereas coordinates are kept to a twentieth
      // of a pixel.
      list->setStroke(truncateToInt32(width), rgb, alpha, noStroke);
      break;
    }
    case 7:
      list->finishFill();
      break;
    case 8:
      list->removeAll();
      break;
    default:
      break;
  }
}

void requestUpdateNative(NativeCall* call) {
  // Only raises a flag on the player. It does not use prepare because the request needs no clip.
  Player* player = call->player;
  if (!player) {
    Interpreter* in = interpreterOf(call);
    ClipScriptHost* clips = in ? dynamic_cast<ClipScriptHost*>(in->clips) : nullptr;
    player = clips ? clips->player : nullptr;
  }
  if (player) player->windowUpdateRequested = 1;
}
