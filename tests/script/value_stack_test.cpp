/*
 * Exercises the engine's value stack and its separate list of unwind values. Strings are used
 * where ownership matters, because their reference count tells a copy from a move and shows
 * whether a count was lost when the slots moved to a larger block. The failing calls start from an
 * output that already holds a value, so that it is clear whether they overwrite it.
 */
#include <cmath>

#include "tests/script/script_fixture.h"

namespace {

using ValueStackTest = ScriptTest;

TEST_F(ValueStackTest, GrowsFrom128ByDoublingAndKeepsTheValues) {
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(engine.pushNumber(i));
  EXPECT_EQ(engine.stack.capacity, 128);
  ScriptValue s = text("top");
  ASSERT_TRUE(engine.pushCopy(s));
  EXPECT_EQ(engine.stack.capacity, 256);
  EXPECT_EQ(engine.depth(), 129);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(engine.slot(i).asNumber(), i);
  EXPECT_EQ(textOf(engine.top()), "top");
  EXPECT_EQ(s.asStringData()->referenceCount, 2);
  // The depth is 129, and 127 more numbers bring it to exactly 256, so the next push has to grow
  // the stack while its source lies in the old slots.
  for (int i = 129; i < 256; ++i) ASSERT_TRUE(engine.pushNumber(i));
  // Duplicating the top while the stack is full: the copy survives the move of the slots.
  ASSERT_TRUE(engine.pushCopy(engine.slot(128)));
  EXPECT_EQ(engine.stack.capacity, 512);
  EXPECT_EQ(textOf(engine.top()), "top");
  EXPECT_EQ(s.asStringData()->referenceCount, 3);
}

TEST_F(ValueStackTest, NoPushWhileScriptsAreAborted) {
  engine.pushNumber(1);
  engine.abortScripts();
  EXPECT_FALSE(engine.pushSlot());
  EXPECT_FALSE(engine.pushNumber(2));
  ScriptValue s = text("dropped");
  EXPECT_FALSE(engine.pushMove(s));
  // Refused pushes leave both depth and top as they were.
  EXPECT_EQ(engine.depth(), 1);
  EXPECT_EQ(engine.top().asNumber(), 1);
  engine.clearAbort();
  EXPECT_TRUE(engine.pushNumber(2));
}

TEST_F(ValueStackTest, PopsOfAnEmptyStackGiveUndefined) {
  ScriptValue out = number(5);
  EXPECT_FALSE(engine.popValue(out));
  EXPECT_TRUE(out.isUndefined());
  out.setNumber(5);
  EXPECT_FALSE(engine.peekTop(out));
  EXPECT_TRUE(out.isUndefined());
  EXPECT_FALSE(engine.dropTop());
  EXPECT_TRUE(std::isnan(engine.popNumber()));
  char* t = engine.popText();
  EXPECT_STREQ(t, "");
  freeMemory(t);
}

TEST_F(ValueStackTest, PopNumberTakesANumberInPlace) {
  NameReference path(name("/:n"));
  engine.pushNumber(2.5);
  engine.top().setSourcePath(path.get());
  host.numberConversions = 0;
  EXPECT_EQ(engine.popNumber(), 2.5);
  EXPECT_EQ(host.numberConversions, 0);
  EXPECT_EQ(engine.depth(), 0);
  // Slot 0 now lies above the top. Taking the number directly must still empty the slot, or it
  // would go on holding a count on the path.
  EXPECT_TRUE(engine.slot(0).isUndefined());
  EXPECT_EQ(engine.slot(0).sourcePath, nullptr);
  EXPECT_EQ(path.get()->referenceCount(), 1);

  engine.pushCopy(text("7"));
  engine.popNumber();
  EXPECT_EQ(host.numberConversions, 1);  // anything else is converted
}

TEST_F(ValueStackTest, PeekCopiesAndPopMoves) {
  engine.pushCopy(text("v"));
  ScriptValue peeked, popped;
  EXPECT_TRUE(engine.peekTop(peeked));
  // One count is the slot's and one is peeked's.
  EXPECT_EQ(peeked.asStringData()->referenceCount, 2);
  EXPECT_TRUE(engine.popValue(popped));
  // Still 2, since the slot's count passed to popped.
  EXPECT_EQ(popped.asStringData()->referenceCount, 2);
  EXPECT_EQ(engine.depth(), 0);
  engine.pushNumber(1);
  engine.pushNumber(2);
  engine.pushNumber(3);
  engine.cutStackTo(1);
  EXPECT_EQ(engine.depth(), 1);
  EXPECT_EQ(engine.top().asNumber(), 1);
}

TEST_F(ValueStackTest, UnwindValuesComeBackNewestFirst) {
  engine.pushUnwindValue(number(1));
  engine.pushUnwindValue(text("two"));
  ScriptValue out;
  engine.popUnwindValue(&out);
  EXPECT_EQ(textOf(out), "two");
  engine.popUnwindValue(&out);
  EXPECT_EQ(out.asNumber(), 1);
  EXPECT_EQ(engine.unwindValues, nullptr);
  out.setNumber(9);
  engine.popUnwindValue(&out);  // empty list: out untouched
  EXPECT_EQ(out.asNumber(), 9);
  engine.pushUnwindValue(text("dropped"));
  // Without an output the newest value is discarded, and its entry still leaves the list.
  engine.popUnwindValue(nullptr);
  EXPECT_EQ(engine.unwindValues, nullptr);
}

}  // namespace
