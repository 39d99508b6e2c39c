#include "core/player/core_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/player/async_job.h"

// Stand-ins for the shared parts other subsystems supply. The mixer and the
// procedure table are real types elsewhere in the program, so the doubles are
// tokens of their own type that the context only passes through.
class NetworkSchemeList {};
class Clipboard {};
struct PaletteCache {};
struct TokenizerTable {
  int marker;
};

namespace {

struct FakeMixer {
  MovieShared* owner;
};
SoundMixer* asMixer(FakeMixer* m) { return reinterpret_cast<SoundMixer*>(m); }
FakeMixer* asFake(SoundMixer* m) { return reinterpret_cast<FakeMixer*>(m); }

struct HookLog {
  int mixersMade = 0, mixersGone = 0, schemesMade = 0, schemesGone = 0, clipboardsMade = 0,
      clipboardsGone = 0, palettesFreed = 0, servicesMade = 0, servicesGone = 0, detaches = 0;
  MovieShared* mixerOwner = nullptr;
  CoreContext* processAtDetach = nullptr;
  std::vector<int> order;  // teardown steps: 1 services, 2 detach, 3 clipboard, 4 schemes, 5 palette, 6 mixer
};
HookLog gLog;
const int kProcsToken = 7;
const RasterProcTable* const kProcs = reinterpret_cast<const RasterProcTable*>(&kProcsToken);
const TokenizerTable kTokens{9};

class CountedService : public ExternalService {
 public:
  ~CountedService() override {
    ++gLog.servicesGone;
    gLog.order.push_back(1);
  }
};

class CoreContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = HookLog{};
    CoreContextHooks& h = coreContextHooks();
    h.createMixer = [](MovieShared* owner) {
      ++gLog.mixersMade;
      gLog.mixerOwner = owner;
      return asMixer(new FakeMixer{owner});
    };
    h.destroyMixer = [](SoundMixer* m) {
      ++gLog.mixersGone;
      gLog.order.push_back(6);
      delete asFake(m);
    };
    h.createSchemes = [] {
      ++gLog.schemesMade;
      return new NetworkSchemeList;
    };
    h.destroySchemes = [](NetworkSchemeList* s) {
      ++gLog.schemesGone;
      gLog.order.push_back(4);
      delete s;
    };
    h.createClipboard = [] {
      ++gLog.clipboardsMade;
      return new Clipboard;
    };
    h.destroyClipboard = [](Clipboard* c) {
      ++gLog.clipboardsGone;
      gLog.order.push_back(3);
      delete c;
    };
    h.freePaletteCache = [](PaletteCache* p) {
      ++gLog.palettesFreed;
      gLog.order.push_back(5);
      delete p;
    };
    h.chooseRasterProcs = [] { return kProcs; };
    h.tokenizerTable = [] { return &kTokens; };
    h.createExternalService = [](int) -> ExternalService* {
      ++gLog.servicesMade;
      return new CountedService;
    };
    h.detachPlatform = [](CoreContext*) {
      ++gLog.detaches;
      gLog.processAtDetach = CoreContext::processContext();
      gLog.order.push_back(2);
    };
  }
  void TearDown() override { coreContextHooks() = CoreContextHooks{}; }
};

// A job that counts its deletion.
class CountedJob : public AsyncJob {
 public:
  CountedJob(Player* owner, int* deletions) : AsyncJob(owner), deletions_(deletions) {}
  ~CountedJob() override { ++*deletions_; }
  void abort() override {}

 private:
  int* deletions_;
};

TEST_F(CoreContextTest, TwoPlayersShareOneContextTornDownWithTheLast) {
  CoreContext core;
  core.settingsFolder = "/nonexistent-qvp-folder/";
  EXPECT_EQ(CoreContext::processContext(), nullptr);
  core.random.state = 5;  // left over from an earlier run of players

  core.addPlayer();
  EXPECT_EQ(core.random.state, 0u);
  AsyncJobList* jobs = core.jobs;
  ASSERT_NE(jobs, nullptr);
  EXPECT_EQ(CoreContext::processContext(), &core);
  EXPECT_EQ(gLog.mixerOwner, &core);
  EXPECT_NE(core.mixer, nullptr);
  EXPECT_NE(core.schemes, nullptr);
  EXPECT_NE(core.clipboard, nullptr);
  EXPECT_EQ(core.rasterProcs, kProcs);
  EXPECT_EQ(core.tokenizerTable, &kTokens);
  EXPECT_NE(core.externalServices[0], nullptr);
  EXPECT_NE(core.externalServices[1], nullptr);
  EXPECT_EQ(core.insertMode, 1);
  EXPECT_EQ(core.settings.storedNumber, -1);

  core.insertMode = 0;  // process-wide state a player changed
  core.random.state = 77;
  core.paletteCache = new PaletteCache;
  core.addPlayer();  // the second player builds nothing
  EXPECT_EQ(core.playerCount, 2);
  EXPECT_EQ(core.jobs, jobs);
  EXPECT_EQ(core.insertMode, 0);
  EXPECT_EQ(core.random.state, 77u);
  EXPECT_EQ(gLog.mixersMade, 1);
  EXPECT_EQ(gLog.schemesMade, 1);
  EXPECT_EQ(gLog.clipboardsMade, 1);
  EXPECT_EQ(gLog.servicesMade, 2);

  int deletions = 0;
  new CountedJob(nullptr, &deletions);  // an idle, live job left by a player
  core.removePlayer();
  EXPECT_EQ(core.playerCount, 1);
  EXPECT_EQ(core.jobs, jobs);
  EXPECT_EQ(gLog.mixersGone, 0);
  EXPECT_EQ(deletions, 0);
  EXPECT_EQ(CoreContext::processContext(), &core);

  core.removePlayer();
  EXPECT_EQ(core.playerCount, 0);
  EXPECT_EQ(deletions, 1);  // marked dead, swept with the list
  EXPECT_EQ(core.jobs, nullptr);
  EXPECT_EQ(core.mixer, nullptr);
  EXPECT_EQ(core.schemes, nullptr);
  EXPECT_EQ(core.clipboard, nullptr);
  EXPECT_EQ(core.paletteCache, nullptr);
  EXPECT_EQ(core.externalServices[0], nullptr);
  EXPECT_EQ(CoreContext::processContext(), nullptr);
  EXPECT_EQ(gLog.processAtDetach, &core);  // the host detaches before the context forgets itself
  EXPECT_EQ(gLog.mixersGone, 1);
  EXPECT_EQ(gLog.schemesGone, 1);
  EXPECT_EQ(gLog.clipboardsGone, 1);
  EXPECT_EQ(gLog.palettesFreed, 1);
  EXPECT_EQ(gLog.servicesGone, 2);
  EXPECT_EQ(gLog.detaches, 1);
  EXPECT_EQ(gLog.order, (std::vector<int>{1, 1, 2, 3, 4, 5, 6}));

  core.removePlayer();  // one too many: nothing happens
  EXPECT_EQ(core.playerCount, 0);
  EXPECT_EQ(gLog.detaches, 1);
}

TEST_F(CoreContextTest, ABusyJobOutlivesTheLastPlayer) {
  CoreContext core;
  core.settingsFolder = "/nonexistent-qvp-folder/";
  core.addPlayer();
  int deletions = 0;
  auto* busy = new CountedJob(nullptr, &deletions);
  busy->idle = 0;  // its worker still runs
  core.removePlayer();
  EXPECT_EQ(deletions, 0);  // never freed under a running worker
  EXPECT_EQ(busy->dead, 1);
  delete busy;  // the worker's end; no list is left to sweep it
}

TEST_F(CoreContextTest, WithoutHooksThePartsStayNull) {
  coreContextHooks() = CoreContextHooks{};
  CoreContext core;
  core.settingsFolder = nullptr;  // no settings read
  core.addPlayer();
  EXPECT_NE(core.jobs, nullptr);
  EXPECT_EQ(core.mixer, nullptr);
  EXPECT_EQ(core.schemes, nullptr);
  EXPECT_EQ(core.externalServices[1], nullptr);
  core.removePlayer();
  EXPECT_EQ(core.jobs, nullptr);
}

TEST_F(CoreContextTest, ServesHashEntriesFromItsSmallPoolAcrossThreads) {
  CoreContext core;
  core.settingsFolder = nullptr;
  HashTable table;
  ASSERT_TRUE(table.init(&core, 15));
  EXPECT_FALSE(table.insert(1, 1));  // no player yet: no pool to take from

  core.addPlayer();
  const BlockPool& small = core.smallBlockPool.pool();
  EXPECT_EQ(small.tag(), 0x74747474u);
  // 2560 asked; 64-bit entries make the chunk cap the smaller of the two.
  EXPECT_EQ(small.blocksPerChunk(), std::min(2560, 65000 / small.stride()));
  EXPECT_GE(small.stride(), static_cast<int>(sizeof(HashEntry)));
  EXPECT_EQ(core.mediumBlockPool.pool().tag(), 0x76767676u);
  EXPECT_EQ(core.mediumBlockPool.pool().blocksPerChunk(), 1024);  // 48-byte stride: under the cap

  for (uintptr_t k = 0; k < 100; ++k) ASSERT_TRUE(table.insert(k, k + 1));
  EXPECT_EQ(table.size(), 240);
  EXPECT_EQ(small.blocksInUse(), 100);
  uintptr_t v = 0;
  EXPECT_TRUE(table.find(99, &v));
  EXPECT_EQ(v, 100u);
  // Filled here, emptied on another thread.
  std::thread other([&] { table.clear(); });
  other.join();
  EXPECT_EQ(table.count(), 0);
  EXPECT_EQ(small.blocksInUse(), 0);

  // A table emptied only after the last player left (as a player's name
  // tables are) still finds its entries there.
  for (uintptr_t k = 0; k < 10; ++k) ASSERT_TRUE(table.insert(k, k));
  core.removePlayer();
  EXPECT_EQ(small.blocksInUse(), 10);
  EXPECT_TRUE(table.find(9, &v));
  table.clear();
  EXPECT_EQ(small.blocksInUse(), 0);

  // A new first player keeps the same pool.
  core.addPlayer();
  ASSERT_TRUE(table.insert(1, 1));
  EXPECT_EQ(small.blocksInUse(), 1);
  table.clear();
  core.removePlayer();
}

// Entries may go back to the pool on another thread while the last player
// leaves; the teardown must look at the pool only inside its lock.
TEST_F(CoreContextTest, LastPlayerLeavesWhileAnotherThreadUsesTheEntryPool) {
  coreContextHooks() = CoreContextHooks{};
  CoreContext core;
  core.settingsFolder = nullptr;
  core.addPlayer();
  std::atomic<bool> stop{false};
  std::thread other([&] {
    std::vector<HashEntry*> held;
    for (int round = 0; !stop.load(); ++round) {
      if (HashEntry* e = core.takeEntry()) held.push_back(e);
      if (held.size() > 3000 || (round & 7) == 0) {
        for (HashEntry* e : held) core.returnEntry(e);
        held.clear();
      }
    }
    for (HashEntry* e : held) core.returnEntry(e);
  });
  for (int i = 0; i < 3000; ++i) {
    core.removePlayer();
    core.addPlayer();
  }
  stop = true;
  other.join();
  EXPECT_EQ(core.smallBlockPool.pool().blocksInUse(), 0);
  core.removePlayer();
}

TEST_F(CoreContextTest, ScriptObjectPoolFollowsTheRecordSize) {
  coreContextHooks().scriptObjectSize = 184;
  CoreContext core;
  core.initAllocators();
  LockedBlockPool& pool = CoreContext::scriptObjectPool();
  EXPECT_EQ(pool.pool().tag(), 0x78787878u);
  EXPECT_GE(pool.pool().stride(), 184);
  // 0xffff asked, capped by the chunk size.
  EXPECT_EQ(pool.pool().blocksPerChunk(), 65000 / pool.pool().stride());
  void* block = pool.takeBlock();
  ASSERT_NE(block, nullptr);
  pool.returnBlock(block);
  // Only the pool: disposing the process allocator here would pull the
  // blocks from under the rest of the test program.
  pool.dispose();
}

}  // namespace
