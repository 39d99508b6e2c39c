#include "core/player/core_context.h"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/foundation/memory.h"
#include "core/player/async_job.h"

namespace {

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

void CoreContext::initAllocators() {
  if (auto init = coreContextHooks().initProcessAllocator) init();
}

void CoreContext::freeAllocators() {
  if (auto dispose = coreContextHooks().freeProcessAllocator) dispose();
}

HashEntry* CoreContext::takeEntry() {
  // Entry records are taken and returned on any thread; the allocator locks itself.
  return static_cast<HashEntry*>(allocateMemory(sizeof(HashEntry)));
}

void CoreContext::returnEntry(HashEntry* entry) { freeMemory(entry); }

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
