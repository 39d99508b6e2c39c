/*
 * Exercises how a ScriptValue takes, shares, moves and drops strings, objects and clips, together
 * with the source path carried beside them. Reference counts are read after the steps, so a copy
 * that did not count or a clear that gave back too much shows as a wrong number. Where a value is
 * overwritten from inside the object it alone holds, the pool's blocks in use show that the object
 * really went. Access questions and clip paths are answered by the host double.
 */
#include <cmath>

#include "core/movie/timeline.h"
#include "core/script/script_value.h"
#include "tests/script/script_fixture.h"

namespace {

using ScriptValueTest = ScriptTest;

TEST_F(ScriptValueTest, StringsFromTextFollowTheMovieVersion) {
  // Null and empty text differ: null gives Undefined in versions 4 and 5 but an empty string in 6,
  // while "" is a String already in 5.
  struct Case {
    const char* text;
    int version;
    ValueType type;
    const char* expected;
  } cases[] = {
      {nullptr, 5, ValueType::Undefined, ""},
      {nullptr, 4, ValueType::Undefined, ""},
      {nullptr, 6, ValueType::String, ""},
      {"", 5, ValueType::String, ""},
      {"abc", 5, ValueType::String, "abc"},
      {"h\xc3\xa9", 6, ValueType::String, "h\xc3\xa9"},
  };
  for (const Case& c : cases) {
    ScriptValue v;
    // Starting from a number shows that the Undefined cases drop the old content and do not just
    // leave a fresh value alone.
    v.setNumber(1);
    bool made = v.setString(c.text, c.version);
    EXPECT_EQ(v.type, c.type) << (c.text ? c.text : "null") << " v" << c.version;
    EXPECT_EQ(made, c.type == ValueType::String);
    if (v.isString()) {
      EXPECT_EQ(textOf(v), c.expected);
    }
  }
}

TEST_F(ScriptValueTest, CopiesShareOneStringRecordUntilTheLastIsCleared) {
  ScriptValue a = text("shared");
  Utf16StringData* record = a.asStringData();
  ScriptValue b(a);
  ScriptValue c;
  c = b;
  EXPECT_EQ(b.asStringData(), record);
  EXPECT_EQ(c.asStringData(), record);
  EXPECT_EQ(record->referenceCount, 3);
  a.clear();
  // Overwriting gives the string back just as clear does, so the three holders are down to c
  // alone.
  b.setNumber(2);
  EXPECT_EQ(record->referenceCount, 1);
  EXPECT_EQ(textOf(c), "shared");
  // c's destructor frees the record; the sanitizer run reports a leak or a double free.
}

TEST_F(ScriptValueTest, MoveAndPathRulesOfCopies) {
  NameReference pathA(name("/:a"));
  NameReference pathB(name("/:b"));
  ScriptValue source = text("x");
  source.setSourcePath(pathA.get());
  ScriptValue kept = number(1);
  kept.setSourcePath(pathB.get());

  ScriptValue copied;
  // assign brings the path along with the value, while assignKeepingPath takes the value alone.
  // The two calls therefore add one holder to pathA, not two.
  copied.assign(source);
  EXPECT_EQ(copied.sourcePath, pathA.get());
  kept.assignKeepingPath(source);
  EXPECT_EQ(kept.sourcePath, pathB.get());
  EXPECT_EQ(textOf(kept), "x");
  EXPECT_EQ(pathA.get()->referenceCount(), 3);  // ours, source's, copied's

  ScriptValue moved;
  moved.moveFrom(source);
  EXPECT_TRUE(source.isUndefined());
  EXPECT_EQ(source.sourcePath, nullptr);
  EXPECT_EQ(moved.sourcePath, pathA.get());
  EXPECT_EQ(pathA.get()->referenceCount(), 3);  // moved, not counted again
  // Source and target are the same here: emptying the target first would destroy the value before
  // it was read.
  moved.moveFrom(moved);
  EXPECT_EQ(textOf(moved), "x");
  copied.assign(copied);
  EXPECT_EQ(textOf(copied), "x");
}

// The object's only holder takes the value of the object's own member: the object must
// survive until the copy is complete.
TEST_F(ScriptValueTest, AssigningAMemberOntoItsObjectsOnlyHolder) {
  ScriptValue holder;
  ASSERT_TRUE(holder.setNewObject(&engine));
  ScriptObject* o = holder.asObject();
  ScriptValue inner;
  ASSERT_TRUE(inner.setNewObject(&engine));
  ScriptObject* innerObject = inner.asObject();
  ASSERT_NE(o->setPropertyByText("inner", inner, false, 0), nullptr);
  ASSERT_NE(o->setPropertyByText("s", text("kept"), false, 0), nullptr);
  // Leaves the member as innerObject's only holder, so the object would go together with o unless
  // the assignment counts it first.
  inner.clear();
  EXPECT_EQ(innerObject->referenceCount, 1);

  int objects = CoreContext::scriptObjectPool().pool().blocksInUse();
  // The source lies inside o, which holder alone keeps alive. Letting go of o first would free the
  // member being read. With the copy made first, innerObject is counted by both holder and the
  // member, and falls back to 1 when o takes its member along.
  holder.assign(o->findPropertyByText("inner")->value);
  ASSERT_TRUE(holder.isObject());
  EXPECT_EQ(holder.asObject(), innerObject);
  EXPECT_EQ(innerObject->referenceCount, 1);
  EXPECT_EQ(CoreContext::scriptObjectPool().pool().blocksInUse(), objects - 1);  // o went after the copy

  // The same with a string, whose record would otherwise go with the object that holds the member.
  ScriptValue second;
  second.setNewObject(&engine);
  second.asObject()->setPropertyByText("s", text("kept"), false, 0);
  second.assign(second.asObject()->findPropertyByText("s")->value);
  ASSERT_TRUE(second.isString());
  EXPECT_EQ(textOf(second), "kept");
}

TEST_F(ScriptValueTest, SetObjectAsksForObjectsOfAnotherContext) {
  FakeContext mine{1}, theirs{2};
  ScriptValue v;
  v.setNewObject(&engine);
  ScriptObject* o = v.asObject();
  o->setSecurityContext(asContext(theirs));

  struct Case {
    SecurityContext* running;
    bool allow;
    bool stored;
    int questions;
  } cases[] = {
      {nullptr, false, true, 0},             // no running code: nothing to check
      {asContext(theirs), false, true, 0},   // the object's own context
      {asContext(mine), false, false, 1},    // refused
      {asContext(mine), true, true, 1},      // allowed
  };
  for (const Case& c : cases) {
    engine.currentContext = c.running;
    host.allowAccess = c.allow;
    host.accessQuestions = 0;
    // A number beforehand shows that a refusal leaves Undefined and not the old value.
    ScriptValue target = number(3);
    EXPECT_EQ(target.setObject(o), c.stored);
    EXPECT_EQ(target.isObject(), c.stored);
    EXPECT_EQ(target.isUndefined(), !c.stored);
    EXPECT_EQ(host.accessQuestions, c.questions);
    if (c.questions) {
      EXPECT_EQ(host.lastAccessMode, 0);
    }
  }
  engine.currentContext = nullptr;
  // Each target was destroyed at the end of its pass, so v is the only holder again.
  EXPECT_EQ(o->referenceCount, 1);
  ScriptValue again(v);
  EXPECT_TRUE(again.setObject(o));  // the same object: nothing changes
  EXPECT_EQ(o->referenceCount, 2);
  EXPECT_FALSE(again.setObject(nullptr));
  EXPECT_TRUE(again.isUndefined());
  v.clear();
  // The host adds one for a context retained and takes one off for a context released; 0 means the
  // destroyed object gave back what it took.
  EXPECT_EQ(host.contextCounts[asContext(theirs)], 0);
}

TEST_F(ScriptValueTest, ClipValuesOfOneClipShareItsSelfReference) {
  Timeline clip(&core);
  ScriptObject own(&core);
  own.setTimeline(&clip);
  own.engine_ = &engine;
  clip.scriptObject = &own;
  host.paths[&clip] = "_level0.ball";

  ScriptValue a, b, c;
  ASSERT_TRUE(a.setClip(&clip));
  ASSERT_TRUE(b.setObject(&own));  // a clip's own object is stored as a Clip value
  ASSERT_TRUE(b.isClip());
  c = a;
  EXPECT_EQ(a.asClip(), b.asClip());
  EXPECT_EQ(a.asClip(), c.asClip());
  EXPECT_EQ(a.asClip()->count, 4);  // the object's own count and three values
  EXPECT_STREQ(a.asClip()->path, "_level0.ball");
  // One value letting go must not disturb the reference the others share: b still leads to the
  // clip.
  a.clear();
  EXPECT_EQ(b.timeline(), &clip);
  EXPECT_EQ(b.asClip()->resolve(false), &own);
  EXPECT_EQ(own.referenceCount, 0);  // never counted

  // This timeline was given no script object, so there is nothing to refer to; the number is
  // dropped all the same.
  Timeline bare(&core);
  ScriptValue none = number(1);
  EXPECT_FALSE(none.setClip(&bare));
  EXPECT_TRUE(none.isUndefined());
  // dispose is called by hand, ahead of the values' destructors, so they let go of the shared
  // reference first.
  b.clear();
  c.clear();
  own.dispose();
}

TEST_F(ScriptValueTest, StringTextIsANewCopy) {
  ScriptValue v = text("abc");
  char* t = v.stringText();
  EXPECT_STREQ(t, "abc");
  freeMemory(t);
  // An empty string gives "" and not null, and the caller frees that text like any other.
  ScriptValue empty;
  empty.setUtf16String(Utf16String{});
  ASSERT_TRUE(empty.isString());
  t = empty.stringText();
  EXPECT_STREQ(t, "");
  freeMemory(t);
}

}  // namespace
