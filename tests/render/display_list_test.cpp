/*
 * Checks how StageDisplay keeps each node's children in a sibling list sorted by depth while nodes
 * are placed, moved, swapped, removed and rebuilt. A fixture ties a display to a movie of one
 * version and to a recording host, whose counters show what the display asked of the player. A
 * removal either frees the node at once or, when the host queues unload work, parks it under the
 * bitwise complement of its depth until finishParkedRemovals. Rebuilds run between beginRebuild
 * and endRebuild, and the second call merges the replayed nodes with the old ones. One randomized
 * test compares the list with a plain vector model, and the others pin single rules.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/render/display/stage_display.h"
#include "tests/render/display_test_helpers.h"

using namespace displaytest;

namespace {

// Members are destroyed in reverse order, so display goes first, while the host and the movie's
// records it points to still exist. Keep display declared after both.
struct ListFixture {
  explicit ListFixture(int version) : movie(version) {
    movie.load();
    shape = movie.addRecord(1, CharacterKind::Shape);
    otherShape = movie.addRecord(2, CharacterKind::Shape);
    clip = movie.addRecord(3, CharacterKind::NestedTimeline);
    otherClip = movie.addRecord(4, CharacterKind::NestedTimeline);
    button = movie.addRecord(5, CharacterKind::Button);
    morph = movie.addRecord(6, CharacterKind::MorphShape);
    display.host = &host;
  }
  ShapeMovie movie;
  RecordingHost host;
  StageDisplay display;
  CharacterRecord* shape;
  CharacterRecord* otherShape;
  CharacterRecord* clip;
  CharacterRecord* otherClip;
  CharacterRecord* button;
  CharacterRecord* morph;
};

// Returns the first match, which is the newest node where version 5 allows several at one depth. A
// parked node carries ~depth, so it is not found under its old depth. Gives nullptr when nothing
// matches.
DisplayNode* childAt(DisplayNode* parent, std::int32_t depth) {
  for (DisplayNode* n = parent->firstChild; n; n = n->nextSibling)
    if (n->depth == depth) return n;
  return nullptr;
}

// A model of one child list: depth order, same depths newest first.
struct ModelNode {
  // Negative while the node is parked: depth 3 becomes ~3 = -4.
  std::int32_t depth;
  // Index into byId, which ties the entry to the actual node pointer.
  int id;
  // Only entries with a timeline can park on removal, and they are the ones counted against the
  // host's owners.
  bool timeline;
};

// Inserts before the first entry whose depth is not smaller, so a newcomer lands in front of its
// equals: adding 3 to depths 1, 3, 3 puts it at index 1. With no such entry it goes to the end.
void modelInsert(std::vector<ModelNode>& m, ModelNode n) {
  auto at = std::find_if(m.begin(), m.end(), [&](const ModelNode& x) { return x.depth >= n.depth; });
  m.insert(at, n);
}

class RandomSequences : public testing::TestWithParam<int> {};

// Applies each random operation to the display and to the model, then compares the two after every
// step. The version also seeds the generator, so the runs for 5 and 6 follow different but
// repeatable sequences.
TEST_P(RandomSequences, KeepDepthsSortedLikeTheModel) {
  const int version = GetParam();
  ListFixture f(version);
  std::vector<ModelNode> model;
  std::vector<DisplayNode*> byId;
  std::mt19937 rng(version * 101);
  auto depthOf = [&](DisplayNode* n) { return n->depth; };
  (void)depthOf;
  for (int step = 0; step < 3000; ++step) {
    // Out of ten values, 0-3 place, 4-5 remove, 6-7 swap, 8 moves and 9 finishes the parked
    // removals.
    int op = static_cast<int>(rng() % 10);
    // Only twelve depths, shifted into the script range about one time in four, so collisions on
    // occupied depths are frequent.
    std::int32_t depth = static_cast<std::int32_t>(rng() % 12) + (rng() % 4 == 0 ? kScriptDepthOffset : 0);
    if (op < 4) {
      bool timeline = rng() % 3 == 0;
      PlacementRecord rec = placement(timeline ? f.clip : f.shape, depth);
      // Parked entries hold complemented depths and therefore do not occupy their old one: a new
      // node may be placed there while the old one waits.
      bool occupied = std::any_of(model.begin(), model.end(), [&](const ModelNode& m) { return m.depth == depth; });
      DisplayNode* n = f.display.placeNode(&f.display.root, rec);
      if (occupied && version >= 6) {
        ASSERT_EQ(n, nullptr);
      } else {
        ASSERT_NE(n, nullptr);
        // The id is byId's size before the push_back below, which is the index the new node is
        // about to get. The two lines must stay in this order.
        modelInsert(model, {depth, static_cast<int>(byId.size()), timeline});
        byId.push_back(n);
      }
    } else if (op < 6) {
      f.host.queuesOnRemove = rng() % 2 == 0;
      // With several nodes at one depth this finds the foremost, so the display has to remove the
      // newest one first.
      auto at = std::find_if(model.begin(), model.end(), [&](const ModelNode& m) { return m.depth == depth; });
      bool removed = f.display.removeAtDepth(&f.display.root, depth);
      ASSERT_EQ(removed, at != model.end());
      if (at != model.end()) {
        // Copied out because erase invalidates the iterator, and the entry may have to go back in
        // under its parked depth.
        ModelNode m = *at;
        model.erase(at);
        // A shape leaves at once even when the host queues unload work; only a timeline node
        // waits.
        if (m.timeline && f.host.queuesOnRemove) {
          m.depth = ~m.depth;  // parked until the outermost script run ends
          modelInsert(model, m);
        }
      }
    } else if (op < 8) {
      std::int32_t to = kScriptDepthOffset + static_cast<std::int32_t>(rng() % 12);
      // The second choice is to - 3, which falls below the script range for the three lowest
      // targets, so swaps across the boundary are covered as well.
      std::int32_t from = rng() % 2 ? depth : to - 3;
      f.display.exchangeDepths(&f.display.root, from, &f.display.root, to);
      auto a = std::find_if(model.begin(), model.end(), [&](const ModelNode& m) { return m.depth == from; });
      // An empty source depth or a swap with itself must leave the list unchanged.
      if (from != to && a != model.end()) {
        ModelNode ma = *a;
        model.erase(a);
        // Searched only after the first entry is erased, since that erase invalidates iterators
        // behind it. If the target is empty, the node simply moves there; otherwise the occupant
        // takes the source depth.
        auto b = std::find_if(model.begin(), model.end(), [&](const ModelNode& m) { return m.depth == to; });
        if (b != model.end()) {
          ModelNode mb = *b;
          model.erase(b);
          mb.depth = from;
          // Both swapped nodes go in front of others already at their new depth, as fresh
          // placements do. In version 5 only the foremost node of each depth takes part.
          modelInsert(model, mb);
        }
        ma.depth = to;
        modelInsert(model, ma);
      }
    } else if (op < 9) {
      PlacementRecord rec = placement(nullptr, depth, 5, 5);
      rec.flags = PlacementFlag::Modify | PlacementFlag::WithMatrix;
      DisplayNode* n = f.display.moveNode(&f.display.root, rec);
      auto at = std::find_if(model.begin(), model.end(), [&](const ModelNode& m) { return m.depth == depth; });
      // A null result is not checked against the model, because moveNode also refuses nodes
      // flagged scriptMoved, a flag that exchangeDepths sets and the model does not track.
      if (n) {
        ASSERT_NE(at, model.end());
        EXPECT_EQ(n, byId[at->id]);
        EXPECT_EQ(n->matrix.tx, 5);
      }
    } else {
      f.display.finishParkedRemovals();
      // Depths in use are not negative and their complements are, so the sign alone picks out the
      // parked entries.
      model.erase(std::remove_if(model.begin(), model.end(), [](const ModelNode& m) { return m.depth < 0; }), model.end());
    }
    std::vector<std::int32_t> depths = depthsOf(&f.display.root);
    ASSERT_TRUE(std::is_sorted(depths.begin(), depths.end())) << "step " << step;
    ASSERT_EQ(depths.size(), model.size()) << "step " << step;
    DisplayNode* n = f.display.root.firstChild;
    // Compares node pointers as well as depths, so the order among nodes of equal depth is
    // verified too. The size check above guarantees that n is not null inside the loop.
    for (const ModelNode& m : model) {
      ASSERT_EQ(n, byId[m.id]) << "step " << step;
      ASSERT_EQ(n->depth, m.depth);
      n = n->nextSibling;
    }
    // Parked nodes still hold their pool block, and their timeline its owner entry, until the
    // removals are finished; the model keeps them for that reason.
    ASSERT_EQ(f.display.nodePool.blocksInUse(), static_cast<int>(model.size()));
    ASSERT_EQ(static_cast<int>(f.host.owners.size()),
              static_cast<int>(std::count_if(model.begin(), model.end(), [](const ModelNode& m) { return m.timeline; })));
  }
}

// 5 and 6 lie on either side of the rule for occupied depths: version 5 stacks a second node,
// version 6 refuses it.
INSTANTIATE_TEST_SUITE_P(MovieVersions, RandomSequences, testing::Values(5, 6),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

// Version 5 accepts a second node at depth 3 and links it ahead of the first; version 6 returns
// nullptr.
TEST(DisplayList, OccupiedDepthByVersion) {
  for (int version : {5, 6}) {
    ListFixture f(version);
    DisplayNode* first = f.display.placeNode(&f.display.root, placement(f.shape, 3));
    DisplayNode* second = f.display.placeNode(&f.display.root, placement(f.otherShape, 3));
    if (version < 6) {
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(f.display.root.firstChild, second);  // in front of the old one
      EXPECT_EQ(second->nextSibling, first);
    } else {
      EXPECT_EQ(second, nullptr);
    }
  }
}

// A placement without a character reports corrupt data to the host once and links no node.
TEST(DisplayList, MissingCharacterIsCorruptData) {
  ListFixture f(6);
  EXPECT_EQ(f.display.placeNode(&f.display.root, placement(nullptr, 1)), nullptr);
  EXPECT_EQ(f.host.corrupt, 1);
  EXPECT_EQ(f.display.root.firstChild, nullptr);
}

TEST(DisplayList, GeneratedNames) {
  ListFixture f(6);
  DisplayNode* a = f.display.placeNode(&f.display.root, placement(f.clip, 1));
  PlacementRecord named = placement(f.clip, 2);
  named.name = "hero";
  DisplayNode* b = f.display.placeNode(&f.display.root, named);
  DisplayNode* c = f.display.placeNode(&f.display.root, placement(f.clip, 3));
  // The shape gets no generated name and uses up no number, so the button after it is instance3
  // rather than instance4.
  DisplayNode* s = f.display.placeNode(&f.display.root, placement(f.shape, 4));
  DisplayNode* btn = f.display.placeNode(&f.display.root, placement(f.button, 5));
  EXPECT_STREQ(a->name, "instance1");
  EXPECT_STREQ(b->name, "hero");
  EXPECT_STREQ(c->name, "instance2");  // the named placement did not advance the counter
  EXPECT_EQ(s->name, nullptr);
  EXPECT_STREQ(btn->name, "instance3");
  EXPECT_EQ(btn->buttonState, ButtonTrackState::Idle);
  // Nested timelines get their own timeline and run their first frame.
  EXPECT_TRUE(a->ownsTimeline);
  EXPECT_EQ(a->timeline->depth, 1);
  EXPECT_EQ(f.host.gotoFrames, 3);
  EXPECT_EQ(f.host.queued, 3);  // version 6 clips wait on the construction queue
  EXPECT_EQ(f.host.constructed, 1);  // the button is constructed at once
}

// A move may change a node's character only within its kind. When the change is refused, the rest
// of the record still applies, as the ratio of 9 shows in each case.
TEST(DisplayList, MovesKeepTimelinesAndButtonsTheirKind) {
  struct Case {
    int from, to;  // indexes into the records below
    bool changes;
  };
  // Shape to shape, shape to morph and clip to clip are accepted. Shape to clip, button to shape
  // and clip to shape keep the old character.
  const Case cases[] = {{0, 1, true}, {0, 5, true}, {0, 2, false}, {4, 0, false}, {2, 3, true}, {2, 0, false}};
  for (const Case& c : cases) {
    ListFixture f(6);
    CharacterRecord* records[] = {f.shape, f.otherShape, f.clip, f.otherClip, f.button, f.morph};
    DisplayNode* n = f.display.placeNode(&f.display.root, placement(records[c.from], 7));
    PlacementRecord rec = placement(records[c.to], 7, 40, 0);
    // The record carries tx 40 but not WithMatrix, so the node's matrix has to stay at 0: flags
    // decide which fields count.
    rec.flags = PlacementFlag::Modify | PlacementFlag::WithCharacter | PlacementFlag::WithRatio;
    rec.ratio = 9;
    EXPECT_EQ(f.display.moveNode(&f.display.root, rec), n);
    EXPECT_EQ(n->character, c.changes ? records[c.to] : records[c.from]) << c.from << " -> " << c.to;
    EXPECT_EQ(n->ratio, 9);
    EXPECT_EQ(n->matrix.tx, 0);  // no matrix flag
  }
  ListFixture f(6);
  DisplayNode* n = f.display.placeNode(&f.display.root, placement(f.shape, 2));
  // Once a script has moved a node, timeline moves are refused with nullptr, the same result as
  // for an empty depth.
  n->scriptMoved = 1;
  PlacementRecord rec = placement(f.shape, 2, 1, 1);
  EXPECT_EQ(f.display.moveNode(&f.display.root, rec), nullptr);
  EXPECT_EQ(f.display.moveNode(&f.display.root, placement(f.shape, 3)), nullptr);
}

// Follows a clip with a nested clip through parking, repeated removal attempts and the final
// cleanup.
TEST(DisplayList, RemovalWithUnloadWorkParksUntilTheScriptRunEnds) {
  ListFixture f(6);
  DisplayNode* outer = f.display.placeNode(&f.display.root, placement(f.clip, 4));
  DisplayNode* inner = f.display.placeNode(outer, placement(f.otherClip, 2));
  f.display.placeNode(outer, placement(f.shape, 1));
  f.display.placeNode(&f.display.root, placement(f.shape, 9));
  f.host.queuesOnRemove = true;
  EXPECT_TRUE(f.display.removeAtDepth(&f.display.root, 4));
  // Only the node that was removed gets the complemented depth. The clip inside it stays at depth
  // 2 and is marked by its unloading flag instead.
  EXPECT_EQ(outer->depth, ~4);
  EXPECT_EQ(f.display.root.firstChild, outer);  // parked nodes sort first
  EXPECT_TRUE(f.display.parkedRemovals);
  EXPECT_EQ(depthsOf(outer), std::vector<std::int32_t>{2});  // the shape went, the unloading clip stays
  EXPECT_TRUE(inner->unloading);
  // The nested clip is reported before its parent, and the parent is reported under its real depth
  // 4, not the parked ~4.
  EXPECT_EQ(f.host.removedEvents, (std::vector<std::int32_t>{2, 4}));
  // A parked node is not found at its old depth, and a second removal does nothing.
  EXPECT_FALSE(f.display.removeAtDepth(&f.display.root, 4));
  // The argument is the address of the link that leads to the node, here root's firstChild, so the
  // check after it shows that the link was left untouched.
  f.display.removeNode(&f.display.root.firstChild);
  EXPECT_EQ(f.display.root.firstChild, outer);
  // Both timelines go in one walk, whichever the list names first.
  f.display.finishParkedRemovals();
  EXPECT_EQ(depthsOf(&f.display.root), std::vector<std::int32_t>{9});
  EXPECT_EQ(f.host.owners.size(), 0u);
  EXPECT_EQ(f.display.timelines, nullptr);
  EXPECT_FALSE(f.display.parkedRemovals);
  EXPECT_FALSE(f.display.removeWithoutParking);
  // Of the four nodes placed, only the shape at depth 9 still holds a block.
  EXPECT_EQ(f.display.nodePool.blocksInUse(), 1);
}

// Fills depths 1 to 65535 in shuffled order, so inserts and lookups hit arbitrary places in a very
// long sibling list.
TEST(DisplayList, SixtyFiveThousandSiblingsInAnyOrderStaySortedAndAreFoundByDepth) {
  ListFixture f(6);
  const std::int32_t count = 65535;
  std::vector<std::int32_t> order(count);
  for (std::int32_t i = 0; i < count; ++i) order[i] = i + 1;
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  for (std::int32_t d : order) ASSERT_NE(f.display.placeNode(&f.display.root, placement(f.shape, d)), nullptr) << d;
  std::vector<std::int32_t> depths = depthsOf(&f.display.root);
  ASSERT_EQ(depths.size(), static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) ASSERT_EQ(depths[i], i + 1);
  // Odd depths go in shuffled order; each is found once, the even ones stay where they were.
  for (std::int32_t d : order) {
    if (d % 2 == 0) continue;
    ASSERT_TRUE(f.display.removeAtDepth(&f.display.root, d)) << d;
  }
  EXPECT_FALSE(f.display.removeAtDepth(&f.display.root, 3));
  // Each remaining even depth, 2 to 65534, must still be found once its odd neighbours are gone.
  for (std::int32_t d = 2; d <= count; d += 2) {
    PlacementRecord rec = placement(nullptr, d, d, 0);
    rec.flags = PlacementFlag::Modify | PlacementFlag::WithMatrix;
    DisplayNode* n = f.display.moveNode(&f.display.root, rec);
    ASSERT_NE(n, nullptr) << d;
    ASSERT_EQ(n->depth, d);
  }
  // Occupied depths refuse a second node; the odd ones come back highest first.
  EXPECT_EQ(f.display.placeNode(&f.display.root, placement(f.shape, 2)), nullptr);
  for (std::int32_t d = count; d >= 1; d -= 2) ASSERT_NE(f.display.placeNode(&f.display.root, placement(f.shape, d)), nullptr);
  depths = depthsOf(&f.display.root);
  ASSERT_EQ(depths.size(), static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) ASSERT_EQ(depths[i], i + 1);
  EXPECT_EQ(f.display.nodePool.blocksInUse(), count);
}

// Here the host queues no unload work, so the clip and its nested clip are destroyed within the
// removeAtDepth call and no block stays in use.
TEST(DisplayList, RemovalWithoutUnloadWorkRemovesAtOnce) {
  ListFixture f(6);
  DisplayNode* outer = f.display.placeNode(&f.display.root, placement(f.clip, 4));
  f.display.placeNode(outer, placement(f.otherClip, 2));
  EXPECT_TRUE(f.display.removeAtDepth(&f.display.root, 4));
  EXPECT_EQ(f.display.root.firstChild, nullptr);
  EXPECT_EQ(f.host.destroyed, 2);
  EXPECT_EQ(f.host.forgotten.size(), 2u);  // their queued actions went with them
  EXPECT_EQ(f.display.nodePool.blocksInUse(), 0);
  EXPECT_GE(f.host.cleared.size(), 2u);  // the player forgot both nodes
}

// A node whose constructing flag is set is passed over by removeAtDepth, which returns false;
// clearing the flag makes the same call succeed.
TEST(DisplayList, ConstructingNodesAreNotRemovedByDepth) {
  ListFixture f(6);
  DisplayNode* n = f.display.placeNode(&f.display.root, placement(f.shape, 4));
  n->constructing = 1;
  EXPECT_FALSE(f.display.removeAtDepth(&f.display.root, 4));
  n->constructing = 0;
  EXPECT_TRUE(f.display.removeAtDepth(&f.display.root, 4));
}

// The clip moves from offset + 1 past the node at offset + 3 to offset + 5, so it has to be
// relinked and not just renumbered. Its timeline's depth must follow.
TEST(DisplayList, SwapIntoAnEmptyScriptDepth) {
  ListFixture f(6);
  f.display.placeNode(&f.display.root, placement(f.shape, kScriptDepthOffset));
  DisplayNode* a = f.display.placeNode(&f.display.root, placement(f.clip, kScriptDepthOffset + 1));
  f.display.placeNode(&f.display.root, placement(f.shape, kScriptDepthOffset + 3));
  f.display.placeNode(&f.display.root, placement(f.shape, kScriptDepthOffset + 7));
  f.display.exchangeDepths(&f.display.root, kScriptDepthOffset + 1, &f.display.root, kScriptDepthOffset + 5);
  EXPECT_EQ(depthsOf(&f.display.root),
            (std::vector<std::int32_t>{kScriptDepthOffset, kScriptDepthOffset + 3, kScriptDepthOffset + 5,
                                       kScriptDepthOffset + 7}));
  EXPECT_EQ(a->depth, kScriptDepthOffset + 5);
  EXPECT_EQ(a->timeline->depth, kScriptDepthOffset + 5);
  EXPECT_TRUE(a->scriptMoved);
}

// After a backward jump the replayed placements meet the old children depth by depth.
TEST(DisplayList, RebuildKeepsWhatDidNotChange) {
  ListFixture f(6);
  StageDisplay& d = f.display;
  DisplayNode* root = &d.root;
  DisplayNode* sameShape = d.placeNode(root, placement(f.shape, 1, 10, 10));
  DisplayNode* movedClip = d.placeNode(root, placement(f.clip, 2, 0, 0));
  DisplayNode* movedShape = d.placeNode(root, placement(f.shape, 3, 0, 0));
  d.placeNode(root, placement(f.shape, 4));  // not placed again: goes
  DisplayNode* otherRatio = d.placeNode(root, placement(f.shape, 6));
  DisplayNode* swappedClip = d.placeNode(root, placement(f.clip, 7));
  DisplayNode* scriptMovedClip = d.placeNode(root, placement(f.clip, 8));
  // Set by hand to stand for an earlier script move; the replayed matrix with tx 77 must then be
  // ignored.
  scriptMovedClip->scriptMoved = 1;
  PlacementRecord scriptRec = placement(f.clip, kScriptDepthOffset);
  // This clip sits at a script depth with the script ratio and is not placed again below, yet it
  // must survive the rebuild, unlike the shape at depth 4.
  scriptRec.ratio = kScriptRatio;
  DisplayNode* scriptClip = d.placeNode(root, scriptRec);
  const int timelinesBefore = f.host.created;

  // Detaches the old children, so the replayed placements go into an empty list and do not collide
  // with occupied depths, which version 6 would refuse.
  d.beginRebuild(root);
  EXPECT_EQ(root->firstChild, nullptr);
  d.placeNode(root, placement(f.shape, 1, 10, 10));
  DisplayNode* newClip = d.placeNode(root, placement(f.clip, 2, 50, 0));
  DisplayNode* newShape = d.placeNode(root, placement(f.shape, 3, 50, 0));
  DisplayNode* fresh = d.placeNode(root, placement(f.otherShape, 5));
  PlacementRecord ratioRec = placement(f.shape, 6);
  // Same character at the same depth, but a different ratio: for a shape that is enough to be
  // replaced.
  ratioRec.ratio = 3;
  DisplayNode* newRatio = d.placeNode(root, ratioRec);
  d.placeNode(root, placement(f.otherClip, 7));  // another clip, same ratio
  d.placeNode(root, placement(f.clip, 8, 77, 0));
  (void)newClip;
  d.endRebuild();

  EXPECT_EQ(depthsOf(root), (std::vector<std::int32_t>{1, 2, 3, 5, 6, 7, 8, kScriptDepthOffset}));
  EXPECT_EQ(childAt(root, 1), sameShape);
  EXPECT_EQ(childAt(root, 2), movedClip);  // a clip keeps playing and takes the new matrix
  EXPECT_EQ(movedClip->matrix.tx, 50);
  EXPECT_EQ(childAt(root, 3), newShape);  // a shape whose matrix changed is replaced
  EXPECT_NE(newShape, movedShape);
  EXPECT_EQ(childAt(root, 5), fresh);
  EXPECT_EQ(childAt(root, 6), newRatio);
  EXPECT_NE(newRatio, otherRatio);
  EXPECT_EQ(childAt(root, 7), swappedClip);  // two clips of the same ratio: the old one stays
  EXPECT_EQ(childAt(root, 8), scriptMovedClip);
  EXPECT_EQ(scriptMovedClip->matrix.tx, 0);  // script-moved: the timeline no longer moves it
  EXPECT_EQ(childAt(root, kScriptDepthOffset), scriptClip);
  EXPECT_EQ(d.rebuildContainer, nullptr);
  // The replayed clips' timelines went with their nodes; the kept ones live on.
  EXPECT_EQ(f.host.created - timelinesBefore, 3);
  // The owners left are the old clips at depths 2, 7 and 8 and the script clip.
  EXPECT_EQ(static_cast<int>(f.host.owners.size()), 4);
  EXPECT_EQ(d.nodePool.blocksInUse(), 8);
}

// The parked clip is not among the replayed placements, but its unload work is pending, so
// endRebuild must carry it over. Its depth ~4 = -5 sorts it ahead of the replayed shape at 1.
TEST(DisplayList, RebuildKeepsAParkedClipUntilItsRemovalFinishes) {
  ListFixture f(6);
  StageDisplay& d = f.display;
  DisplayNode* parked = d.placeNode(&d.root, placement(f.clip, 4));
  DisplayNode* oldShape = d.placeNode(&d.root, placement(f.shape, 1));
  f.host.queuesOnRemove = true;
  ASSERT_TRUE(d.removeAtDepth(&d.root, 4));
  ASSERT_EQ(parked->depth, ~4);
  d.beginRebuild(&d.root);
  DisplayNode* replayed = d.placeNode(&d.root, placement(f.otherShape, 1));
  d.endRebuild();
  EXPECT_EQ(depthsOf(&d.root), (std::vector<std::int32_t>{~4, 1}));
  EXPECT_EQ(d.root.firstChild, parked);
  EXPECT_TRUE(parked->unloading);
  EXPECT_EQ(childAt(&d.root, 1), replayed);
  EXPECT_NE(replayed, oldShape);
  d.finishParkedRemovals();
  EXPECT_EQ(depthsOf(&d.root), std::vector<std::int32_t>{1});
  EXPECT_EQ(d.timelines, nullptr);
}

// A constructor run by the rebuild's activation that removes a clip with unload work parks it
// as any script removal does.
TEST(DisplayList, ScriptRemovalsDuringARebuildStillPark) {
  struct RemovingHost : RecordingHost {
    void constructClipClass(DisplayNode* node) override {
      RecordingHost::constructClipClass(node);
      // Calls back into the display from inside a construction, as a script would. Only a button
      // triggers it, and only once the display pointer is set.
      if (display && node->character->kind == CharacterKind::Button) removed = display->removeAtDepth(&display->root, 9);
    }
    StageDisplay* display = nullptr;
    bool removed = false;
  };
  // Declared before the fixture so that it outlives the display that points to it.
  RemovingHost host;
  ListFixture f(6);
  StageDisplay& d = f.display;
  d.host = &host;
  DisplayNode* container = d.placeNode(&d.root, placement(f.clip, 1));
  DisplayNode* clip = d.placeNode(&d.root, placement(f.clip, 9));
  d.beginRebuild(container);
  d.placeNode(container, placement(f.button, 1));
  // Set after the button is placed: its construction waits for endRebuild, so the removal runs in
  // the middle of the rebuild's activation.
  host.display = &d;
  host.queuesOnRemove = true;
  d.endRebuild();
  EXPECT_TRUE(host.removed);
  // The clip at 9 is outside the container being rebuilt, so the rebuild must not turn its removal
  // into an immediate one.
  EXPECT_EQ(clip->depth, ~9);  // parked, its unload actions still to run
  EXPECT_TRUE(d.parkedRemovals);
  host.display = nullptr;
  d.finishParkedRemovals();
  EXPECT_EQ(depthsOf(&d.root), std::vector<std::int32_t>{1});
  EXPECT_EQ(depthsOf(container), std::vector<std::int32_t>{1});
}

// The timeline is declared outside the inner scope, so the display dies first. Its destructor has
// to clear the back pointer, or level would keep the address of a dead object.
TEST(DisplayList, TimelinesOutlivingTheDisplayLoseTheirLink) {
  Timeline level;
  {
    StageDisplay d;
    level.display = &d;
    d.addTimeline(&level, nullptr);
  }
  EXPECT_EQ(level.display, nullptr);
}

// The clip's first frame still runs once, but nothing reaches the construction queue, neither
// during the replay nor at endRebuild.
TEST(DisplayList, RebuildInVersionFiveDoesNotActivate) {
  ListFixture f(5);
  StageDisplay& d = f.display;
  d.beginRebuild(&d.root);
  d.placeNode(&d.root, placement(f.clip, 1));
  EXPECT_EQ(f.host.queued, 0);
  d.endRebuild();
  EXPECT_EQ(f.host.queued, 0);  // no script objects below version 6
  EXPECT_EQ(f.host.gotoFrames, 1);
}

// A clip counts as its own enclosing timeline, while a button reports the clip around it. A shape
// placed directly on the root gets nullptr.
TEST(DisplayList, EnclosingTimeline) {
  ListFixture f(6);
  DisplayNode* clip = f.display.placeNode(&f.display.root, placement(f.clip, 1));
  DisplayNode* shape = f.display.placeNode(clip, placement(f.shape, 1));
  DisplayNode* button = f.display.placeNode(clip, placement(f.button, 2));
  DisplayNode* top = f.display.placeNode(&f.display.root, placement(f.shape, 2));
  ASSERT_TRUE(button->ownsTimeline);
  EXPECT_EQ(shape->enclosingTimeline(), clip->timeline);
  EXPECT_EQ(button->enclosingTimeline(), clip->timeline);  // a button's own timeline does not count
  EXPECT_EQ(clip->enclosingTimeline(), clip->timeline);
  EXPECT_EQ(top->enclosingTimeline(), nullptr);
}

// Mask and masked node point at each other, so removing one must clear the other's pointer, which
// would otherwise lead to a node already released.
TEST(DisplayList, DiscardUnlinksMasks) {
  ListFixture f(6);
  DisplayNode* masked = f.display.placeNode(&f.display.root, placement(f.shape, 1));
  DisplayNode* maskNode = f.display.placeNode(&f.display.root, placement(f.otherShape, 2));
  masked->mask = maskNode;
  maskNode->mask = masked;
  maskNode->usedAsMask = 1;
  // Cleared first so that the 1 checked at the end can only come from the removal, which marks the
  // former mask as changed.
  maskNode->changed = 0;
  EXPECT_TRUE(f.display.removeAtDepth(&f.display.root, 1));
  EXPECT_EQ(maskNode->mask, nullptr);
  EXPECT_EQ(maskNode->usedAsMask, 0);
  EXPECT_EQ(maskNode->changed, 1);
}

}  // namespace
