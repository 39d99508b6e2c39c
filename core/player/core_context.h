#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/foundation/block_pool.h"
#include "core/foundation/hash_table.h"
#include "core/foundation/random.h"
#include "core/movie/movie_shared.h"
#include "core/player/settings.h"

class AsyncJobList;
class Clipboard;          // the host's clipboard record
class NetworkSchemeList;  // URL scheme prefixes that count as network URLs
struct PaletteCache;      // the renderer's palette cache, made on first use
struct TokenizerTable;    // character classes and entity names of the XML tokenizer
class CoreContext;

// A service object made with the context on the first player and deleted with
// the last; what it does is its maker's business.
class ExternalService {
 public:
  virtual ~ExternalService() = default;
};

// How the shared parts that belong to other subsystems are made and unmade.
// Each subsystem fills its own entries once at start-up; an entry left null
// leaves that part null in the context. Set them before the first player.
struct CoreContextHooks {
  // The size of a script object record, for the process-wide script object
  // pool; set before CoreContext::initAllocators. 0 leaves the pool unset.
  int scriptObjectSize = 0;
  // Clipboard: made empty; destroying releases its text and frees the record.
  Clipboard* (*createClipboard)() = nullptr;
  void (*destroyClipboard)(Clipboard*) = nullptr;
  // Mixer: constructed, then initialised with the context; destroying shuts it down and frees it.
  SoundMixer* (*createMixer)(MovieShared*) = nullptr;
  void (*destroyMixer)(SoundMixer*) = nullptr;
  NetworkSchemeList* (*createSchemes)() = nullptr;
  void (*destroySchemes)(NetworkSchemeList*) = nullptr;
  void (*freePaletteCache)(PaletteCache*) = nullptr;
  // The procedure table chosen by processor features, and the tokenizer's fixed table.
  const RasterProcTable* (*chooseRasterProcs)() = nullptr;
  const TokenizerTable* (*tokenizerTable)() = nullptr;
  // Service objects 0 and 1.
  ExternalService* (*createExternalService)(int index) = nullptr;
  // The host's own detach work (its font-existence cache).
  void (*detachPlatform)(CoreContext*) = nullptr;
};

CoreContextHooks& coreContextHooks();

// The context that all players of the process share. The first player fills
// it and reads the settings file; the last one empties it. Built and torn down
// on the UI thread. It also serves every hash table's entry records, from the
// first player on. The mixer, the palette cache and the raster procedures are the
// parts the layers below share (MovieShared, RasterShared).
class CoreContext : public MovieShared {
 public:
  CoreContext() = default;
  ~CoreContext();
  CoreContext(const CoreContext&) = delete;
  CoreContext& operator=(const CoreContext&) = delete;

  // Process start and end, from the application entry: the process allocator
  // and the script object pool.
  void initAllocators();
  void freeAllocators();
  // Script object records of every player, made and freed on any thread.
  static LockedBlockPool& scriptObjectPool();

  // Every player's constructor and destructor.
  void addPlayer();
  void removePlayer();

  // Reads the settings file from folder + kSettingsFileName; null or empty does nothing.
  void readSettingsFile(const char* folder);

  // Records this as the process's context and reads the settings file from
  // settingsFolder; detachPlatform forgets it.
  void attachPlatform();
  void detachPlatform();

  // The context of the process while a player lives, else null.
  static CoreContext* processContext();

  HashEntry* takeEntry() override;
  void returnEntry(HashEntry* entry) override;

  Clipboard* clipboard = nullptr;
  AsyncJobList* jobs = nullptr;
  NetworkSchemeList* schemes = nullptr;
  int insertMode = 1;
  int pointerButtonState = 0;
  const TokenizerTable* tokenizerTable = nullptr;
  RandomGenerator random;  // the script generator, unseeded with each first player
  // Hash-table entry records, and a pool of 40-byte records; set up with the
  // first player, emptied when the last one goes unless blocks are still out.
  LockedBlockPool smallBlockPool;
  LockedBlockPool mediumBlockPool;
  ExternalService* externalServices[2] = {nullptr, nullptr};
  int playerCount = 0;
  std::recursive_mutex lock;
  CoreSettings settings;
  // The folder the settings file is read from (with its trailing separator);
  // the host or a test sets it before the first player.
  const char* settingsFolder = kDefaultSettingsFolder;

 private:
  void buildSharedParts();
  void tearDownSharedParts();
  std::atomic<bool> poolsReady_{false};
};
