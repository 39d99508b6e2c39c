/*
 * These tests drive script objects through one object that the fixture creates on its engine,
 * covering watches, accessor pairs, array lengths, element moves and clip event masks. Script
 * callbacks are lambdas that record what they were handed, and each test compares those records
 * with the values, flags and member list left on the object. Several tests repeat a scenario under
 * different versions, because guarding and visibility depend on the version that runs. Tests that
 * link prototypes by hand clear the objects at both ends before they finish.
 */
#include <string>
#include <vector>

#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/render/display/display_node.h"
#include "core/script/script_names.h"
#include "tests/script/script_fixture.h"

namespace {

class ObjectFeaturesTest : public ScriptTest {
 protected:
  // The holder value owns the object and `o` is only a borrowed pointer, so `o` must not be used
  // once the holder has been cleared or given another value.
  ObjectFeaturesTest() {
    holder.setNewObject(&engine);
    o = holder.asObject();
  }
  void TearDown() override {
    // The reference has to go before the base teardown, because the object was created on the
    // engine that the base fixture looks after.
    holder.clear();
    ScriptTest::TearDown();
  }
  // A new array holding the texts as its elements.
  ScriptValue arrayOf(std::vector<const char*> texts) {
    ScriptValue a;
    a.setNewArray(&engine);
    // Appending one at a time makes the length follow the number of texts and leaves the members
    // in index order. An empty list gives an array of length 0.
    for (const char* t : texts) a.asObject()->appendElement(text(t), 0);
    return a;
  }
  // The elements as texts, "U" for Undefined.
  std::vector<std::string> elements(ScriptObject* a) {
    std::vector<std::string> out;
    // The loop runs over indexes up to the length, not over members, so holes show up as "U". A
    // negative length gives an empty list, and a huge one would make this loop just as long.
    for (std::int32_t i = 0; i < a->length(); ++i) {
      ScriptValue v;
      a->element(i, v);
      out.push_back(v.isUndefined() ? "U" : textOf(v));
    }
    return out;
  }
  ScriptValue holder;
  ScriptObject* o = nullptr;
};

TEST_F(ObjectFeaturesTest, TheWatchAnswerIsWhatGetsStored) {
  struct Case {
    int answerArgument;  // -1: the constant
    // The callback receives the name, the old value, the new value and the user data. Answering
    // with argument 2 stores the 5 being set, while answering with the constant stores 77 and
    // shows that the answer replaces the new value.
    double stored;
  } cases[] = {{2, 5}, {-1, 77}};
  for (const Case& c : cases) {
    // Starting again from 1 gives both cases the same old value in argument 1, whatever the case
    // before left behind.
    o->setPropertyByText("w", number(1), false, 0);
    std::vector<std::string> seen;
    ScriptValue callback = function([&](ScriptObject* self, std::vector<ScriptValue>& args) {
      EXPECT_EQ(self, o);
      EXPECT_EQ(args.size(), 4u);
      // Numbers are recorded through std::to_string on a double, which gives "1.000000", so the
      // expected texts below are built in the same way.
      seen = {textOf(args[0]), std::to_string(args[1].asNumber()), std::to_string(args[2].asNumber()),
              textOf(args[3])};
      return c.answerArgument < 0 ? number(77) : args[static_cast<std::size_t>(c.answerArgument)];
    });
    NameReference w(name("w"));
    ASSERT_TRUE(o->addWatch(w.get(), callback, text("data")));
    o->setPropertyByText("w", number(5), false, 0);
    EXPECT_EQ(member(o, "w").asNumber(), c.stored);
    EXPECT_EQ(seen, (std::vector<std::string>{"w", std::to_string(1.0), std::to_string(5.0), "data"}));
    EXPECT_EQ(engine.depth(), 0);
    EXPECT_TRUE(o->removeWatch(w.get()));
    // A second removal finds nothing and says so. The set that follows is telling in the constant
    // case, where a watch still in place would store 77 instead of 6.
    EXPECT_FALSE(o->removeWatch(w.get()));
    o->setPropertyByText("w", number(6), false, 0);
    EXPECT_EQ(member(o, "w").asNumber(), 6);
  }
}

TEST_F(ObjectFeaturesTest, AWatchIsNotReenteredBelowVersion7) {
  for (int version : {6, 7}) {
    runAs(version);
    int calls = 0;
    ScriptValue callback = function([&](ScriptObject* self, std::vector<ScriptValue>& args) {
      // Only the first call sets again, which bounds the recursion. At version 6 the inner set
      // bypasses the watch, giving one call; at version 7 it enters the watch a second time and
      // stores 100, after which the outer set puts 1 over it.
      if (++calls == 1) self->setPropertyByText("r", number(100), false, 0);
      return args[2];
    });
    NameReference r(name("r"));
    o->addWatch(r.get(), callback, ScriptValue());
    o->setPropertyByText("r", number(1), false, 0);
    EXPECT_EQ(calls, version < 7 ? 1 : 2) << version;
    EXPECT_EQ(member(o, "r").asNumber(), 1) << version;  // the outer set stores last
    ScriptProperty* m = o->findPropertyByText("r");
    // Whichever guard the version used, both the flag and the counter must be back at rest, or
    // later sets would behave as if the watch were still running.
    EXPECT_EQ(m->flags & PropertyFlags::LegacyRunning, 0);
    EXPECT_EQ(m->nesting, 0);
    // Clearing removes the member with its watch, so the next version starts afresh and no watch
    // remains that refers to this round's `calls`.
    o->clear();
  }
}

TEST_F(ObjectFeaturesTest, ANewMemberShowsTheWatchTheInheritedValue) {
  ScriptValue proto;
  proto.setNewObject(&engine);
  proto.asObject()->setPropertyByText("inh", text("from proto"), false, 0);
  o->setPrototype(proto, 0);
  std::string old;
  ScriptValue callback = function([&](ScriptObject*, std::vector<ScriptValue>& args) {
    // The object has no member of its own here, so the old value has to come through the
    // prototype. The type check keeps a wrong value from being read as text and gives the
    // comparison something readable.
    old = args[1].isString() ? textOf(args[1]) : "not a string";
    return args[2];
  });
  NameReference inh(name("inh"));
  o->addWatch(inh.get(), callback, ScriptValue());
  o->setPropertyByText("inh", number(1), false, 0);
  EXPECT_EQ(old, "from proto");
  o->clear();
  proto.asObject()->clear();
}

// A watched name whose setter is inherited: the watch runs with the prototype's member marked,
// and the mark must come off again, or the setter stays blocked for every later set.
TEST_F(ObjectFeaturesTest, AWatchOnAnInheritedSetterLeavesTheSetterCallable) {
  for (int version : {6, 7}) {
    runAs(version);
    ScriptValue proto;
    proto.setNewObject(&engine);
    std::vector<double> setterSaw;
    ScriptValue setter = function([&](ScriptObject*, std::vector<ScriptValue>& args) {
      setterSaw.push_back(args[0].asNumber());
      return ScriptValue();
    });
    // A getter is required even though nothing reads the property, because an accessor pair
    // without a callable getter is refused.
    ScriptValue getter = function([](ScriptObject*, std::vector<ScriptValue>&) { return ScriptValue(); });
    ASSERT_TRUE(proto.asObject()->addAccessorProperty("s", getter, setter));
    o->setPrototype(proto, 0);
    ScriptValue callback = function([](ScriptObject*, std::vector<ScriptValue>& args) { return args[2]; });
    NameReference s(name("s"));
    ASSERT_TRUE(o->addWatch(s.get(), callback, ScriptValue()));
    // A mark left on after one set would silence the setter for the next, so the repetition would
    // leave fewer than 70 entries. The watch passes the new value through unchanged, which makes
    // the last entry 70.
    for (int i = 1; i <= 70; ++i) o->setPropertyByText("s", number(i), false, 0);
    ASSERT_EQ(setterSaw.size(), 70u) << version;
    EXPECT_EQ(setterSaw.back(), 70) << version;
    ScriptProperty* inherited = proto.asObject()->findPropertyByText("s");
    EXPECT_EQ(inherited->flags & PropertyFlags::LegacyRunning, 0) << version;
    EXPECT_EQ(inherited->nesting, 0) << version;
    o->clear();
    proto.asObject()->clear();
  }
}

TEST_F(ObjectFeaturesTest, WatchesAndAccessorsRefuseWhatCannotBeCalled) {
  ScriptValue f = function([](ScriptObject*, std::vector<ScriptValue>&) { return ScriptValue(); });
  ScriptValue plain;
  plain.setNewObject(&engine);
  ScriptValue null;
  null.setNull();
  NameReference n(name("n"));
  NameReference empty(name(""));
  // A callback must be callable, so a number and a plain object are both turned down. With a
  // proper function, the empty name and the null name are still refused.
  EXPECT_FALSE(o->addWatch(n.get(), number(1), ScriptValue()));
  EXPECT_FALSE(o->addWatch(n.get(), plain, ScriptValue()));
  EXPECT_FALSE(o->addWatch(empty.get(), f, ScriptValue()));
  EXPECT_FALSE(o->addWatch(nullptr, f, ScriptValue()));
  // The getter must be a function, while the setter may be a function or null. A plain object is
  // refused in either place, and so are a null or empty name.
  struct Case {
    const char* name;
    const ScriptValue* getter;
    const ScriptValue* setter;
    bool added;
  } cases[] = {
      {"a", &f, &f, true}, {"b", &f, &null, true}, {nullptr, &f, &f, false}, {"", &f, &f, false},
      {"c", &plain, &f, false}, {"d", &f, &plain, false}, {"e", &null, &f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(o->addAccessorProperty(c.name, *c.getter, *c.setter), c.added) << (c.name ? c.name : "null");
  }
  EXPECT_EQ(o->flags & ObjectFlags::HasAccessors, ObjectFlags::HasAccessors);
  // A second pair replaces the first.
  EXPECT_TRUE(o->addAccessorProperty("a", f, null));
  EXPECT_TRUE(o->findPropertyByText("a")->accessors->setter.isNull());
  o->clear();
}

TEST_F(ObjectFeaturesTest, NativeAccessorsAreInstalledOncePerClass) {
  ScriptValue proto;
  proto.setNewObject(&engine);
  ScriptValue second;
  second.setNewObject(&engine);
  o->setPrototype(proto, 0);
  second.asObject()->setPrototype(proto, 0);
  NativeFunction native = [](NativeCall*) {};
  // The list is a run of terminated names closed by an empty one: the written \0 after "height"
  // ends that name, and the literal's own terminator forms the empty entry.
  static const char kNames[] = "width\0height\0";
  // The pairs go onto the prototype, not onto the object itself. Each name takes two numbers from
  // the base, getter first: with base 10, width starts at 10 and height gets 12 and 13.
  ASSERT_TRUE(o->installNativeAccessors(kNames, native, 10));
  ScriptProperty* height = proto.asObject()->findPropertyByText("height");
  ASSERT_NE(height, nullptr);
  ASSERT_NE(height->accessors, nullptr);
  EXPECT_EQ(height->accessors->getter.asObject()->nativeData, 12u);
  EXPECT_EQ(height->accessors->setter.asObject()->nativeData, 13u);
  EXPECT_EQ(height->accessors->getter.asObject()->native, native);
  EXPECT_EQ(proto.asObject()->findPropertyByText("width")->accessors->getter.asObject()->nativeData, 10u);
  int members = 0;
  for (ScriptProperty* m = proto.asObject()->oldest; m; m = m->newer) ++members;
  // The second object shares the prototype that already carries the accessors, so the call
  // declines and the member count stays as it was.
  EXPECT_FALSE(second.asObject()->installNativeAccessors(kNames, native, 10));
  int after = 0;
  for (ScriptProperty* m = proto.asObject()->oldest; m; m = m->newer) ++after;
  EXPECT_EQ(after, members);
  ScriptValue orphan;
  orphan.setNewObject(&engine);
  EXPECT_FALSE(orphan.asObject()->installNativeAccessors(kNames, native, 10));  // no prototype
  o->clear();
  second.asObject()->clear();
  proto.asObject()->clear();
}

TEST_F(ObjectFeaturesTest, TheArgumentsMemberTakesTheEnginesPair) {
  // Both slots are filled before the accessor is added, because the pair is taken from the engine.
  // They hold different functions, so comparing with slot 0 really identifies the getter.
  engine.contextValues[0] = function([](ScriptObject*, std::vector<ScriptValue>&) { return ScriptValue(); });
  engine.contextValues[1] = function([](ScriptObject*, std::vector<ScriptValue>&) { return ScriptValue(); });
  ASSERT_TRUE(o->addArgumentsAccessor());
  ScriptProperty* m = o->findProperty(engine.wellKnown(WellKnownName::Arguments));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->accessors->getter.asObject(), engine.contextValues[0].asObject());
  EXPECT_TRUE(m->value.isUndefined());
  o->clear();
  // These values belong to the engine rather than to `o`, so clearing the object does not release
  // them.
  for (ScriptValue& v : engine.contextValues) v.clear();
}

TEST_F(ObjectFeaturesTest, SettingTheLengthDeletesTheTail) {
  struct Case {
    std::int32_t length;
    std::vector<std::string> left;
  } cases[] = {
      {2, {"a", "b"}}, {-1, {}}, {5, {"a", "b", "c", "d", "e"}}, {0, {}},
  };
  for (const Case& c : cases) {
    ScriptValue a = arrayOf({"a", "b", "c", "d", "e"});
    a.asObject()->setLength(c.length, true);
    EXPECT_EQ(a.asObject()->length(), c.length);
    EXPECT_EQ(elements(a.asObject()), c.left) << c.length;
    int elementMembers = 0;
    // Reading by index stops at the length and would miss leftovers, so the member list is counted
    // too. Each integer name adds one, which proves the tail was deleted and not merely hidden.
    for (ScriptProperty* m = a.asObject()->oldest; m; m = m->newer) elementMembers += m->name->isInteger();
    EXPECT_EQ(elementMembers, static_cast<int>(c.left.size())) << c.length;
    EXPECT_EQ(a.asObject()->findPropertyByText("length")->value.asNumber(), c.length);
  }
}

// A script may set a huge length; shortening from it deletes the elements that exist.
TEST_F(ObjectFeaturesTest, ShorteningFromAHugeLengthVisitsOnlyExistingElements) {
  ScriptValue a = arrayOf({"a", "b", "c"});
  a.asObject()->setPropertyByText("length", number(2147483647), false, 0);
  EXPECT_EQ(a.asObject()->length(), 2147483647);
  // Elements 1 and 2 go and element 0 stays. Stepping down through the indexes instead would take
  // over two billion rounds.
  a.asObject()->setLength(1, true);
  EXPECT_EQ(a.asObject()->length(), 1);
  EXPECT_EQ(elements(a.asObject()), std::vector<std::string>{"a"});
}

TEST_F(ObjectFeaturesTest, TheLengthWatchIsToldButDoesNotDecide) {
  ScriptValue a = arrayOf({"a"});
  std::vector<double> told;
  ScriptValue callback = function([&](ScriptObject*, std::vector<ScriptValue>& args) {
    told.push_back(args[2].asNumber());
    // Storing at index 3 makes the length 4, and the watch is told 4 as the new value. Its answer
    // of 1000 is ignored, unlike the answer of a watch on an ordinary member.
    return number(1000);
  });
  a.asObject()->addWatch(engine.wellKnown(WellKnownName::Length), callback, ScriptValue());
  a.asObject()->setPropertyByText("3", text("d"), false, 0);
  EXPECT_EQ(told, std::vector<double>{4});
  EXPECT_EQ(a.asObject()->length(), 4);
}

TEST_F(ObjectFeaturesTest, ElementOperations) {
  ScriptValue a = arrayOf({"a", "b"});
  ScriptObject* array = a.asObject();
  array->setElement(0, text("z"));
  EXPECT_EQ(array->newest->name->text, std::string("0"));  // set anew: the newest member
  EXPECT_EQ(elements(array), (std::vector<std::string>{"z", "b"}));
  ScriptValue last;
  // Last means the highest index, not the newest member: "0" is the newest after the set above,
  // yet "b" at index 1 is handed out.
  array->removeLastElement(last);
  EXPECT_EQ(textOf(last), "b");
  EXPECT_EQ(array->length(), 1);
  // The output starts as 3, so finding Undefined afterwards shows that an index past the end, or a
  // negative one, overwrites it rather than leaving it alone.
  ScriptValue out = number(3);
  array->element(7, out);
  EXPECT_TRUE(out.isUndefined());
  array->element(-1, out);
  EXPECT_TRUE(out.isUndefined());

  // A plain object keeps a length member of its own.
  o->appendElement(text("x"), 0);
  o->appendElement(text("y"), 0);
  EXPECT_EQ(o->length(), 2);
  EXPECT_EQ(elements(o), (std::vector<std::string>{"x", "y"}));
  o->removeLastElement(last);
  EXPECT_EQ(textOf(last), "y");
  EXPECT_EQ(o->length(), 2);  // only arrays shorten themselves
}

TEST_F(ObjectFeaturesTest, ShiftingElements) {
  struct Case {
    std::vector<const char*> start;
    std::int32_t by;
    std::vector<std::string> result;
  } cases[] = {
      {{"a", "b"}, 2, {"U", "U", "a", "b"}},
      {{"a", "b", "c"}, -1, {"b", "c"}},
      {{"a", "b", "c"}, -5, {}},
      {{"a"}, 0, {"a"}},
      {{}, 3, {}},
  };
  for (const Case& c : cases) {
    ScriptValue a = arrayOf(c.start);
    a.asObject()->shiftElements(c.by);
    EXPECT_EQ(elements(a.asObject()), c.result) << c.by;
  }
  ScriptValue a = arrayOf({"a"});
  a.asObject()->shiftElements(INT32_MAX);  // the length would not fit: nothing moves
  EXPECT_EQ(elements(a.asObject()), std::vector<std::string>{"a"});
}

TEST_F(ObjectFeaturesTest, ClipEventMasksFollowTheCharacterKind) {
  Movie movie(&core);
  movie.version = 6;
  CharacterRecord character{};
  DisplayNode node;
  node.character = &character;
  Timeline clip(&core);
  clip.movie = &movie;
  clip.node = &node;
  ScriptObject own(&core);
  // The object and the clip are linked by hand in both directions, and the object is given its
  // engine directly.
  own.setTimeline(&clip);
  own.engine_ = &engine;
  clip.scriptObject = &own;
  ScriptValue f = function([](ScriptObject*, std::vector<ScriptValue>&) { return ScriptValue(); });
  own.setPropertyByText(eventHandlerName(5), f, false, 0);   // pointer released
  own.setPropertyByText(eventHandlerName(6), f, false, 0);   // any key pressed
  own.setPropertyByText(eventHandlerName(11), f, false, 0);  // button released
  struct Case {
    CharacterKind kind;
    int version;
    std::uint32_t mask;
  } cases[] = {
      {CharacterKind::NestedTimeline, 6, 0x20 | 0x40 | 0x800},
      {CharacterKind::Button, 6, 0x40 | 0x800},
      {CharacterKind::EditableText, 6, 0x800},
      {CharacterKind::NestedTimeline, 5, 0},
  };
  for (const Case& c : cases) {
    character.kind = c.kind;
    movie.version = c.version;
    EXPECT_EQ(own.eventMaskBits(), c.mask) << static_cast<int>(c.kind) << " v" << c.version;
  }
  // The node and the movie are locals like the clip, so the clip drops its pointers to them before
  // teardown begins.
  clip.node = nullptr;
  clip.movie = nullptr;
  own.dispose();
}

TEST_F(ObjectFeaturesTest, EventMasksGatherPrototypesUpTo256) {
  std::vector<ScriptValue> chain(256);
  for (auto& link : chain) link.setNewObject(&engine);
  // The last link gets no prototype, so the chain ends by itself. Since `o` points at chain[0],
  // chain[i] is prototype number i + 1.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain[i].asObject()->setPrototype(chain[i + 1], 0);
  o->setPrototype(chain[0], 0);
  chain[0].asObject()->eventMask = 0x1;
  chain[254].asObject()->eventMask = 0x2;  // the 255th prototype
  chain[255].asObject()->eventMask = 0x4;  // the 256th: the walk stops there
  // The first two masks combine to 0x1 | 0x2 = 0x3, and 0x4 lies beyond the limit. Hitting the
  // limit also aborts the engine, although this chain is finite, so the abort is reset before the
  // cleanup.
  EXPECT_EQ(o->eventMaskBits(), 0x3u);
  EXPECT_TRUE(engine.aborted());
  engine.clearAbort();
  o->clear();
  for (auto& link : chain) link.asObject()->clear();
}

}  // namespace
