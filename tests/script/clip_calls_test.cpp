// Calls and variables on a real clip tree: super proxies, super constructor calls, the
// lookup scope of told targets and of old code, root and parent preloads, and the
// enumeration of clips.
#include "tests/script/clip_fixture.h"

#include "core/script/native_call.h"

using namespace cliptest;

namespace {

// Classes A <- B <- C; A.prototype.who answers "A", B.prototype.who answers "B" and then
// super.who(); A.prototype.k is "a" and B.prototype.k is "b".
const char kClasses[] = R"(
function "A" () {
  push "this"
  get_variable
  push "fromA", 1
  set_member
}
function "B" () {
  push 0, "super"
  get_variable
  push undefined
  call_method
  pop
  push "this"
  get_variable
  push "fromB", 2
  set_member
}
function "C" () { }
push "B"
get_variable
push "A"
get_variable
extends
push "C"
get_variable
push "B"
get_variable
extends
push "A"
get_variable
push "prototype"
get_member
store_register 1
pop
push reg 1, "who"
function "" () {
  push "A"
  return
}
set_member
push reg 1, "k", "a"
set_member
push "B"
get_variable
push "prototype"
get_member
store_register 2
pop
push reg 2, "who"
function "" () {
  push "B", 0, "super"
  get_variable
  push "who"
  call_method
  add
  return
}
set_member
push reg 2, "k", "b"
set_member
push reg 2, "superK"
function "" () {
  push "super"
  get_variable
  push "k"
  get_member
  return
}
set_member
)";

struct CallCase {
  const char* name;
  const char* script;  // after the classes
  const char* expected;
};

class ClassCallTable : public ::testing::TestWithParam<CallCase> {};

TEST_P(ClassCallTable, Answers) {
  const CallCase& c = GetParam();
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  tree.run(&tree.host.rootMovie, std::string(kClasses) + c.script);
  EXPECT_FALSE(tree.host.scripts()->aborted());
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Super, ClassCallTable,
    ::testing::Values(
        // Found on B.prototype two prototypes above c: super starts above B.
        CallCase{"methodTwoPrototypesUp", R"(push "c", 0, "C"
construct
set_variable
push "r", 0, "c"
get_variable
push "who"
call_method
set_variable)", "BA"},
        CallCase{"methodOnePrototypeUp", R"(push "b", 0, "B"
construct
set_variable
push "r", 0, "b"
get_variable
push "who"
call_method
set_variable)", "BA"},
        // A member read through super skips the class that holds the method.
        CallCase{"memberThroughSuper", R"(push "b", 0, "B"
construct
set_variable
push "r", 0, "b"
get_variable
push "superK"
call_method
set_variable)", "a"},
        // super() runs A on the object B constructs.
        CallCase{"superConstructor", R"(push "b", 0, "B"
construct
set_variable
push "r", "b"
get_variable
push "fromA"
get_member
push "b"
get_variable
push "fromB"
get_member
add
set_variable)", "3"},
        // A missing member is asked of the resolution handler; present ones are not.
        CallCase{"resolverAnswersMissingMembers", R"(push "o", 0
init_object
set_variable
push "o"
get_variable
push "__resolve"
function "" ("n") {
  push "got ", "n"
  get_variable
  add
  return
}
set_member
push "o"
get_variable
push "here", "h"
set_member
push "r", "o"
get_variable
push "zz"
get_member
push "o"
get_variable
push "here"
get_member
add
set_variable)", "got zzh"},
        // A variable missing from the clip's scope goes to the clip's handler.
        CallCase{"resolverOfTheClip", R"(push "__resolve"
function "" ("n") {
  push "n"
  get_variable
  return
}
set_variable
push "r", "nowhere"
get_variable
set_variable)", "nowhere"}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

TEST(ClipScope, ToldTargetTakesTheVariables) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  tree.run(&tree.host.rootMovie, "set_target \"x\"\npush \"v\", 5\nset_variable\nset_target \"\"\npush \"w\", 6\nset_variable");
  EXPECT_EQ(tree.variable(tree.clip("/x"), "v"), "5");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "v"), "missing");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "w"), "6");
}

TEST(ClipScope, OldCodeSeesOnlyItsClipAndNewVariablesStayOffTheGlobalObject) {
  for (int version : {4, 6}) {
    ClipTree tree(version);
    ASSERT_TRUE(tree.loaded);
    tree.host.scripts()->ensureGlobalObject();
    ScriptObject* global = tree.interpreter().globalObject;
    ASSERT_NE(global, nullptr);
    global->setNumberProperty("g", 3, 0);
    tree.run(&tree.host.rootMovie, "push \"r\", \"g\"\nget_variable\nset_variable\npush \"n\", 1\nset_variable");
    EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), version < 5 ? "undefined" : "3") << version;
    // A new variable lands on the clip.
    EXPECT_EQ(tree.variable(&tree.host.rootMovie, "n"), "1");
    EXPECT_EQ(global->findPropertyByText("n"), nullptr);
    global->deletePropertyByText("g");
  }
}

TEST(ClipScope, RootAndParentPreloadsComeFromTheClipTree) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  tree.run(tree.clip("/a/b"), R"(function2 "f" () registers 3 flags preload_root|preload_parent {
  push "r", reg 1
  target_path
  push ","
  add
  push reg 2
  target_path
  add
  set_variable
}
push 0, "f"
call_function
pop)");
  EXPECT_EQ(tree.variable(tree.clip("/a/b"), "r"), "_level0,_level0.a");
}

TEST(ClipEnumeration, ChildNamesComeBeforeMemberNames) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  tree.run(&tree.host.rootMovie, R"(push "a"
get_variable
push "k", 1
set_member
push "a"
enumerate_variable
push "last"
swap
set_variable
push "first"
swap
set_variable
push "end"
swap
set_variable)");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "last"), "k");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "first"), "b");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "end"), "null");
}

}  // namespace

namespace {

// A.prototype.g is an accessor whose getter answers this.tag (or, for "self", reads g again).
void addGetter(ClipTree& tree, const char* getterName) {
  ScriptObject* root = tree.clips().clipObject(&tree.host.rootMovie);
  ScriptValue a, proto, getter, none;
  none.setNull();
  NameReference className(tree.host.scripts()->intern("A"));
  ASSERT_TRUE(tree.interpreter().getMember(root, className.get(), a));
  NameReference prototypeName(tree.host.scripts()->intern("prototype"));
  ASSERT_TRUE(a.isObject() && tree.interpreter().getMember(a.object, prototypeName.get(), proto));
  NameReference getterVariable(tree.host.scripts()->intern(getterName));
  ASSERT_TRUE(tree.interpreter().getMember(root, getterVariable.get(), getter));
  ASSERT_TRUE(proto.isObject() && getter.isObject());
  ASSERT_TRUE(proto.object->addAccessorProperty("g", getter, none));
}

TEST(ClipGetters, AGetterReadThroughSuperSeesThisAndDoesNotRunInsideItself) {
  for (int version : {6, 7}) {
    ClipTree tree(version);
    ASSERT_TRUE(tree.loaded);
    tree.run(&tree.host.rootMovie, std::string(kClasses) + R"(
function "tagOf" () {
  push "this"
  get_variable
  push "tag"
  get_member
  return
}
function "again" () {
  push "this"
  get_variable
  push "g"
  get_member
  push "!"
  add
  return
}
push "B"
get_variable
push "prototype"
get_member
push "superG"
function "" () {
  push "super"
  get_variable
  push "g"
  get_member
  return
}
set_member)");
    addGetter(tree, "tagOf");
    tree.run(&tree.host.rootMovie, R"(push "b", 0, "B"
construct
set_variable
push "b"
get_variable
push "tag", "mine"
set_member
push "r", 0, "b"
get_variable
push "superG"
call_method
set_variable)");
    EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), "mine") << version;
    addGetter(tree, "again");
    tree.run(&tree.host.rootMovie, "push \"r\", \"b\"\nget_variable\npush \"g\"\nget_member\nset_variable");
    EXPECT_FALSE(tree.host.scripts()->aborted()) << version;
    // Below 7 the getter does not run inside itself; from 7 it runs 64 deep.
    EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"),
              version < 7 ? std::string("!") : "undefined" + std::string(kMaxMemberNesting, '!'))
        << version;
  }
}

}  // namespace

namespace {

// A variable set inside a with block whose object inherits a setter for the name goes to that
// setter, not to the clip behind the block.
std::vector<double> setterSaw;

void recordSetterArgument(NativeCall* call) {
  if (call->selector == 1 && call->argumentCount == 1 && call->arguments[0].isNumber())
    setterSaw.push_back(call->arguments[0].number);
}

TEST(ClipScope, AWithObjectsInheritedSetterTakesTheVariable) {
  for (int version : {6, 7}) {
    ClipTree tree(version);
    ASSERT_TRUE(tree.loaded);
    setterSaw.clear();
    tree.run(&tree.host.rootMovie, "push \"o\", 0\ninit_object\nset_variable\npush \"p\", 0\ninit_object\nset_variable");
    ScriptObject* root = tree.clips().clipObject(&tree.host.rootMovie);
    ScriptValue o, p;
    NameReference oName(tree.host.scripts()->intern("o")), pName(tree.host.scripts()->intern("p"));
    ASSERT_TRUE(tree.interpreter().getMember(root, oName.get(), o) && o.isObject());
    ASSERT_TRUE(tree.interpreter().getMember(root, pName.get(), p) && p.isObject());
    ASSERT_TRUE(o.object->setPrototype(p, 0));
    ASSERT_TRUE(p.object->addNativeAccessor("q", recordSetterArgument, 0, 1));
    tree.run(&tree.host.rootMovie, "push \"o\"\nget_variable\nwith {\n  push \"q\", 5\n  set_variable\n}");
    EXPECT_EQ(setterSaw, std::vector<double>{5}) << version;
    EXPECT_EQ(tree.variable(&tree.host.rootMovie, "q"), "missing") << version;
  }
}

}  // namespace
