// Placing, changing, moving, swapping and removing display nodes; rebuilds after backward jumps.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/render/display/drawing_list.h"
#include "core/render/display/stage_display.h"

namespace {

constexpr const char kInstanceNamePrefix[] = "instance";

// A missing character or movie counts as version 7, so such nodes take the version 6 and later
// branches everywhere.
std::int32_t characterVersion(const CharacterRecord* c) {
  return c && c->movie ? c->movie->movieVersion() : 7;
}

// The caller owns the copy and frees it with freeMemory, as discard does for names. The n + 1
// bytes include the terminator, and the result is null when the allocation fails.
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

// The depth index of a node's children: a treap whose in-order sequence is the child list, keyed
// by position rather than depth, so equal depths keep their list order. Priorities come from the
// node addresses, which the pool hands out scattered enough.

std::uint32_t indexPriority(const DisplayNode* node) {
  // Mixing spreads the address bits. Raw addresses that rise from one node to the next would give
  // rising priorities, and children added in order would then form one long chain instead of a
  // balanced tree.
  std::uint64_t x = reinterpret_cast<std::uintptr_t>(node);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return static_cast<std::uint32_t>(x);
}

// Replaces from with to in the link that holds from (its parent's, or the root).
void replaceIndexLink(DisplayNode* container, DisplayNode* from, DisplayNode* to) {
  // A null indexUp marks the root of the treap. Only the link above changes: from keeps its own
  // links, so the caller must reset them.
  DisplayNode* up = from->indexUp;
  if (!up) {
    container->indexRoot = to;
  } else if (up->indexLeft == from) {
    up->indexLeft = to;
  } else {
    up->indexRight = to;
  }
  if (to) to->indexUp = up;
}

// Raises node over its parent, which must exist, without changing the in-order sequence. If up has
// the left child node and node has the right child X, the order is node, X, up before and after,
// because X moves over to up's left side.
void rotateUp(DisplayNode* container, DisplayNode* node) {
  DisplayNode* up = node->indexUp;
  replaceIndexLink(container, up, node);
  if (up->indexLeft == node) {
    up->indexLeft = node->indexRight;
    if (up->indexLeft) up->indexLeft->indexUp = up;
    node->indexRight = up;
  } else {
    up->indexRight = node->indexLeft;
    if (up->indexRight) up->indexRight->indexUp = up;
    node->indexLeft = up;
  }
  up->indexUp = node;
}

// Puts node into the index right after before (first when before is null).
void indexInsertAfter(DisplayNode* container, DisplayNode* before, DisplayNode* node) {
  // The index must be current and before must be in it. Callers get both from childBeforeDepth or
  // refreshIndex. The links are reset first because a node may carry old ones from an earlier
  // index.
  node->indexLeft = node->indexRight = node->indexUp = nullptr;
  node->indexed = 1;
  DisplayNode* at = before;
  if (!at) {
    at = container->indexRoot;
    if (!at) {
      container->indexRoot = node;
      return;
    }
    while (at->indexLeft) at = at->indexLeft;
    at->indexLeft = node;
  } else if (!at->indexRight) {
    at->indexRight = node;
  } else {
    // The successor of before is the leftmost node of its right subtree. Hanging node to the left
    // of that successor places it exactly between the two.
    at = at->indexRight;
    while (at->indexLeft) at = at->indexLeft;
    at->indexLeft = node;
  }
  // The new leaf now climbs while its priority is higher than its parent's, which restores the
  // heap order that keeps the tree shallow.
  node->indexUp = at;
  while (node->indexUp && indexPriority(node) > indexPriority(node->indexUp)) rotateUp(container, node);
}

void indexErase(DisplayNode* container, DisplayNode* node) {
  if (!node->indexed) return;
  node->indexed = 0;
  // A stale index has already lost its root, and the links left in the nodes describe an old tree,
  // so clearing the mark is all there is to do.
  if (container->indexStale) return;
  // The node sinks until it is a leaf. The child with the higher priority is raised each time, so
  // the remaining nodes keep their heap order, and the leaf can then be cut off.
  while (node->indexLeft || node->indexRight) {
    DisplayNode* child = !node->indexLeft    ? node->indexRight
                         : !node->indexRight ? node->indexLeft
                         : indexPriority(node->indexLeft) > indexPriority(node->indexRight) ? node->indexLeft
                                                                                           : node->indexRight;
    rotateUp(container, child);
  }
  replaceIndexLink(container, node, nullptr);
  node->indexUp = nullptr;
}

// The children's list changed behind the index.
void markIndexStale(DisplayNode* container) {
  // The children keep their indexed marks and old links, so refreshIndex must run before any of
  // those links is read.
  container->indexStale = 1;
  container->indexRoot = nullptr;
}

void refreshIndex(DisplayNode* container) {
  if (!container->indexStale) return;
  container->indexStale = 0;
  container->indexRoot = nullptr;
  DisplayNode* last = nullptr;
  // Inserting each child after the previous one makes the in-order sequence equal to the list,
  // whatever the depths are.
  for (DisplayNode* c = container->firstChild; c; c = c->nextSibling) {
    indexInsertAfter(container, last, c);
    last = c;
  }
}

// The last child whose depth is below depth, or null when the first child's is not.
DisplayNode* childBeforeDepth(DisplayNode* parent, std::int32_t depth) {
  refreshIndex(parent);
  DisplayNode* before = nullptr;
  for (DisplayNode* n = parent->indexRoot; n;) {
    // An equal depth goes left, so the search ends in front of the first of several equal
    // children. With depths 1, 3, 3, 5, looking for 3 gives the node at 1, and looking for 6 gives
    // the node at 5. This relies on the list being sorted by depth.
    if (n->depth < depth) {
      before = n;
      n = n->indexRight;
    } else {
      n = n->indexLeft;
    }
  }
  return before;
}

// Returns the pointer that holds the following child, so that insertion and removal write through
// one link and need no special case for the first child.
DisplayNode** linkAfter(DisplayNode* parent, DisplayNode* before) {
  return before ? &before->nextSibling : &parent->firstChild;
}

// The first child at exactly depth, or null.
DisplayNode* childAtDepth(DisplayNode* parent, std::int32_t depth) {
  DisplayNode* n = *linkAfter(parent, childBeforeDepth(parent, depth));
  return n && n->depth == depth ? n : nullptr;
}

// The node before this one in its parent's list, found through the index.
DisplayNode* previousSibling(DisplayNode* parent, DisplayNode* node) {
  refreshIndex(parent);
  // A child outside the index is looked up by walking the list. If it is not in the list either,
  // the last child comes back, and unlinkChild notices this by comparing the link.
  if (!node->indexed) {
    DisplayNode* before = nullptr;
    for (DisplayNode* c = parent->firstChild; c && c != node; c = c->nextSibling) before = c;
    return before;
  }
  if (node->indexLeft) {
    DisplayNode* n = node->indexLeft;
    while (n->indexRight) n = n->indexRight;
    return n;
  }
  // Without a left subtree, the predecessor is the first ancestor reached from its right side. The
  // climb ends at null for the first child.
  DisplayNode* n = node;
  while (n->indexUp && n->indexUp->indexLeft == n) n = n->indexUp;
  return n->indexUp;
}

// The new node goes in front of siblings with the same depth. The search also refreshes the index,
// which indexInsertAfter needs.
void insertSorted(DisplayNode* parent, DisplayNode* node) {
  DisplayNode* before = childBeforeDepth(parent, node->depth);
  DisplayNode** link = linkAfter(parent, before);
  node->nextSibling = *link;
  *link = node;
  indexInsertAfter(parent, before, node);
}

void unlinkChild(DisplayNode* parent, DisplayNode* node) {
  DisplayNode** link = linkAfter(parent, previousSibling(parent, node));
  // A node that is not in this parent's list leaves both the list and the index as they were.
  if (*link != node) return;
  *link = node->nextSibling;
  node->nextSibling = nullptr;
  indexErase(parent, node);
}

// A node without its own timeline shares its parent's, whose depth must not change with the
// node's.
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
  // The destructor frees nothing behind the raw pointers, so discard has to run before a node
  // comes here.
  node->~DisplayNode();
  nodePool.returnBlock(node);
}

void StageDisplay::clearTrackedButton(DisplayNode* node) {
  if (trackedButton == node) trackedButton = nullptr;
}

DisplayNode* StageDisplay::placeNode(DisplayNode* parent, const PlacementRecord& rec) {
  DisplayNode* before = childBeforeDepth(parent, rec.depth);
  DisplayNode** link = linkAfter(parent, before);
  // An occupied depth refuses the placement when the node there is from version 6 or later. With
  // older content the new node is inserted in front of the present one.
  if (*link && (*link)->depth == rec.depth && characterVersion((*link)->character) >= 6) return nullptr;
  if (!rec.character) {
    if (host) host->setCorruptDataFlag();
    return nullptr;
  }
  // A timeline that places itself or an ancestor would do so again in the new node's first frame
  // without end, and no chain may nest deeper than the walks of the tree can follow.
  std::int32_t nesting = 0;
  for (const DisplayNode* n = parent; n; n = n->parent) {
    // Placements marked scriptMoved may repeat an ancestor's character, but the nesting limit
    // still bounds them.
    if (n->character == rec.character && !rec.scriptMoved) return nullptr;
    ++nesting;
  }
  // The count includes the parent and the root, so it equals the new node's level below the root:
  // 256 is accepted and 257 refused. All refusals come before the allocation, so there is nothing
  // to undo.
  if (nesting > kMaxNodeNesting) return nullptr;
  DisplayNode* node = newNode();
  if (!node) return nullptr;
  const CharacterKind kind = rec.character->kind;
  const std::int32_t version = characterVersion(rec.character);
  node->display = this;
  node->parent = parent;
  node->nextSibling = *link;
  *link = node;
  // The position comes from before, not from the node's depth, which is not filled in yet.
  indexInsertAfter(parent, before, node);
  node->character = rec.character;
  node->matrix = rec.matrix;
  node->colorTransform = rec.colorTransform;
  node->depth = rec.depth;
  node->ratio = rec.ratio;
  node->scriptMoved = rec.scriptMoved;
  node->clipFlag = rec.clipFlag;
  // The node starts on its parent's timeline. attachTimeline replaces it only if the host creates
  // one, and ownsTimeline records which case holds.
  node->timeline = parent->timeline;
  node->clipDepth = (rec.flags & PlacementFlag::WithClipDepth) ? rec.clipDepth : 0;

  if (rec.name) {
    node->name = copyText(rec.name);
  } else if (kind == CharacterKind::Button || isTimelineCharacter(kind) ||
             (kind == CharacterKind::EditableText && version >= 6)) {
    char text[32];
    // The counter advances only for nodes that need a generated name: with the counter at 4, the
    // next one is named instance5.
    std::snprintf(text, sizeof text, "%s%d", kInstanceNamePrefix, ++nameCounter);
    node->name = copyText(text);
  }
  node->invalidate();

  // Without a host, or when it creates nothing, the node stays on the parent's timeline and
  // activateNode will not construct it.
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
    {
      ButtonTrackState state = ButtonTrackState::Idle;
      // A button placed again where the tracked one stood takes over its state, so the pointer
      // interaction continues on the new node. Only the low 16 bits of the depth are compared, so
      // depth -1 matches a tracked 65535.
      if (trackedParent == parent && trackedCharacter == rec.character && trackedDepth == std::uint16_t(rec.depth) &&
          trackedRatio == rec.ratio) {
        state = trackState;
        trackedButton = node;
      }
      setButtonState(node, state);
    }
      if (version >= 6) {
        attachTimeline(false);
        // During a rebuild the new node may still be dropped in favour of an old one, so
        // activation waits until endRebuild has chosen.
        if (!rebuildContainer) activateNode(node);
      }
      break;
    case CharacterKind::NestedTimeline:
    case CharacterKind::ClipCopy:
      attachTimeline(true);
      break;
    case CharacterKind::EditableText:
      // Fields inside the container being rebuilt only set a mark, and endRebuild reads their
      // variables once the surviving nodes are known.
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
    // activateNode may already have run frame 0 for a clip made by a running script. ranFirstFrame
    // reports that, so the frame does not run twice, and it is cleared once read.
    if (!node->ranFirstFrame && node->ownsTimeline && host) {
      host->refreshTransform(node->timeline);
      host->gotoFrame(node->timeline, 0);
    }
    node->ranFirstFrame = 0;
  }
  return node;
}

DisplayNode* StageDisplay::moveNode(DisplayNode* parent, const PlacementRecord& rec) {
  DisplayNode* node = childAtDepth(parent, rec.depth);
  // A node taken over by script no longer follows the timeline's move records.
  if (!node || node->scriptMoved) return nullptr;
  node->invalidate();
  if ((rec.flags & PlacementFlag::WithCharacter) && rec.character && node->character) {
    CharacterKind from = node->character->kind, to = rec.character->kind;
    auto special = [](CharacterKind k) { return k == CharacterKind::NestedTimeline || k == CharacterKind::Button; };
    // A character can be exchanged within one kind, or between kinds that are neither
    // NestedTimeline nor Button. EditableText to VideoStream is accepted, for example. Button to
    // EditableText keeps the old character, but the rest of the record still applies.
    if (from == to || (!special(from) && !special(to))) {
      // The edges and fills were built from the old character, so they cannot serve the new one.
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
  DisplayNode** link = linkAfter(parent, childBeforeDepth(parent, depth));
  // A node under construction stays, because constructClipClass is still working with it. False
  // tells the caller that nothing was removed.
  if (!*link || (*link)->depth != depth || (*link)->constructing) return false;
  removeNode(link);
  return true;
}

// Ends in one of two ways: a clip with unload work pending is parked in the tree, and anything
// else is destroyed at once. link must be the pointer that currently holds the node.
void StageDisplay::removeNode(DisplayNode** link) {
  DisplayNode* node = *link;
  if (!node) return;
  if (node->isTimelineKind() && node->ownsTimeline && !removeWithoutParking) {
    // A clip that is already parked waits for finishParkedRemovals, so a second removal does
    // nothing and fires no second event.
    if (node->unloading) return;
    // The children go first. The clip is kept if one of them has to stay or if its own removal
    // event was fired.
    bool kept = node->removeChildrenKeepUnloading();
    if (host && host->fireRemovedEvent(node)) kept = true;
    node->unloading = 1;
    if (host) host->cancelQueuedActions(node->timeline, kept, true);
    if (kept) {
      // A parked clip takes no more pointer events.
      clearTrackedButton(node);
      *link = node->nextSibling;
      node->nextSibling = nullptr;
      if (node->parent) indexErase(node->parent, node);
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
    if (node->parent) indexErase(node->parent, node);
  } else if (node->parent) {
    unlinkChild(node->parent, node);
  }
  returnNode(node);
}

void DisplayNode::removeAllChildren() {
  DisplayNode* child = firstChild;
  // The whole list and index are detached before any child is destroyed, so the children need not
  // be unlinked one by one. No removal events are fired on this path.
  firstChild = nullptr;
  indexRoot = nullptr;
  indexStale = 0;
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

// Removes the children from the bottom up and returns true when some must stay for their unload
// work. The caller must then keep this node too, since those children still hang below it.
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
    // stay covers the whole loop: once one child stays, later timeline children stay linked as
    // well, while children of other kinds are still destroyed.
    if (timelineChild && stay) {
      link = &child->nextSibling;
      continue;
    }
    *link = child->nextSibling;
    indexErase(this, child);
    child->removeAllChildren();
    child->discard();
    display->returnNode(child);
  }
  return stay;
}

void StageDisplay::parkNode(DisplayNode* parent, DisplayNode* node) {
  // The complement maps 0 to -1 and 5 to -6, so parked nodes sort below the ordinary depths and
  // free their old depth for a new placement. The node must be unlinked first, because a changed
  // depth would break the sorted list.
  node->depth = ~node->depth;
  insertSorted(parent, node);
}

void StageDisplay::finishParkedRemovals() {
  if (!parkedRemovals) return;
  // With this set, removeNode skips the parking branch and destroys the nodes that are already
  // marked unloading.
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
  // Null means that nothing changed: the depths are equal or no node is at from. An empty target
  // is no failure, and the node simply moves there.
  if (from == to) return nullptr;
  DisplayNode* a = childAtDepth(parent, from);
  if (!a) return nullptr;
  DisplayNode* b = childAtDepth(parent, to);
  a->invalidate();
  // From here on, moveNode leaves the node alone, so the timeline cannot undo the exchange.
  a->scriptMoved = 1;
  // Nodes leave the list before their depth changes, because insertSorted searches by depth and
  // needs the remaining list in order.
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

// Sets the current children aside and leaves the container empty, so that the placements which
// follow build a fresh list. endRebuild must be called afterwards to merge the two.
void StageDisplay::beginRebuild(DisplayNode* container) {
  rebuildOld = container->firstChild;
  container->firstChild = nullptr;
  // The old nodes belong to no treap now. Without this reset, a later indexErase would follow
  // their dead links.
  for (DisplayNode* n = rebuildOld; n; n = n->nextSibling) n->indexed = 0;
  container->indexRoot = nullptr;
  container->indexStale = 0;
  rebuildContainer = container;
  rebuildTextField = 0;
}

namespace {

// These kinds own a timeline with its own state, so the old node is worth keeping even if it has
// to take over a new transform. The node must have a character.
bool keepsTransformOnRebuild(const DisplayNode* node) {
  CharacterKind k = node->character->kind;
  if (k == CharacterKind::NestedTimeline) return true;
  return node->movieVersion() >= 6 && hasScriptTimeline(k);
}

}  // namespace

// Merges the old and new lists, both sorted by depth. With old depths 1, 3 and new depths 2, 3,
// the old 1 is dropped, the new 2 is activated, and the two nodes at 3 are compared so that only
// one remains.
void StageDisplay::endRebuild() {
  DisplayNode* container = rebuildContainer;
  if (!container) return;
  DisplayNode* old = rebuildOld;
  rebuildOld = nullptr;
  // Only the merge's own removals skip parking: scripts that activation runs remove as usual.
  auto dropNode = [&](DisplayNode* node) {
    node->nextSibling = nullptr;
    // The node is already out of both lists, so removeNode gets a local link to clear instead of a
    // real one.
    DisplayNode* holder = node;
    const int savedParking = removeWithoutParking;
    removeWithoutParking = 1;
    removeNode(&holder);
    removeWithoutParking = savedParking;
  };
  auto takeTransform = [&](DisplayNode* keep, const DisplayNode* from) {
    // A position set by script outlives the jump.
    if (keep->scriptMoved) return;
    keep->matrix = from->matrix;
    keep->colorTransform = from->colorTransform;
    keep->invalidate();
    if (host && keep->ownsTimeline) host->refreshTransform(keep->timeline);
  };
  // The merge splices the list directly; the index is built again when next asked.
  markIndexStale(container);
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
      // Depths from 0 up to kScriptDepthOffset belong to the timeline, so an old node there
      // without a new counterpart is gone in the target frame.
      if (o->depth >= 0 && o->depth < kScriptDepthOffset) {
        dropNode(o);
      } else {
        // Script-made and parked nodes survive the jump.
        markIndexStale(container);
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
      // The matrices may differ within the tolerance of 1, while the colour transforms must be
      // equal.
      if (Matrix::nearlyEquals(o->matrix, current->matrix, 1) && o->colorTransform.equals(current->colorTransform)) {
        keep = true;
      } else if (keepsTransformOnRebuild(o)) {
        keep = true;
        takeTransform(o, current);
      }
      // Placing the new button may have made it the tracked one. The old node takes that over
      // before dropNode would clear it.
      if (keep && trackedButton == current) trackedButton = o;
    }
    // Two timeline clips with the same ratio count as one instance even if their character or clip
    // depth differs, so the old one goes on with its state.
    if (!keep && o->isTimelineKind() && current->isTimelineKind() && o->ratio == current->ratio) {
      keep = true;
      takeTransform(o, current);
    }
    // The walk moves on before dropNode can free o.
    old = old->nextSibling;
    if (keep) {
      markIndexStale(container);
      // The old node takes the new one's place and the cursor stays on it, so a later step passes
      // it to activateNode. Its activated mark prevents a second construction.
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
  // This is cleared last, because activateNode descends into children only while a rebuild is in
  // progress.
  rebuildContainer = nullptr;
}

void StageDisplay::activateNode(DisplayNode* node) {
  if (characterVersion(node->character) < 6) return;
  if (node->ownsTimeline && node->timeline && !node->activated) {
    // The mark is set before the construction, so a nested call for the same node cannot construct
    // it again.
    node->activated = 1;
    auto construct = [&] {
      // While this is set, removeAtDepth refuses the node, so a script in the constructor cannot
      // remove it that way.
      node->constructing = 1;
      if (host) host->constructClipClass(node);
      node->constructing = 0;
    };
    CharacterKind kind = node->character->kind;
    if (hasScriptTimeline(kind)) {
      construct();
    } else if (isTimelineCharacter(kind)) {
      // A clip made by a running script is constructed and shown at frame 0 at once, so the script
      // can use it on its next line. Other clips are queued.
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
  // Nodes placed inside new clips during a rebuild also skipped their activation, so it is made up
  // for here.
  if (rebuildContainer) {
    for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) activateNode(c);
  }
}

void StageDisplay::refreshEditFields(DisplayNode* node) {
  // Reads the fields at all levels below node, but not node itself.
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) {
    if (c->character && c->character->kind == CharacterKind::EditableText && host) host->pullEditFieldVariable(c);
    refreshEditFields(c);
  }
}

void DisplayNode::releaseRenderData() {
  if (edges) display->returnEdges(edges);
  // Null pointers make hasRenderDataFor return false and make a repeated call harmless.
  edges = nullptr;
  if (fills) display->freeFillList(fills);
  fills = nullptr;
}

// Releases what the node owns but neither unlinks it nor returns it to the pool, which is left to
// the callers.
void DisplayNode::discard() {
  if (mask) {
    DisplayNode* other = mask;
    DisplayNode* maskNode = usedAsMask ? this : other;
    // The link runs both ways, so both ends are cleared. Otherwise the partner would keep a
    // pointer to a freed node.
    other->mask = nullptr;
    mask = nullptr;
    maskNode->usedAsMask = 0;
    if (maskNode != this) maskNode->invalidate();
  }
  releaseRenderData();
  DisplayListHost* host = display->host;
  if (host) host->clearNodeReferences(this);
  if (ownsTimeline && timeline) {
    // The entry leaves the display's list before the timeline is destroyed, so no walk of that
    // list meets a dead one.
    display->forgetTimeline(timeline);
    if (host) host->destroyNodeTimeline(this, timeline);
  }
  // A timeline that is not owned belongs to a node further up, so only the pointer is dropped.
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
  DrawingList::destroy(drawingList);
  drawingList = nullptr;
}

// A node counts as within itself.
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
  // From version 6, the nearest node that owns a timeline decides, starting with this one. Buttons
  // and editable text are skipped although they own one, but a video stream is not.
  for (const DisplayNode* n = this; n; n = n->parent) {
    if (!n->ownsTimeline || !n->timeline || !n->character) continue;
    CharacterKind k = n->character->kind;
    if (k != CharacterKind::Button && k != CharacterKind::EditableText) return n->timeline;
  }
  return nullptr;
}
