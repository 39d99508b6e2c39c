#include "core/movie/movie.h"

#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/movie/jpeg_decoder.h"
#include "core/movie/movie_shared.h"
#include "core/movie/stream_data_lock.h"
#include "core/movie/timeline_sound.h"

void MovieHost::companionDataComplete(std::uint8_t* data, std::int32_t) { freeMemory(data); }
void MovieHost::objectDataArrived(Movie&, char* text) { freeMemory(text); }

namespace {

constexpr std::uint32_t kRecordPoolTag = 0x66666666;
constexpr std::int32_t kRecordsPerChunk = 32;

}  // namespace

// Lifetime ------------------------------------------------------------------------------------------

Movie::Movie(MovieShared* context, MovieHost* host) : Timeline(context), core_(context), host_(host) {
  HashEntryPool* entries = context;
  exports_.init(entries, 15);
  exports_.flags = kStringHashOwnsKeys;
  importedMovies_.init(entries, 127);
  fontsByName_.init(entries, 15);
  fontsByName_.flags = kStringHashOwnsKeys;
  recordPool_.init(sizeof(CharacterRecord), kRecordsPerChunk, true, kRecordPoolTag);
  movie = this;
  unload();
}

void MovieHandle::release() {
  if (--references <= 0) delete this;
}

MovieHandle* Movie::handle() {
  if (!handle_) {
    handle_ = new (std::nothrow) MovieHandle;
    if (!handle_) return nullptr;
    handle_->movie = this;
  }
  ++handle_->references;
  return handle_;
}

Movie::~Movie() {
  unload();
  if (handle_) {
    handle_->movie = nullptr;
    handle_->release();
    handle_ = nullptr;
  }
  exports_.clear();
  fontsByName_.clear();
  importedMovies_.clear();
}

void Movie::discardInflater() {
  delete inflater;
  inflater = nullptr;
}

void Movie::freeStreamData() {
  StreamDataLock lock(coreContext);
  freeMemory(data_);
  data_ = nullptr;
  capacity_ = 0;
  bytesAvailable = 0;
  syncReader();
}

void Movie::freeSniffBuffer() {
  freeMemory(sniffBuffer);
  sniffBuffer = nullptr;
  sniffLength = 0;
  sniffCapacity = 0;
}

void Movie::unload() {
  // The stream channel's read-ahead reads this movie on the pump thread: it stops before the data goes.
  stopStreamSound(*this);
  clearDictionary();
  freeStreamData();
  reader = StreamReader();
  firstTagPosition = 0;
  currentFrame = -1;
  ended = 0;
  headerScanned = 0;
  headerBytes = 0;
  totalLength = -1;
  framesLoaded = -1;
  scanPosition = 0;
  compressed = 0;
  errorCode = 0;
  firstFrameNotified = 0;
  loadComplete = 0;
  pendingImportLevel = -1;
  importTagOffset = -1;
  importTagLength = 0;
  permissionPending = 0;
  freeSniffBuffer();
  freeMp3Conversion();
  expectedLength = 0;
  loadKind = MovieLoadKind::Undecided;
  loaderFlags = 0;
}

void Movie::clearDictionary() {
  for (CharacterRecord*& head : dictionary_) {
    while (head) {
      CharacterRecord* record = head;
      head = record->next;
      freeCharacterRecord(record);
    }
  }
  discardInflater();
  exports_.clear();
  importedMovies_.clear();
  fontsByName_.clear();
  delete sharedJpegTables_;
  sharedJpegTables_ = nullptr;
  reader.position = firstTagPosition;
  currentFrame = -1;
  ended = 0;
}

// Queries -------------------------------------------------------------------------------------------

std::int32_t Movie::movieVersion() const {
  if (version) return version;
  std::int32_t parent = host_ ? host_->parentMovieVersion(*this) : -1;
  if (parent < 0) return 7;
  return parent < 6 ? 0 : parent;
}

bool Movie::stageSizePixels(std::int32_t* width, std::int32_t* height) const {
  if (errorCode || !headerScanned) return false;
  *width = static_cast<std::int32_t>((static_cast<std::int64_t>(frameRect.xmax) - frameRect.xmin) / 20);
  *height = static_cast<std::int32_t>((static_cast<std::int64_t>(frameRect.ymax) - frameRect.ymin) / 20);
  return true;
}
