/*
 * Takes in a movie's bytes as they load, decides what kind of data they are, keeps them in one
 * growing buffer and finds the frames in it; it also holds the dictionary of characters and the
 * names they are exported under. Data goes from onDataArrived, by way of the sniff buffer while
 * its kind is open, to parseStream, then to appendBody or appendRaw and on to scanFrames.
 * onDataEnd deals with what was held back, and completeLoad reports the outcome to the host.
 * Imports add alias records that lead to characters of other movies.
 */
#include "core/movie/movie.h"

#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/text_encoding.h"
#include "core/foundation/text_functions.h"
#include "core/movie/jpeg_decoder.h"
#include "core/movie/movie_writer.h"
#include "core/movie/movie_shared.h"
#include "core/movie/mp3_header.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline_sound.h"

// The buffer belongs to the host once this is called, so the default frees it. An override takes
// over that duty, and the same holds for the text below.
void MovieHost::companionDataComplete(std::uint8_t* data, std::int32_t) { freeMemory(data); }
void MovieHost::objectDataArrived(Movie&, char* text) { freeMemory(text); }

namespace {

// The streamed-sound read-ahead reads the stream buffer on the mixer's pump thread under the
// mixer's (recursive) lock: every move, free or growth of the buffer and its length is made under it.
class StreamDataLock {
 public:
  // Without a core or a mixer the guard does nothing. Because the lock is recursive, a function
  // that holds it may call another that takes it, as appendBody does with growStreamData.
  explicit StreamDataLock(MovieShared* core) : mixer_(core ? core->mixer : nullptr) {
    if (mixer_) mixer_->lock();
  }
  ~StreamDataLock() {
    if (mixer_) mixer_->unlock();
  }
  StreamDataLock(const StreamDataLock&) = delete;
  StreamDataLock& operator=(const StreamDataLock&) = delete;

 private:
  SoundMixer* mixer_;
};

constexpr std::uint32_t kRecordPoolTag = 0x66666666;
constexpr std::int32_t kRecordsPerChunk = 32;

// The three prefixes a movie stream may begin with: the plain and compressed signatures, and the
// prefix of the stream's container form (recognised as a stream; its header is then refused).
constexpr const char* kMoviePrefixes[3] = {"QVM", "ZVM", "QVC"};
// MP3 recognition skips data that begins like a markup page; its FF bytes are not frames.
constexpr const char* kExcludedMp3Prefix = "<ht";

bool startsWithIgnoringCase(const std::uint8_t* bytes, std::int32_t length, const char* prefix) {
  std::int32_t n = static_cast<std::int32_t>(std::strlen(prefix));
  if (length < n) return false;
  for (std::int32_t i = 0; i < n; ++i)
    if (asciiToLower(static_cast<char>(bytes[i])) != asciiToLower(prefix[i])) return false;
  return true;
}

std::uint32_t readU32At(const std::uint8_t* p) {
  // The last byte is made unsigned before the shift, since 0x80 or more shifted by 24 does not fit
  // a signed int. The bytes 08 01 00 00 give 8 + 256 = 264.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// Sniffing ------------------------------------------------------------------------------------------

bool looksLikeJPEG(const std::uint8_t* bytes, std::int32_t length) {
  return length >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8;
}

bool looksLikeMovieStream(const std::uint8_t* bytes, std::int32_t length) {
  // Case is ignored here but not in readHeader, so a lowercase signature is routed as a movie
  // stream and refused once its header is read.
  if (length < 3) return false;
  for (const char* prefix : kMoviePrefixes)
    if (startsWithIgnoringCase(bytes, length, prefix)) return true;
  return false;
}

bool looksLikeMP3(const std::uint8_t* bytes, std::int32_t length) {
  if (length <= 3) return false;
  if (startsWithIgnoringCase(bytes, length, kExcludedMp3Prefix)) return false;
  for (std::int32_t at = 0; length - at > 3; ++at) {
    if (bytes[at] != 0xff) continue;
    Mp3FrameInfo info;
    if (!parseMp3FrameHeader(bytes + at, static_cast<std::size_t>(length - at), &info)) continue;
    std::int64_t next = static_cast<std::int64_t>(at) + info.lengthBits / 8;
    // A frame length under 8 bits would leave next at the same place, and the header would confirm
    // itself. With one to three bytes left after the frame neither test below can succeed, and the
    // search goes on.
    if (next <= at) continue;
    if (next == length) return true;
    if (length - next >= 4) {
      Mp3FrameInfo following;
      if (parseMp3FrameHeader(bytes + next, static_cast<std::size_t>(length - next), &following)) return true;
    }
  }
  return false;
}

std::int32_t ByteRing::available() const {
  // Equal positions mean an empty ring. Once writing has wrapped around, the difference is
  // negative and size is added: with size 100, read position 90 and write position 10, -80 + 100 =
  // 20 bytes are waiting.
  std::int32_t n = writePosition - readPosition;
  return n < 0 ? n + size : n;
}

std::int32_t ByteRing::read(std::uint8_t* destination, std::int32_t n, bool advance) {
  std::int32_t count = available();
  if (n < count) count = n;
  if (count <= 0) return 0;
  // A read that crosses the end of the buffer is copied in two pieces. With size 100, read
  // position 90 and 20 bytes to copy, 10 come from offset 90 and 10 from offset 0, and the
  // position becomes 10. With advance false the bytes are only peeked at and the next read returns
  // them again.
  std::int32_t first = size - readPosition;
  if (first > count) first = count;
  std::memcpy(destination, buffer + readPosition, static_cast<std::size_t>(first));
  if (count > first) std::memcpy(destination + first, buffer, static_cast<std::size_t>(count - first));
  if (advance) readPosition = (readPosition + count) % size;
  return count;
}

// Lifetime ------------------------------------------------------------------------------------------

Movie::Movie(MovieShared* context, MovieHost* host) : Timeline(context), core_(context), host_(host) {
  HashEntryPool* entries = context;
  exports_.init(entries, 15);
  // The export and font tables own their text keys, so a key must not be freed after a successful
  // insert. importedMovies_ is keyed by movie pointers and has no text to own.
  exports_.flags = kStringHashOwnsKeys;
  importedMovies_.init(entries, 127);
  fontsByName_.init(entries, 15);
  fontsByName_.flags = kStringHashOwnsKeys;
  recordPool_.init(sizeof(CharacterRecord), kRecordsPerChunk, true, kRecordPoolTag);
  movie = this;
  // Besides releasing things, unload gives the load state its starting values, so a new movie and
  // an unloaded one begin alike.
  unload();
}

void MovieHandle::release() {
  if (--references <= 0) delete this;
}

MovieHandle* Movie::handle() {
  // The handle lets others refer to a movie that may be destroyed in the meantime. It is made on
  // the first request and shared afterwards; a successful call adds one reference, which the
  // caller has to release. Null means that memory ran out.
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
    // Whoever still holds the handle finds a null movie in it from here on. The release gives up
    // one reference on the movie's own behalf, and the handle is deleted when the last one goes.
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
  // Here -1 means not known yet: totalLength until the header is read, framesLoaded until a first
  // frame is complete. Zero would not do, as framesLoaded 0 already says that one frame is in.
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
  // Drops what was built from the stream but keeps the stream data, and puts the reader back at
  // the first tag, from where definitions can be read again. The records go before exports_ is
  // cleared, because freeing one looks up its entry there.
  for (CharacterRecord*& head : dictionary_) {
    while (head) {
      CharacterRecord* record = head;
      // The list moves on before the record is freed, since its block returns to the pool and its
      // next field can no longer be relied on.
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

// Dictionary ----------------------------------------------------------------------------------------

CharacterRecord* Movie::findCharacter(std::uint16_t id) {
  // The mask picks the bucket from the low bits of the id, which needs a bucket count that is a
  // power of two. An alias whose target is null makes the whole lookup answer null.
  CharacterRecord* record = dictionary_[id & (kDictionaryBuckets - 1)];
  while (record && record->id != id) record = record->next;
  // Aliases lead to the exporting movie's record; the chain is bounded so a loop cannot hang us.
  for (int hops = 0; record && record->kind == CharacterKind::ImportAlias; ++hops) {
    if (hops > 1024) return nullptr;
    record = reinterpret_cast<CharacterRecord*>(record->kindWords[0]);
  }
  return record;
}

CharacterRecord* Movie::createCharacter(std::uint16_t id) {
  CharacterRecord*& head = dictionary_[id & (kDictionaryBuckets - 1)];
  // The first definition of an id wins: a second one gets null, as does a failed allocation.
  // Callers must therefore check the result before filling it in.
  for (CharacterRecord* r = head; r; r = r->next)
    if (r->id == id) return nullptr;
  auto* record = static_cast<CharacterRecord*>(recordPool_.takeBlock());
  if (!record) return nullptr;
  std::memset(static_cast<void*>(record), 0, sizeof(CharacterRecord));
  record->movie = this;
  record->id = id;
  // Offset 0 is a valid place in the data, so the zeroed record needs -1 to say that it has no
  // data yet; definitionData answers null for it.
  record->dataOffset = -1;
  record->dataEnd = -1;
  record->bounds = Rect{};
  record->next = head;
  head = record;
  return record;
}

void Movie::deleteCharacter(std::uint16_t id) {
  // link is the pointer that leads to the current record, either the bucket's head or a next
  // field, so both cases are unlinked the same way. After a removal it stays put, as it already
  // leads to the following record.
  CharacterRecord** link = &dictionary_[id & (kDictionaryBuckets - 1)];
  while (*link) {
    CharacterRecord* record = *link;
    if (record->id == id) {
      *link = record->next;
      freeCharacterRecord(record);
    } else {
      link = &record->next;
    }
  }
}

void Movie::freeCharacterRecord(CharacterRecord* record) {
  if (!record) return;
  // An export entry must not outlive its record.
  std::uintptr_t filed = 0;
  // Several records may carry the same name, so the entry is removed just when it is filed for
  // this very record. The name serves as the lookup key and is freed after that.
  auto name = reinterpret_cast<std::uintptr_t>(record->exportName);
  if (record->exportName && exports_.find(name, &filed) && filed == reinterpret_cast<std::uintptr_t>(record))
    exports_.remove(name);
  freeMemory(record->exportName);
  freeKindParts(record);
  recordPool_.returnBlock(record);
}

const std::uint8_t* Movie::definitionData(const CharacterRecord* record) const {
  // A record found through an alias belongs to the exporter, and its offset counts in that movie's
  // buffer, so the question has to go to record->movie. The pointer is good until the buffer next
  // grows or is freed; what must last longer should be kept as an offset.
  if (!record || record->movie != this || record->dataOffset < 0 || record->dataOffset > bytesAvailable)
    return nullptr;
  return data_ + record->dataOffset;
}

std::int32_t Movie::characterCount() const {
  std::int32_t n = 0;
  for (CharacterRecord* r : dictionary_)
    for (; r; r = r->next) ++n;
  return n;
}

// Names ---------------------------------------------------------------------------------------------

namespace {

struct ExportSearch {
  const char* name;
  CharacterRecord* found;
};

void searchImportedMovie(std::uintptr_t value, void* userData) {
  auto* search = static_cast<ExportSearch*>(userData);
  auto* exporter = reinterpret_cast<Movie*>(value);
  // Once one exporter has supplied the name, the calls for the remaining movies do nothing, so the
  // first hit stands.
  if (!search->found && exporter) search->found = exporter->findExport(search->name);
}

}  // namespace

CharacterRecord* Movie::findExport(const char* name) {
  if (!name) return nullptr;
  std::uintptr_t value = 0;
  // The movie's own exports come first, then, from version 6 on, the movies it has imported from,
  // and last secondaryMovie. A movie below version 6 skips the middle step.
  if (exports_.find(reinterpret_cast<std::uintptr_t>(name), &value)) return reinterpret_cast<CharacterRecord*>(value);
  if (settlingImports_) return nullptr;  // a cycle of imports: this movie is already being asked
  settlingImports_ = true;
  ExportSearch search{name, nullptr};
  if (movieVersion() >= 6) importedMovies_.forEach(searchImportedMovie, &search);
  if (!search.found && secondaryMovie && secondaryMovie != this) search.found = secondaryMovie->findExport(name);
  settlingImports_ = false;
  return search.found;
}

bool Movie::addExport(const char* name, CharacterRecord* record) {
  if (!name || !record) return false;
  // The table gets its own copy of the name, freed here only when the insertion fails. The record
  // keeps a second copy of the first name it is filed under, which freeCharacterRecord needs to
  // find the entry again.
  char* key = duplicateText(name);
  if (!key) return false;
  if (!exports_.insert(reinterpret_cast<std::uintptr_t>(key), reinterpret_cast<std::uintptr_t>(record))) {
    freeMemory(key);
    return false;
  }
  if (record->movie == this && !record->exportName) record->exportName = duplicateText(name);
  return true;
}

namespace {

char* fontKey(const char* name, std::uint32_t styleFlags) {
  // The key is one style byte followed by the name and its terminator, hence n + 2 bytes. Setting
  // 0x20 keeps the first byte from being zero, which would end the key before the name. Style
  // flags 0x03 give 0x23, so the key for Arial reads "#Arial"; flags outside 0x43 do not tell
  // fonts apart.
  std::size_t n = std::strlen(name);
  char* key = static_cast<char*>(allocateMemory(n + 2));
  if (!key) return nullptr;
  key[0] = static_cast<char>((styleFlags & 0x43) | 0x20);
  std::memcpy(key + 1, name, n + 1);
  return key;
}

}  // namespace

CharacterRecord* Movie::findFontByName(const char* name, std::uint32_t styleFlags) {
  if (!name) return nullptr;
  char* key = fontKey(name, styleFlags);
  if (!key) return nullptr;
  std::uintptr_t value = 0;
  bool found = fontsByName_.find(reinterpret_cast<std::uintptr_t>(key), &value);
  freeMemory(key);
  return found ? reinterpret_cast<CharacterRecord*>(value) : nullptr;
}

bool Movie::addFontByName(const char* name, std::uint32_t styleFlags, CharacterRecord* record) {
  if (!name || !record) return false;
  char* key = fontKey(name, styleFlags);
  if (!key) return false;
  if (!fontsByName_.insert(reinterpret_cast<std::uintptr_t>(key), reinterpret_cast<std::uintptr_t>(record))) {
    freeMemory(key);
    return false;
  }
  return true;
}

// Imports -------------------------------------------------------------------------------------------

bool Movie::importsSettled() {
  // True means that no import is waiting. Otherwise the call moves the pending one a step along:
  // it looks up the exporter by level, waits until that is loaded and then asks for permission. A
  // false answer therefore means to call again later.
  if (pendingImportLevel == -1) return true;
  if (permissionPending || !host_ || settlingImports_) return false;
  Movie* exporter = host_->findLibraryMovie(pendingImportLevel);
  if (!exporter) return false;
  // Should the question to the exporter lead back to this movie, the flag makes the inner call
  // answer false instead of recursing. A movie that imports from itself is judged by its own
  // loadComplete.
  settlingImports_ = true;
  bool complete = exporter == this ? loadComplete != 0 : exporter->isFullyLoaded();
  settlingImports_ = false;
  if (!complete) return false;
  requestImport(exporter);
  if (exporter->definitionsOnly) host_->runToLastFrame(*exporter);
  // The permission may still be undecided at this point, so the answer depends on whether
  // resolveImports has reset the level.
  return pendingImportLevel == -1;
}

void Movie::requestImport(Movie* exporter) {
  // A refusal also goes through resolveImports, because that is what ends the waiting. From
  // version 6 on the host decides, possibly later; below that, an import is allowed when the
  // exporter is below version 6 as well.
  if (!exporter || !host_ || !host_->haveSecurityContexts(*this, *exporter)) {
    resolveImports(exporter, false);
    return;
  }
  if (movieVersion() >= 6) {
    // Set before the request, so that an answer given while the request is still running can clear
    // it and is not overwritten afterwards.
    permissionPending = 1;
    if (!host_->requestImportPermission(*this, *exporter)) {
      permissionPending = 0;
      resolveImports(exporter, false);
    }
    return;
  }
  resolveImports(exporter, exporter->movieVersion() < 6);
}

void Movie::onImportPermission(Movie* exporter, bool allowed) {
  permissionPending = 0;
  resolveImports(exporter, allowed && exporter);
}

void onImportPermission(MovieHandle* importer, MovieHandle* exporter, bool allowed) {
  // Either movie may be gone when the answer comes, which its handle shows by a null pointer.
  // Without the importer there is nothing to settle; without the exporter the import is settled as
  // refused.
  if (!importer || !importer->movie) return;
  Movie* source = exporter ? exporter->movie : nullptr;
  importer->movie->onImportPermission(source, allowed && source);
}

void Movie::walkInitActions(Movie* exporter) {
  // The exporter's init actions are queued for this movie in stream order. A reader of its own
  // walks the tags, so the exporter's reading position stays where it was. Bad data, data that
  // ends early and the end tag stop the walk, and what was queued before that stays queued.
  StreamReader r(exporter->streamData(), exporter->bytesAvailable, exporter->movieVersion());
  r.limit = exporter->totalLength;
  r.position = exporter->firstTagPosition;
  for (;;) {
    std::int32_t code = r.readTagHeader(exporter->bytesAvailable);
    if (code == kReadBadData) {
      if (host_) host_->setCorruptDataFlag();
      return;
    }
    if (code < 0 || code == tagValue(TagCode::StreamEnd)) return;
    // The first two bytes of the body are skipped as not being actions; a body too short to hold
    // them is passed over.
    if (code == tagValue(TagCode::CharacterInitActions) && r.tagEnd - r.position >= 2) {
      std::int32_t body = r.position + 2;
      host_->queueInitActions(*this, exporter->streamData() + body, r.tagEnd - body);
    }
    r.position = r.tagEnd;
  }
}

void Movie::resolveImports(Movie* exporter, bool allowed) {
  if (host_) host_->restoreParkedActions(*this);
  // The tag was noted by offset and length because the buffer may have moved since. Whether the
  // import is carried out, refused or found damaged, the pending fields are reset at the end, so
  // the movie does not wait for it again.
  if (allowed && exporter && importTagOffset >= 0 && importTagOffset + importTagLength <= bytesAvailable) {
    StreamReader r(data_ + importTagOffset, importTagLength, movieVersion());
    r.limit = importTagLength;
    r.tagEnd = importTagLength;
    // The body holds a string that is no longer needed, a 16-bit count, and an id with a name for
    // each import. The count alone does not steer the loop, which also ends when fewer than two
    // bytes are left or a name cannot be read.
    r.skipStringBounded();
    std::int32_t count = r.bytesLeft() >= 2 ? r.readU16() : 0;
    for (std::int32_t i = 0; i < count && r.bytesLeft() >= 2; ++i) {
      std::uint16_t id = r.readU16();
      char* name = r.readStringCopyBounded();
      if (!name) break;
      CharacterRecord* exported = exporter->findExport(name);
      bool known = false;
      // The bucket is searched directly because findCharacter follows aliases and may answer null
      // for an id that is taken. An id already in use keeps its definition.
      for (CharacterRecord* c = dictionary_[id & (kDictionaryBuckets - 1)]; c; c = c->next) known |= c->id == id;
      if (!known && exported) {
        CharacterRecord* alias = createCharacter(id);
        if (alias) {
          alias->kind = CharacterKind::ImportAlias;
          alias->tagCode = static_cast<std::uint8_t>(TagCode::ImportNames);
          alias->kindWords[0] = reinterpret_cast<std::uintptr_t>(exported);
          if (movieVersion() >= 6) {
            std::uintptr_t seen = 0;
            auto key = reinterpret_cast<std::uintptr_t>(exporter);
            // An exporter is entered together with the first alias made from it, so its init
            // actions are queued once, however many names are imported from it.
            if (!importedMovies_.find(key, &seen)) {
              if (host_) walkInitActions(exporter);
              importedMovies_.insert(key, key);
            }
            // Filing the alias under the imported name lets a third movie that imports from this
            // one find the character here.
            addExport(name, alias);
          }
        }
      }
      freeMemory(name);
    }
  }
  pendingImportLevel = -1;
  importTagOffset = -1;
  importTagLength = 0;
}

// Data arrival --------------------------------------------------------------------------------------

void Movie::syncReader() {
  // The reader holds copies of the pointer and the length, so it has to be brought up to date
  // after the buffer changes, or it would read from the old one. Until the total is known it runs
  // without a limit.
  reader.data = data_;
  reader.dataLength = bytesAvailable;
  reader.limit = totalLength >= 0 ? totalLength : kNoLimit;
}

bool Movie::growStreamData(std::int64_t needed) {
  // The bound is the whole stream plus a terminator, so totalLength must be set before the first
  // call. Within it the capacity at least doubles, which keeps small blocks from causing a copy
  // each: with capacity 1000, a total of 1500 and 1200 needed, 2000 is cut to 1501. When memory
  // runs out the old buffer stays in place.
  std::int64_t most = static_cast<std::int64_t>(totalLength) + 1;
  if (most > 0x7fffffff) most = 0x7fffffff;  // the capacity is an i32
  if (needed > most) needed = most;
  if (needed <= capacity_) return true;
  StreamDataLock lock(coreContext);
  std::int64_t grown = static_cast<std::int64_t>(capacity_) * 2;
  if (grown < needed) grown = needed;
  if (grown > most) grown = most;
  auto* bigger = static_cast<std::uint8_t*>(allocateMemory(static_cast<std::size_t>(grown)));
  if (!bigger) return false;
  if (bytesAvailable > 0) std::memcpy(bigger, data_, static_cast<std::size_t>(bytesAvailable));
  bigger[grown - 1] = 0;
  freeMemory(data_);
  data_ = bigger;
  capacity_ = static_cast<std::int32_t>(grown);
  syncReader();
  return true;
}

void Movie::onDataArrived(const std::uint8_t* bytes, std::int32_t length) {
  if (!bytes || length <= 0) return;
  bool soundLoad = (loaderFlags & (kLoadFlagStreamingSound | kLoadFlagEventSound)) != 0;
  // While nothing has been held back, this block is the start of the data and can be judged alone;
  // a stream recognised here bypasses the sniff buffer.
  if (!sniffBuffer && (looksLikeMovieStream(bytes, length) || loadTarget == LoadTargetKind::Object))
    loadKind = MovieLoadKind::MovieStream;
  if (loadKind == MovieLoadKind::MovieStream || objectLoad || policyLoad) {
    if (!soundLoad) parseStream(bytes, length);
    checkPlaybackStart();
    return;
  }
  appendSniff(bytes, length);
  if (loadKind == MovieLoadKind::Undecided) {
    // A signature split over two blocks shows only after they are joined, so the test is repeated
    // on the collected bytes. They are then parsed in one go and freed, and later blocks take the
    // direct way above.
    if (looksLikeMovieStream(sniffBuffer, sniffLength)) {
      loadKind = MovieLoadKind::MovieStream;
      if (!soundLoad) {
        parseStream(sniffBuffer, sniffLength);
        checkPlaybackStart();
      }
      freeSniffBuffer();
      return;
    }
    if (looksLikeJPEG(sniffBuffer, sniffLength)) {
      loadKind = MovieLoadKind::JPEGImage;
      if (host_) host_->markTrusted(*this);
    } else if (companionDownload) {
      loadKind = MovieLoadKind::CompanionDownload;
    } else if (soundLoad && looksLikeMP3(sniffBuffer, sniffLength)) {
      loadKind = (loaderFlags & kLoadFlagStreamingSound) ? MovieLoadKind::StreamingMP3 : MovieLoadKind::MP3File;
      if (host_) host_->markTrusted(*this);
    }
  }
  if (loadKind == MovieLoadKind::CompanionDownload && host_) host_->companionBytesLoaded(sniffLength);
  // Other kinds, and data still undecided, stay collected here until onDataEnd sees the whole of
  // them.
  if (loadKind != MovieLoadKind::StreamingMP3) return;
  // The streaming conversion takes the bytes from here on.
  convertStreamingMP3(sniffBuffer, sniffLength);
  // The converted bytes are dropped by resetting the length alone, and the next block reuses the
  // buffer.
  sniffLength = 0;
  checkPlaybackStart();
}

void Movie::appendSniff(const std::uint8_t* bytes, std::int32_t length) {
  if (!sniffBuffer) {
    std::int64_t size = expectedLength;
    if (expectedLength == -1 || (loaderFlags & kLoadFlagStreamingSound) || length >= expectedLength) size = length;
    // An announced length is only a hint: never reserve more than a bounded start on its word.
    if (size > kMaxInitialStreamCapacity && size > length) size = kMaxInitialStreamCapacity;
    sniffBuffer = static_cast<std::uint8_t*>(allocateMemory(static_cast<std::size_t>(size)));
    if (!sniffBuffer) return;
    sniffCapacity = static_cast<std::int32_t>(size);
    sniffLength = 0;
  } else if (static_cast<std::int64_t>(sniffLength) + length > sniffCapacity) {
    // Room is added for the new block or for a fifth of what is held, whichever is more: with 1000
    // bytes held and 100 arriving, the new size is 1200. That spares a copy for many of the small
    // blocks that follow.
    std::int64_t grown = static_cast<std::int64_t>(sniffLength) + (length > sniffLength / 5 ? length : sniffLength / 5);
    if (grown > 0x7fffffff) return;
    auto* bigger = static_cast<std::uint8_t*>(allocateMemory(static_cast<std::size_t>(grown)));
    if (!bigger) return;
    std::memcpy(bigger, sniffBuffer, static_cast<std::size_t>(sniffLength));
    freeMemory(sniffBuffer);
    sniffBuffer = bigger;
    sniffCapacity = static_cast<std::int32_t>(grown);
  }
  std::memcpy(sniffBuffer + sniffLength, bytes, static_cast<std::size_t>(length));
  sniffLength += length;
}

void Movie::appendRaw(const std::uint8_t* bytes, std::int32_t length) {
  // Once memory has failed, later blocks are refused, since they would follow a gap. This path
  // serves loads that bring no length of their own, such as text, policy data and streams
  // converted from MP3.
  if (errorCode == -2) return;
  std::int32_t oldVersion = 0;
  bool versionChanged = false;
  {
    StreamDataLock lock(coreContext);
    if (!data_ && (loaderFlags & kLoadFlagStreamingSound) && expectedLength != 0 && expectedLength > 0) {
      // Streaming buffers are sized from the announced length, but start bounded like any other.
      totalLength = expectedLength;
      std::int64_t start = static_cast<std::int64_t>(totalLength) + 1;
      if (start > kMaxInitialStreamCapacity) start = kMaxInitialStreamCapacity;
      data_ = static_cast<std::uint8_t*>(allocateMemory(static_cast<std::size_t>(start)));
      if (!data_) {
        errorCode = -2;
        totalLength = -1;
        return;
      }
      capacity_ = static_cast<std::int32_t>(start);
      syncReader();
    }
    std::int64_t needed = static_cast<std::int64_t>(bytesAvailable) + length;
    // Without a header the total is an estimate, pushed 2049 bytes ahead whenever the data passes
    // it. A first block of 100 bytes sets the total to 2149 and allocates as much, so the
    // following small blocks need neither step.
    if (needed > totalLength) {
      std::int64_t size = needed + 2049;
      if (size > 0x7fffffff) {
        errorCode = -2;
        return;
      }
      totalLength = static_cast<std::int32_t>(size);
    }
    if (needed + 1 > 0x7fffffff) {  // no room for the terminator in an i32 capacity
      errorCode = -2;
      return;
    }
    if (needed + 1 > capacity_) {
      std::int64_t grown = needed + 2049;
      if (grown < static_cast<std::int64_t>(capacity_) * 2) grown = static_cast<std::int64_t>(capacity_) * 2;
      // This bound cannot fall below needed + 1, because the total was raised to at least needed
      // above.
      if (grown > static_cast<std::int64_t>(totalLength) + 1) grown = static_cast<std::int64_t>(totalLength) + 1;
      if (grown > 0x7fffffff) grown = 0x7fffffff;
      auto* bigger = static_cast<std::uint8_t*>(allocateMemory(static_cast<std::size_t>(grown)));
      if (!bigger) {
        errorCode = -2;
        return;
      }
      if (bytesAvailable) std::memcpy(bigger, data_, static_cast<std::size_t>(bytesAvailable));
      freeMemory(data_);
      data_ = bigger;
      capacity_ = static_cast<std::int32_t>(grown);
    }
    std::memcpy(data_ + bytesAvailable, bytes, static_cast<std::size_t>(length));
    bytesAvailable += length;
    data_[bytesAvailable] = 0;  // raw text is read terminated
    syncReader();
    if (objectLoad || policyLoad) return;
    if ((loaderFlags & kLoadFlagStreamingSound) && bytesAvailable > 3 && version != data_[3]) {
      // The old version is taken before the field changes, and the host is told of both after the
      // lock has been released, so its code does not run under the lock taken here.
      oldVersion = movieVersion();
      versionChanged = true;
      version = data_[3];
      reader.version = version;
    }
  }
  if (loaderFlags & kLoadFlagStreamingSound) {
    if (versionChanged && host_ && depth != kClassLibraryLevel) host_->onHeaderVersion(*this, oldVersion, version);
    // The first eight bytes are the stream header, so reading starts behind them.
    if (reader.position == 0) reader.position = 8;
    scanFrames();
  }
  if (loadTarget == LoadTargetKind::Object && host_) host_->setBytesLoaded(*this, bytesAvailable);
}

bool Movie::readHeader() {
  discardInflater();
  if (std::memcmp(header, "QVM", 3) == 0) {
    compressed = 0;
  } else if (std::memcmp(header, "ZVM", 3) == 0) {
    compressed = 1;
  } else {
    errorCode = -1;
    return false;
  }
  std::int32_t old = movieVersion();
  version = header[3];
  namesCaseSensitive = version >= 7;
  if (host_) host_->onHeaderVersion(*this, old, version);
  std::uint32_t total = readU32At(header + 4);
  // A length with the top bit set is below 8 as a signed number.
  if (total < 8 || total > 0x7fffffff) {
    errorCode = -1;
    return false;
  }
  totalLength = static_cast<std::int32_t>(total);
  // For a compressed stream the total counts the inflated bytes, header included, so it bounds the
  // output and says nothing about how much input will come.
  if (compressed) inflater = new StreamInflater();
  StreamDataLock lock(coreContext);
  freeMemory(data_);
  data_ = nullptr;
  capacity_ = 0;
  bytesAvailable = 0;
  // The buffer follows the bytes that really arrive; the header's length only bounds it. A plain
  // stream whose size the loader announced gets its whole buffer at once.
  std::int64_t start = kInitialStreamCapacity;
  if (!compressed && expectedLength > 0) start = static_cast<std::int64_t>(expectedLength) + 1;
  if (start > kMaxInitialStreamCapacity) start = kMaxInitialStreamCapacity;
  // Nine bytes are the eight of the header and a terminator. As the total is at least 8, the bound
  // of total + 1 in growStreamData cannot cut this shorter, and the copy below fits.
  if (start < 9) start = 9;
  if (!growStreamData(start)) {
    errorCode = -2;
    return false;
  }
  // The header is stored in front of the body in both forms, so offsets count from the start of
  // the plain stream whether or not it came compressed.
  std::memcpy(data_, header, 8);
  data_[0] = 'Q';  // the stored stream reads as plain
  bytesAvailable = 8;
  reader.version = version;
  reader.position = 8;
  syncReader();
  return true;
}

void Movie::appendBody(const std::uint8_t* bytes, std::int32_t length) {
  if (length <= 0) return;
  StreamDataLock lock(coreContext);
  if (!compressed) {
    // Bytes beyond the length given in the header are dropped: with 10 bytes missing, a block of
    // 50 adds 10.
    std::int32_t take = totalLength - bytesAvailable;
    if (take > length) take = length;
    if (take <= 0) return;
    if (!growStreamData(static_cast<std::int64_t>(bytesAvailable) + take + 1)) {
      errorCode = -2;
      return;
    }
    std::memcpy(data_ + bytesAvailable, bytes, static_cast<std::size_t>(take));
    bytesAvailable += take;
    syncReader();
    return;
  }
  if (!inflater) return;
  std::int32_t used = 0;
  while (!inflater->finished() && bytesAvailable < totalLength) {
    // One byte of the capacity is held back for a terminator, and the output never passes the
    // total, even if the compressed data would yield more.
    std::int32_t end = capacity_ - 1 < totalLength ? capacity_ - 1 : totalLength;
    if (end <= bytesAvailable) {
      std::int64_t left = length - used;
      // Growth reckons with four output bytes for each input byte left, and with at least 65536.
      // When growStreamData cuts this to total + 1, the capacity reaches the whole stream, so the
      // next pass finds room.
      if (!growStreamData(static_cast<std::int64_t>(bytesAvailable) + 1 + (left * 4 > 65536 ? left * 4 : 65536))) {
        errorCode = -2;
        break;
      }
      continue;
    }
    std::int32_t room = end - bytesAvailable;
    std::int32_t produced = 0, consumed = 0;
    inflater->inflateSome(bytes + used, length - used, data_ + bytesAvailable, room, &produced, &consumed);
    bytesAvailable += produced;
    // Input and output advance separately, since one block may fill the buffer several times over;
    // the pass then repeats with the unused rest of the input.
    used += consumed;
    // Done with this block once its input is used and zlib had room to spare.
    if (produced < room && used >= length) break;
    if (produced == 0 && consumed == 0 && used >= length) break;
  }
  data_[0] = 'Q';
  syncReader();
}

void Movie::parseStream(const std::uint8_t* bytes, std::int32_t length) {
  if (!bytes || length <= 0) return;
  if (objectLoad) {
    if (loadTarget == LoadTargetKind::Object && host_) host_->objectStreamData(*this, bytes, length, expectedLength);
    return;
  }
  if (loadTarget != LoadTargetKind::Undefined || policyLoad || mp3Conversion ||
      loadKind == MovieLoadKind::StreamingMP3) {
    appendRaw(bytes, length);
    return;
  }
  if (errorCode) return;
  // The eight header bytes may arrive in several blocks and are gathered until complete.
  // readHeader then sets totalLength, which ends the loop, and what is left of the block goes on
  // as body.
  while (totalLength < 0 && length > 0) {
    header[headerBytes++] = *bytes++;
    --length;
    if (headerBytes == 8 && !readHeader()) return;
  }
  appendBody(bytes, length);
  scanFrames();
}

bool Movie::frameHeaderPresent() const {
  if (totalLength < 0 || bytesAvailable < 8) return false;
  if (bytesAvailable >= totalLength) return true;
  if (bytesAvailable <= 8) return false;
  // The rectangle's width field says how long the frame header is (up to 29 bytes).
  std::int32_t n = data_[8] >> 3;
  // The rectangle takes 5 bits for the width and four values of n bits, rounded up to whole bytes;
  // the last 4 bytes are the rate and the frame count. With n = 15 that is 8 + 9 + 4 = 21 bytes.
  std::int32_t needed = 8 + (5 + 4 * n + 7) / 8 + 4;
  return bytesAvailable >= needed;
}

std::int32_t Movie::scanFrames() {
  if (!headerScanned && frameHeaderPresent()) {
    StreamReader r(data_, bytesAvailable, movieVersion());
    r.position = 8;
    r.readRect(frameRect);
    std::uint32_t rate = r.readU16();
    // The rate has 8 fraction bits and is widened to 16: 0x0c00 becomes 0x0c0000, or 12 frames a
    // second, and the delay is 65536000 / 786432 = 83 ms. A rate of zero gets 1 ms, which avoids
    // the division by zero.
    frameRate = static_cast<Fixed>(rate << 8);
    frameDelayMs = frameRate ? 65536000 / frameRate : 1;
    frameCount = r.readU16();
    firstTagPosition = scanPosition = r.position;
    if (reader.position <= firstTagPosition) reader.position = firstTagPosition;
    currentFrame = -1;
    headerScanned = 1;
    std::int32_t w = 0, h = 0;
    if (isPlayerRoot() && stageSizePixels(&w, &h)) host_->hostStageSize(w, h);
  }
  if (!headerScanned) return 0;
  if (bytesAvailable >= totalLength) {
    // Never lower: a movie with more frames than the mark keeps its count.
    StreamDataLock lock(coreContext);
    if (framesLoaded < kAllFramesLoaded) framesLoaded = kAllFramesLoaded;
    return 0;
  }
  StreamReader r(data_, bytesAvailable, movieVersion());
  r.limit = totalLength;
  // scanPosition moves past a tag after its header has been read, so a tag that needs more data is
  // tried again from its start on the next call, and those before it are not counted twice.
  r.position = scanPosition;
  for (;;) {
    std::int32_t code = r.readTagHeader(bytesAvailable);
    if (code == kReadNeedMoreData) return kReadNeedMoreData;
    if (code == kReadBadData) {
      if (host_) host_->setCorruptDataFlag();
      return kReadBadData;
    }
    r.position = r.tagEnd;
    scanPosition = r.tagEnd;
    if (code == tagValue(TagCode::FrameEnd)) {
      {
        StreamDataLock lock(coreContext);
        // The count starts at -1, so the first frame end makes it 0: until the data is complete,
        // this is the index of the last whole frame.
        ++framesLoaded;
      }
      if (host_) host_->fireClipEvent(*this, ClipEvent::DataArrived);
    }
  }
}

void Movie::checkPlaybackStart() {
  // This is called after new data and does nothing until enough is there. The root movie starts
  // when frame 0 can be reached or the data is complete; before that the view is updated and the
  // next block tries again. Another movie announces its first frame once, which firstFrameNotified
  // ensures.
  bool complete = totalLength >= 0 && bytesAvailable >= totalLength;
  if (isPlayerRoot()) {
    if (host_->movieReady()) return;
    if (compressed && framesLoaded < 0 && !complete) {
      host_->updateView(2);
      return;
    }
    if (host_->gotoFrame(*this, 0) != 0 && !complete) {
      host_->updateView(2);
      return;
    }
    host_->startRootMovie(*this);
    return;
  }
  if (loadedFired || firstFrameNotified) return;
  if (framesLoaded < 0 && !complete) return;
  firstFrameNotified = 1;
  if (!host_) return;
  host_->fireClipEvent(*this, ClipEvent::Loaded);
  std::int32_t w = 0, h = 0;
  if (stageSizePixels(&w, &h)) host_->inlineImageLoaded(*this, w, h);
}

void Movie::onDataEnd() {
  switch (loadKind) {
    case MovieLoadKind::JPEGImage:
    case MovieLoadKind::MP3File:
      // The whole file becomes a small movie; an unreadable or progressive image leaves it empty.
      wrapMediaAsMovie(sniffBuffer, sniffLength, loadKind == MovieLoadKind::JPEGImage);
      checkPlaybackStart();
      break;
    case MovieLoadKind::StreamingMP3: checkPlaybackStart(); break;
    default:
      if (loaderFlags & (kLoadFlagStreamingSound | kLoadFlagEventSound)) break;
      if (loadKind == MovieLoadKind::CompanionDownload) {
        std::uint8_t* taken = sniffBuffer;
        std::int32_t n = sniffLength;
        // The buffer now belongs to the host. Clearing the pointer keeps freeSniffBuffer below
        // from freeing it as well.
        sniffBuffer = nullptr;
        if (host_)
          host_->companionDataComplete(taken, n);
        else
          freeMemory(taken);
      } else if (sniffBuffer && sniffLength) {
        // Data whose kind was never settled, such as loaded text, is handed over in one piece
        // here, and parseStream chooses its path by the load target.
        parseStream(sniffBuffer, sniffLength);
        checkPlaybackStart();
      }
      break;
  }
  freeSniffBuffer();
}

// Queries -------------------------------------------------------------------------------------------

std::int32_t Movie::movieVersion() const {
  // Before a version is known the parent's is used: no parent counts as 7, and a parent below 6 as
  // 0. A parent of version 5 thus gives 0, and one of version 8 gives 8.
  if (version) return version;
  std::int32_t parent = host_ ? host_->parentMovieVersion(*this) : -1;
  if (parent < 0) return 7;
  return parent < 6 ? 0 : parent;
}

bool Movie::stageSizePixels(std::int32_t* width, std::int32_t* height) const {
  // Twenty units make a pixel and the remainder is dropped, so a width of 11010 units gives 550.
  // The subtraction is made in 64 bits because bounds at opposite ends of the range would overflow
  // 32.
  if (errorCode || !headerScanned) return false;
  *width = static_cast<std::int32_t>((static_cast<std::int64_t>(frameRect.xmax) - frameRect.xmin) / 20);
  *height = static_cast<std::int32_t>((static_cast<std::int64_t>(frameRect.ymax) - frameRect.ymin) / 20);
  return true;
}

// Completion ----------------------------------------------------------------------------------------

void Movie::setExpectedLength(std::int32_t n) {
  expectedLength = n;
  if (companionDownload && host_) host_->companionExpectedLength(n);
}

void Movie::reportBytesLoaded(std::int32_t n) {
  if (loadTarget == LoadTargetKind::Object && host_) host_->setBytesLoaded(*this, n > 0 ? n : 0);
}

void Movie::holdCompletion() {
  completionHeld = 1;
  completionPending = 0;
}

void Movie::releaseCompletion(bool runPending) {
  // The hold is lifted first, or completeLoad would just note the success again. Without
  // runPending the load is closed as failed, even if a success was waiting; with it, a waiting
  // success is completed and otherwise nothing happens.
  completionHeld = 0;
  if (loadComplete) return;
  std::int32_t running = host_ ? host_->runningVersion() : -1;
  if (running < 0) running = movieVersion();
  if (!runPending)
    completeLoad(false, running);
  else if (completionPending)
    completeLoad(true, running);
}

void Movie::completeLoad(bool success, std::int32_t runningVersion) {
  // Loaded text is read by the rules of the running version; a loader of text has no header.
  std::int32_t textVersion = runningVersion >= 0 ? runningVersion : movieVersion();
  bool closing = host_ && host_->playerClosing();
  // Only a success can be held back. A failure, or a player that is closing, is dealt with at
  // once.
  if (completionHeld && success && !closing) {
    completionPending = 1;
    return;
  }
  completionPending = 0;
  if (loadKind == MovieLoadKind::StreamingMP3) {
    // A stream converted from MP3 has no end tag of its own, so one is appended as if it had been
    // loaded, after a failed load too.
    MovieWriter end;
    end.openTag(tagValue(TagCode::StreamEnd), false);
    end.closeTag();
    parseStream(end.data(), end.length());
  }
  discardInflater();
  if (companionDownload) {
    if (!success && host_) host_->companionLoadFailed();
    if (host_) host_->loaderMovieDone(*this);
    return;
  }
  if (objectLoad) {
    if (loadTarget == LoadTargetKind::Object && host_) host_->objectStreamData(*this, nullptr, 0, expectedLength);
    if (host_) host_->loaderMovieDone(*this);
    return;
  }
  if (policyLoad) {
    // The policy text is passed without a copy and freed right after the call, so the host must
    // not keep the pointer.
    if (data_ && bytesAvailable < capacity_) data_[bytesAvailable] = 0;
    if (host_ && !closing)
      host_->policyLoaded(*this, data_ ? reinterpret_cast<const char*>(data_) : nullptr, bytesAvailable, success);
    freeStreamData();
    if (host_) host_->loaderMovieDone(*this);
    return;
  }
  switch (loadTarget) {
    case LoadTargetKind::Undefined:
      if (success) {
        if (definitionsOnly) {
          if (host_) host_->runToLastFrame(*this);
        } else if (host_) {
          host_->fireClipEvent(*this, ClipEvent::DataArrived);
        }
      }
      // The listener hears of failures too. It runs before loadComplete is set, so inside it the
      // movie does not yet count as complete.
      if (host_ && !closing) host_->callLoadListener(*this, success);
      if (!success) return;
      if (!firstFrameNotified && !loadedFired && host_) host_->fireClipEvent(*this, ClipEvent::Loaded);
      {
        StreamDataLock lock(coreContext);
        loadComplete = 1;
      }
      return;
    case LoadTargetKind::Object: {
      // The text stays null after a failed or empty load, or when memory runs out, and is passed
      // on like that. Otherwise it is a copy that the host owns from the call on.
      char* text = nullptr;
      if (success && data_ && bytesAvailable > 0) {
        if (textVersion < kUnicodeMovieVersion) {
          text = static_cast<char*>(allocateMemory(static_cast<std::size_t>(bytesAvailable) + 1));
          if (text) {
            std::memcpy(text, data_, static_cast<std::size_t>(bytesAvailable));
            text[bytesAvailable] = 0;
          }
        } else {
          text = decodeLoadedText(false);
        }
      }
      if (host_ && !closing)
        host_->objectDataArrived(*this, text);
      else
        freeMemory(text);
      if (host_) host_->loaderMovieDone(*this);
      return;
    }
    case LoadTargetKind::Number:
    case LoadTargetKind::Text:
      if (success && host_) {
        if (textVersion < kUnicodeMovieVersion) {
          if (data_ && bytesAvailable < capacity_) data_[bytesAvailable] = 0;
          // The text passed here is the stream buffer itself, or the temporary copy below, so it
          // has to be used within the call. The last argument tells the host whether it has been
          // through decodeLoadedText.
          host_->setTargetVariables(*this, data_ ? reinterpret_cast<const char*>(data_) : "", false);
        } else {
          char* text = decodeLoadedText(true);
          host_->setTargetVariables(*this, text ? text : "", true);
          freeMemory(text);
        }
      }
      if (host_) host_->loaderMovieDone(*this);
      return;
  }
}

char* Movie::decodeLoadedText(bool urlEncoded) {
  if (!data_ || bytesAvailable <= 0) return nullptr;
  // A terminated copy; UTF-16 of odd length still ends in a whole zero unit.
  std::size_t n = static_cast<std::size_t>(bytesAvailable);
  char* text = static_cast<char*>(allocateMemory(n + 4));
  if (!text) return nullptr;
  std::memcpy(text, data_, n);
  std::memset(text + n, 0, 4);
  char* result = nullptr;
  TextEncoding mark = detectByteOrderMark(text);
  if (mark == TextEncoding::Utf8) {
    // The mark is left out of the result: three bytes for UTF-8, two for UTF-16. A mark outranks
    // the code page setting, and without either the bytes are copied as they stand.
    result = duplicateText(text + 3);
  } else if (mark == TextEncoding::Utf16BigEndian || mark == TextEncoding::Utf16LittleEndian) {
    result = convertToUtf8(text + 2, mark);
  } else if (!host_ || !host_->useSystemCodePage()) {
    result = duplicateText(text);
  } else if (!urlEncoded) {
    result = convertToUtf8(text, TextEncoding::SystemCodePage);
    host_->setLoadedDataSeen();
  } else {
    // Escapes are resolved before the conversion because they stand for bytes of the code page,
    // and one character may take several of them. If no decoded text comes back, the original is
    // converted with its escapes in place.
    char* decoded = host_->decodeUrlEscapes(text);
    result = convertToUtf8(decoded ? decoded : text, TextEncoding::SystemCodePage);
    freeMemory(decoded);
  }
  freeMemory(text);
  return result;
}
