/*
 * Carries download notices to the UI thread as posted window messages whose second parameter
 * points to a heap record. Posting takes over the data block in every case, so the caller must not
 * touch it afterwards. Each posted message should then reach either handleLoaderNotice or
 * releaseLoaderNotice, and only once, since both free the record and its data.
 */
#include "windows/host/loader_notice.h"

#include "core/foundation/memory.h"
#include "windows/platform/window.h"

namespace {

bool isLoaderNotice(uint32_t id) { return id >= kLoaderMessageBase && id <= kLoaderMessageLast; }

}  // namespace

void postLoaderMessage(PlatformWindow* window, uint32_t id, int jobId, void* data, int64_t value) {
  if (window == nullptr) {
    freeMemory(data);
    return;
  }
  auto* record = static_cast<LoaderMessage*>(allocateMemory(sizeof(LoaderMessage)));
  if (record != nullptr) {
    *record = LoaderMessage{jobId, data, value};
  } else {
    freeMemory(data);
  }
  window->postMessage(id, static_cast<uintptr_t>(static_cast<uint32_t>(jobId)),
                      reinterpret_cast<intptr_t>(record));
}

void releaseLoaderNotice(const WindowMessage& message) {
  if (!isLoaderNotice(message.id)) return;
  auto* record = reinterpret_cast<LoaderMessage*>(message.second);
  if (record == nullptr) return;
  // The data goes first because its pointer lives in the record.
  freeMemory(record->data);
  freeMemory(record);
}

bool handleLoaderNotice(const WindowMessage& message,
                        const std::function<LoaderNoticeTarget*(int jobId)>& resolve) {
  if (!isLoaderNotice(message.id)) return false;
  auto* record = reinterpret_cast<LoaderMessage*>(message.second);
  // Without a record the id comes from the first parameter. It was posted through uint32_t, so a
  // negative id survives: -1 travels as 0xFFFFFFFF.
  int jobId = record != nullptr ? record->jobId : static_cast<int>(static_cast<uint32_t>(message.first));
  void* data = record != nullptr ? record->data : nullptr;
  int64_t value = record != nullptr ? record->value : 0;
  LoaderNoticeTarget* loader = resolve ? resolve(jobId) : nullptr;
  if (loader != nullptr) {
    switch (message.id) {
      case kLoaderData:
        // A data notice whose block could not travel carries nothing to hand on.
        if (data != nullptr && value > 0) loader->onData(static_cast<const uint8_t*>(data), value);
        break;
      case kLoaderError:
        loader->onError();
        // The loader is still used after onError, so it must not destroy itself there; the same
        // holds for onDone.
        loader->markFinished();
        break;
      case kLoaderStarted: loader->wantsData(); break;
      case kLoaderDone:
        loader->onDone();
        loader->markFinished();
        break;
      case kLoaderTotalSize: loader->onProgress(value); break;
      case kLoaderHttpStatus: loader->setHttpStatus(value); break;
      case kLoaderFinalUrl:
        if (data != nullptr) loader->setFinalUrl(static_cast<const char*>(data));
        break;
      default: break;
    }
  }
  // Reached also when the job is gone or the switch ignores the id. A loader that needs the bytes
  // or the URL later must copy them during its call.
  freeMemory(data);
  freeMemory(record);
  return true;
}
