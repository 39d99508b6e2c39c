/*
 * Checks constant pools, clip references and scope chains against hand-made operands and objects.
 * The pool cases pass raw bytes to ConstantPool::create and read the entries back both as text and
 * as script values. The reference cases enter a timeline and its object in the host double's two
 * maps, so that a target path can be formed and later looked up. Counts taken by hand must be
 * given back before a test ends, because the fixture's TearDown compares the pool blocks in use
 * with those at its start.
 */
#include <cstring>
#include <string>
#include <vector>

#include "core/movie/timeline.h"
#include "core/script/clip_reference.h"
#include "core/script/constant_pool.h"
#include "core/script/scope_chain.h"
#include "tests/script/script_fixture.h"

namespace {

using PoolReferenceScopeTest = ScriptTest;

// Operands of a pool action: a u16 count, then the texts with their terminators.
std::vector<std::uint8_t> poolOperands(std::uint16_t count, std::vector<std::string> texts) {
  // The count goes low byte first, so 3 becomes 03 00. It is given apart from the texts, which
  // lets a test announce more entries than the bytes hold.
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(count & 0xff), static_cast<std::uint8_t>(count >> 8)};
  for (const std::string& t : texts) {
    bytes.insert(bytes.end(), t.begin(), t.end());
    bytes.push_back(0);
  }
  return bytes;
}

TEST_F(PoolReferenceScopeTest, PoolTextsAreReadWithinTheOperands) {
  // These are 16 bytes: 2 for the count, then 4, 4 and 6 for the texts with their terminators. A
  // cut of 14 leaves "thre", 15 leaves "three" without its terminator, and 3 leaves the count and
  // one letter. With 1 byte not even the count is complete, so the pool has no entries.
  std::vector<std::uint8_t> bytes = poolOperands(3, {"one", "two", "three"});
  struct Case {
    std::size_t cut;  // bytes of the operands given
    std::int32_t count;
    std::vector<const char*> texts;
  } cases[] = {
      {bytes.size(), 3, {"one", "two", "three"}},
      {bytes.size() - 2, 3, {"one", "two", nullptr}},  // ends inside the third text
      {bytes.size() - 1, 3, {"one", "two", nullptr}},  // its terminator is cut
      {3, 3, {nullptr, nullptr, nullptr}},
      {1, 0, {}},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    ConstantPool* pool = ConstantPool::create(bytes.data(), static_cast<std::int32_t>(c.cut), 7);
    ASSERT_NE(pool, nullptr);
    pool->addReference();
    EXPECT_EQ(pool->count, c.count) << c.cut;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      if (c.texts[i]) {
        EXPECT_STREQ(pool->text(static_cast<std::int32_t>(i)), c.texts[i]) << c.cut;
      } else {
        EXPECT_EQ(pool->text(static_cast<std::int32_t>(i)), nullptr) << c.cut << " " << i;
        // v starts as a number to show that it is overwritten. An entry whose text was cut still
        // exists: value answers true and gives Undefined, while an index out of range answers
        // false.
        ScriptValue v = number(1);
        EXPECT_TRUE(pool->value(static_cast<std::int32_t>(i), v, 7));
        EXPECT_TRUE(v.isUndefined());
      }
    }
    ScriptValue v;
    // The count is the first index past the end; for the pools without entries that means index 0
    // is already refused.
    EXPECT_FALSE(pool->value(c.count, v, 7));
    EXPECT_FALSE(pool->value(-1, v, 7));
    EXPECT_EQ(pool->text(c.count), nullptr);
    pool->release();
  }
}

TEST_F(PoolReferenceScopeTest, TheFirstUserFixesAnEntrysEncoding) {
  // The single byte e9 is not valid UTF-8, so what the entry becomes depends on the encoding
  // chosen for it.
  std::vector<std::uint8_t> bytes = poolOperands(1, {"caf\xe9"});
  ConstantPool* pool = ConstantPool::create(bytes.data(), static_cast<std::int32_t>(bytes.size()), 5);
  // create hands out a pool that counts no holder yet: two references taken here and one released
  // leave 1.
  pool->addReference();
  pool->addReference();
  ScriptValue first, later;
  ASSERT_TRUE(pool->value(0, first, 5));
  // The entry was already made for version 5. Asking as version 6 must give that same legacy
  // string, not a second one read in another encoding.
  ASSERT_TRUE(pool->value(0, later, 6));
  EXPECT_TRUE(later.borrowString().isLegacy());
  EXPECT_EQ(later.asStringData(), first.asStringData());  // one shared string
  pool->release();
  EXPECT_EQ(pool->referenceCount, 1);
  pool->release();
}

// The stand-in for the stage: a clip's own object that can be removed and placed again.
class ClipReferenceTest : public ScriptTest {
 protected:
  // Members are destroyed in reverse order, so the object goes before the timeline it points to.
  struct Clip {
    explicit Clip(CoreContext* core) : timeline(core), own(core) {}
    Timeline timeline;
    ScriptObject own;
  };
  // Links timeline and object both ways and enters the clip in both maps: paths gives the text for
  // a timeline, clipsByPath the object for a text. The links are raw pointers, so a placed clip
  // must stay at its address.
  void place(Clip& clip, const char* path) {
    clip.own.setTimeline(&clip.timeline);
    clip.own.engine_ = &engine;
    clip.timeline.scriptObject = &clip.own;
    host.paths[&clip.timeline] = path;
    host.clipsByPath[path] = &clip.own;
  }
};

TEST_F(ClipReferenceTest, AClipValueFindsTheClipPlacedAgainUnderItsPath) {
  // On the heap, so that this clip can be destroyed while v still refers to it.
  auto* first = new Clip(&core);
  place(*first, "_level0.ball");
  ScriptValue v;
  ASSERT_TRUE(v.setClip(&first->timeline));
  EXPECT_EQ(v.timeline(), &first->timeline);
  // Removed: its object goes; the reference keeps only the path.
  host.clipsByPath.erase("_level0.ball");
  first->own.dispose();
  delete first;
  // The path leads to no object now, so the answer is null. The value itself is kept, which is why
  // a second clip under the same path is found below.
  EXPECT_EQ(v.timeline(), nullptr);
  Clip second(&core);
  place(second, "_level0.ball");
  EXPECT_EQ(v.timeline(), &second.timeline);
  // v was declared before second and would outlive it, so it is cleared while the clip still
  // stands.
  v.clear();
  second.own.dispose();
}

TEST_F(ClipReferenceTest, StrongAndWeakReferences) {
  Clip clip(&core);
  place(clip, "_level0.c");
  ClipReference* toClip = ClipReference::create(&engine, &clip.own, true);
  toClip->addReference();
  EXPECT_EQ(toClip->object, nullptr);  // a clip is kept by its path, never counted
  EXPECT_EQ(toClip->strong, 0);
  EXPECT_EQ(toClip->resolve(false), &clip.own);

  ScriptValue plain;
  plain.setNewObject(&engine);
  ScriptObject* o = plain.asObject();
  ClipReference* strong = ClipReference::create(&engine, o, true);
  strong->addReference();
  // The count taken on the self reference keeps its record readable after the object is gone, so
  // the null in weak->object can be checked.
  ClipReference* weak = o->selfReference();
  weak->addReference();
  // From here the strong reference is the only holder of o.
  plain.clear();
  EXPECT_EQ(strong->resolve(false), o);  // the strong reference keeps it
  strong->release();
  EXPECT_EQ(weak->object, nullptr);  // gone with the last holder
  EXPECT_EQ(weak->resolve(false), nullptr);
  weak->release();
  toClip->release();
  clip.own.dispose();
}

TEST_F(ClipReferenceTest, ResolvingChecksTheRunningCode) {
  FakeContext mine{1}, theirs{2};
  ScriptValue plain;
  plain.setNewObject(&engine);
  plain.asObject()->setSecurityContext(asContext(theirs));
  ClipReference* r = ClipReference::create(&engine, plain.asObject(), true);
  r->addReference();
  engine.currentContext = asContext(mine);
  // The running context differs from the object's and the host refuses by default, so
  // resolve(false) gives null. Passing true gets the object despite the refusal.
  EXPECT_EQ(r->resolve(false), nullptr);
  EXPECT_EQ(r->resolve(true), plain.asObject());
  host.allowAccess = true;
  EXPECT_EQ(r->resolve(false), plain.asObject());
  // The context is a local of this test, while the engine is a fixture member that outlives it.
  engine.currentContext = nullptr;
  r->release();
}

TEST_F(ClipReferenceTest, ScopeChainsHoldSixteenEntries) {
  std::vector<ScriptValue> objects(17);
  ScopeChain chain(&engine);
  for (auto& v : objects) {
    v.setNewObject(&engine);
    chain.pushObject(v.asObject(), true);
  }
  EXPECT_EQ(chain.count, ScopeChain::kCapacity);
  // The 1 is the hold of the value in objects; a chain that counted the object before looking for
  // room would leave 2.
  EXPECT_EQ(objects[16].asObject()->referenceCount, 1);  // the 17th was not taken
  EXPECT_EQ(chain.entries[15]->resolve(false), objects[15].asObject());

  ScopeChain copy;
  copy.copyFrom(&chain);
  EXPECT_EQ(copy.count, 16);
  EXPECT_EQ(copy.engine, &engine);
  // The copy shares the reference records and raises their count from 1 to 2, so clearing the
  // source leaves the copy's entries usable.
  EXPECT_EQ(chain.entries[0]->count, 2);
  chain.clear();
  EXPECT_EQ(copy.entries[0]->count, 1);
  copy.copyFrom(nullptr);
  EXPECT_EQ(copy.count, 0);
  EXPECT_EQ(copy.engine, nullptr);
  EXPECT_EQ(objects[0].asObject()->referenceCount, 1);
}

TEST_F(ClipReferenceTest, WithBlocksEndWhereTheirBodyEnds) {
  const std::uint8_t code[16] = {};
  ScriptValue outer, with;
  outer.setNewObject(&engine);
  with.setNewObject(&engine);
  ScopeChain chain(&engine);
  chain.pushObject(outer.asObject(), false);
  ClipReference* r = ClipReference::create(&engine, with.asObject(), true);
  // The array only supplies addresses: the body covers offsets 4 to 9.
  r->withStart = code + 4;
  r->withEnd = code + 10;  // E: the first action after the body
  // The test takes no count of its own, so the chain's hold is the only one and r must not be used
  // once its entry is dropped.
  chain.pushReference(r);
  chain.pushObject(outer.asObject(), true);
  EXPECT_EQ(chain.withCount, 1);
  // The entries are outer, with, outer. At offset 9 the body is still running and all three stay;
  // at 10 the middle one goes and the last moves down to index 1.
  chain.dropEndedWithBlocks(code + 9);
  EXPECT_EQ(chain.count, 3);
  chain.dropEndedWithBlocks(code + 10);
  EXPECT_EQ(chain.count, 2);
  EXPECT_EQ(chain.withCount, 0);
  EXPECT_EQ(with.asObject()->referenceCount, 1);  // released with its entry
  EXPECT_EQ(chain.entries[0]->resolve(false), outer.asObject());
  EXPECT_EQ(chain.entries[1]->resolve(false), outer.asObject());
  // Both entries resolve to outer. Being strong identifies this one as the last pushed, since the
  // first was pushed with false.
  EXPECT_TRUE(chain.entries[1]->strong);
}

TEST_F(ClipReferenceTest, TheInnermostTimelineSkipsTheClassLibrary) {
  Clip scene(&core), library(&core);
  place(scene, "_level0");
  place(library, "_level15999");
  host.classLibrary = &library.timeline;
  ScriptValue plain;
  plain.setNewObject(&engine);
  ScopeChain chain(&engine);
  chain.pushObject(&scene.own, false);
  chain.pushObject(&library.own, false);
  chain.pushObject(plain.asObject(), true);
  // Seen from the newest entry, plain has no timeline and library is the one the host names as
  // class library, so the oldest entry gives the answer.
  EXPECT_EQ(chain.innermostTimeline(), &scene.timeline);
  chain.clear();
  EXPECT_EQ(chain.innermostTimeline(), nullptr);
  scene.own.dispose();
  library.own.dispose();
}

}  // namespace
