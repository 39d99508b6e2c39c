#include "tests/script/interpreter_fixture.h"

namespace {

// Branches, fused comparisons, registers, scopes, functions and exceptions. Each case
// leaves its answer in r.
const ScriptCase kControlCases[] = {
    // A comparison followed by if branches without pushing; a not inverts, two cancel.
    {7, R"(push "r", 1, 2
numbers_equal
not
if differ
push "same"
jump done
differ: push "differ"
done: set_variable)", "string differ"},
    {7, R"(push "r", 2, 2
numbers_equal
not
not
if same
push "differ"
jump done
same: push "same"
done: set_variable)", "string same"},
    // Nothing is left on the stack by the fused form: the value under it is still r's.
    {7, R"(push "r", "below", 1, 1
strict_equals
if t
t: set_variable)", "string below"},
    {7, R"(push "r", "a", "b"
texts_less
not
if no
push "yes"
jump done
no: push "no"
done: set_variable)", "string yes"},
    {7, R"(push "r", 3, 1
greater
if bigger
push "smaller"
jump done
bigger: push "bigger"
done: set_variable)", "string bigger"},
    // A loop with a counter variable.
    {7, R"(push "i", 0
set_variable
push "r", 0
set_variable
loop: push "r"
push "r"
get_variable
push "i"
get_variable
add
set_variable
push "i"
push "i"
get_variable
increment
set_variable
push "i"
get_variable
push 10
less
if loop)", "number 45"},
    // Registers outside register-form functions: the four run registers.
    {7, R"(push 5
store_register 3
pop
push "r", reg 3
set_variable)", "number 5"},
    {7, R"(push 5
store_register 4
pop
push "r", reg 4
set_variable)", "undefined"},
    // Store followed by pop moves the value: the stack below is untouched.
    {7, R"(push "r", 9
store_register 0
pop
push reg 0
set_variable)", "number 9"},
    // with: members of the object are variables inside the body.
    {7, R"(push "x", 4, 1
init_object
with {
  push "r", "x"
  get_variable
  set_variable
})", "number 4"},
    // Function definition and call, arguments first-popped first.
    {7, R"(function "f" ("a", "b") {
  push "a"
  get_variable
  push "b"
  get_variable
  subtract
  return
}
push "r", 1, 10, 2, "f"
call_function
set_variable)", "number 9"},
    // A function without return gives Undefined.
    {7, R"(function "f" () { }
push "r", 0, "f"
call_function
set_variable)", "undefined"},
    // Register form: parameters in registers, this and arguments preloaded.
    {7, R"(function2 "g" (reg 3 "x", reg 4 "y") registers 5 flags preload_this|preload_arguments {
  push reg 3, reg 4
  add
  push reg 2, "length"
  get_member
  add
  return
}
push "r", 5, 7, 2, "g"
call_function
set_variable)", "number 14"},
    // A register function that keeps nothing by name makes its activation object only when
    // its code needs one: for a local, for a closure over it, below a with or a catch scope.
    {7, R"(function2 "g" (reg 1 "x") registers 2 flags no_this|no_arguments {
  push "v", reg 1
  define_local
  function2 "inner" () registers 1 flags no_this|no_arguments {
    push "v"
    get_variable
    return
  }
  push 0, "inner"
  call_function
  return
}
push "r", 6, 1, "g"
call_function
set_variable)", "number 6"},
    {7, R"(function2 "g" () registers 1 flags no_this|no_arguments {
  push "k", 2, 1
  init_object
  with {
    push "k"
    get_variable
    store_register 0
    pop
  }
  try {
    push reg 0
    throw
  } catch "e" {
    push "e"
    get_variable
    return
  }
}
push "r", 0, "g"
call_function
set_variable)", "number 2"},
    {7, R"(push "x", "outer"
set_variable
function2 "g" () registers 1 flags no_this|no_arguments {
  push "x"
  get_variable
  return
}
push "r", 0, "g"
call_function
set_variable)", "string outer"},
    // Recursion through the context stack.
    {7, R"(function2 "fib" (reg 1 "n") registers 2 {
  push reg 1, 2
  less
  if small
  push reg 1, 1
  subtract
  push 1, "fib"
  call_function
  push reg 1, 2
  subtract
  push 1, "fib"
  call_function
  add
  return
small:
  push reg 1
  return
}
push "r", 15, 1, "fib"
call_function
set_variable)", "number 610"},
    // Local variables stay in the function.
    {7, R"(push "v", "outer"
set_variable
function "f" () {
  push "v", "inner"
  define_local
  push "v"
  get_variable
  return
}
push "r", 0, "f"
call_function
push "v"
get_variable
add
set_variable)", "string innerouter"},
    // Methods: this is the object.
    {7, R"(push "o", 0
init_object
set_variable
push "o"
get_variable
push "k", 3
set_member
push "o"
get_variable
push "m"
function () {
  push "this"
  get_variable
  push "k"
  get_member
  return
}
set_member
push "r", 0, "o"
get_variable
push "m"
call_method
set_variable)", "number 3"},
    // Constructors push the new object; a return value is dropped.
    {7, R"(function "C" () {
  push "this"
  get_variable
  push "k", 8
  set_member
  push 99
  return
}
push "r", 0, "C"
construct
push "k"
get_member
set_variable)", "number 8"},
    {7, R"(function "C" () { }
push "o", 0, "C"
construct
set_variable
push "r", "o"
get_variable
push "C"
get_variable
instance_of
set_variable)", "boolean 1"},
    {7, R"(function "C" () { }
function "D" () { }
push "r", "D"
get_variable
push 0, "C"
construct
cast
set_variable)", "null"},
    // Arrays and objects from the stack.
    {7, R"(push "a", "x", "y", "z", 3
init_array
set_variable
push "r", "a"
get_variable
push 0
get_member
set_variable)", "string z"},
    {7, R"(push "r", 1, 2, 2
init_array
push "length"
get_member
set_variable)", "number 2"},
    {7, R"(push "r", -1
init_array
set_variable)", "undefined"},
    {7, R"(push "r", "k", "v", 1
init_object
push "k"
get_member
set_variable)", "string v"},
    // Enumeration pushes null first, then the names.
    {7, R"(push "r", "a", 1, "b", 2, 2
init_object
enumerate_object
pop
pop
null_check: push null
strict_equals
set_variable)", "boolean 1"},
    // A name present on the object and its prototype is listed once, own names pushed
    // first (so read last).
    {7, R"(function "C" () { }
push "C"
get_variable
push "prototype"
get_member
store_register 1
pop
push reg 1, "k", 2
set_member
push reg 1, "j", 3
set_member
push "o", 0, "C"
construct
set_variable
push "o"
get_variable
push "k", 1
set_member
push "r", ""
set_variable
push "o"
get_variable
enumerate_object
loop:
  store_register 0
  pop
  push reg 0, null
  strict_equals
  if done
  push "r", "r"
  get_variable
  push reg 0
  add
  set_variable
  jump loop
done:)", "string jk"},
    // A function defined by name inside a function: a local from version 6, a timeline
    // variable below it.
    {6, R"(function "outer" () {
  function "inner" () { }
}
push 0, "outer"
call_function
pop
push "r", "inner"
get_variable
type_of
set_variable)", "string undefined"},
    {5, R"(function "outer" () {
  function "inner" () { }
}
push 0, "outer"
call_function
pop
push "r", "inner"
get_variable
type_of
set_variable)", "string function"},
    // Deletion.
    {7, R"(push "o", "k", 1, 1
init_object
set_variable
push "r", "o"
get_variable
push "k"
delete_member
set_variable)", "boolean 1"},
    {7, R"(push "r", 5, "k"
delete_member
set_variable)", "boolean 0"},
    {6, R"(push "k", 1
set_variable
push "r", 5, "k"
delete_member
set_variable)", "boolean 1"},
    {7, R"(push "gone", 1
set_variable
push "r", "gone"
delete_variable
set_variable)", "boolean 1"},
    // Extends: the subclass's prototype inherits from the superclass's.
    {7, R"(function "A" () { }
function "B" () { }
push "A"
get_variable
push "prototype"
get_member
push "hello", 5
set_member
push "B"
get_variable
push "A"
get_variable
extends
push "r", 0, "B"
construct
push "hello"
get_member
set_variable)", "number 5"},
    // Implements: an instance of a class is an instance of its interface.
    {7, R"(function "I" () { }
function "C" () { }
push "I"
get_variable
push 1, "C"
get_variable
implements
push "r", 0, "C"
construct
push "I"
get_variable
instance_of
set_variable)", "boolean 1"},
};

class ControlActions : public InterpreterTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ControlActions, LeaveTheirResult) {
  run(GetParam().version, GetParam().source);
  EXPECT_EQ(variable("r"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ControlActions, ::testing::ValuesIn(kControlCases));

// try, catch and finally. Each case leaves a trace of what ran in r.
const ScriptCase kExceptionCases[] = {
    {7, R"(push "r", "start"
set_variable
try {
  push "e"
  throw
} catch "x" {
  push "r", "caught "
  push "x"
  get_variable
  add
  set_variable
})", "string caught e"},
    {7, R"(push "r", ""
set_variable
try {
  push "r", "t"
  set_variable
} finally {
  push "r", "r"
  get_variable
  push "f"
  add
  set_variable
})", "string tf"},
    // The value goes to a register.
    {7, R"(try {
  push 42
  throw
} catch reg 2 {
  push "r", reg 2
  set_variable
})", "number 42"},
    // A rethrow from the catch part runs the finally part, then reaches the outer catch.
    {7, R"(push "r", ""
set_variable
try {
  try {
    push "first"
    throw
  } catch "x" {
    push "second"
    throw
  } finally {
    push "r", "finally "
    set_variable
  }
} catch "y" {
  push "r", "r"
  get_variable
  push "y"
  get_variable
  add
  set_variable
})", "string finally second"},
    // An uncaught throw ends the entry: nothing after it runs.
    {7, R"(push "r", "before"
set_variable
push "oops"
throw
push "r", "after"
set_variable)", "string before"},
    // A throw in a called function is caught by the caller.
    {7, R"(function "f" () {
  push "inner"
  throw
}
try {
  push 0, "f"
  call_function
  pop
} catch "x" {
  push "r", "x"
  get_variable
  set_variable
})", "string inner"},
    // A return inside try runs the finally part, then returns the value given before it.
    {7, R"(function "f" () {
  try {
    push "returned"
    return
  } finally {
    push "log", "finally ran"
    set_variable
    push "ignored"
  }
}
push "r", 0, "f"
call_function
push " "
add
push "log"
get_variable
add
set_variable)", "string returned finally ran"},
    // The stack is cut back to the try's depth when the catch part begins.
    {7, R"(push "r"
try {
  push 1, 2, 3
  push "e"
  throw
} catch "x" {
  push "x"
  get_variable
}
set_variable)", "string e"},
};

class Exceptions : public InterpreterTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(Exceptions, RunTheirParts) {
  run(GetParam().version, GetParam().source);
  EXPECT_EQ(variable("r"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Exceptions, ::testing::ValuesIn(kExceptionCases));

}  // namespace
