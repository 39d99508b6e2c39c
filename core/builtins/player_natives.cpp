// Natives that read and change the player around the clips: the key being dispatched and the
// keyboard's state, a button's tab index and depth, a clip's colour, the pointer's visibility,
// the stage's scale mode, alignment, size and menu flag, and whether the running function was
// called as a constructor.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/builtins/builtin_natives.h"
#include "core/builtins/clip_natives.h"
#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "core/movie/placement.h"
#include "core/movie/timeline.h"
#include "core/player/host_commands.h"
#include "core/player/key_event.h"
#include "core/player/player.h"
#include "core/render/display/display_node.h"
#include "core/render/display/stage_display.h"
#include "core/script/action_queue.h"
#include "core/script/clip_script_host.h"
#include "core/script/interned_name.h"
#include "core/script/interpreter.h"
#include "core/script/native_binding.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"
#include "core/script/script_names.h"
#include "core/script/security_domains.h"

namespace {

// The call's own player comes first; otherwise it is reached through the interpreter's clip host.
// The dynamic_cast gives null for a null host or one of another type, so callers must be ready for
// a null player.
Player* playerOf(NativeCall* call, Interpreter* in) {
  if (call->player) return call->player;
  auto* clips = in ? dynamic_cast<ClipScriptHost*>(in->clips) : nullptr;
  return clips ? clips->player : nullptr;
}

// toText hands over a buffer that has to be freed once it is copied. A null result becomes an
// empty string, which the path lookups below treat as naming no clip.
std::string textOf(Interpreter* in, const ScriptValue& value) {
  std::string out;
  if (char* t = in->toText(value)) {
    out = t;
    freeMemory(t);
  }
  return out;
}

// ---- colour

constexpr char kColorTargetMember[] = "target";
// The four channels in member order: red, green, blue, alpha; "ra" is red's multiplier (percent),
// "rb" its addend.
constexpr char kChannelLetters[] = "rgba";
// Scripts give multipliers in percent while the transform stores 256 for 100 percent, so 50 is
// stored as 128.
constexpr double kPercentToMultiplier = 256.0 / 100.0;
// The way back does not restore a fraction that was cut on storing: 33 percent is stored as 84 and
// reads back as 32.8125.
constexpr double kMultiplierToPercent = 100.0 / 256.0;

// The index is a position in kChannelLetters, so the two must keep the same order. An index other
// than 0, 1 or 2 lands on alpha.
std::int16_t* multiplierOf(ChannelTransform& t, int channel) {
  switch (channel) {
    case 0: return &t.redMultiplier;
    case 1: return &t.greenMultiplier;
    case 2: return &t.blueMultiplier;
    default: return &t.alphaMultiplier;
  }
}
// Must follow the channel order of multiplierOf, because colorNative uses one index for both.
std::int16_t* addendOf(ChannelTransform& t, int channel) {
  switch (channel) {
    case 0: return &t.redAddend;
    case 1: return &t.greenAddend;
    case 2: return &t.blueAddend;
    default: return &t.alphaAddend;
  }
}

// NaN is tested first because it would pass both range checks, and casting it to an integer is
// undefined. Values beyond the limits saturate, so 40000 gives 32767; the rest lose their fraction
// toward zero.
std::int16_t clamp16(double x) {
  if (std::isnan(x)) return 0;
  if (x > 32767) return 32767;
  if (x < -32768) return -32768;
  return static_cast<std::int16_t>(x);
}

// The clip a colour object names, when the running code may change it.
DisplayNode* colorTarget(NativeCall* call, Interpreter* in, ScriptObject* self) {
  // The member is read and its path looked up afresh on each call. The colour object keeps no
  // pointer to a clip, so it acts on whichever clip the path names at that moment.
  NameReference name(call->engine->intern(kColorTargetMember));
  ScriptValue target;
  if (!name.get() || !in->getMember(self, name.get(), target) || target.isUndefined()) return nullptr;
  std::string path = textOf(in, target);
  auto* clips = dynamic_cast<ClipScriptHost*>(in->clips);
  // findTarget answers only clips the running code may reach.
  Timeline* t = clips && !path.empty() ? clips->findTarget(call->timeline, path.c_str(), 0) : nullptr;
  if (!t || !t->node) return nullptr;
  ScriptObject* own = t->scriptObject;
  SecurityContext* running = call->engine->currentContext;
  // mayAccess is asked only when the clip's own context and the running one are both known and
  // differ. A refusal looks to the caller like a missing clip: nothing changes and no result is
  // set.
  if (own && own->securityContext() && running && running != own->securityContext() &&
      !call->engine->mayAccess(own, 1))
    return nullptr;
  return t->node;
}

// colorNative writes the channels in place, so it must end each change here. It is called once
// after all channels are written, not once per channel.
void recoloured(DisplayNode* node) {
  node->colorTransform.updateFlags();
  node->invalidate();
  node->scriptMoved = 1;
}

}  // namespace

// Selectors 0 and 1 write the target's transform and 2 and 3 read it, all after colorTarget has
// found the node. Without an object as this value, or without a reachable target, the call leaves
// the result untouched.
void colorNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  ScriptValue keep;
  ScriptObject* self = call->thisValue.type == ValueType::Object ? heldObject(in, call->thisValue, keep) : nullptr;
  if (!self) return;
  // The constructor has to be handled before colorTarget, which reads the member stored here. The
  // argument is not checked, so a path that names no clip shows up only as later calls that do
  // nothing.
  if (call->selector == kColorConstructorSelector) {
    NameReference name(call->engine->intern(kColorTargetMember));
    if (name.get() && call->argumentCount > 0) self->setProperty(name.get(), call->arguments[0], false, 0);
    return;
  }
  DisplayNode* node = colorTarget(call, in, self);
  if (!node) return;
  ChannelTransform& t = node->colorTransform;
  switch (call->selector) {
    case 0: {
      if (call->argumentCount < 1) return;
      std::int32_t c = in->toInt32(call->arguments[0]);
      // With the multipliers at 0 the clip's own colours drop out and the addends alone decide:
      // 0xFF8000 gives 255, 128 and 0. Alpha keeps both its values, so a faded clip stays faded.
      t.redMultiplier = t.greenMultiplier = t.blueMultiplier = 0;
      t.redAddend = static_cast<std::int16_t>((c >> 16) & 0xff);
      t.greenAddend = static_cast<std::int16_t>((c >> 8) & 0xff);
      t.blueAddend = static_cast<std::int16_t>(c & 0xff);
      recoloured(node);
      return;
    }
    case 1: {
      ScriptValue holder;
      ScriptObject* o = call->argumentCount > 0 && call->arguments[0].type == ValueType::Object
                            ? heldObject(in, call->arguments[0], holder)
                            : nullptr;
      if (!o) return;
      // Each channel is looked up under two names, such as "ra" and "rb". A member that is not
      // found leaves its value as it was, so an object holding only "ra" changes nothing but red's
      // multiplier.
      for (int channel = 0; channel < 4; ++channel) {
        char member[3] = {kChannelLetters[channel], 'a', 0};
        ScriptValue v;
        NameReference multiplier(call->engine->intern(member));
        if (multiplier.get() && in->getMember(o, multiplier.get(), v))
          *multiplierOf(t, channel) = clamp16(std::trunc(in->toNumber(v) * kPercentToMultiplier));
        member[1] = 'b';
        NameReference addend(call->engine->intern(member));
        if (addend.get() && in->getMember(o, addend.get(), v)) *addendOf(t, channel) = clamp16(in->toInt32(v));
      }
      recoloured(node);
      return;
    }
    case 2:
      // Only the addends are packed; multipliers and alpha play no part. Addends of 255, 128 and 0
      // give 16744448, the same number as 0xFF8000 passed to selector 0.
      call->result.setNumber((t.redAddend << 16) | (t.greenAddend << 8) | t.blueAddend);
      return;
    case 3: {
      if (!call->result.setNewObject(call->engine)) return;
      ScriptObject* o = call->result.object;
      for (int channel = 0; channel < 4; ++channel) {
        char member[3] = {kChannelLetters[channel], 'a', 0};
        ScriptValue v;
        // The inverse of selector 1, with the same member names, so the object returned can be
        // changed and passed back. A stored 128 is reported as 50.
        v.setNumber(*multiplierOf(t, channel) * kMultiplierToPercent);
        o->setPropertyByText(member, v, false, 0);
        member[1] = 'b';
        v.setNumber(*addendOf(t, channel));
        o->setPropertyByText(member, v, false, 0);
      }
      in->attachClassByText(o, "Object", false);
      return;
    }
    default:
      return;
  }
}

// ---- keys, the pointer and constructor calls

void keyboardNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  Player* player = playerOf(call, in);
  // The interpreter may still be null here, since the player can come from the call alone. Only
  // the selectors that convert an argument need it, and they test it themselves.
  if (!player) return;
  KeyEvent& key = player->keyEvent;
  switch (call->selector) {
    case 0: {
      // key.code holds either a character code or a SpecialKey value, and key.special tells which.
      // Special keys that have an ASCII code are translated, such as Enter to 13; the others
      // answer 0 so that their internal number does not pass for a character.
      std::int32_t code = key.code;
      if (key.special) {
        switch (static_cast<SpecialKey>(key.code)) {
          case SpecialKey::Delete: code = 127; break;
          case SpecialKey::Backspace: code = 8; break;
          case SpecialKey::Enter: code = 13; break;
          case SpecialKey::Tab: code = 9; break;
          case SpecialKey::Escape: code = 27; break;
          case SpecialKey::Space: code = 32; break;
          default: code = 0; break;
        }
      }
      call->result.setNumber(code);
      return;
    }
    case 1:
      call->result.setNumber(key.keyCode());
      return;
    case 2:
    case 3: {
      // Without an argument or an interpreter the host is asked about code 0. The answer comes
      // from the host's present keyboard state, not from the key event being dispatched.
      std::int32_t code = call->argumentCount > 0 && in ? in->toInt32(call->arguments[0]) : 0;
      bool on = call->selector == 2 ? player->hostIsKeyDown(code) : player->hostIsKeyToggled(code);
      call->result.setBoolean(on ? 1 : 0);
      return;
    }
    default:
      return;
  }
}

// ---- a button's tab index and depth

void tabOrderNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  ScriptValue keep;
  ScriptObject* self = heldObject(in, call->thisValue, keep);
  if (!self) return;
  if (call->selector == 0) {
    // Only construction marks the object; a plain call of the class function changes nothing.
    if (!call->resultIsThis) return;
    self->kind = ObjectKind::TabOrderObject;
    // The class's prototype gets the accessors with its first instance.
    self->installNativeAccessors(kTabOrderAccessorNames, tabOrderNative, 1);
    return;
  }
  // The accessors sit on a shared prototype and can be reached with other objects as this value,
  // so the kind set by the constructor is checked. An object without a timeline or a display node
  // gets neither answer nor change.
  if (self->kind != ObjectKind::TabOrderObject || !self->timeline || !self->timeline->node) return;
  DisplayNode* node = self->timeline->node;
  switch (call->selector) {
    case 1:
      // An order of -1 means none is set, and the result is then left as it was instead of showing
      // -1 to the script.
      if (node->focusOrder != -1) call->result.setNumber(node->focusOrder);
      return;
    case 2: {
      if (call->argumentCount < 1) return;
      const ScriptValue& a = call->arguments[0];
      // Null and undefined both remove the order by storing -1, the value selector 1 treats as
      // unset.
      node->setFocusOrder(a.isNull() || a.isUndefined() ? -1 : truncateToInt32(in->toNumber(a)));
      return;
    }
    case 3:
      // Widening to 64 bits before the subtraction keeps a depth near the 32-bit limit from
      // overflowing.
      call->result.setNumber(static_cast<double>(std::int64_t{node->depth} - kScriptDepthOffset));
      return;
    default:
      // The depth cannot be set.
      return;
  }
}

// Selector 0 shows the pointer and 1 hides it. The result is the state before the call, as the
// number 1 or 0 and not as a boolean.
void pointerVisibilityNative(NativeCall* call) {
  Player* player = playerOf(call, interpreterOf(call));
  if (!player || call->selector > 1) return;
  bool wasVisible = player->showMouse(call->selector == 0);
  call->result.setNumber(wasVisible ? 1 : 0);
}

// A missing interpreter or context counts as an ordinary call and answers false.
void constructorCallNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  call->result.setBoolean(in && in->contexts && in->contexts->callKind == CallKind::Constructor ? 1 : 0);
}

// ---- the stage

namespace {

// By ViewScaling value.
constexpr const char* kScaleModeKeywords[4] = {"fitWhole", "fillCrop", "stretch", "unscaled"};
// Paired by index with kAlignmentBits, so the two tables must change together. The order also
// fixes how selector 3 spells its answer.
constexpr char kAlignmentLetters[] = "LTRB";
constexpr std::int32_t kAlignmentBits[4] = {static_cast<std::int32_t>(ViewAlignment::Left),
                                            static_cast<std::int32_t>(ViewAlignment::Top),
                                            static_cast<std::int32_t>(ViewAlignment::Right),
                                            static_cast<std::int32_t>(ViewAlignment::Bottom)};
// viewMode holds the scaling in its low four bits and the alignment in the next four. Each setter
// clears only its own part, so one never disturbs the other.
constexpr std::int32_t kAlignmentMask = 0xf0;

// Folds only A to Z by hand, so the result does not depend on the locale. The length check comes
// first and keeps the loop inside both texts.
bool equalIgnoringCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Odd selectors and 10 are in use beside 2 and 4: 1, 3, 5, 7 and 9 read, while 2, 4 and 10 write.
// The size has no setter, so 6 and 8 end in the default case. A write without an argument changes
// nothing.
void stageNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  Player* player = playerOf(call, in);
  if (!player || !in) return;
  const bool hasArgument = call->argumentCount > 0;
  switch (call->selector) {
    case 1: {
      std::int32_t mode = player->viewMode & 0xf;
      // Four bits can hold up to 15 but the table has four entries, so any other mode answers an
      // empty text instead of reading past the table.
      call->result.setString(mode < 4 ? kScaleModeKeywords[mode] : "", in->runningVersion());
      return;
    }
    case 2: {
      if (!hasArgument) return;
      std::string text = textOf(in, call->arguments[0]);
      // Text that matches no keyword is not ignored: it selects FitWhole.
      std::int32_t mode = static_cast<std::int32_t>(ViewScaling::FitWhole);
      for (std::int32_t m : {1, 2, 3, 0})
        if (equalIgnoringCase(text, kScaleModeKeywords[m])) {
          mode = m;
          break;
        }
      // Leaving early on an unchanged mode avoids a needless view update.
      if ((player->viewMode & 0xf) == mode) return;
      player->viewMode = (player->viewMode & ~0xf) | mode;
      player->updateView(2);
      return;
    }
    case 3: {
      // The letters come out in table order whatever order they were set in, so an alignment set
      // as "BL" reads back as "LB".
      std::string text;
      for (int i = 0; i < 4; ++i)
        if (player->viewMode & kAlignmentBits[i]) text += kAlignmentLetters[i];
      call->result.setString(text.c_str(), in->runningVersion());
      return;
    }
    case 4: {
      if (!hasArgument) return;
      std::string text = textOf(in, call->arguments[0]);
      // Letters are taken in either case, others are skipped and repeats do no harm, since bits
      // are only joined. "tl" sets Left and Top; an empty text clears the alignment.
      std::int32_t bits = 0;
      for (char c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        for (int i = 0; i < 4; ++i)
          if (c == kAlignmentLetters[i]) bits |= kAlignmentBits[i];
      }
      if ((player->viewMode & kAlignmentMask) == bits) return;
      player->viewMode = (player->viewMode & ~kAlignmentMask) | bits;
      player->updateView(2);
      return;
    }
    case 5:
      call->result.setNumber(player->lastViewSize[0]);
      return;
    case 7:
      call->result.setNumber(player->lastViewSize[1]);
      return;
    case 9:
      call->result.setBoolean(player->fullMenu ? 1 : 0);
      return;
    case 10: {
      if (!hasArgument) return;
      std::int32_t menu = in->toBoolean(call->arguments[0]) ? 1 : 0;
      // Both sides are reduced to true or false before comparing, so a stored nonzero value other
      // than 1 still counts as on. The host is told only about real changes.
      if ((player->fullMenu != 0) == (menu != 0)) return;
      player->fullMenu = menu;
      player->hostCommand(hostCommandText(HostCommandWord::Menu), menu ? kHostTrueText : kHostFalseText);
      return;
    }
    default:
      return;
  }
}

// ---- focus

DisplayNode* findFirstButton(DisplayNode* node) {
  // Depth first, with the node itself before its children, so a button deep inside an earlier
  // child wins over one directly in a later child.
  if (!node) return nullptr;
  if (node->character && node->character->kind == CharacterKind::Button) return node;
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling)
    if (DisplayNode* found = findFirstButton(c)) return found;
  return nullptr;
}

namespace {

bool isClipKind(const DisplayNode* node) {
  return node->character && (node->character->kind == CharacterKind::NestedTimeline ||
                             node->character->kind == CharacterKind::ClipCopy);
}

// When no path can be made the result is left alone, so the null preset by focusedPath stands.
void answerPath(NativeCall* call, ClipScriptHost* clips, Timeline* timeline, int version) {
  std::string path;
  if (clips->targetPath(path, timeline, '.')) call->result.setString(path.c_str(), version);
}

// The focus event target takes precedence over the tab focus. Once it is set the tab focus is not
// consulted, even if the target has no name or belongs to a movie below version 6; the answer is
// then null.
void focusedPath(NativeCall* call, Player* player, ClipScriptHost* clips) {
  call->result.setNull();
  if (DisplayNode* node = player->focusEventTarget) {
    if (node->name && node->timeline && node->timeline->movie && node->timeline->movie->movieVersion() >= 6)
      answerPath(call, clips, node->timeline, node->timeline->movie->movieVersion());
    return;
  }
  DisplayNode* focus = player->tabFocus.node;
  if (!focus || player->display.focusRect.isEmpty()) return;
  // The search starts at the parent, so the answer names the nearest clip around the focused node
  // and not the node itself. A node without a character ends the walk with null.
  for (DisplayNode* n = focus->parent; n; n = n->parent) {
    if (!n->character) return;
    if (isClipKind(n)) {
      if (n->timeline) answerPath(call, clips, n->timeline, n->movieVersion());
      return;
    }
  }
}

// From version 6 the named node must itself be able to take focus. Older movies accept an editable
// text, or else the first button found in the node's subtree, the node included. A target without
// a movie follows the version 7 rules.
DisplayNode* focusableNode(Player* player, Timeline* target) {
  DisplayNode* node = target->node;
  if (!node || !node->character) return nullptr;
  CharacterKind kind = node->character->kind;
  int version = target->movie ? target->movie->movieVersion() : 7;
  if (version >= 6) {
    if (kind == CharacterKind::Button || kind == CharacterKind::EditableText) return node;
    if (isClipKind(node) && (node->hasPointerHandlers() || player->clipMember(node, ClipMember::TabEnabled, false)))
      return node;
    return nullptr;
  }
  if (kind == CharacterKind::EditableText) return node;
  return findFirstButton(node);
}

}  // namespace

void focusNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  Player* player = playerOf(call, in);
  auto* clips = in ? dynamic_cast<ClipScriptHost*>(in->clips) : nullptr;
  if (!player || !clips) return;
  switch (call->selector) {
    case 3:
      focusedPath(call, player, clips);
      return;
    case 4: {
      // The answer starts as false, so each early return below reports failure without setting it
      // again.
      call->result.setBoolean(0);
      if (call->argumentCount != 1) return;
      const ScriptValue& a = call->arguments[0];
      // Null or undefined removes the focus, and that counts as success. An empty text does not:
      // it names no clip and answers false.
      if (a.isUndefined() || a.isNull()) {
        player->setFocus(nullptr);
        call->result.setBoolean(1);
        return;
      }
      std::string path = textOf(in, a);
      Timeline* target = path.empty() ? nullptr : clips->findTarget(call->timeline, path.c_str(), 0);
      DisplayNode* node = target ? focusableNode(player, target) : nullptr;
      if (!node) return;
      player->setFocus(node);
      call->result.setBoolean(1);
      // The navigation key being dispatched does nothing more.
      if (player->keyDispatchFlags & 1) player->keyDispatchFlags |= 2;
      return;
    }
    default:
      // The text selection of the focused field comes with text fields.
      return;
  }
}
