// Broadcasts to listeners, sound completions, the settings read from scripts, the exit URL
// and the port clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "core/foundation/string_buffer.h"
#include "core/script/clip_reference.h"
#include "core/script/events.h"
#include "core/script/native_call.h"
#include "core/script/script_names.h"
#include "tests/script/globals_fixture.h"
#include "tests/support/headless_host.h"

namespace {

class EventsTest : public GlobalsTest {
 protected:
  // The global object is created here and given to the interpreter before a script runs. The
  // records are static and outlive a test, so they are emptied too.
  void SetUp() override {
    interpreter->useGlobalObject(engine.globalObject(true));
    records().clear();
  }
  // The interpreter's root version, the engine's running version and the case rule are set
  // together before the source runs. Names are case sensitive from version 7.
  void runAt(int version, const std::string& source) {
    interpreter->rootVersion = version;
    engine.setRunningVersion(version);
    engine.setCaseSensitiveNames(version >= 7);
    run(source);
  }

  // Listener methods made here record the context they ran in and their first argument.
  struct Record {
    SecurityContext* context;
    std::string name;
    // Just the type is kept, so a record holds no reference that would keep an argument alive
    // after the call.
    ValueType firstArgument;
  };
  // The recorder's native function is a lambda without captures and cannot see the fixture, so the
  // list has to be static.
  static std::vector<Record>& records() {
    static std::vector<Record> r;
    return r;
  }
  ScriptValue recorder(const char* name) {
    ScriptValue f;
    f.setNewObject(&engine);
    f.object->native = [](NativeCall* call) {
      // A call may come without arguments, and then there is no arguments[0] to read; Undefined is
      // recorded instead.
      records().push_back({call->engine->currentContext, "",
                           call->argumentCount > 0 ? call->arguments[0].type : ValueType::Undefined});
      call->result.setBoolean(0);
    };
    f.object->setFunctionName(name);
    return f;
  }
};

// A listener that takes itself off the list (by moving the later ones down) during a broadcast:
// from version 7 every listener there at the start is called once, in order; below 7 the live
// list skips the next one.
TEST_F(EventsTest, ABroadcastReachesEachListenerOnceInOrderWhenOneLeaves) {
  struct Case {
    int version;
    const char* calls;
  };
  for (const Case& c : {Case{7, "abc"}, Case{6, "ac"}}) {
    // Both versions run in the same fixture, so the variables of the first pass are removed before
    // the second.
    clips.variables.clear();
    // The listeners are pushed as c, b, a, and init_array takes the top one first, so the list is
    // [a, b, c]. Register 0 puts the same array into "list" and into the caster, so a's handler
    // edits the list being broadcast to: it copies 1 to 0 and 2 to 1, giving [b, c, c], then cuts
    // the length to 2. In version 6 the broadcast goes on at index 1, which now holds c, and b is
    // missed.
    runAt(c.version, R"(
        push "log", ""
        set_variable
        push "onPing"
        function () {
          push "log", "log"
          get_variable
          push "c"
          add
          set_variable
        }
        push 1
        init_object
        push "onPing"
        function () {
          push "log", "log"
          get_variable
          push "b"
          add
          set_variable
        }
        push 1
        init_object
        push "onPing"
        function () {
          push "log", "log"
          get_variable
          push "a"
          add
          set_variable
          push "list"
          get_variable
          push 0, "list"
          get_variable
          push 1
          get_member
          set_member
          push "list"
          get_variable
          push 1, "list"
          get_variable
          push 2
          get_member
          set_member
          push "list"
          get_variable
          push "length", 2
          set_member
        }
        push 1
        init_object
        push 3
        init_array
        store_register 0
        push "list", reg 0
        set_variable
        push "caster", "listeners", reg 0, 1
        init_object
        set_variable
        push "r", "onPing", 1, "caster"
        get_variable
        push "broadcast"
        call_method
        set_variable
        end)");
    EXPECT_EQ(variable("log"), std::string("string ") + c.calls) << "version " << c.version;
    // With listeners present the broadcast answers true; the next test has the empty list's
    // answer.
    EXPECT_EQ(variable("r"), "boolean 1") << "version " << c.version;
  }
}

TEST_F(EventsTest, BroadcastingToNoListenersAnswersUndefined) {
  // The 0 is the element count for init_array and the following 1 the member count for
  // init_object, so the caster has a listener list, but an empty one.
  runAt(7, R"(
        push "r", "onPing", 1, "listeners", 0
        init_array
        push 1
        init_object
        push "broadcast"
        call_method
        set_variable
        end)");
  EXPECT_EQ(variable("r"), "undefined");
}

// Each domain's listener object is called in the domain's own context; an object of one domain
// reaches the other's listener as Null.
TEST_F(EventsTest, BroadcastsReachTheListenersOfEveryDomainInTheirOwnContext) {
  DomainContext second{2};
  SecurityContext* contexts[2] = {nullptr, domainContext(second)};
  ScriptValue firstDomainObject;
  // The current security context decides which global object globalObject(true) gives, so each
  // domain gets a KeyEvents object of its own with one listener.
  for (SecurityContext* context : contexts) {
    engine.setCurrentSecurityContext(context);
    ScriptObject* global = engine.globalObject(true);
    ASSERT_NE(global, nullptr);
    ScriptValue listener, caster;
    listener.setNewObject(&engine);
    listener.object->setPropertyByText("onKey", recorder("onKey"), false, 0);
    ScriptValue list;
    list.setNewArray(&engine);
    list.object->appendElement(listener, 0);
    caster.setNewObject(&engine);
    interpreter->attachClassByText(caster.object, "Object", false);
    caster.object->setPropertyByText(kListenerListMember, list, false, 0);
    global->setPropertyByText("KeyEvents", caster, false, 0);
    // Made while the first context is current, so that the object belongs to that domain and is
    // foreign to the second.
    if (!context) firstDomainObject.setNewObject(&engine);
  }
  // The setup loop ends in the second domain. Going back to the first must also switch the
  // interpreter's global object, which the next line checks.
  engine.setCurrentSecurityContext(nullptr);
  EXPECT_EQ(interpreter->globalObject, engine.globalObjectOf(nullptr));

  EXPECT_TRUE(engine.broadcastToListeners("KeyEvents", "onKey", &firstDomainObject, 1, true));
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0].context, nullptr);
  EXPECT_EQ(records()[0].firstArgument, ValueType::Object);
  EXPECT_EQ(records()[1].context, domainContext(second));
  EXPECT_EQ(records()[1].firstArgument, ValueType::Null) << "the other domain may not reach the object";
  EXPECT_EQ(engine.currentContext, nullptr) << "the running context comes back";
  EXPECT_FALSE(engine.broadcastToListeners("NoSuchList", "onKey", nullptr, 0, false));
}

// The cycle runs from the caster to its list, to the listener, and through "owner" back to the
// caster.
TEST_F(EventsTest, ACycleOfBroadcasterAndListenersIsCollected) {
  int before = liveObjects();
  {
    ScriptValue caster, listener, list;
    caster.setNewObject(&engine);
    listener.setNewObject(&engine);
    list.setNewArray(&engine);
    list.object->appendElement(listener, 0);
    caster.object->setPropertyByText(kListenerListMember, list, false, 0);
    listener.object->setPropertyByText("owner", caster, false, 0);
  }
  // The values are gone at the end of the block, yet the objects remain. Without this check the
  // last one would also pass if the counts alone had freed them.
  EXPECT_GT(liveObjects(), before);
  engine.collectNow();
  EXPECT_EQ(liveObjects(), before);
}

// ---------------------------------------------------------------- sound completions

TEST_F(EventsTest, SixteenSoundCompletionsRunPerTickAndAGoneSoundIsOnlyReleased) {
  std::vector<ScriptValue> sounds(18);
  for (ScriptValue& s : sounds) {
    s.setNewObject(&engine);
    s.object->setPropertyByText(kSoundCompletionMethodName, recorder("done"), false, 0);
  }
  ScriptObject* gone = ScriptObject::create(&engine);
  ClipReference* goneReference = gone->selfReference();
  // An extra reference keeps the ClipReference usable after its object is gone.
  goneReference->addReference();
  engine.queueSoundCompletion(goneReference);
  gone->release();  // its reference now resolves to nothing
  // With the gone sound already queued, these 17 make 18 requests for 16 slots: sounds 0 to 14 get
  // in, 15 and 16 are dropped. sounds[17] is not queued.
  for (int i = 0; i < 17; ++i) engine.queueSoundCompletion(sounds[static_cast<std::size_t>(i)].object->selfReference());
  // From here the queue has to live on its own reference to the gone sound.
  goneReference->release();
  engine.runSoundCompletions();
  EXPECT_EQ(records().size(), 15u) << "16 slots: the gone sound's and 15 more; the rest were dropped";
  records().clear();
  engine.runSoundCompletions();
  EXPECT_TRUE(records().empty()) << "dropped completions do not come back";
}

// ---------------------------------------------------------------- settings read from scripts

TEST_F(EventsTest, TheSystemCodePageSwitchIsWhatTheScriptSet) {
  struct Case {
    const char* source;
    bool on;
  };
  // The rows share one engine and build on each other: the third leaves the switch on with a
  // number instead of a Boolean, so the last shows that deleting the member turns it off again.
  const Case cases[] = {
      {"push \"SystemInfo\"\n get_variable\n push \"useSystemCodePage\", true\n set_member\n end", true},
      {"push \"SystemInfo\"\n get_variable\n push \"useSystemCodePage\", false\n set_member\n end", false},
      {"push \"SystemInfo\"\n get_variable\n push \"useSystemCodePage\", 1\n set_member\n end", true},
      {"push \"SystemInfo\"\n get_variable\n push \"useSystemCodePage\"\n delete_member\n pop\n end", false},
  };
  for (const Case& c : cases) {
    runAt(7, c.source);
    EXPECT_EQ(engine.useSystemCodePage(), c.on) << c.source;
  }
}

// A host that answers the security questions as told.
class AnsweringHost : public ScriptHost {
 public:
  bool mayLoadUrl(SecurityContext*, const char* url) override {
    asked.push_back(url);
    return allowLoads;
  }
  bool isLocalContext(SecurityContext*) override { return local; }
  // Both answers start as yes, so a test sets just the one it wants refused.
  bool allowLoads = true;
  bool local = true;
  std::vector<std::string> asked;
};

TEST(ExitNotification, OnlyAWebAddressTheMovieMayLoadIsRequested) {
  struct Case {
    const char* url;  // null: no member
    bool allowed;
    const char* expected;  // null: nothing requested
  };
  const Case cases[] = {
      {"http://example.org/bye", true, "http://example.org/bye"},
      {"HTTPS://example.org/bye", true, "HTTPS://example.org/bye"},
      {"http://example.org/bye", false, nullptr},
      {"file:///etc/passwd", true, nullptr},
      {"javascript:alert(1)", true, nullptr},
      {"httpx://example.org", true, nullptr},
      {"http:/example.org", true, nullptr},
      {nullptr, true, nullptr},
  };
  // This test has no fixture, so it registers the subsystem and sets up the allocators itself,
  // before the first object is made.
  ScriptEngine::registerSubsystem();
  {
    CoreContext process;
    process.initAllocators();
  }
  for (const Case& c : cases) {
    TestCoreContext core;
    HeadlessHost player(&core);
    AnsweringHost host;
    host.allowLoads = c.allowed;
    ScriptEngine engine(&player, &core, &host);
    ScriptObject root(&core);
    root.setEngine(&engine);
    root.timeline = &player.rootMovie;
    // The player's own engine made the root's object: it is put back for that engine to free.
    ScriptObject* playersOwn = player.rootMovie.scriptObject;
    // The test's own object stands in as the root's object, and the engine's global object is then
    // created with it in place.
    player.rootMovie.scriptObject = &root;
    EXPECT_EQ(engine.exitNotificationURL(), nullptr) << "no global object yet";
    ScriptObject* global = engine.globalObject(true);
    ASSERT_NE(global, nullptr);
    ScriptValue settings;
    settings.setNewObject(&engine);
    // The row without an address still gets a settings object, so it tests a missing member and
    // not a missing object.
    if (c.url) settings.object->setStringProperty(kExitNotificationMember, c.url, 0);
    global->setPropertyByText(kSettingsObjectName, settings, false, 0);
    char* url = engine.exitNotificationURL();
    if (c.expected) {
      ASSERT_NE(url, nullptr) << c.url;
      EXPECT_STREQ(url, c.expected);
    } else {
      EXPECT_EQ(url, nullptr) << (c.url ? c.url : "(none)");
    }
    // The URL is the caller's to free. This also runs for the rows that expect nothing, so
    // freeMemory has to accept null.
    freeMemory(url);
    settings.clear();
    root.dispose();
    player.rootMovie.scriptObject = playersOwn;
  }
}

// ---------------------------------------------------------------- port clients

struct FakeClient : BlockingSocketClient {
  // live goes up here and down in the destructor, so a client that is not freed shows as a count
  // above 0.
  explicit FakeClient(int port) : port(port) { ++live; }
  ~FakeClient() override { --live; }
  // Nothing is exchanged in these tests; they look at opening, finding and closing.
  bool request(const char*, StringBuffer&) override { return false; }
  // Tells the clients apart when the list is searched by port.
  int port;
  static int live;
  static int connects;
  static bool refuse;
  static PortClientLimits lastLimits;
};
int FakeClient::live = 0;
int FakeClient::connects = 0;
bool FakeClient::refuse = false;
PortClientLimits FakeClient::lastLimits;

class PortClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScriptEngine::registerSubsystem();
    CoreContext process;
    process.initAllocators();
  }
  void SetUp() override {
    FakeClient::connects = 0;
    FakeClient::refuse = false;
    // The connector is set for the process and not per engine, so TearDown has to remove it again.
    // Attempts are counted before the refusal, so a refused connection counts as well. The engine
    // takes over the client returned here: the test deletes none itself.
    setPortClientConnector([](std::int32_t port, const PortClientLimits& limits) -> BlockingSocketClient* {
      ++FakeClient::connects;
      FakeClient::lastLimits = limits;
      return FakeClient::refuse ? nullptr : new FakeClient(port);
    });
  }
  void TearDown() override {
    // The engine is a member and is destroyed after TearDown, so the clients are closed explicitly
    // before they are counted.
    engine.closeAllPortClients();
    setPortClientConnector(nullptr);
    EXPECT_EQ(FakeClient::live, 0);
  }
  TestCoreContext core;
  AnsweringHost host;
  ScriptEngine engine{nullptr, &core, &host};
};

TEST_F(PortClientTest, OneClientPerPortAndClosingTheLastFreesTheList) {
  EXPECT_TRUE(engine.openPortClient(8400));
  EXPECT_FALSE(engine.openPortClient(8400)) << "the port has its client";
  EXPECT_EQ(FakeClient::connects, 1);
  EXPECT_TRUE(engine.openPortClient(8401));
  EXPECT_EQ(FakeClient::connects, 2);
  EXPECT_GT(FakeClient::lastLimits.connectTimeoutMs, 0);
  EXPECT_GT(FakeClient::lastLimits.receiveTimeoutMs, 0);
  EXPECT_GT(FakeClient::lastLimits.replyCapacity, 0);
  // 8401 was opened second and so has index 1.
  EXPECT_EQ(engine.portClientIndex(8401), 1);
  // The first entry goes while a later one stays, which tests that 8401 is still found, with its
  // own client, after the list changed.
  EXPECT_TRUE(engine.closePortClient(8400));
  EXPECT_EQ(FakeClient::live, 1);
  EXPECT_EQ(engine.portClient(8400), nullptr);
  ASSERT_NE(engine.portClient(8401), nullptr);
  EXPECT_EQ(static_cast<FakeClient*>(engine.portClient(8401))->port, 8401);
  EXPECT_FALSE(engine.closePortClient(8400));
  EXPECT_TRUE(engine.closePortClient(8401));
  EXPECT_EQ(engine.endpoints, nullptr);
  EXPECT_EQ(engine.endpointCount, 0);
  EXPECT_EQ(FakeClient::live, 0);
}

TEST_F(PortClientTest, RefusedForNonLocalCodeBadPortsAndFailedConnections) {
  // Whether the code is local must be decided before the connector is called, so connects stays 0.
  host.local = false;
  EXPECT_FALSE(engine.openPortClient(8400));
  EXPECT_EQ(FakeClient::connects, 0) << "no connection is even tried";
  host.local = true;
  // 1023 and 65536 lie just outside the accepted range, whose two ends, 1024 and 65535, are opened
  // below.
  for (int port : {0, -1, 1023, 65536}) EXPECT_FALSE(engine.openPortClient(port)) << port;
  EXPECT_EQ(FakeClient::connects, 0);
  for (int port : {1024, 65535}) EXPECT_TRUE(engine.openPortClient(port)) << port;
  // A connector that returns null makes the open fail and must leave no entry behind.
  FakeClient::refuse = true;
  EXPECT_FALSE(engine.openPortClient(8400));
  EXPECT_EQ(engine.endpointCount, 2) << "only the two opened above";
  // Opening must also fail, and not crash, when there is no connector to call.
  setPortClientConnector(nullptr);
  EXPECT_FALSE(engine.openPortClient(8400));
}

}  // namespace

namespace {

// The running code's access to an object of another context, with a host that refuses every
// check it is asked.
TEST(RunningCodeAccess, LevelRootsAndOldClipsPassWhereOtherObjectsAreAsked) {
  struct Case {
    const char* name;
    const char* object;  // "none", "plain", "root", "clip"
    int codeVersion;
    int movieVersion;
    int mode;
    bool withContext;
    bool allowed;
  };
  // The host refuses whatever it is asked, so an allowed row is one that passes without its
  // consent. The last three rows show that a clip passes when both the code and its movie are
  // version 5, and that one newer side is enough to lose this.
  const Case cases[] = {
      {"another context's object", "plain", 7, 7, 1, true, false},
      {"any mode 2 access", "plain", 7, 7, 2, true, true},
      {"no object", "none", 7, 7, 1, true, true},
      {"no running context", "plain", 7, 7, 1, false, true},
      {"a level root handed over", "root", 7, 7, 0, true, true},
      {"a level root's members", "root", 7, 7, 1, true, false},
      {"old code, old clip", "clip", 5, 5, 1, true, true},
      {"new code, old clip", "clip", 7, 5, 1, true, false},
      {"old code, newer clip", "clip", 5, 6, 1, true, false},
  };
  ScriptEngine::registerSubsystem();
  {
    CoreContext process;
    process.initAllocators();
  }
  for (const Case& c : cases) {
    TestCoreContext core;
    HeadlessHost player(&core);
    ScriptHost refusing;
    ScriptEngine engine(&player, &core, &refusing);
    player.rootMovie.version = c.movieVersion;
    Timeline nested(&core);
    // The clip takes its version from the movie it points to, so it has the row's movieVersion
    // without being a level root.
    nested.movie = &player.rootMovie;
    ScriptObject own(&core);
    // Set directly, because the plain object has no timeline through which to find its engine.
    own.setEngine(&engine);
    ScriptObject* object = nullptr;
    if (std::string(c.object) == "root") own.timeline = &player.rootMovie;
    if (std::string(c.object) == "clip") own.timeline = &nested;
    if (std::string(c.object) != "none") object = &own;
    DomainContext running{1};
    if (c.withContext) engine.currentContext = domainContext(running);
    engine.setRunningVersion(c.codeVersion);
    EXPECT_EQ(engine.mayAccess(object, c.mode), c.allowed) << c.name;
    // running is destroyed before the engine, as it was declared later, so the engine must not
    // keep pointing to it.
    engine.currentContext = nullptr;
    own.timeline = nullptr;
    own.dispose();
  }
}

}  // namespace
