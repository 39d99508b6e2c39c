// The character library: the dictionary, export and font names, and imports between movies.
#include <cstring>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/movie/tag_code.h"

// Dictionary ----------------------------------------------------------------------------------------

CharacterRecord* Movie::findCharacter(std::uint16_t id) {
  // Masking works as a modulo only while kDictionaryBuckets is a power of two. createCharacter,
  // deleteCharacter and resolveImports pick the bucket in the same way and must stay in step.
  CharacterRecord* record = dictionary_[id & (kDictionaryBuckets - 1)];
  while (record && record->id != id) record = record->next;
  // Aliases lead to the exporting movie's record; the chain is bounded so a loop cannot hang us.
  for (int hops = 0; record && record->kind == CharacterKind::ImportAlias; ++hops) {
    // Up to 1025 links are followed; a record that is still an alias after that is reported as not
    // found.
    if (hops > 1024) return nullptr;
    record = record->aliasTarget();
  }
  // The record may belong to another movie when an alias was followed, so its offsets count from
  // record->movie's data, not from this movie's.
  return record;
}

// The first definition of an id wins: a second call with the same id gets null, as does one for
// which the pool has no block.
CharacterRecord* Movie::createCharacter(std::uint16_t id) {
  CharacterRecord*& head = dictionary_[id & (kDictionaryBuckets - 1)];
  for (CharacterRecord* r = head; r; r = r->next)
    if (r->id == id) return nullptr;
  auto* record = static_cast<CharacterRecord*>(recordPool_.takeBlock());
  if (!record) return nullptr;
  // Zeroing makes the kind words read as "no image yet" and exportName as "no name", which
  // bitmapImage and freeCharacterRecord depend on.
  std::memset(static_cast<void*>(record), 0, sizeof(CharacterRecord));
  record->movie = this;
  record->id = id;
  // A negative offset marks a record without a definition in the stream; definitionData and
  // decodeCharacterBitmap turn it away.
  record->dataOffset = -1;
  record->dataEnd = -1;
  record->bounds = Rect{};
  record->next = head;
  head = record;
  return record;
}

// Removes the dictionary's own entry: for an import alias that is the alias, never the exporter's
// record it leads to.
void Movie::deleteCharacter(std::uint16_t id) {
  CharacterRecord** link = &dictionary_[id & (kDictionaryBuckets - 1)];
  while (*link) {
    CharacterRecord* record = *link;
    if (record->id == id) {
      *link = record->next;
      // The link is not advanced here, because it already holds the record that followed the
      // deleted one.
      freeCharacterRecord(record);
    } else {
      link = &record->next;
    }
  }
}

// The name is looked up before it is freed, and the entry goes only if it still leads to this
// record, since another record may have filed the same name first. The kind's parts are released
// before the block returns to the pool, as they are reached through it.
void Movie::freeCharacterRecord(CharacterRecord* record) {
  if (!record) return;
  // An export entry must not outlive its record.
  if (record->exportName && exports_.find(record->exportName) == record) exports_.remove(record->exportName);
  freeMemory(record->exportName);
  freeKindParts(record);
  recordPool_.returnBlock(record);
}

// Offsets are relative to the owner's data_, so a record of another movie gives null here even
// when it is valid there.
const std::uint8_t* Movie::definitionData(const CharacterRecord* record) const {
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

CharacterRecord* Movie::findExport(const char* name) {
  if (!name) return nullptr;
  // Names filed in this movie win over those of the movies it imports from.
  if (CharacterRecord* filed = exports_.find(name)) return filed;
  if (settlingImports_) return nullptr;  // a cycle of imports: this movie is already being asked
  settlingImports_ = true;
  CharacterRecord* found = nullptr;
  auto askExporter = [&](Movie* exporter) {
    // The first exporter that knows the name settles it; the remaining ones are not asked.
    if (!found && exporter) found = exporter->findExport(name);
  };
  if (movieVersion() >= 6) importedMovies_.forEach(askExporter);
  if (!found && secondaryMovie && secondaryMovie != this) found = secondaryMovie->findExport(name);
  // importsSettled uses the same flag, so leaving it set would block later lookups and the
  // settling of imports alike.
  settlingImports_ = false;
  return found;
}

bool Movie::addExport(const char* name, CharacterRecord* record) {
  if (!name || !record) return false;
  // The table gets a copy of its own, separate from the record's exportName, so either can be
  // freed without touching the other.
  char* key = duplicateText(name);
  if (!key) return false;
  if (!exports_.insert(key, record)) {
    freeMemory(key);
    return false;
  }
  // Only the first name is kept on the record, and only for a record of this movie;
  // freeCharacterRecord uses it to find the table entry again.
  if (record->movie == this && !record->exportName) record->exportName = duplicateText(name);
  return true;
}

namespace {

char* fontKey(const char* name, std::uint32_t styleFlags) {
  std::size_t n = std::strlen(name);
  char* key = static_cast<char*>(allocateMemory(n + 2));
  if (!key) return nullptr;
  // The style goes in front of the name, so one name can be filed once per style. The 0x20 bit
  // keeps this byte from being zero, which would end the key at once: flags 0 give 0x20, flags
  // 0x41 give 0x61.
  key[0] = static_cast<char>((styleFlags & 0x43) | 0x20);
  std::memcpy(key + 1, name, n + 1);
  return key;
}

}  // namespace

CharacterRecord* Movie::findFontByName(const char* name, std::uint32_t styleFlags) {
  if (!name) return nullptr;
  char* key = fontKey(name, styleFlags);
  if (!key) return nullptr;
  CharacterRecord* found = fontsByName_.find(key);
  freeMemory(key);
  return found;
}

// On success the key stays with the table; it is freed here only when the insertion is refused.
bool Movie::addFontByName(const char* name, std::uint32_t styleFlags, CharacterRecord* record) {
  if (!name || !record) return false;
  char* key = fontKey(name, styleFlags);
  if (!key) return false;
  if (!fontsByName_.insert(key, record)) {
    freeMemory(key);
    return false;
  }
  return true;
}

// Imports -------------------------------------------------------------------------------------------

bool Movie::importsSettled() {
  if (pendingImportLevel == -1) return true;
  // While a permission request is open nothing is asked again; onImportPermission will finish the
  // import.
  if (permissionPending || !host_ || settlingImports_) return false;
  Movie* exporter = host_->findLibraryMovie(pendingImportLevel);
  if (!exporter) return false;
  // Movies that import from each other would otherwise ask in circles; a question that comes back
  // to this movie is answered with false.
  settlingImports_ = true;
  bool complete = exporter == this ? loadComplete != 0 : exporter->isFullyLoaded();
  settlingImports_ = false;
  if (!complete) return false;
  requestImport(exporter);
  if (exporter->definitionsOnly) host_->runToLastFrame(*exporter);
  // requestImport may have settled the import at once or left it waiting for permission; the level
  // is -1 only in the first case.
  return pendingImportLevel == -1;
}

void Movie::requestImport(Movie* exporter) {
  if (!exporter || !host_ || !host_->haveSecurityContexts(*this, *exporter)) {
    resolveImports(exporter, false);
    return;
  }
  if (movieVersion() >= 6) {
    // Set before asking, because the host may answer inside the call and onImportPermission clears
    // it; set afterwards, it would stay on for good.
    permissionPending = 1;
    if (!host_->requestImportPermission(*this, *exporter)) {
      permissionPending = 0;
      resolveImports(exporter, false);
    }
    return;
  }
  // Without a permission request, only two movies below version 6 may share: importer 5 with
  // exporter 5 is allowed, importer 5 with exporter 6 is refused.
  resolveImports(exporter, exporter->movieVersion() < 6);
}

void Movie::onImportPermission(Movie* exporter, bool allowed) {
  permissionPending = 0;
  resolveImports(exporter, allowed && exporter);
}

// The answer may come when a movie is gone. Without an importer there is nothing to settle;
// without an exporter the answer counts as a refusal, so the importer stops waiting.
void onImportPermission(MovieHandle* importer, MovieHandle* exporter, bool allowed) {
  if (!importer || !importer->movie) return;
  Movie* source = exporter ? exporter->movie : nullptr;
  importer->movie->onImportPermission(source, allowed && source);
}

void Movie::walkInitActions(Movie* exporter) {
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
    if (code == tagValue(TagCode::CharacterInitActions) && r.tagEnd - r.position >= 2) {
      // The first two bytes of the body are not part of the code: a body of 10 bytes queues 8.
      std::int32_t body = r.position + 2;
      host_->queueInitActions(*this, exporter->streamData() + body, r.tagEnd - body);
    }
    r.position = r.tagEnd;
  }
}

// Whether allowed or refused, the pending import is cleared at the end, so importsSettled can
// report true afterwards. Names that cannot be found are skipped without failing the others.
void Movie::resolveImports(Movie* exporter, bool allowed) {
  if (host_) host_->restoreParkedActions(*this);
  if (allowed && exporter && importTagOffset >= 0 && importTagOffset + importTagLength <= bytesAvailable) {
    StreamReader r(data_ + importTagOffset, importTagLength, movieVersion());
    r.limit = importTagLength;
    r.tagEnd = importTagLength;
    r.skipStringBounded();
    std::int32_t count = r.bytesLeft() >= 2 ? r.readU16() : 0;
    for (std::int32_t i = 0; i < count && r.bytesLeft() >= 2; ++i) {
      std::uint16_t id = r.readU16();
      char* name = r.readStringCopyBounded();
      if (!name) break;
      CharacterRecord* exported = exporter->findExport(name);
      bool known = false;
      // The bucket is searched directly because findCharacter follows aliases and could give null
      // for an id that is already taken.
      for (CharacterRecord* c = dictionary_[id & (kDictionaryBuckets - 1)]; c; c = c->next) known |= c->id == id;
      if (!known && exported) {
        CharacterRecord* alias = createCharacter(id);
        if (alias) {
          alias->kind = CharacterKind::ImportAlias;
          alias->tagCode = static_cast<std::uint8_t>(TagCode::ImportNames);
          alias->setAliasTarget(exported);
          if (movieVersion() >= 6) {
            // An exporter's initialisation actions are queued once, however many names are
            // imported from it.
            if (!importedMovies_.find(exporter)) {
              if (host_) walkInitActions(exporter);
              importedMovies_.insert(exporter, exporter);
            }
            // Filing the alias under the name lets movies that import from this one find it too.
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
