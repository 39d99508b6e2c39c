/*
 * These tests pin down how a script object stores, finds, replaces and deletes its members, and
 * which side effects go with that: setter calls, event mask bits, array lengths, variable paths
 * and reference counts. Most of them set a member by name, then look at the returned member, its
 * flags and the list running from oldest through newer. The version is switched between steps,
 * because case matching, flag clearing and setter re-entry all depend on it. Host behaviour such
 * as access checks is observed through records that the fixture's host keeps.
 */
#include <cmath>
#include <string>
#include <vector>

#include "core/movie/timeline.h"
#include "core/script/script_names.h"
#include "tests/script/script_fixture.h"

namespace {

class ObjectMembersTest : public ScriptTest {
 protected:
  ObjectMembersTest() {
    holder.setNewObject(&engine);
    // This pointer adds no reference of its own; the object lives as long as something such as
    // `holder` counts it.
    o = holder.asObject();
  }
  void TearDown() override {
    // The object is let go while the engine it was made on is still set up, so this line has to
    // stay ahead of the base teardown.
    holder.clear();
    ScriptTest::TearDown();
  }
  ScriptValue holder;
  ScriptObject* o = nullptr;
};

TEST_F(ObjectMembersTest, MembersKeepInsertionOrderAndReplaceInPlace) {
  for (const char* n : {"b", "a", "c"}) o->setPropertyByText(n, number(1), false, 0);
  // Setting an existing name changes the value where the member stands. "a" therefore stays second
  // in the list and "c" remains the newest.
  o->setPropertyByText("a", number(2), false, 0);
  std::vector<std::string> order;
  for (ScriptProperty* m = o->oldest; m; m = m->newer) order.push_back(m->name->text);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(member(o, "a").asNumber(), 2);
  EXPECT_EQ(o->newest->name->text, std::string("c"));
}

TEST_F(ObjectMembersTest, CaseRulesFollowTheRunningMovie) {
  runAs(6);
  o->setPropertyByText("foo", number(1), false, 0);
  NameReference upper(name("Foo"));
  NameReference lower(name("foo"));
  // Both spellings must hash alike, because a lookup that ignores case would otherwise search a
  // different bucket and miss the member. Telling the spellings apart is left to the name
  // comparison.
  EXPECT_EQ(MemberTable::hashOf(upper.get()), MemberTable::hashOf(lower.get()));  // one bucket
  ASSERT_NE(o->findProperty(upper.get()), nullptr);
  // Not only through the last-found cache.
  o->setPropertyByText("other", number(2), false, 0);
  // Emptying the cache forces the next lookup to go through the table, so a match there proves
  // that the table search ignores case as well.
  o->lastFound = nullptr;
  EXPECT_NE(o->findProperty(upper.get()), nullptr);
  // At version 6 this finds "foo" and replaces its 1 with 3 instead of adding a second member.
  o->setProperty(upper.get(), number(3), false, 0);
  EXPECT_EQ(member(o, "foo").asNumber(), 3);

  runAs(7);
  // The cache may still hold "foo" from the version 6 lookups, so a cached member has to pass the
  // current case rule too. The second lookup asks the same with the cache empty.
  EXPECT_EQ(o->findProperty(upper.get()), nullptr);
  o->lastFound = nullptr;
  EXPECT_EQ(o->findProperty(upper.get()), nullptr);
  // From version 7 the other spelling is a separate member, so "foo" keeps 3 while "Foo" gets 4.
  o->setProperty(upper.get(), number(4), false, 0);
  EXPECT_EQ(member(o, "foo").asNumber(), 3);
  EXPECT_EQ(member(o, "Foo").asNumber(), 4);
  EXPECT_NE(o->findPropertyIgnoringCase("FOO"), nullptr);
}

TEST_F(ObjectMembersTest, SetsAreRefusedForEmptyNamesAndForeignCode) {
  EXPECT_EQ(o->setProperty(nullptr, number(1), false, 0), nullptr);
  EXPECT_EQ(o->setPropertyByText("", number(1), false, 0), nullptr);
  FakeContext mine{1}, theirs{2};
  // The object belongs to one context and the running code is then given another. From that point
  // "x" can be neither set, found nor deleted, until the host grants access.
  o->setSecurityContext(asContext(theirs));
  o->setPropertyByText("x", number(1), false, 0);
  engine.currentContext = asContext(mine);
  EXPECT_EQ(o->setPropertyByText("x", number(2), false, 0), nullptr);
  EXPECT_EQ(o->findPropertyByText("x"), nullptr);  // a refusal reads as a missing member
  EXPECT_FALSE(o->deletePropertyByText("x"));
  EXPECT_EQ(host.lastAccessMode, 1);
  host.allowAccess = true;
  EXPECT_NE(o->setPropertyByText("x", number(2), false, 0), nullptr);
  // With no current context the value can be read back plainly, and the 2 shows that the permitted
  // set really landed.
  engine.currentContext = nullptr;
  EXPECT_EQ(member(o, "x").asNumber(), 2);
}

TEST_F(ObjectMembersTest, ReadOnlyYieldsOnlyToTheWriteThroughOption) {
  ScriptProperty* m = o->setPropertyByText("k", number(1), false, PropertyFlags::ReadOnly | kSetThroughReadOnly);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flags, PropertyFlags::ReadOnly);  // the option is never stored
  EXPECT_EQ(o->setPropertyByText("k", number(2), false, 0), nullptr);
  EXPECT_EQ(member(o, "k").asNumber(), 1);
  // The write replaces the value in place and returns the same member. ReadOnly survives although
  // this call does not pass it, so the next ordinary set would be refused again.
  EXPECT_EQ(o->setPropertyByText("k", number(3), false, kSetThroughReadOnly), m);
  EXPECT_EQ(member(o, "k").asNumber(), 3);
  EXPECT_EQ(m->flags, PropertyFlags::ReadOnly);
}

TEST_F(ObjectMembersTest, VersionFlagsAreClearedByOlderCodeUnlessGiven) {
  // A store by version 5 strips both version flags unless the call itself passes them, so passing
  // FromVersion7 keeps just that one. A store by version 6 leaves both in place.
  struct Case {
    int version;
    std::uint16_t given;
    std::uint16_t left;
  } cases[] = {
      {5, 0, 0},
      {5, PropertyFlags::FromVersion7, PropertyFlags::FromVersion7},
      {6, 0, PropertyFlags::FromVersion6 | PropertyFlags::FromVersion7},
  };
  for (const Case& c : cases) {
    runAs(7);
    ScriptProperty* m = o->setPropertyByText("v", number(0), false,
                                             PropertyFlags::FromVersion6 | PropertyFlags::FromVersion7 | PropertyFlags::BelowVersion6);
    runAs(c.version);
    o->setPropertyByText("v", number(1), false, c.given);
    // The flags are read from the member created at version 7. A store that missed it and made a
    // new member would leave BelowVersion6 standing here.
    EXPECT_EQ(m->flags, c.left) << "version " << c.version;  // BelowVersion6 goes with any store
    runAs(7);
    // Deleting the member, back at version 7, lets the next case create it with the full set of
    // flags again.
    o->deletePropertyByText("v");
  }
}

TEST_F(ObjectMembersTest, PrototypeLinkVisibilityByVersion) {
  ScriptValue proto;
  proto.setNewObject(&engine);
  struct Case {
    std::uint16_t flags;
    int version;
    bool visible;
  } cases[] = {
      {PropertyFlags::FromVersion7, 6, false}, {PropertyFlags::FromVersion7, 7, true},
      {PropertyFlags::FromVersion6, 5, false}, {PropertyFlags::FromVersion6, 6, true},
      {0, 5, true},
  };
  for (const Case& c : cases) {
    // Each case gets a new child, so no link flags carry over from the case before. The link is
    // written at version 7 and only the reading version varies.
    ScriptValue child;
    child.setNewObject(&engine);
    runAs(7);
    ASSERT_TRUE(child.asObject()->setPrototype(proto, c.flags));
    runAs(c.version);
    EXPECT_EQ(child.asObject()->prototype() == proto.asObject(), c.visible) << c.flags << " v" << c.version;
  }
  runAs(7);
  // A Clip value as the link is not followed.
  Timeline clip(&core);
  ScriptObject own(&core);
  own.setTimeline(&clip);
  own.engine_ = &engine;
  clip.scriptObject = &own;
  ScriptValue clipValue;
  clipValue.setClip(&clip);
  // The set itself is not what is checked here: whatever the link now holds, asking for the
  // prototype must answer null for a clip.
  o->setPrototype(clipValue, 0);
  EXPECT_EQ(o->prototype(), nullptr);
  // The values that may refer to the clip are cleared before its script object is disposed of,
  // because both are locals of this test.
  o->clear();
  clipValue.clear();
  own.dispose();
}

TEST_F(ObjectMembersTest, InheritedSettersTakeTheSetUnlessOwnOnly) {
  ScriptValue proto;
  proto.setNewObject(&engine);
  std::vector<ScriptObject*> thisSeen;
  std::vector<double> argumentsSeen;
  ScriptValue setter = function([&](ScriptObject* self, std::vector<ScriptValue>& args) {
    thisSeen.push_back(self);
    // The -1 marks a call with the wrong number of arguments, so such a call fails the comparison
    // below instead of reading past the end.
    argumentsSeen.push_back(args.size() == 1 ? args[0].asNumber() : -1);
    return number(99);  // dropped
  });
  ScriptValue getter = function([](ScriptObject*, std::vector<ScriptValue>&) { return ScriptValue(); });
  ASSERT_TRUE(proto.asObject()->addAccessorProperty("x", getter, setter));
  o->setPrototype(proto, 0);

  ScriptProperty* answer = o->setPropertyByText("x", number(5), false, 0);
  EXPECT_EQ(answer, proto.asObject()->findPropertyByText("x"));  // the prototype's member
  // The setter is found on the prototype but runs with the object that was being set as its
  // `this`.
  EXPECT_EQ(thisSeen, std::vector<ScriptObject*>{o});
  EXPECT_EQ(argumentsSeen, std::vector<double>{5});
  NameReference x(name("x"));
  EXPECT_EQ(o->findOwnExact(x.get()), nullptr);  // no own member
  EXPECT_EQ(engine.depth(), 0);                  // the setter's result was dropped

  // OwnOnly passes over the inherited setter: the object gets a member of its own holding 6, and
  // the setter's call count stays at 1.
  ScriptProperty* own = o->setPropertyByText("x", number(6), false, PropertyFlags::OwnOnly);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(o->findOwnExact(x.get()), own);
  EXPECT_EQ(own->value.asNumber(), 6);
  EXPECT_EQ(thisSeen.size(), 1u);
  o->clear();
  proto.asObject()->clear();
}

// An own accessor member: the setter takes the set and the member's value stays Undefined,
// except for a store the setter itself makes while it runs.
TEST_F(ObjectMembersTest, OwnAccessorMembersStoreOnlyFromTheirSetter) {
  for (int version : {6, 7}) {
    runAs(version);
    int calls = 0;
    ScriptValue setter = function([&](ScriptObject* self, std::vector<ScriptValue>& args) {
      ++calls;
      // Storing only on the first call keeps the version 7 nesting two levels deep; an
      // unconditional store would keep calling the setter again.
      if (calls == 1) self->setPropertyByText("p", args[0], false, 0);
      return ScriptValue();
    });
    ScriptValue getter = function([](ScriptObject*, std::vector<ScriptValue>&) { return ScriptValue(); });
    ASSERT_TRUE(o->addAccessorProperty("p", getter, setter));
    ScriptProperty* m = o->findPropertyByText("p");
    // The flag was not passed in, so adding an accessor sets OwnOnly on the member by itself.
    EXPECT_EQ(m->flags & PropertyFlags::OwnOnly, PropertyFlags::OwnOnly);
    o->setPropertyByText("p", number(8), false, 0);
    // Below 7 the running setter is blocked, so its store lands; from 7 it calls the setter
    // again (nesting), whose second call stores nothing.
    EXPECT_EQ(calls, version < 7 ? 1 : 2) << version;
    // Below 7 the nested store leaves the number 8 in the member. From 7 that store went to the
    // setter instead, so the value is still Undefined.
    EXPECT_EQ(m->value.isNumber(), version < 7) << version;
    EXPECT_EQ(m->flags & PropertyFlags::LegacyRunning, 0);
    EXPECT_EQ(m->nesting, 0);
    o->clear();
  }
}

TEST_F(ObjectMembersTest, PrototypeWalksStopAt256Links) {
  for (int depth : {256, 257}) {
    // An abort left by an earlier round would make the check on the engine's state meaningless.
    engine.clearAbort();
    std::vector<ScriptValue> chain(static_cast<std::size_t>(depth));
    for (auto& link : chain) link.setNewObject(&engine);
    int calls = 0;
    ScriptValue setter = function([&](ScriptObject*, std::vector<ScriptValue>&) {
      ++calls;
      return ScriptValue();
    });
    ScriptValue getter = function([](ScriptObject*, std::vector<ScriptValue>&) { return ScriptValue(); });
    // The accessor sits on the last link. With 256 links it is the 256th prototype of `o` and is
    // still reached; with 257 it lies one step too far, so the setter is not called and the engine
    // aborts.
    chain.back().asObject()->addAccessorProperty("deep", getter, setter);
    for (int i = 0; i + 1 < depth; ++i) chain[i].asObject()->setPrototype(chain[i + 1], 0);
    o->setPrototype(chain[0], 0);
    o->setPropertyByText("deep", number(1), false, 0);
    EXPECT_EQ(calls, depth == 256 ? 1 : 0) << depth;
    EXPECT_EQ(engine.aborted(), depth == 257) << depth;
    engine.clearAbort();
    o->clear();
    for (auto& link : chain) link.asObject()->clear();
  }
}

TEST_F(ObjectMembersTest, DeletingMembers) {
  o->setPropertyByText("fixed", number(1), false, PropertyFlags::DontDelete);
  EXPECT_FALSE(o->deletePropertyByText("fixed"));
  EXPECT_FALSE(o->deletePropertyByText("missing"));
  EXPECT_NE(o->findPropertyByText("fixed"), nullptr);

  o->setPropertyByText("a", number(1), false, 0);
  o->setPropertyByText("b", number(2), false, 0);
  // This lookup puts "a" into the last-found cache. Deletion has to drop it from there, or the
  // next lookup would return a member that no longer exists.
  o->findPropertyByText("a");  // cached
  EXPECT_TRUE(o->deletePropertyByText("a"));
  EXPECT_EQ(o->findPropertyByText("a"), nullptr);
  // "a" stood between the other two, so its removal must join "fixed" directly to "b".
  EXPECT_EQ(o->oldest->name->text, std::string("fixed"));
  EXPECT_EQ(o->oldest->newer->name->text, std::string("b"));

  // A deleted prototype link leaves no stale cache behind.
  ScriptValue proto;
  proto.setNewObject(&engine);
  // The link is stored through the ordinary set by name, and the prototype lookup must still
  // notice both its arrival and its deletion.
  o->setPropertyByText(kWellKnownNameTexts[static_cast<int>(WellKnownName::PrototypeLink)], proto, false, 0);
  EXPECT_EQ(o->prototype(), proto.asObject());
  EXPECT_TRUE(o->deletePropertyByText(kWellKnownNameTexts[static_cast<int>(WellKnownName::PrototypeLink)]));
  EXPECT_EQ(o->prototype(), nullptr);
}

TEST_F(ObjectMembersTest, HandlerMembersKeepTheEventMask) {
  ScriptValue f = function([](ScriptObject*, std::vector<ScriptValue>&) { return ScriptValue(); });
  o->setPropertyByText(eventHandlerName(5), f, false, 0);
  o->setPropertyByText(eventHandlerName(1), f, false, 0);
  o->setPropertyByText("onNothing", f, false, 0);
  o->setPropertyByText(eventHandlerName(17), f, false, 0);  // the key-code event has no handler method
  // Handler n owns bit n, so events 5 and 1 give 0x20 | 0x02 = 0x22, while an unknown name and
  // event 17 add nothing. Deleting handler 5 clears just its own bit and leaves 0x02.
  EXPECT_EQ(o->eventMask, (1u << 5) | (1u << 1));
  EXPECT_TRUE(o->deletePropertyByText(eventHandlerName(5)));
  EXPECT_EQ(o->eventMask, 1u << 1);
  o->clear();
}

TEST_F(ObjectMembersTest, ArraysKeepTheirLength) {
  // Storing at an index raises the length to one past it, so "10" gives 11. A leading zero still
  // counts as index 10 at version 6 but is an ordinary name at version 7, and "-1" is never an
  // index here.
  struct Case {
    const char* member;
    int version;
    std::int32_t length;
  } cases[] = {
      {"10", 7, 11}, {"010", 6, 11}, {"010", 7, 0}, {"0", 5, 1}, {"-1", 7, 0}, {"x", 6, 0},
  };
  for (const Case& c : cases) {
    runAs(c.version);
    ScriptValue array;
    ASSERT_TRUE(array.setNewArray(&engine));
    array.asObject()->setPropertyByText(c.member, number(1), false, 0);
    EXPECT_EQ(array.asObject()->length(), c.length) << c.member << " v" << c.version;
  }
  runAs(7);
  ScriptValue array;
  array.setNewArray(&engine);
  ScriptObject* a = array.asObject();
  EXPECT_EQ(host.attachedClasses.back(), kArrayClassName);
  ScriptProperty* length = a->findPropertyByText("length");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->flags, PropertyFlags::DontEnumerate | PropertyFlags::DontDelete);
  // One past this index does not fit in a signed 32-bit length, so the length stays 0 instead of
  // wrapping to a negative number.
  a->setPropertyByText("2147483647", number(1), false, 0);  // no length after it in 32 bits
  EXPECT_EQ(a->length(), 0);
  // A fractional length is cut to its whole part, so 3.7 becomes 3.
  a->setPropertyByText("length", number(3.7), false, 0);
  EXPECT_EQ(a->length(), 3);
  // A plain object's length member is read as its number too.
  o->setPropertyByText("length", text("4"), false, 0);
  EXPECT_EQ(o->length(), 0);  // the neutral host converts no text
  o->setPropertyByText("length", number(5), false, 0);
  EXPECT_EQ(o->length(), 5);
}

TEST_F(ObjectMembersTest, ReleaseLeavesMarkedObjectsToTheCollector) {
  ScriptValue second(holder);
  // While the mark is set, clearing a value does not lower the count, which is why it still reads
  // 2 with only `holder` left.
  o->unreachedMark = 1;
  second.clear();
  EXPECT_EQ(o->referenceCount, 2);
  o->unreachedMark = 0;
  int objects = CoreContext::scriptObjectPool().pool().blocksInUse();
  // The hold keeps the memory block in use after the count reaches 0. Clearing `holder` and the
  // explicit release take the two references away, and only dropping the hold returns the block to
  // the pool, after which `o` must not be used.
  o->hold();
  holder.clear();
  o->release();  // the release the mark let pass
  EXPECT_EQ(o->referenceCount, 0);
  EXPECT_EQ(CoreContext::scriptObjectPool().pool().blocksInUse(), objects);  // held: still there
  EXPECT_TRUE(o->releaseHold());
  EXPECT_EQ(CoreContext::scriptObjectPool().pool().blocksInUse(), objects - 1);
}

TEST_F(ObjectMembersTest, ClipMembersGetVariablePathsAndBoundFields) {
  Timeline clip(&core);
  ScriptObject own(&core);
  own.setTimeline(&clip);
  own.engine_ = &engine;
  clip.scriptObject = &own;
  // The host must know the clip's path before the first set, because the member's path is built
  // from it: "/ball", a colon and "score".
  host.paths[&clip] = "/ball";

  ScriptProperty* m = own.setPropertyByText("score", number(1), true, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->value.sourcePath, nullptr);
  EXPECT_STREQ(m->value.sourcePath->text, "/ball:score");
  EXPECT_EQ(host.dirty, std::vector<std::string>{"/ball:score"});
  EXPECT_TRUE(m->flags & PropertyFlags::InDirtyTable);
  EXPECT_TRUE(m->flags & PropertyFlags::ForceFieldRefresh);
  // The member is already marked as being in the dirty table, so a second set does not file it
  // again, and it keeps its path.
  own.setPropertyByText("score", number(2), false, 0);
  EXPECT_EQ(host.dirty.size(), 1u);  // filed once
  EXPECT_STREQ(m->value.sourcePath->text, "/ball:score");

  // Deletion must take the path out of the dirty table and clear the fields bound to it; otherwise
  // both would still name a member that is gone.
  EXPECT_TRUE(own.deletePropertyByText("score"));
  EXPECT_EQ(host.undirtied, std::vector<std::string>{"/ball:score"});
  EXPECT_EQ(host.clearedFields, std::vector<std::string>{"/ball:score"});
  own.dispose();
}

TEST_F(ObjectMembersTest, DisposeCutsTheSelfReferenceAndReleasesEverything) {
  FakeContext context{1};
  // The context is current only while the object is created. The object counts itself in there,
  // and the count must fall back to 0 when it dies.
  engine.currentContext = asContext(context);
  ScriptValue v;
  v.setNewObject(&engine);
  engine.currentContext = nullptr;
  EXPECT_EQ(host.contextCounts[asContext(context)], 1);
  ScriptObject* object = v.asObject();
  ClipReference* self = object->selfReference();
  // This extra reference lets the self reference outlive its object, so the test can see that it
  // was cut off rather than left pointing at freed memory.
  self->addReference();
  object->setPropertyByText("s", text("member"), false, 0);
  object->setFunctionName("f");
  object->setName("/:v");
  // Being static, the variable can be written by a lambda that captures nothing.
  static int finalized = 0;
  object->finalizer = [](ScriptObject*, std::uintptr_t data) { finalized = static_cast<int>(data); };
  object->nativeData = 42;
  // This was the last reference, so the object is disposed of at once, and the finalizer receives
  // the 42 from nativeData.
  v.clear();
  EXPECT_EQ(finalized, 42);
  EXPECT_EQ(self->object, nullptr);
  EXPECT_EQ(self->resolve(false), nullptr);
  EXPECT_EQ(host.contextCounts[asContext(context)], 0);
  self->release();
}

}  // namespace
