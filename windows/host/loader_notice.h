#pragma once
#include <cstdint>
#include <functional>

#include "windows/platform/messages.h"

class PlatformWindow;

// A download notice from a download thread to the UI thread. The thread allocates
// the record and the data block (allocateMemory); the UI thread frees both.
struct LoaderMessage {
  int jobId = 0;
  void* data = nullptr;  // a block of bytes, a text, or null
  int64_t value = 0;     // a length, a size or a status
};

// The notices, by message number.
inline constexpr uint32_t kLoaderData = kLoaderMessageBase;             // data, value = length
inline constexpr uint32_t kLoaderError = kLoaderMessageBase + 1;
inline constexpr uint32_t kLoaderStarted = kLoaderMessageBase + 2;
inline constexpr uint32_t kLoaderDone = kLoaderMessageBase + 3;
inline constexpr uint32_t kLoaderTotalSize = kLoaderMessageBase + 4;    // value = total bytes
inline constexpr uint32_t kLoaderHttpStatus = kLoaderMessageBase + 5;   // value = status
inline constexpr uint32_t kLoaderFinalUrl = kLoaderMessageBase + 6;     // data = the URL text

// What a download's loader does with the notices of its job.
class LoaderNoticeTarget {
 public:
  virtual void onData(const uint8_t* data, int64_t length) = 0;
  virtual void onError() = 0;
  virtual void wantsData() = 0;
  virtual void onDone() = 0;
  virtual void onProgress(int64_t total) = 0;
  virtual void setHttpStatus(int64_t status) = 0;
  virtual void setFinalUrl(const char* url) = 0;
  // The load is over (after an error or its end).
  virtual void markFinished() = 0;

 protected:
  ~LoaderNoticeTarget() = default;
};

// Posts a notice to window (from any thread). The message always goes: without
// memory for its record it still carries the job id (in the first parameter), and
// the data block, which then cannot travel, is freed here.
void postLoaderMessage(PlatformWindow* window, uint32_t id, int jobId, void* data, int64_t value);

// On the UI thread: hands a notice to the loader of its job (resolve answers null
// when the job is gone), then frees the record and its data. Answers whether the
// message was a loader notice.
bool handleLoaderNotice(const WindowMessage& message,
                        const std::function<LoaderNoticeTarget*(int jobId)>& resolve);

// Frees a notice's record and data without delivering it (its window is gone).
void releaseLoaderNotice(const WindowMessage& message);
