// Placing, changing, moving, swapping and removing display nodes; rebuilds after backward jumps.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/render/display/stage_display.h"

namespace {

constexpr const char kInstanceNamePrefix[] = "instance";

std::int32_t characterVersion(const CharacterRecord* c) {
  return c && c->movie ? c->movie->movieVersion() : 7;
}

char* copyText(const char* text) {
  std::size_t n = std::strlen(text);
  char* out = static_cast<char*>(allocateMemory(n + 1));
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

bool isTimelineCharacter(CharacterKind k) { return k == CharacterKind::NestedTimeline || k == CharacterKind::ClipCopy; }

// Kinds that own a script timeline from movie version 6.
bool hasScriptTimeline(CharacterKind k) {
  return k == CharacterKind::Button || k == CharacterKind::EditableText || k == CharacterKind::VideoStream;
}

void insertSorted(DisplayNode* parent, DisplayNode* node) {
  DisplayNode** link = &parent->firstChild;
  while (*link && (*link)->depth < node->depth) link = &(*link)->nextSibling;
  node->nextSibling = *link;
  *link = node;
}

void unlinkChild(DisplayNode* parent, DisplayNode* node) {
  for (DisplayNode** link = &parent->firstChild; *link; link = &(*link)->nextSibling) {
    if (*link == node) {
      *link = node->nextSibling;
      node->nextSibling = nullptr;
      return;
    }
  }
}

void setOwnTimelineDepth(DisplayNode* node) {
  if (node->ownsTimeline && node->timeline) node->timeline->depth = node->depth;
}

}  // namespace

bool DisplayNode::isTimelineKind() const { return character && isTimelineCharacter(character->kind); }

DisplayNode* StageDisplay::newNode() {
  void* memory = nodePool.takeBlock();
  return memory ? new (memory) DisplayNode() : nullptr;
}

void StageDisplay::returnNode(DisplayNode* node) {
  node->~DisplayNode();
  nodePool.returnBlock(node);
}

void StageDisplay::clearTrackedButton(DisplayNode* node) {
  if (trackedButton == node) trackedButton = nullptr;
}

DisplayNode* StageDisplay::placeNode(DisplayNode* parent, const PlacementRecord& rec) {
  DisplayNode** link = &parent->firstChild;
  while (*link && (*link)->depth < rec.depth) link = &(*link)->nextSibling;
  if (*link && (*link)->depth == rec.depth && characterVersion((*link)->character) >= 6) return nullptr;
  if (!rec.character) {
    if (host) host->setCorruptDataFlag();
    return nullptr;
  }
  DisplayNode* node = newNode();
  if (!node) return nullptr;
  const CharacterKind kind = rec.character->kind;
  const std::int32_t version = characterVersion(rec.character);
  node->display = this;
  node->parent = parent;
  node->nextSibling = *link;
  *link = node;
  node->character = rec.character;
  node->matrix = rec.matrix;
  node->colorTransform = rec.colorTransform;
  node->depth = rec.depth;
  node->ratio = rec.ratio;
  node->scriptMoved = rec.scriptMoved;
  node->clipFlag = rec.clipFlag;
  node->timeline = parent->timeline;
  node->clipDepth = (rec.flags & PlacementFlag::WithClipDepth) ? rec.clipDepth : 0;

  if (rec.name) {
    node->name = copyText(rec.name);
  } else if (kind == CharacterKind::Button || isTimelineCharacter(kind) ||
             (kind == CharacterKind::EditableText && version >= 6)) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", kInstanceNamePrefix, ++nameCounter);
    node->name = copyText(text);
  }
  node->invalidate();

  auto attachTimeline = [&](bool withStream) {
    if (!host) return;
    Timeline* t = host->createNodeTimeline(node, rec, withStream);
    if (!t) return;
    node->timeline = t;
    node->ownsTimeline = 1;
    t->depth = node->depth;
    addTimeline(t, node);
  };

  switch (kind) {
    case CharacterKind::Button:
      if (trackedParent == parent && trackedCharacter == rec.character && trackedDepth == std::uint16_t(rec.depth) &&
          trackedRatio == rec.ratio) {
        node->buttonState = trackState;
        trackedButton = node;
      } else {
        node->buttonState = ButtonTrackState::Idle;
      }
      if (version >= 6) {
        attachTimeline(false);
        if (!rebuildContainer) activateNode(node);
      }
      break;
    case CharacterKind::NestedTimeline:
    case CharacterKind::ClipCopy:
      attachTimeline(true);
      break;
    case CharacterKind::EditableText:
      if (rebuildContainer && node->isWithin(rebuildContainer)) {
        rebuildTextField = 1;
      } else if (host) {
        host->pullEditFieldVariable(node);
      }
      if (version >= 6) {
        attachTimeline(false);
        if (!rebuildContainer) activateNode(node);
      }
      break;
    case CharacterKind::VideoStream:
      node->lastVideoFrame = 0xFFFF;
      if (version >= 6) {
        attachTimeline(false);
        if (!rebuildContainer) activateNode(node);
      }
      break;
    default:
      break;
  }

  if (isTimelineCharacter(kind)) {
    if (!rebuildContainer) activateNode(node);
    if (!node->ranFirstFrame && node->ownsTimeline && host) {
      host->refreshTransform(node->timeline);
      host->gotoFrame(node->timeline, 0);
    }
    node->ranFirstFrame = 0;
  }
  return node;
}

DisplayNode* StageDisplay::moveNode(DisplayNode* parent, const PlacementRecord& rec) {
  DisplayNode* node = parent->firstChild;
  while (node && node->depth < rec.depth) node = node->nextSibling;
  if (!node || node->depth != rec.depth || node->scriptMoved) return nullptr;
  node->invalidate();
  if ((rec.flags & PlacementFlag::WithCharacter) && rec.character && node->character) {
    CharacterKind from = node->character->kind, to = rec.character->kind;
    auto special = [](CharacterKind k) { return k == CharacterKind::NestedTimeline || k == CharacterKind::Button; };
    if (from == to || (!special(from) && !special(to))) {
      if (node->character != rec.character) node->releaseRenderData();
      node->character = rec.character;
    }
  }
  if (rec.flags & PlacementFlag::WithMatrix) {
    node->matrix = rec.matrix;
    if (host && node->ownsTimeline) host->refreshTransform(node->timeline);
  }
  if (rec.flags & PlacementFlag::WithChannelTransform) node->colorTransform = rec.colorTransform;
  if (rec.flags & PlacementFlag::WithRatio) node->ratio = rec.ratio;
  return node;
}

bool StageDisplay::removeAtDepth(DisplayNode* parent, std::int32_t depth) {
  DisplayNode** link = &parent->firstChild;
  while (*link && (*link)->depth < depth) link = &(*link)->nextSibling;
  if (!*link || (*link)->depth != depth || (*link)->constructing) return false;
  removeNode(link);
  return true;
}

void StageDisplay::removeNode(DisplayNode** link) {
  DisplayNode* node = *link;
  if (!node) return;
  if (node->isTimelineKind() && node->ownsTimeline && !removeWithoutParking) {
    if (node->unloading) return;
    bool kept = node->removeChildrenKeepUnloading();
    if (host && host->fireRemovedEvent(node)) kept = true;
    node->unloading = 1;
    if (host) host->cancelQueuedActions(node->timeline, kept, true);
    if (kept) {
      *link = node->nextSibling;
      node->nextSibling = nullptr;
      parkNode(node->parent, node);
      parkedRemovals = 1;
      return;
    }
  }
  if (node->drawn) invalidateRect(node->deviceBounds);
  node->removeAllChildren();
  node->discard();
  clearTrackedButton(node);
  // discard may have changed the list (a mask node invalidated, nothing unlinked), so find the
  // link again from the node's parent when it moved.
  if (*link == node) {
    *link = node->nextSibling;
  } else if (node->parent) {
    unlinkChild(node->parent, node);
  }
  returnNode(node);
}

void DisplayNode::removeAllChildren() {
  DisplayNode* child = firstChild;
  firstChild = nullptr;
  while (child) {
    DisplayNode* next = child->nextSibling;
    child->removeAllChildren();
    if (child->drawn) display->invalidateRect(child->deviceBounds);
    display->clearTrackedButton(child);
    child->discard();
    display->returnNode(child);
    child = next;
  }
}

bool DisplayNode::removeChildrenKeepUnloading() {
  bool stay = false;
  DisplayListHost* host = display->host;
  DisplayNode** link = &firstChild;
  while (*link) {
    DisplayNode* child = *link;
    if (child->removeChildrenKeepUnloading()) stay = true;
    if (child->drawn) display->invalidateRect(child->deviceBounds);
    display->clearTrackedButton(child);
    bool timelineChild = child->isTimelineKind() && child->ownsTimeline;
    if (timelineChild) {
      if (child->unloading) {
        stay = true;
      } else {
        bool queued = host && host->fireRemovedEvent(child);
        if (host) host->cancelQueuedActions(child->timeline, queued, false);
        child->unloading = 1;
        if (queued) stay = true;
      }
    }
    if (timelineChild && stay) {
      link = &child->nextSibling;
      continue;
    }
    *link = child->nextSibling;
    child->removeAllChildren();
    child->discard();
    display->returnNode(child);
  }
  return stay;
}

void StageDisplay::parkNode(DisplayNode* parent, DisplayNode* node) {
  node->depth = ~node->depth;
  insertSorted(parent, node);
}

void StageDisplay::finishParkedRemovals() {
  if (!parkedRemovals) return;
  removeWithoutParking = 1;
  // A removal deletes timelines of the list (the node's and its descendants'), so the walk
  // starts over after each one; an entry that could not be removed is passed by.
  TimelineEntry* e = timelines;
  while (e) {
    DisplayNode* owner = e->owner;
    if (owner && owner->unloading && owner->parent && removeAtDepth(owner->parent, owner->depth)) {
      e = timelines;
      continue;
    }
    e = e->next;
  }
  removeWithoutParking = 0;
  parkedRemovals = 0;
}

DisplayNode* StageDisplay::exchangeDepths(DisplayNode* parent, std::int32_t from, DisplayNode* toParent,
                                          std::int32_t to) {
  (void)toParent;  // callers pass the same parent twice
  if (from == to) return nullptr;
  DisplayNode* a = parent->firstChild;
  while (a && a->depth != from) a = a->nextSibling;
  if (!a) return nullptr;
  DisplayNode* b = parent->firstChild;
  while (b && b->depth != to) b = b->nextSibling;
  a->invalidate();
  a->scriptMoved = 1;
  unlinkChild(parent, a);
  if (b) {
    b->invalidate();
    b->scriptMoved = 1;
    unlinkChild(parent, b);
    b->depth = from;
    setOwnTimelineDepth(b);
    insertSorted(parent, b);
  }
  a->depth = to;
  setOwnTimelineDepth(a);
  insertSorted(parent, a);
  return a;
}

void StageDisplay::beginRebuild(DisplayNode* container) {
  rebuildOld = container->firstChild;
  container->firstChild = nullptr;
  rebuildContainer = container;
  rebuildTextField = 0;
}

namespace {

bool keepsTransformOnRebuild(const DisplayNode* node) {
  CharacterKind k = node->character->kind;
  if (k == CharacterKind::NestedTimeline) return true;
  return node->movieVersion() >= 6 && hasScriptTimeline(k);
}

}  // namespace

void StageDisplay::endRebuild() {
  DisplayNode* container = rebuildContainer;
  if (!container) return;
  DisplayNode* old = rebuildOld;
  rebuildOld = nullptr;
  // Only the merge's own removals skip parking: scripts that activation runs remove as usual.
  auto dropNode = [&](DisplayNode* node) {
    node->nextSibling = nullptr;
    DisplayNode* holder = node;
    const int savedParking = removeWithoutParking;
    removeWithoutParking = 1;
    removeNode(&holder);
    removeWithoutParking = savedParking;
  };
  auto takeTransform = [&](DisplayNode* keep, const DisplayNode* from) {
    if (keep->scriptMoved) return;
    keep->matrix = from->matrix;
    keep->colorTransform = from->colorTransform;
    keep->invalidate();
    if (host && keep->ownsTimeline) host->refreshTransform(keep->timeline);
  };
  DisplayNode** cursor = &container->firstChild;
  while (old) {
    DisplayNode* current = *cursor;
    if (current && current->depth < old->depth) {
      activateNode(current);
      cursor = &current->nextSibling;
      continue;
    }
    if (!current || old->depth < current->depth) {
      DisplayNode* o = old;
      old = old->nextSibling;
      if (o->depth >= 0 && o->depth < kScriptDepthOffset) {
        dropNode(o);
      } else {
        // Script-made and parked nodes survive the jump.
        o->nextSibling = *cursor;
        *cursor = o;
        cursor = &o->nextSibling;
      }
      continue;
    }
    DisplayNode* o = old;
    bool sameCharacter = o->character == current->character && o->ratio == current->ratio &&
                         o->clipDepth == current->clipDepth;
    bool keep = false;
    if (sameCharacter && o->character) {
      if (Matrix::nearlyEquals(o->matrix, current->matrix, 1) && o->colorTransform.equals(current->colorTransform)) {
        keep = true;
      } else if (keepsTransformOnRebuild(o)) {
        keep = true;
        takeTransform(o, current);
      }
      if (keep && trackedButton == current) trackedButton = o;
    }
    if (!keep && o->isTimelineKind() && current->isTimelineKind() && o->ratio == current->ratio) {
      keep = true;
      takeTransform(o, current);
    }
    old = old->nextSibling;
    if (keep) {
      o->nextSibling = current->nextSibling;
      *cursor = o;
      dropNode(current);
    } else {
      activateNode(current);
      cursor = &current->nextSibling;
      dropNode(o);
    }
  }
  for (DisplayNode* n = *cursor; n; n = n->nextSibling) activateNode(n);
  if (rebuildTextField) refreshEditFields(container);
  rebuildTextField = 0;
  rebuildContainer = nullptr;
}

void StageDisplay::activateNode(DisplayNode* node) {
  if (characterVersion(node->character) < 6) return;
  if (node->ownsTimeline && node->timeline && !node->activated) {
    node->activated = 1;
    auto construct = [&] {
      node->constructing = 1;
      if (host) host->constructClipClass(node);
      node->constructing = 0;
    };
    CharacterKind kind = node->character->kind;
    if (hasScriptTimeline(kind)) {
      construct();
    } else if (isTimelineCharacter(kind)) {
      if (node->ratio == kScriptRatio && host && host->scriptDepth() > 0) {
        construct();
        host->refreshTransform(node->timeline);
        host->gotoFrame(node->timeline, 0);
        node->ranFirstFrame = 1;
      } else if (host) {
        host->queueConstruction(node->timeline);
      }
    }
  }
  if (rebuildContainer) {
    for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) activateNode(c);
  }
}

void StageDisplay::refreshEditFields(DisplayNode* node) {
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) {
    if (c->character && c->character->kind == CharacterKind::EditableText && host) host->pullEditFieldVariable(c);
    refreshEditFields(c);
  }
}

void DisplayNode::releaseRenderData() {
  if (edges) display->returnEdges(edges);
  edges = nullptr;
  if (fills) display->freeFillList(fills);
  fills = nullptr;
}

void DisplayNode::discard() {
  if (mask) {
    DisplayNode* other = mask;
    DisplayNode* maskNode = usedAsMask ? this : other;
    other->mask = nullptr;
    mask = nullptr;
    maskNode->usedAsMask = 0;
    if (maskNode != this) maskNode->invalidate();
  }
  releaseRenderData();
  DisplayListHost* host = display->host;
  if (host) host->clearNodeReferences(this);
  if (ownsTimeline && timeline) {
    display->forgetTimeline(timeline);
    if (host) host->destroyNodeTimeline(this, timeline);
  }
  timeline = nullptr;
  ownsTimeline = 0;
  if (character && character->separatelyAllocated && character->movie) {
    // Records made for duplicates belong to the movie's record pool.
    character->movie->freeCharacterRecord(character);
  }
  character = nullptr;
  for (char*& t : pathTexts) {
    freeMemory(t);
    t = nullptr;
  }
  freeMemory(dropTargetPath);
  dropTargetPath = nullptr;
  freeMemory(name);
  name = nullptr;
}

bool DisplayNode::isWithin(const DisplayNode* other) const {
  for (const DisplayNode* n = this; n; n = n->parent)
    if (n == other) return true;
  return false;
}

std::int32_t DisplayNode::movieVersion() const {
  if (timeline && timeline->movie) return timeline->movie->movieVersion();
  return 7;
}

Timeline* DisplayNode::enclosingTimeline() const {
  if (movieVersion() < 6) {
    // The timeline of the node that owns this node's timeline.
    for (StageDisplay::TimelineEntry* e = display->timelines; e; e = e->next)
      if (e->timeline == timeline && e->owner) return e->owner->timeline;
    return nullptr;
  }
  for (const DisplayNode* n = this; n; n = n->parent) {
    if (!n->ownsTimeline || !n->timeline || !n->character) continue;
    CharacterKind k = n->character->kind;
    if (k != CharacterKind::Button && k != CharacterKind::EditableText) return n->timeline;
  }
  return nullptr;
}
