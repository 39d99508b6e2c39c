// The global object of each domain, built from the embedded class library; the binding
// natives the library uses; classes bound to exported symbols; the capabilities object.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/builtins/builtin_natives.h"
#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/render/display/display_node.h"
#include "core/script/class_library.h"
#include "core/script/collector.h"
#include "core/script/interpreter.h"
#include "core/script/interval_timers.h"
#include "core/script/native_binding.h"
#include "core/script/native_call.h"
#include "core/script/script_names.h"
#include "core/script/security_domains.h"
#include "core/script/system_capabilities.h"
#include "tests/script/globals_fixture.h"
#include "tests/support/headless_host.h"

namespace {

// The flag passed to globalObject says whether a missing global object may be built: true builds
// on the first request and then returns the same pointer, false only looks up. The domain is the
// one engine.currentContext selects, so both calls before the switch must agree with the first.
TEST_F(GlobalsTest, EachDomainBuildsItsOwnGlobalObjectOnce) {
  ScriptObject* first = engine.globalObject(true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(engine.globalObject(true), first);
  EXPECT_EQ(engine.globalObject(false), first);
  ScriptObject* firstArray = objectMember(first, "Array");
  ASSERT_NE(firstArray, nullptr);

  DomainContext other{2};
  // Changing the current context is all it takes to enter another domain. TearDown sets it back to
  // null before it releases the domains.
  engine.currentContext = domainContext(other);
  EXPECT_EQ(engine.globalObject(false), nullptr) << "made only when asked";
  ScriptObject* second = engine.globalObject(true);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  ScriptObject* secondArray = objectMember(second, "Array");
  ASSERT_NE(secondArray, nullptr);
  EXPECT_NE(secondArray, firstArray) << "every domain has classes of its own";
  EXPECT_EQ(second->securityContext(), domainContext(other));
}

// pushMemberNames leaves one stack entry for each name it lists, so the change in engine.depth()
// counts the enumerable members without reading them.
TEST_F(GlobalsTest, MembersMadeDuringSetUpDoNotEnumerate) {
  ScriptObject* global = engine.globalObject(true);
  ASSERT_NE(global, nullptr);
  std::int32_t depth = engine.depth();
  interpreter->pushMemberNames(global);
  EXPECT_EQ(engine.depth(), depth) << "no name is listed";
  // EXPECT does not stop the test, so names pushed by a failed first listing are dropped here.
  // Otherwise they would spoil the second count too.
  engine.cutStackTo(depth);
  run(R"(
        push "later", 1
        set_variable
        end)");
  // Flags of 0 leave DontEnumerate off, so this member is the single name that the second listing
  // adds to the stack.
  global->setNumberProperty("later", 1, 0);
  interpreter->pushMemberNames(global);
  EXPECT_EQ(engine.depth(), depth + 1);
}

// Each global the class library defines, the procedure and selector it is bound to, and
// whether it constructs (has a prototype).
struct BindingCase {
  const char* path;  // a global, or global.member
  NativeFunction procedure;
  // One procedure serves many functions and tells them apart by this number: arrayNative with 0 is
  // the Array constructor, with 12 it is sortByFields.
  std::uintptr_t selector;
  bool constructs;
};

class GlobalBindingTest : public GlobalsTest, public ::testing::WithParamInterface<BindingCase> {};

// Walks the dotted path from the global object down to the function, then compares the procedure,
// selector and prototype stored on that function with the table row.
TEST_P(GlobalBindingTest, TheLibraryBindsTheRightProcedure) {
  const BindingCase& c = GetParam();
  ScriptObject* o = engine.globalObject(true);
  std::string path = c.path;
  std::size_t start = 0;
  // For "Array.prototype.sortByFields" start takes the values 0, 6 and 16, and the third piece has
  // no dot after it, so the loop breaks there. A member that is missing or is not an object makes
  // o null and ends the walk early, which the ASSERT below reports with the full path.
  while (o && start <= path.size()) {
    std::size_t dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    o = objectMember(o, part.c_str());
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  ASSERT_NE(o, nullptr) << c.path;
  EXPECT_EQ(o->native, c.procedure);
  EXPECT_EQ(o->nativeData, c.selector);
  EXPECT_EQ(objectMember(o, "prototype") != nullptr, c.constructs);
}

// The rows are samples, not the whole library. They include two globals sharing one binding
// (Object and Function), a global served by the Math procedure (isFinite) and members at several
// depths.
INSTANTIATE_TEST_SUITE_P(
    Library, GlobalBindingTest,
    ::testing::Values(BindingCase{"Object", objectNative, 9, true}, BindingCase{"Function", objectNative, 9, true},
                      BindingCase{"setInterval", nativeIntervalTimer, 0, false},
                      BindingCase{"clearInterval", nativeIntervalTimer, 1, false},
                      BindingCase{"__nativeFunction", makeNativeFunctionNative, 0, false},
                      BindingCase{"__nativeConstructor", makeNativeFunctionNative, 1, false},
                      BindingCase{"__registerNatives", registerNativesNative, 0, false},
                      BindingCase{"__setMemberFlags", propertyFlagsNative, 0, false},
                      BindingCase{"Array", arrayNative, 0, true},
                      BindingCase{"Array.prototype.sortByFields", arrayNative, 12, false},
                      BindingCase{"Date.prototype.setUTCMilliseconds", dateNative, 143, false},
                      BindingCase{"Math.pow", mathNative, 17, false},
                      BindingCase{"isFinite", mathNative, 19, false},
                      BindingCase{"Object.bindSymbolClass", objectNative, 8, false}),
    [](const auto& info) {
      // GoogleTest accepts only letters and digits in a parameter name, so dots and underscores
      // become x: "Math.pow" runs as "Mathxpow". Two paths that differ only in those characters
      // would collide, and names within a suite must be unique.
      std::string s;
      for (const char* p = info.param.path; *p; ++p) s += (*p == '.' || *p == '_') ? 'x' : *p;
      return s;
    });

TEST_F(GlobalsTest, EveryNamedGlobalIsDefinedAndDocumented) {
  ScriptObject* global = engine.globalObject(true);
  std::ifstream doc(std::string(PLAYER_TEST_SOURCE_DIR) + "/../docs/script-api.md");
  std::stringstream text;
  text << doc.rdbuf();
  // A file that could not be opened also gives an empty text, so this stops once here instead of
  // failing for each name in the loop.
  ASSERT_FALSE(text.str().empty());
  // The name list ends with a null pointer, which is what stops the loop.
  for (const char* const* n = kGlobalClassNames; *n; ++n) {
    EXPECT_NE(global->findPropertyByText(*n), nullptr) << *n;
    // The name is searched with its backticks, so a short name is not found merely as part of a
    // longer one.
    EXPECT_NE(text.str().find(std::string("`") + *n + "`"), std::string::npos) << *n << " is not in the API list";
  }
  // NaN is unequal to itself, so it needs isnan where the infinity below can be compared directly.
  EXPECT_TRUE(std::isnan(member(global, kNotANumberName).number));
  EXPECT_EQ(member(global, kInfinityName).number, INFINITY);
}

TEST_F(GlobalsTest, ALibraryThatCannotBeInflatedLeavesAWorkingGlobalObject) {
  // Half of the compressed movie is still real data at its start, so the failure comes from the
  // missing rest. The engine gets a raw pointer into this vector, which therefore has to stay
  // alive while the global object is built.
  std::vector<std::uint8_t> cut(kClassLibraryMovie, kClassLibraryMovie + kClassLibraryMovieSize / 2);
  engine.classLibraryMovie = cut.data();
  engine.classLibraryMovieSize = cut.size();
  // The first request in this domain does the building, so the shortened movie had to be installed
  // before it.
  ScriptObject* global = engine.globalObject(true);
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->findPropertyByText("Array"), nullptr);
  // Array comes from the library and is absent, while Object and the function-making native are
  // there without it.
  EXPECT_NE(objectMember(global, "Object"), nullptr);
  EXPECT_NE(objectMember(global, kNativeFunctionName), nullptr);
  interpreter->useGlobalObject(global);
  // Arguments are pushed last first, then their count, then the function's name. The second call
  // is therefore __nativeFunction(101, 0), and type_of turns its result into the text stored in
  // "made".
  run(R"(
        push "r", "Infinity"
        get_variable
        set_variable
        push "made", 0, 101, 2, "__nativeFunction"
        call_function
        type_of
        set_variable
        end)");
  EXPECT_EQ(variable("r"), "number Infinity");
  EXPECT_EQ(variable("made"), "string function");
}

TEST_F(GlobalsTest, TheIntervalFunctionsWorkFromScripts) {
  // The fake clock starts at 0 before the timer is made, so the times when it falls due are exact
  // and nothing has to wait.
  ScopedFakeClock clock(0);
  interpreter->useGlobalObject(engine.globalObject(true));
  // Read in call order, this is id = setInterval(tick, 10, 5): a period of 10 and an extra
  // argument of 5, which tick receives as p and adds to n.
  run(R"(
        push "n", 0
        set_variable
        function "tick" ("p") {
          push "n", "n"
          get_variable
          push "p"
          get_variable
          add
          set_variable
        }
        push "id", 5, 10, "tick"
        get_variable
        push 3, "setInterval"
        call_function
        set_variable
        end)");
  EXPECT_EQ(variable("id"), "number 1");
  // The timer is due at 10 and again at 20, and each call adds 5, so n goes from 0 to 5 to 10.
  clock.set(10);
  engine.intervals.runAll();
  clock.set(20);
  engine.intervals.runAll();
  EXPECT_EQ(variable("n"), "number 10");
  // The result of clearInterval is not used, so the script pops it to leave the stack balanced.
  run(R"(
        push "id"
        get_variable
        push 1, "clearInterval"
        call_function
        pop
        end)");
  // At 30 the timer would have been due again and n would have become 15. An unchanged n and a
  // count of 0 show that it was removed, not just skipped.
  clock.set(30);
  engine.intervals.runAll();
  EXPECT_EQ(variable("n"), "number 10");
  EXPECT_EQ(engine.intervals.count(), 0);
}

// ---------------------------------------------------------------- the binding natives

class BindingNativeTest : public GlobalsTest {
 protected:
  void SetUp() override { interpreter->useGlobalObject(engine.globalObject(true)); }
  // Calls a native with the arguments (first first) and this, and answers the result.
  ScriptValue call(NativeFunction native, std::uintptr_t selector, std::vector<ScriptValue> arguments,
                   ScriptValue self = ScriptValue()) {
    // The fields are filled by position, with the selector last. The call record points into the
    // local arguments vector, so it is good only until this helper returns; the result is handed
    // back by value.
    NativeCall c{nullptr, &engine, nullptr, static_cast<std::int32_t>(arguments.size()), arguments.data(), 0, {}, {},
                 selector};
    c.thisValue.assign(self);
    native(&c);
    return c.result;
  }
  static ScriptValue number(double x) {
    ScriptValue v;
    v.setNumber(x);
    return v;
  }
  ScriptValue text(const char* t) {
    ScriptValue v;
    v.setString(t, 7);
    return v;
  }
  ScriptValue newObject() {
    ScriptValue v;
    v.setNewObject(&engine);
    return v;
  }
};

// The two arguments are the class number and the selector. A wrong argument count or an unknown
// class number gives Undefined and makes no function.
TEST_F(BindingNativeTest, MakeNativeFunctionTakesExactlyTwoTruncatedNumbers) {
  EXPECT_TRUE(call(makeNativeFunctionNative, 0, {number(40)}).isUndefined());
  EXPECT_TRUE(call(makeNativeFunctionNative, 0, {number(40), number(1), number(2)}).isUndefined());
  EXPECT_TRUE(call(makeNativeFunctionNative, 0, {number(999), number(1)}).isUndefined()) << "no such class";
  // 12.9 is cut to class 12. Its procedure is then looked up in the native class table, so the
  // test does not repeat which procedure that is.
  ScriptValue f = call(makeNativeFunctionNative, 0, {number(12.9), number(3)});
  ASSERT_TRUE(f.isObject());
  NativeFunction expected = nullptr;
  for (int i = 0; i < kNativeClassCount; ++i)
    if (static_cast<int>(kNativeClassTable[i].number) == 12) expected = kNativeClassTable[i].procedure;
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(f.object->native, expected);
  EXPECT_EQ(f.object->nativeData, 3u);
  // Selector 0 of this native makes a plain function, which has no prototype; selector 1, used
  // below, makes a constructor that has one.
  EXPECT_EQ(objectMember(f.object, "prototype"), nullptr);

  ScriptValue c = call(makeNativeFunctionNative, 1, {number(40), number(-1.5)});
  ASSERT_TRUE(c.isObject());
  EXPECT_EQ(c.object->nativeData, 0xffffffffu) << "truncated toward zero to -1, its low 32 bits";
  ScriptObject* prototype = objectMember(c.object, "prototype");
  ASSERT_NE(prototype, nullptr);
  // The prototype points back at its constructor, so the two form a cycle that reference counts
  // alone could not free. Both links must be hidden from enumeration and protected from deletion.
  ScriptProperty* back = prototype->findPropertyByText("constructor");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->value.object, c.object);
  constexpr std::uint16_t kFixed = PropertyFlags::DontEnumerate | PropertyFlags::DontDelete;
  EXPECT_EQ(back->flags & kFixed, kFixed);
  EXPECT_EQ(c.object->findPropertyByText("prototype")->flags & kFixed, kFixed);
}

TEST_F(BindingNativeTest, RegisterNativesMakesOneMemberPerNameWithVersionMarks) {
  struct Case {
    const char* names;
    // A value of -1 means that the fourth argument is left out, and numbering then starts at 0.
    int first;
    std::vector<std::string> members;
    std::vector<std::uint16_t> flags;
  };
  // In the first case a, b and c get selectors 4, 5 and 6. The leading 6 and 7 are stripped from
  // the names and become version flags.
  const Case cases[] = {
      {"a,6b,7c", 4, {"a", "b", "c"}, {0, PropertyFlags::FromVersion6, PropertyFlags::FromVersion7}},
      // An empty piece names no member (members have names) but still takes its selector.
      {"x,,y", -1, {"x", "y"}, {0, 0}},
  };
  for (const Case& k : cases) {
    ScriptValue target = newObject();
    std::vector<ScriptValue> args = {target, number(40), text(k.names)};
    if (k.first >= 0) args.push_back(number(k.first));
    EXPECT_TRUE(call(registerNativesNative, 0, args).isUndefined());
    int selector = k.first >= 0 ? k.first : 0;
    int i = 0;
    // Members are linked from oldest to newest, so this walk meets them in the order of the name
    // list and i can index the expected names and flags.
    for (ScriptProperty* p = target.object->oldest; p; p = p->newer, ++i) {
      ASSERT_LT(i, static_cast<int>(k.members.size())) << k.names;
      EXPECT_EQ(std::string(p->name->text), k.members[i]) << k.names;
      EXPECT_EQ(p->flags, k.flags[i]) << k.names;
      ASSERT_TRUE(p->value.isObject());
      EXPECT_EQ(p->value.object->native, nativeIntervalTimer);
      // In "x,,y" the empty piece uses up selector 1, so x has 0 and y, the second member at i =
      // 1, has 0 + 1 + 1 = 2.
      int skipped = k.first < 0 && i == 1 ? 1 : 0;
      EXPECT_EQ(p->value.object->nativeData, static_cast<std::uintptr_t>(selector + i + skipped)) << k.names;
    }
    // The check inside the loop catches members too many; this one catches members too few,
    // including an object left with none.
    EXPECT_EQ(i, static_cast<int>(k.members.size())) << k.names;
  }
  ScriptValue untouched = newObject();
  call(registerNativesNative, 0, {untouched, number(40)});
  EXPECT_EQ(untouched.object->oldest, nullptr) << "fewer than three arguments do nothing";
}

// The arguments are the object, the list of names, the flags to set and, optionally, the flags to
// clear. The steps build on each other, so each expectation includes flags left by earlier calls.
TEST_F(BindingNativeTest, MemberFlagsChangeByListAllOrSetTheLength) {
  ScriptValue o = newObject();
  o.object->setNumberProperty("a", 1, 0);
  o.object->setNumberProperty("b", 2, PropertyFlags::ReadOnly);
  o.object->setNumberProperty("undefined", 3, 0);
  // The lookup result is used without a null check, so this helper may only be asked for members
  // that exist.
  auto flagsOf = [&](const char* n) { return o.object->findPropertyByText(n)->flags; };
  ScriptValue null;
  null.setNull();
  // Null in place of a list means every member. Setting adds to what is there, so b keeps its
  // ReadOnly flag.
  call(propertyFlagsNative, 0, {o, null, number(PropertyFlags::DontEnumerate)});
  EXPECT_EQ(flagsOf("a"), PropertyFlags::DontEnumerate);
  EXPECT_EQ(flagsOf("b"), PropertyFlags::DontEnumerate | PropertyFlags::ReadOnly);
  // DontDelete is set and ReadOnly cleared in one call, taking b from DontEnumerate and ReadOnly
  // to DontEnumerate and DontDelete. Member a is not in the list and stays as it was.
  call(propertyFlagsNative, 0, {o, text("b,missing"), number(PropertyFlags::DontDelete), number(PropertyFlags::ReadOnly)});
  EXPECT_EQ(flagsOf("b"), PropertyFlags::DontEnumerate | PropertyFlags::DontDelete);
  EXPECT_EQ(flagsOf("a"), PropertyFlags::DontEnumerate);
  call(propertyFlagsNative, 0, {o, ScriptValue(), number(PropertyFlags::ReadOnly)});
  EXPECT_EQ(flagsOf("undefined"), PropertyFlags::DontEnumerate | PropertyFlags::ReadOnly)
      << "Undefined names the member of its text";
  EXPECT_EQ(o.object->findPropertyByText("length"), nullptr);
  // Flags are 16 bits wide and the low 16 bits of 0x10000 are 0, so both masks count as empty
  // although the second number is not zero.
  call(propertyFlagsNative, 0, {o, null, number(0), number(0x10000)});
  ScriptProperty* length = o.object->findPropertyByText("length");
  ASSERT_NE(length, nullptr) << "both masks empty in their low bits set the length instead";
  EXPECT_EQ(length->value.number, 0);
  EXPECT_EQ(flagsOf("a"), PropertyFlags::DontEnumerate);
}

TEST_F(BindingNativeTest, ThePlainObjectConstructorBoxesOrMakesAnObject) {
  ScriptValue made = call(objectNative, 9, {});
  ASSERT_TRUE(made.isObject());
  ScriptValue o = newObject();
  // Passing an object gives back that very object, not a copy, which is why the pointers are
  // compared.
  ScriptValue same = call(objectNative, 9, {o});
  ASSERT_TRUE(same.isObject());
  EXPECT_EQ(same.object, o.object);
  ScriptValue null;
  null.setNull();
  EXPECT_TRUE(call(objectNative, 9, {null}).isObject()) << "Null gives a new object";
  EXPECT_TRUE(call(objectNative, 3, {o}).isUndefined()) << "selectors still to come answer Undefined";
}

// ---------------------------------------------------------------- classes of exported symbols

TEST_F(GlobalsTest, AClipOfABoundSymbolIsConstructedByItsClassUntilUnbound) {
  interpreter->useGlobalObject(engine.globalObject(true));
  // The constructor body performs this.built = this, leaving a mark that shows both that it ran
  // and on which object. The function is then kept in the variable "w", a root that protects it
  // from the collector.
  run(R"(
        function "Widget" () {
          push "this"
          get_variable
          push "built", "this"
          get_variable
          set_member
        }
        push "Widget"
        get_variable
        store_register 0
        pop
        push "w", reg 0
        set_variable
        end)");
  ASSERT_EQ(variable("w"), "object");
  ScriptObject* widget = clips.variables["w"].object;

  // The class of a clip is found by its symbol's export name, reached from the clip through its
  // node and character, so this chain is set up by hand. The clip and its script object must also
  // point at each other.
  CharacterRecord character{};
  character.kind = CharacterKind::NestedTimeline;
  char exportName[] = "Widget";
  character.exportName = exportName;
  DisplayNode node;
  node.character = &character;
  Timeline clip(&core);
  clip.node = &node;
  ScriptObject own(&core);
  own.setEngine(&engine);
  own.timeline = &clip;
  clip.scriptObject = &own;

  ASSERT_TRUE(engine.bindSymbolClass("Widget", widget));
  EXPECT_STREQ(widget->functionName, "Widget");
  engine.constructClipClass(&clip);
  ScriptProperty* built = own.findPropertyByText("built");
  ASSERT_NE(built, nullptr) << "the constructor ran with the clip as this";
  ASSERT_NE(objectMember(widget, "prototype"), nullptr);
  EXPECT_EQ(own.prototype(), objectMember(widget, "prototype")) << "the clip joined its class";

  // The mark from the first construction is removed, so finding it after the second one could only
  // mean that the unbound class had run again.
  own.deletePropertyByText("built");
  // Binding a null class removes the binding and also clears the function name that binding had
  // put on the class.
  ASSERT_TRUE(engine.bindSymbolClass("Widget", nullptr));
  EXPECT_EQ(widget->functionName, nullptr);
  engine.constructClipClass(&clip);
  EXPECT_EQ(own.findPropertyByText("built"), nullptr);
  ScriptProperty* constructor = own.findPropertyByText("constructor");
  ASSERT_NE(constructor, nullptr) << "an unbound clip gets the clip class";
  EXPECT_EQ(constructor->value.object, objectMember(engine.globalObject(false), kClipClassName));
  // These objects live on the stack, and own, declared after clip, is destroyed first. Its members
  // are given up and the clip's pointers cleared here so that the clip is not left pointing at a
  // destroyed object.
  own.dispose();
  clip.scriptObject = nullptr;
  clip.node = nullptr;
}

// ---------------------------------------------------------------- capabilities

TEST_F(GlobalsTest, TheCapabilitiesObjectCarriesTheHostsFacts) {
  // The source must be in place before the global object is requested, because the capabilities
  // are filled from it on the way to the lookup below.
  setSystemFactsSource([](SystemFacts* f) {
    f->screenWidth = 1920;
    f->screenHeight = 1080;
    f->screenDepth = 24;
    std::snprintf(f->operatingSystem, sizeof(f->operatingSystem), "Linux 6.1");
    std::snprintf(f->language, sizeof(f->language), "de");
    f->audioPresent = true;
  });
  ScriptObject* capabilities = objectMember(objectMember(engine.globalObject(true), kSystemObjectName),
                                            kCapabilitiesMemberName);
  // The source is shared beyond this test, so it is reset before the first ASSERT; an early exit
  // then cannot leave these facts behind for other tests.
  setSystemFactsSource(nullptr);
  ASSERT_NE(capabilities, nullptr);
  auto text = [&](CapabilityMember m) {
    ScriptValue v = member(capabilities, kCapabilityMemberNames[static_cast<int>(m)]);
    // Describing a value puts its type in front, hence the expected "string de". Another type
    // gives a fixed text that matches none of the expectations.
    return v.isString() ? InterpreterTest::describe(v) : std::string("not a text");
  };
  auto value = [&](CapabilityMember m) { return member(capabilities, kCapabilityMemberNames[static_cast<int>(m)]); };
  EXPECT_EQ(value(CapabilityMember::ScreenWidth).number, 1920);
  EXPECT_EQ(value(CapabilityMember::ScreenHeight).number, 1080);
  EXPECT_EQ(text(CapabilityMember::OperatingSystem), "string Linux 6.1");
  EXPECT_EQ(text(CapabilityMember::Language), "string de");
  EXPECT_TRUE(value(CapabilityMember::HasAudio).boolean);
  EXPECT_TRUE(value(CapabilityMember::HasFullColor).boolean);
  std::string query = text(CapabilityMember::QueryText);
  // The query text repeats the same facts as name=value pairs joined by &. Values are
  // percent-escaped, so "Linux 6.1" becomes "Linux%206%2E1", and true is written as t.
  EXPECT_NE(query.find("screenWidth=1920&screenHeight=1080"), std::string::npos) << query;
  EXPECT_NE(query.find("os=Linux%206%2E1"), std::string::npos) << "spaces and dots escaped: " << query;
  EXPECT_NE(query.find("hasAudio=t"), std::string::npos) << query;
}

// The language is the part before the underscore or dot, in lower case. The C and POSIX locales,
// an empty text and a null pointer name no language and give an empty result.
TEST(SystemFacts, TheLanguageComesFromTheLocale) {
  struct Case {
    const char* locale;
    const char* language;
  };
  const Case cases[] = {{"de_DE.UTF-8", "de"}, {"pt_BR", "pt"}, {"EN", "en"}, {"C", ""},
                        {"C.UTF-8", ""},       {"POSIX", ""},   {"", ""},     {nullptr, ""}};
  for (const Case& c : cases) {
    // The buffer starts as "?" so that a call which wrote nothing would fail the cases that expect
    // an empty text.
    char out[16] = "?";
    languageOfLocale(c.locale, out, sizeof(out));
    EXPECT_STREQ(out, c.language) << (c.locale ? c.locale : "(none)");
  }
}

}  // namespace

namespace {

// Nothing here asks for the global object or hands one to the interpreter beforehand, unlike the
// tests above. Reading Math.PI can therefore succeed only if running the actions builds the object
// and installs it.
TEST(GlobalsOfAPlayer, TheFirstRunBuildsTheGlobalObjectAndTheCollectorKeepsItsClasses) {
  ScriptEngine::registerSubsystem();
  {
    CoreContext process;
    process.initAllocators();
  }
  TestCoreContext core;
  HeadlessHost player(&core);
  player.movieReady = 1;
  ScriptEngine engine(&player, &core, nullptr);
  RecordingClips clips;
  {
    Interpreter interpreter(&engine, &clips);
    std::vector<uint8_t> code = testmovie::assembled(R"(
        push "r", "Math"
        get_variable
        push "PI"
        get_member
        set_variable
        end)");
    // The second pass runs after a full collection, so it finds Math only if the collector treated
    // the global object and its classes as reachable.
    for (int run = 0; run < 2; ++run) {
      interpreter.mainQueue.enqueue(&engine, code.data(), code.data() + code.size(), nullptr, -1, nullptr);
      interpreter.runPendingActions(0);  // each run ends with a collection when due
      ASSERT_TRUE(clips.variables["r"].isNumber()) << "run " << run;
      EXPECT_DOUBLE_EQ(clips.variables["r"].number, 3.141592653589793);
      // Without this the second pass could be satisfied by the value that the first one left in
      // "r".
      clips.variables.clear();
      engine.collectNow();
    }
    ASSERT_NE(engine.globalObject(false), nullptr);
    EXPECT_EQ(interpreter.globalObject, engine.globalObject(false));
    // The interpreter lets go of the global object before it is destroyed at the end of this
    // block, while the engine and the clips it was built on still exist.
    interpreter.useGlobalObject(nullptr);
  }
}

}  // namespace
