#include "core/player/core_context.h"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/foundation/memory.h"
#include "core/player/async_job.h"

namespace {

constexpr int kScriptObjectsPerChunk = 0xffff;
constexpr uint32_t kScriptObjectPoolTag = 0x78787878;
constexpr int kEntriesPerChunk = 2560;
constexpr uint32_t kSmallPoolTag = 0x74747474;
constexpr int kMediumBlockSize = 40;
constexpr int kMediumBlocksPerChunk = 1024;
constexpr uint32_t kMediumPoolTag = 0x76767676;

CoreContext* gProcessContext = nullptr;

// The size of a regular file, false for anything else (folders included).
bool fileSizeOf(const char* path, std::size_t* size) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  auto bytes = std::filesystem::file_size(path, error);
  if (error || bytes >= SIZE_MAX) return false;
  *size = static_cast<std::size_t>(bytes);
  return true;
}

// Reads a whole file into a new buffer with a terminating zero after the bytes
// actually read (the file may have shrunk since its size was asked). Null when
// the size cannot be had, the file opened or the buffer had.
char* readWholeFile(const char* path, std::size_t* length) {
  std::size_t size = 0;
  if (!fileSizeOf(path, &size)) return nullptr;
  auto* buffer = static_cast<char*>(allocateMemory(size + 1));
  if (!buffer) return nullptr;
  buffer[size] = 0;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    freeMemory(buffer);
    return nullptr;
  }
  std::size_t n = std::fread(buffer, 1, size, file);
  std::fclose(file);
  buffer[n] = 0;
  *length = n;
  return buffer;
}

}  // namespace

CoreContextHooks& coreContextHooks() {
  static CoreContextHooks hooks;
  return hooks;
}

CoreContext* CoreContext::processContext() { return gProcessContext; }

CoreContext::~CoreContext() {
  if (gProcessContext == this) gProcessContext = nullptr;
}

LockedBlockPool& CoreContext::scriptObjectPool() {
  static LockedBlockPool pool;
  return pool;
}

void CoreContext::initAllocators() {
  initProcessAllocator();
  if (int size = coreContextHooks().scriptObjectSize; size > 0) {
    scriptObjectPool().init(size, kScriptObjectsPerChunk, false, kScriptObjectPoolTag);
  }
}

void CoreContext::freeAllocators() {
  scriptObjectPool().dispose();
  disposeProcessAllocator();
}

HashEntry* CoreContext::takeEntry() {
  if (!poolsReady_.load(std::memory_order_acquire)) return nullptr;
  return static_cast<HashEntry*>(smallBlockPool.takeBlock());
}

void CoreContext::returnEntry(HashEntry* entry) { smallBlockPool.returnBlock(entry); }

void CoreContext::addPlayer() {
  if (playerCount == 0) buildSharedParts();
  ++playerCount;
}

void CoreContext::removePlayer() {
  if (playerCount <= 0) return;
  if (--playerCount == 0) tearDownSharedParts();
}

void CoreContext::buildSharedParts() {
  const CoreContextHooks& hooks = coreContextHooks();
  clipboard = hooks.createClipboard ? hooks.createClipboard() : nullptr;
  jobs = new AsyncJobList;
  mixer = hooks.createMixer ? hooks.createMixer(this) : nullptr;
  schemes = hooks.createSchemes ? hooks.createSchemes() : nullptr;
  insertMode = 1;
  pointerButtonState = 0;
  paletteCache = nullptr;
  rasterProcs = hooks.chooseRasterProcs ? hooks.chooseRasterProcs() : nullptr;
  tokenizerTable = hooks.tokenizerTable ? hooks.tokenizerTable() : nullptr;
  random = RandomGenerator{};
  // Set up once: a pool that still has blocks out must not be set up afresh
  // (see the teardown below).
  if (!poolsReady_.load(std::memory_order_acquire)) {
    smallBlockPool.init(sizeof(HashEntry), kEntriesPerChunk, false, kSmallPoolTag);
    mediumBlockPool.init(kMediumBlockSize, kMediumBlocksPerChunk, false, kMediumPoolTag);
    poolsReady_.store(true, std::memory_order_release);
  }
  for (int i = 0; i < 2; ++i) {
    externalServices[i] = hooks.createExternalService ? hooks.createExternalService(i) : nullptr;
  }
  resetSettings(settings);
  attachPlatform();
}

void CoreContext::tearDownSharedParts() {
  const CoreContextHooks& hooks = coreContextHooks();
  if (jobs) jobs->markAllDead();
  for (ExternalService*& service : externalServices) {
    delete service;
    service = nullptr;
  }
  detachPlatform();
  if (clipboard && hooks.destroyClipboard) hooks.destroyClipboard(clipboard);
  clipboard = nullptr;
  delete jobs;
  jobs = nullptr;
  if (schemes && hooks.destroySchemes) hooks.destroySchemes(schemes);
  schemes = nullptr;
  if (paletteCache && hooks.freePaletteCache) hooks.freePaletteCache(paletteCache);
  paletteCache = nullptr;
  if (mixer && hooks.destroyMixer) hooks.destroyMixer(mixer);
  mixer = nullptr;
  rasterProcs = nullptr;
  tokenizerTable = nullptr;
  // A pool is torn down only when none of its blocks is out. A player
  // releases some of its tables after leaving the context, so entries may
  // still be in use here; they go back to the pool later, and the pool, which
  // keeps no empty chunks, gives its memory back as they do.
  // Checked inside each pool's lock: other threads may still return blocks.
  smallBlockPool.disposeIfUnused();
  mediumBlockPool.disposeIfUnused();
  resetSettings(settings);
}

void CoreContext::attachPlatform() {
  gProcessContext = this;
  readSettingsFile(settingsFolder);
}

void CoreContext::detachPlatform() {
  if (auto detach = coreContextHooks().detachPlatform) detach(this);
  if (gProcessContext == this) gProcessContext = nullptr;
}

void CoreContext::readSettingsFile(const char* folder) {
  if (!folder || !*folder) return;
  std::size_t folderLength = std::strlen(folder);
  std::size_t nameLength = sizeof(kSettingsFileName) - 1;
  auto* path = static_cast<char*>(allocateMemory(folderLength + nameLength + 1));
  if (!path) return;
  std::memcpy(path, folder, folderLength);
  std::memcpy(path + folderLength, kSettingsFileName, nameLength + 1);

  std::size_t length = 0;
  if (char* text = readWholeFile(path, &length)) {
    scanSettingsText(settings, text, length);
    freeMemory(text);
  }
  freeMemory(path);
}
