// Object and Function from scripts: watches, accessors, call and apply, broadcasting.
#include <string>

#include "tests/builtins/builtins_fixture.h"

namespace {

using ObjectNatives = BuiltinsTest;

// f(a, b) answers this.x + a + b.
const char kSumFunction[] = R"(
        function "f" ("a", "b") {
          push "this"
          get_variable
          push "x"
          get_member
          push "a"
          get_variable
          add
          push "b"
          get_variable
          add
          return
        }
        push "o", "x", 10, 1
        init_object
        set_variable
)";

// Script arguments are pushed last first, so list goes on the stack before o and the count 2
// follows. The f pushed next is the object whose apply is called. Inside f, this is o with x 10,
// and the two list elements fill a and b: 10 + 5 + 20 = 35.
TEST_F(ObjectNatives, ApplyPassesTheArrayElementsInOrder) {
  run(7, std::string(kSumFunction) +
             "push \"list\", 20, 5, 2\ninit_array\nset_variable\n" + "push \"s\"\n" +
             // s = f.apply(o, list)
             "push \"list\"\nget_variable\npush \"o\"\nget_variable\npush 2, \"f\"\nget_variable\npush \"apply\"\n"
             "call_method\nset_variable\nend");
  EXPECT_EQ(variable("s"), "number 35");
}

TEST_F(ObjectNatives, CallWithAnObjectThis) {
  // Unlike apply, call takes its arguments loose: o, 1 and 2 are three arguments, the first
  // becomes this, and 10 + 1 + 2 gives 13. The second half calls apply with a count of 0, so f
  // gets neither a this object nor values for a and b.
  run(7, std::string(kSumFunction) +
             "push \"r\", 2, 1, \"o\"\nget_variable\npush 3, \"f\"\nget_variable\npush \"call\"\ncall_method\nset_variable\n"
             "push \"n\", 0, \"f\"\nget_variable\npush \"apply\"\ncall_method\nset_variable\nend");
  EXPECT_EQ(variable("r"), "number 13");
  // Without a this object the global object runs it: its x is Undefined.
  EXPECT_EQ(variable("n"), "number NaN");
}

// The function given to watch runs on assignment, and what it returns is stored in place of the
// assigned value. Here o.x = 5 calls twice with 5 as "new", so 10 is stored.
TEST_F(ObjectNatives, AWatchChangesTheStoredValue) {
  // The object o is still empty when watch is called, so a watch can be set on a member that does
  // not exist yet. The answer of the first watch call is popped; w keeps that of the second, on
  // plain x.
  run(7, R"(
        function "twice" ("name", "old", "new") {
          push "new"
          get_variable
          push 2
          multiply
          return
        }
        push "o", 0
        init_object
        set_variable
        push "twice"
        get_variable
        push "\"x\"", 2, "o"
        get_variable
        push "watch"
        call_method
        pop
        push "w", "twice"
        get_variable
        push "x", 2, "o"
        get_variable
        push "watch"
        call_method
        set_variable
        push "o"
        get_variable
        push "x", 5
        set_member
        push "r", "o"
        get_variable
        push "x"
        get_member
        set_variable
        push "u", "x", 1, "o"
        get_variable
        push "unwatch"
        call_method
        set_variable
        push "few", "x", 1, "o"
        get_variable
        push "watch"
        call_method
        set_variable
        end)");
  EXPECT_EQ(variable("w"), "boolean 1");
  EXPECT_EQ(variable("r"), "number 10");
  EXPECT_EQ(variable("u"), "boolean 1");
  // With only a name and no function there is nothing to call, and watch answers false.
  EXPECT_EQ(variable("few"), "boolean 0");
}

// Listeners A and B; A's method takes itself off the list. Answers count (A adds 1, B 10)
// and the broadcast's answer.
const char kBroadcast[] = R"(
        push "count", 0
        set_variable
        push "list", 0
        init_array
        set_variable
        function "fa" () {
          push "count", "count"
          get_variable
          push 1
          add
          set_variable
          push 0, "list"
          get_variable
          push "shift"
          call_method
          pop
        }
        function "fb" () {
          push "count", "count"
          get_variable
          push 10
          add
          set_variable
        }
        push "A", 0
        init_object
        set_variable
        push "A"
        get_variable
        push "m", "fa"
        get_variable
        set_member
        push "B", 0
        init_object
        set_variable
        push "B"
        get_variable
        push "m", "fb"
        get_variable
        set_member
        push "B"
        get_variable
        push "A"
        get_variable
        push 2, "list"
        get_variable
        push "push"
        call_method
        pop
        push "caster", "listeners", "list"
        get_variable
        push 1
        init_object
        set_variable
        push "caster"
        get_variable
        push "send", 12, 101, 2, "__nativeFunction"
        call_function
        set_member
        push "r", "m", 1, "caster"
        get_variable
        push "send"
        call_method
        set_variable
        push "none", "absent", 1, "caster"
        get_variable
        push "send"
        call_method
        set_variable
        end
)";

// The first send calls A, which shifts itself off the list, and then still calls B: 0 + 1 + 10 =
// 11. By the second send the list holds B alone, which has no "absent" method, so count stays at
// 11.
TEST_F(ObjectNatives, BroadcastVersion7CallsEveryListenerOfTheListAsItWas) {
  run(7, kBroadcast);
  EXPECT_EQ(variable("count"), "number 11");
  EXPECT_EQ(variable("r"), "boolean 1");
  EXPECT_EQ(variable("none"), "boolean 1") << "a listener without the method still counts";
}

// A runs at index 0 and its shift moves B down into that place. The walk goes on to index 1, now
// past the end, so B's method is not called and count stops at 1.
TEST_F(ObjectNatives, BroadcastVersion6WalksTheLiveListAndSkipsTheNext) {
  run(6, kBroadcast);
  EXPECT_EQ(variable("count"), "number 1");
}

// The caster has a listeners array, but it is empty. That answer differs from the true given when
// listeners exist but lack the method.
TEST_F(ObjectNatives, BroadcastWithoutListenersAnswersUndefined) {
  run(7, R"(
        push "caster", "listeners", 0
        init_array
        push 1
        init_object
        set_variable
        push "caster"
        get_variable
        push "send", 12, 101, 2, "__nativeFunction"
        call_function
        set_member
        push "r", "m", 1, "caster"
        get_variable
        push "send"
        call_method
        set_variable
        end)");
  EXPECT_EQ(variable("r"), "undefined");
}

// The accessor gets the name, the getter and the setter, in that order. Reading o.p then runs the
// getter, which gives 42.
TEST_F(ObjectNatives, AccessorMembersAndEnumerableTest) {
  run(7, R"(
        function "get" () {
          push 42
          return
        }
        function "set" ("v") {
        }
        push "o", 0
        init_object
        set_variable
        push "set"
        get_variable
        push "get"
        get_variable
        push "p", 3, "o"
        get_variable
        push "addAccessor"
        call_method
        pop
        push "r", "o"
        get_variable
        push "p"
        get_member
        set_variable
        push "bad", "get"
        get_variable
        push "p", 2, "o"
        get_variable
        push "addAccessor"
        call_method
        set_variable
        push "e", "toString", 1, "o"
        get_variable
        push "propertyIsEnumerable"
        call_method
        set_variable
        end)");
  EXPECT_EQ(variable("r"), "number 42");
  // Two arguments, a name and a getter without a setter, are refused with false.
  EXPECT_EQ(variable("bad"), "boolean 0");
  // The script did not put toString on o itself, so it does not count as an enumerable member of
  // o.
  EXPECT_EQ(variable("e"), "boolean 0");
}

}  // namespace
