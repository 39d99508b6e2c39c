// Buttons: records shown by tracking state, the tracking state machine, actions, clip events and
// transition sounds, and hit tests through the hit-test records.
#include <new>

#include "core/movie/clip_events.h"
#include "core/movie/movie.h"
#include "core/movie/movie_shared.h"
#include "core/movie/sound_channel.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_layout.h"
#include "core/render/display/stage_display.h"

namespace {

// Turns pointer movement into button behaviour. trackPointer compares the node under the pointer
// with the tracked button and picks a transition; applyButtonTransition takes the new state from
// kTransitions, has setButtonState swap the button's child nodes, and has fireButtonTransition
// queue actions and start the sound. The definition's bytes are walked afresh by ButtonRecords for
// each display change and hit test, so no parsed copy is kept. The tracked button and its state
// live on the StageDisplay between calls.
struct TransitionRow {
  ButtonTrackState target;
  ClipEvent event;
  bool menu;
  int soundSlot;
};

// Indexed by the numeric value of ButtonTransition, so the rows must stand in the enum's order.
// Sound slot 0 means silence. The last two rows serve menu-style tracking: they reuse the events
// of the drag rows, with the menu flag set and other targets and sounds.
constexpr TransitionRow kTransitions[] = {
    {ButtonTrackState::Hover, ClipEvent::PointerEntered, false, 2},
    {ButtonTrackState::Idle, ClipEvent::PointerLeft, false, 1},
    {ButtonTrackState::Pressed, ClipEvent::ButtonPressed, false, 3},
    {ButtonTrackState::Hover, ClipEvent::ButtonReleased, false, 4},
    {ButtonTrackState::PressedOutside, ClipEvent::PressedPointerLeft, false, 0},
    {ButtonTrackState::Pressed, ClipEvent::PressedPointerEntered, false, 0},
    {ButtonTrackState::Idle, ClipEvent::ButtonReleasedOutside, false, 1},
    {ButtonTrackState::Pressed, ClipEvent::PressedPointerEntered, true, 2},
    {ButtonTrackState::Idle, ClipEvent::PressedPointerLeft, true, 1},
};

const TransitionRow& row(ButtonTransition t) { return kTransitions[static_cast<int>(t)]; }

// One button record as read from the definition.
struct ButtonRecord {
  std::uint8_t states = 0;
  std::uint16_t characterId = 0;
  std::uint16_t depth = 0;
  Matrix matrix;
  // Kept when neither the record nor a separate transform block supplies one.
  ChannelTransform colorTransform{0, 256, 0, 256, 0, 256, 0, 256, 0};
};

// Walks the records of a button definition, bounded by the definition (and, for tag 34, by the
// first condition block); a record that runs past its end stops the walk.
class ButtonRecords {
 public:
  // Each early return leaves valid_ false, so next() yields nothing for a missing, foreign or not
  // yet loaded definition.
  explicit ButtonRecords(const CharacterRecord* c) {
    Movie* movie = c ? c->movie : nullptr;
    if (!movie || !movie->streamData() || c->kind != CharacterKind::Button) return;
    // Bytes that have not arrived yet are treated as absent.
    const std::int32_t end = c->dataEnd < movie->bytesAvailable ? c->dataEnd : movie->bytesAvailable;
    if (c->dataOffset < 0 || c->dataOffset >= end) return;
    const std::uint8_t* data = movie->streamData() + c->dataOffset;
    std::int32_t length = end - c->dataOffset;
    withConditions_ = c->tagCode == tagValue(TagCode::ButtonWithConditions);
    std::int32_t start = 0;
    std::int32_t recordsEnd = length;
    if (withConditions_) {
      if (length < 2) return;
      // Little-endian and counted from the start of the definition: bytes 0x20 0x01 give 288,
      // where the first condition block begins. Zero or an offset past the data lets the records
      // run to the end of the data.
      std::int32_t offset = data[0] | (data[1] << 8);
      if (offset != 0 && offset <= length) recordsEnd = offset;
      start = 2;
    }
    reader_ = StreamReader(data, recordsEnd, movie->movieVersion());
    reader_.position = start;
    if (!withConditions_ && c->kindWords[kButtonTransformWord]) {
      std::int32_t at = offsetFromWord(c->kindWords[kButtonTransformWord]);
      std::int32_t transformsEnd = buttonTransformEnd(c->kindWords[kButtonTransformWord]);
      if (transformsEnd > movie->bytesAvailable) transformsEnd = movie->bytesAvailable;
      if (at >= 0 && at < transformsEnd)
        transforms_ = StreamReader(movie->streamData() + at, transformsEnd - at, movie->movieVersion());
      hasTransforms_ = true;
    }
    valid_ = true;
  }

  // Returns false at the zero end byte or when a record is cut short, leaving `out` untouched. The
  // reader then stands just past the end byte, which queueButtonActions relies on to find the
  // action block.
  bool next(ButtonRecord* out) {
    if (!valid_ || reader_.position >= reader_.dataLength) return false;
    ButtonRecord r;
    r.states = reader_.readU8();
    if (reader_.overrun || r.states == 0) return stop();
    r.characterId = reader_.readU16();
    r.depth = reader_.readU16();
    reader_.readMatrix(r.matrix);
    if (withConditions_) reader_.readChannelTransform(r.colorTransform, true);
    if (reader_.overrun || reader_.position > reader_.dataLength) return stop();
    if (hasTransforms_) {
      ChannelTransform t{0, 256, 0, 256, 0, 256, 0, 256, 0};
      // The transforms lie in record order, so one is consumed per record even if the caller skips
      // that record. When they run out, the default transform stays.
      transforms_.readChannelTransform(t, false);
      if (!transforms_.overrun) r.colorTransform = t;
    }
    *out = r;
    return true;
  }
  // Where the basic button's action block begins (after the records' end byte), or -1.
  std::int32_t position() const { return reader_.position; }
  const StreamReader& reader() const { return reader_; }

 private:
  bool stop() {
    valid_ = false;
    return false;
  }
  StreamReader reader_;
  StreamReader transforms_;
  bool withConditions_ = false;
  bool hasTransforms_ = false;
  bool valid_ = false;
};

// Records place characters under the button, which may hold buttons and clips again: a record
// whose character already stands above it would nest without end, and so would a chain deeper than
// any movie needs.
constexpr int kMaxRecordNesting = 256;

// Starts at the button itself, so a button cannot hold its own character. The count includes the
// button: 256 levels pass, the 257th is refused.
bool placesCycle(const DisplayNode* button, const CharacterRecord* c) {
  int levels = 0;
  for (const DisplayNode* n = button; n; n = n->parent) {
    if (n->character == c || ++levels > kMaxRecordNesting) return true;
  }
  return false;
}

ActionSink* sinkOf(StageDisplay* d) { return d && d->host ? d->host->actionSink() : nullptr; }

void queueButtonActions(StageDisplay* display, DisplayNode* node, ButtonTransition t) {
  ActionSink* sink = sinkOf(display);
  const CharacterRecord* c = node->character;
  Movie* movie = c->movie;
  if (!sink || !movie || !movie->streamData()) return;
  // The actions run against the parent's timeline when it has one, otherwise against the node's
  // own.
  Timeline* scope = node->parent && node->parent->timeline ? node->parent->timeline : node->timeline;
  const std::int32_t end = c->dataEnd < movie->bytesAvailable ? c->dataEnd : movie->bytesAvailable;
  if (c->dataOffset < 0 || c->dataOffset >= end) return;
  const std::uint8_t* data = movie->streamData() + c->dataOffset;
  const std::int32_t length = end - c->dataOffset;
  if (c->tagCode == tagValue(TagCode::ButtonWithConditions)) {
    if (length < 2) return;
    std::int32_t at = data[0] | (data[1] << 8);
    if (at == 0) return;
    // The transition's number is also its condition bit: number 3 tests 0x0008.
    const std::uint32_t bit = 1u << static_cast<int>(t);
    // Each block: u16 offset to the next (0 for the last), u16 condition word, action code.
    while (at > 0 && at + 4 <= length) {
      std::int32_t next = data[at] | (data[at + 1] << 8);
      std::uint32_t conditions = data[at + 2] | (data[at + 3] << 8);
      // Offsets count from the block's own start: a block at 40 with next 30 ends at 70, and its
      // code is the 26 bytes from 44.
      std::int32_t blockEnd = next == 0 ? length : at + next;
      // An offset below 4 would land inside this block's header. Refusing it also means `at` grows
      // on each pass, so the loop must end.
      if (next != 0 && (next < 4 || blockEnd > length)) return;
      // The walk goes on after a match, so several blocks can answer one transition.
      if (conditions & bit) sink->queueActions(nullptr, ActionQueueKind::Main, scope, data + at + 4, blockEnd - at - 4, -1, nullptr);
      if (next == 0) return;
      at = blockEnd;
    }
    return;
  }
  // A basic button has a single action block, run when the pointer is released over it.
  if (t != ButtonTransition::PressedToHover) return;
  ButtonRecords records(c);
  ButtonRecord r;
  // Run just to bring the reader past the last record. The same base offset is used in both
  // places, so its position indexes `data` directly.
  while (records.next(&r)) {
  }
  // The records' end byte was read last; the action block follows it.
  const StreamReader& reader = records.reader();
  if (reader.overrun || reader.position <= 0 || reader.position > length) return;
  // A zero here shows that the walk ended at the end byte and not in a damaged record; otherwise
  // nothing is queued.
  if (data[reader.position - 1] != 0) return;
  if (reader.position < length)
    sink->queueActions(nullptr, ActionQueueKind::Main, scope, data + reader.position, length - reader.position, -1, nullptr);
}

void startTransitionSound(StageDisplay* display, DisplayNode* node, int slot) {
  const CharacterRecord* c = node->character;
  Movie* movie = c->movie;
  if (!slot || !movie || !movie->streamData() || !c->kindWords[kButtonSoundsWord]) return;
  const std::int32_t at = offsetFromWord(c->kindWords[kButtonSoundsWord]);
  std::int32_t end = static_cast<std::int32_t>(c->kindWords[kButtonSoundsEndWord]);
  if (end > movie->bytesAvailable) end = movie->bytesAvailable;
  if (at < 0 || at >= end) return;
  StreamReader r(movie->streamData() + at, end - at, movie->movieVersion());
  // Slots have no fixed size: an id of 0 takes two bytes, any other id is followed by its sound
  // info. The slots before the wanted one must therefore be parsed to be skipped; slot 3 means
  // reading past two.
  for (int s = 1; s < slot; ++s) {
    std::uint16_t id = r.readU16();
    if (id) r.readSoundInfo(nullptr);
    if (r.overrun) return;
  }
  std::uint16_t id = r.readU16();
  if (r.overrun || id == 0) return;
  SoundInfo info;
  r.readSoundInfo(&info);
  if (r.overrun) return;
  CharacterRecord* record = movie->findCharacter(id);
  SoundDescriptor* d = characterSound(record);
  SoundMixer* mixer = movie->coreContext ? movie->coreContext->mixer : nullptr;
  // The sound must belong to the same movie and have arrived in full, since its bytes are used
  // straight from the stream buffer.
  if (!d || !mixer || record->movie != movie || record->dataEnd > movie->bytesAvailable) return;
  // The stream buffer may have moved since the sound was defined.
  d->data = movie->streamData() + record->dataOffset;
  d->dataLength = static_cast<std::uint32_t>(record->dataEnd - record->dataOffset);
  auto* channel = new (std::nothrow) SoundChannel();
  if (!channel) return;
  if (channel->setEventSound(d, nullptr)) {
    // The channel is fully set up before the mixer gets it.
    channel->applySoundInfo(info);
    channel->ownerKey = display;
    channel->sourceTimeline = node->timeline;
    channel->soundRecord = record;
    mixer->startChannel(channel);
  }
  channel->release();
}

}  // namespace

// The bits match the states byte of a record. Hover and PressedOutside share 0x02, so moving
// between them neither places nor removes a child. An unknown state matches no record.
std::uint8_t buttonStateMask(ButtonTrackState state) {
  switch (state) {
    case ButtonTrackState::Idle: return 0x01;
    case ButtonTrackState::Hover: return 0x02;
    case ButtonTrackState::Pressed: return 0x04;
    case ButtonTrackState::PressedOutside: return 0x02;  // the pointer left while pressed: the hover look
    default: return 0;
  }
}

ButtonTrackState transitionTarget(ButtonTransition t) { return row(t).target; }
std::uint32_t transitionClipEvent(ButtonTransition t) { return static_cast<std::uint32_t>(row(t).event); }
bool transitionIsMenu(ButtonTransition t) { return row(t).menu; }
int transitionSoundSlot(ButtonTransition t) { return row(t).soundSlot; }

bool DisplayNode::isButton() const { return character && character->kind == CharacterKind::Button; }

bool DisplayNode::booleanMember(NodeMember member, bool fallback) {
  // The host is asked only about a node that owns its timeline; any other node gets the fallback.
  if (!ownsTimeline || !timeline || !display || !display->host) return fallback;
  return display->host->nodeMember(this, member, fallback);
}

bool DisplayNode::menuStyleTracking() {
  // The definition's flag is just the default; the node's MenuTracking member can override it.
  bool flag = isButton() && character->kindWords[kButtonMenuFlagWord] != 0;
  return booleanMember(NodeMember::MenuTracking, flag);
}

bool DisplayNode::hasPointerHandlers() {
  if (!isTimelineKind()) return false;
  if (ownsTimeline && timeline && timeline->clipEvents && (timeline->clipEvents->allEvents() & kButtonLikeEvents))
    return true;
  return display && display->host && display->host->hasPointerHandlers(this);
}

// Tests each hit-test record through a temporary node parented to the button, and stops at the
// first hit. Nested buttons and editable text do not count as hit areas.
bool DisplayNode::buttonContains(const Matrix& device, Point point) {
  if (!isButton() || !character->movie) return false;
  ButtonRecords records(character);
  ButtonRecord r;
  while (records.next(&r)) {
    if (!(r.states & kButtonHitTestBit)) continue;
    CharacterRecord* c = character->movie->findCharacter(r.characterId);
    if (!c || c->kind == CharacterKind::Button || c->kind == CharacterKind::EditableText) continue;
    DisplayNode probe;
    probe.display = display;
    probe.parent = this;
    probe.character = c;
    probe.depth = depth + r.depth;
    probe.matrix = r.matrix;
    probe.timeline = timeline;
    Matrix m = nodeDeviceMatrix(&probe, device);
    probe.updateDeviceBounds(m);
    bool hit = probe.shapeContains(m, point, false);
    // Done before the result is looked at, so the probe's render data is given up on a hit as well
    // as on a miss.
    probe.releaseRenderData();
    if (hit) return true;
  }
  return false;
}

// Unites the hit characters' bounds, placed by the record's matrix, then the button's, then the
// device's. A point inside this rectangle can still fail buttonContains, which tests the shapes.
Rect DisplayNode::buttonHitBounds(const Matrix& device) const {
  Rect out;
  if (!isButton() || !character->movie) return out;
  ButtonRecords records(character);
  ButtonRecord r;
  while (records.next(&r)) {
    if (!(r.states & kButtonHitTestBit)) continue;
    const CharacterRecord* c = character->movie->findCharacter(r.characterId);
    if (c) out = Rect::unite(out, Matrix::concat(Matrix::concat(r.matrix, matrix), device).transformRect(c->bounds));
  }
  return out;
}

void StageDisplay::setButtonState(DisplayNode* node, ButtonTrackState state) {
  if (!node || !node->isButton() || node->hasPointerHandlers()) return;
  const ButtonTrackState shown = node->buttonState;
  if (state == shown) return;
  // Works from the difference between the two states. From Idle (0x01) to Hover (0x02), a record
  // with states 0x01 is removed, one with 0x02 is placed, and one with 0x03 keeps its node.
  const std::uint8_t was = buttonStateMask(shown), now = buttonStateMask(state);
  ButtonRecord r;
  // Removal comes first, so a record of the new state can take a depth that one of the old state
  // held.
  for (ButtonRecords records(node->character); records.next(&r);)
    if ((r.states & was) && !(r.states & now)) removeAtDepth(node, node->depth + r.depth);
  for (ButtonRecords records(node->character); records.next(&r);) {
    if (!(r.states & now) || (r.states & was)) continue;
    CharacterRecord* c = node->character->movie->findCharacter(r.characterId);
    if (!c || placesCycle(node, c)) continue;
    PlacementRecord p;
    p.flags = PlacementFlag::WithCharacter | PlacementFlag::WithMatrix | PlacementFlag::WithChannelTransform;
    p.character = c;
    p.matrix = r.matrix;
    p.colorTransform = r.colorTransform;
    p.depth = node->depth + r.depth;
    p.placingTimeline = node->timeline;
    p.eventVersion = node->character->movie->movieVersion();
    placeNode(node, p);
  }
  // Stored last, because the next change takes its difference from the state shown here.
  node->buttonState = state;
}

// A timeline-kind node gets just the clip event. A button has the definition's actions queued
// first, then from version 6 on its own handler for the event if the sink reports one, and then
// the sound.
void StageDisplay::fireButtonTransition(DisplayNode* node, ButtonTransition t) {
  if (node->isTimelineKind()) {
    fireClipEvent(node->timeline, static_cast<ClipEvent>(transitionClipEvent(t)), 0, transitionIsMenu(t));
    return;
  }
  if (!node->isButton()) return;
  queueButtonActions(this, node, t);
  ActionSink* sink = sinkOf(this);
  const std::uint32_t event = transitionClipEvent(t);
  if (sink && node->character->movie && node->character->movie->movieVersion() >= 6 && node->ownsTimeline &&
      (sink->handledEvents(node->timeline) & event))
    sink->queueActions(nullptr, ActionQueueKind::Main, node->timeline, nullptr, 0, clipEventIndex(event), nullptr);
  startTransitionSound(this, node, transitionSoundSlot(t));
}

void StageDisplay::applyButtonTransition(DisplayNode* node, ButtonTransition t) {
  trackState = transitionTarget(t);
  if (node->booleanMember(NodeMember::Enabled, true)) {
    setButtonState(node, trackState);
    fireButtonTransition(node, t);
  } else {
    trackState = ButtonTrackState::Idle;
    setButtonState(node, ButtonTrackState::Idle);
  }
  // Tests trackState and not the transition's target, because the disabled branch above may have
  // changed it. The tracking fields are set or cleared together.
  if (trackState == ButtonTrackState::Idle) {
    trackedButton = nullptr;
    trackedParent = nullptr;
    trackedCharacter = nullptr;
    trackedDepth = trackedRatio = 0;
  } else {
    trackedButton = node;
    trackedParent = node->parent;
    trackedCharacter = node->character;
    trackedDepth = static_cast<std::uint16_t>(node->depth);
    trackedRatio = node->ratio;
  }
}

// `node` is what lies under the pointer, or null. The result tells whether the first round made a
// transition; the second round does not change it.
bool StageDisplay::trackPointer(DisplayNode* node, bool pressed) {
  bool any = false;
  // A second round handles leaving one button and entering another in one call.
  for (int round = 0; round < 2; ++round) {
    // Without a tracked button the state falls back to Idle, so the other cases can use `t`
    // without a null test.
    if (!trackedButton) {
      trackState = ButtonTrackState::Idle;
      trackedParent = nullptr;
      trackedCharacter = nullptr;
      trackedDepth = trackedRatio = 0;
    }
    DisplayNode* t = trackedButton;
    bool happened = true;
    switch (trackState) {
      case ButtonTrackState::Hover:
        if (node != t) {
          applyButtonTransition(t, ButtonTransition::HoverToIdle);
        } else if (pressed) {
          applyButtonTransition(t, ButtonTransition::HoverToPressed);
        } else {
          happened = false;
        }
        break;
      case ButtonTrackState::Pressed:
        if (node == t) {
          if (pressed) {
            happened = false;
          } else {
            applyButtonTransition(t, ButtonTransition::PressedToHover);
          }
        } else if (t->menuStyleTracking()) {
          applyButtonTransition(t, ButtonTransition::PressedToIdle);
        } else {
          applyButtonTransition(t, ButtonTransition::PressedToOutside);
        }
        break;
      case ButtonTrackState::PressedOutside:
        if (node == t) {
          applyButtonTransition(t, ButtonTransition::OutsideToPressed);
        } else if (pressed) {
          happened = false;
        } else {
          applyButtonTransition(t, ButtonTransition::OutsideToIdle);
        }
        break;
      default:  // Idle
        if (!node) return any;
        if (!pressed) {
          // Moving from button A straight to B arrives here in the second round: the first sent A
          // from Hover to Idle and cleared trackedButton, and now B starts to hover.
          applyButtonTransition(node, ButtonTransition::IdleToHover);
        } else if (node->menuStyleTracking()) {
          applyButtonTransition(node, ButtonTransition::IdleToPressed);
        } else {
          // A pointer already pressed when it reaches an ordinary button does not activate it.
          happened = false;
        }
        break;
    }
    // A disabled node counts as empty space for the second round, so it is not entered.
    if (node && !node->booleanMember(NodeMember::Enabled, true)) node = nullptr;
    if (round == 0) any = happened;
    if (!happened || trackedButton || !node) break;
  }
  return any;
}
