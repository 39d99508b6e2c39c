// Placement, removal and definition tags of a timeline.
#include <cstring>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_layout.h"
#include "core/movie/timeline_stage.h"

namespace {

// Offset of the reader's data inside the owning movie's stream data: definitions are filed as
// offsets there (a nested stream lies inside its movie's stream).
std::int32_t streamBase(const Timeline& t) {
  // A streamOffset of zero or more is used as it stands; a negative one means the base is measured
  // from the two data pointers. With the reader's data beginning 500 bytes into the movie's
  // stream, the base is 500 and position 12 is filed as 512.
  if (t.streamOffset >= 0) return t.streamOffset;
  if (!t.movie || !t.movie->streamData() || !t.reader.data) return 0;
  return static_cast<std::int32_t>(t.reader.data - t.movie->streamData());
}

// Goes negative once a read has moved past the tag end, so callers compare it with the bytes they
// need instead of testing for zero.
std::int32_t bodyLeft(const StreamReader& r) { return r.tagEnd - r.position; }

// A zero-terminated text that must end inside the tag; null (and the position at the tag end)
// when it does not.
const char* readTagString(StreamReader& r) {
  // The lower of the two ends bounds the scan, so a tag length larger than the buffer does not
  // lead it past the data.
  std::int32_t end = r.tagEnd < r.dataLength ? r.tagEnd : r.dataLength;
  for (std::int32_t i = r.position; i < end; ++i) {
    if (r.data[i] == 0) {
      // The result points into the stream data and is not a copy, so it lasts only as long as that
      // buffer.
      const char* text = reinterpret_cast<const char*>(r.data + r.position);
      r.position = i + 1;
      return text;
    }
  }
  r.position = r.tagEnd;
  return nullptr;
}

// A new record for the id that opens the tag, or null (short tag, id already defined, no memory).
CharacterRecord* newRecord(Timeline& t, CharacterKind kind) {
  // The length is checked before the id is read, so a short tag creates no record. On success the
  // reader stands just after the id, where each caller goes on with its own fields.
  if (!t.movie || bodyLeft(t.reader) < 2) return nullptr;
  std::uint16_t id = t.reader.readU16();
  CharacterRecord* record = t.movie->createCharacter(id);
  if (!record) return nullptr;
  record->kind = kind;
  record->tagCode = static_cast<std::uint8_t>(t.reader.tagCode);
  // Both ends of the data are offsets in the movie's stream. The end is known here, but the start
  // waits for setData because each kind reads a different number of header fields first.
  record->dataEnd = streamBase(t) + t.reader.tagEnd;
  return record;
}

// Files the reader's current position, so what a caller reads before this call is left out of the
// record's data and what it reads after is still part of it.
void setData(Timeline& t, CharacterRecord* record) { record->dataOffset = streamBase(t) + t.reader.position; }

CharacterRecord* existingRecord(Timeline& t, CharacterKind kind) {
  if (!t.movie || bodyLeft(t.reader) < 2) return nullptr;
  CharacterRecord* record = t.movie->findCharacter(t.reader.readU16());
  // The kind must match, so a tag that adds to a button or font does not write its words into a
  // record of another kind.
  return record && record->kind == kind ? record : nullptr;
}

// A font name of `length` bytes copied with a terminator (null when it does not fit the tag).
char* copyName(StreamReader& r, std::int32_t length) {
  // A refused length leaves the position where it was. A length of zero passes and gives an
  // allocated empty text, which the caller must free like any other.
  if (length < 0 || bodyLeft(r) < length) return nullptr;
  char* name = static_cast<char*>(allocateMemory(static_cast<std::size_t>(length) + 1));
  if (!name) return nullptr;
  std::memcpy(name, r.data + r.position, static_cast<std::size_t>(length));
  name[length] = 0;
  r.position += length;
  return name;
}

void indexFontName(Movie* movie, const char* name, std::uint32_t style, CharacterRecord* record) {
  if (!movie || !name) return;
  // The first record filed under a name and style keeps the entry; later fonts with the same pair
  // are not added.
  if (movie->findFontByName(name, style)) return;
  movie->addFontByName(name, style, record);
}

}  // namespace

// Placements -------------------------------------------------------------------------------------------

void Timeline::doPlaceSimple() {
  TimelineStage* s = stage();
  if (!s || !node || !movie || bodyLeft(reader) < 4) return;
  PlacementRecord fields;
  std::uint16_t id = reader.readU16();
  fields.depth = reader.readU16();
  fields.character = movie->findCharacter(id);
  if (!fields.character) return;
  reader.readMatrix(fields.matrix);
  // This tag form has no flags byte, so the flags are put together here to tell the stage which
  // fields were filled.
  fields.flags = PlacementFlag::WithCharacter | PlacementFlag::WithMatrix;
  // Nothing in the tag announces the colour transform; bytes left after the matrix are the only
  // sign of it.
  if (reader.position < reader.tagEnd) {
    reader.readChannelTransform(fields.colorTransform, false);
    fields.flags |= PlacementFlag::WithChannelTransform;
  }
  // Fields that ran past the tag are not a placement.
  if (reader.position > reader.tagEnd) return;
  fields.placingTimeline = this;
  fields.eventVersion = movie->movieVersion();
  s->placeNode(node, fields);
}

void Timeline::doPlaceFlagged() {
  TimelineStage* s = stage();
  if (!s || !node || !movie || bodyLeft(reader) < 3) return;
  PlacementRecord fields;
  // The flags say which of the following fields are present. They must be read in exactly this
  // order, since a field skipped or read early would shift all that come after it.
  fields.flags = reader.readU8();
  fields.depth = reader.readU16();
  if (fields.flags & PlacementFlag::WithCharacter) {
    if (bodyLeft(reader) < 2) return;
    fields.character = movie->findCharacter(reader.readU16());
    if (!fields.character) return;
  }
  if (fields.flags & PlacementFlag::WithMatrix) reader.readMatrix(fields.matrix);
  if (fields.flags & PlacementFlag::WithChannelTransform) reader.readChannelTransform(fields.colorTransform, true);
  if (fields.flags & PlacementFlag::WithRatio) fields.ratio = reader.readU16();
  if (fields.flags & PlacementFlag::WithName) fields.name = readTagString(reader);
  if (fields.flags & PlacementFlag::WithClipDepth) fields.clipDepth = reader.readU16();
  // The clip events take everything up to the tag end, so they have to come last. The stage gets a
  // pointer into the stream data, not a copy.
  if ((fields.flags & PlacementFlag::WithClipEvents) && reader.position < reader.tagEnd) {
    fields.clipEventData = reader.data + reader.position;
    fields.clipEventLength = reader.tagEnd - reader.position;
  }
  if (reader.position > reader.tagEnd) return;
  fields.placingTimeline = this;
  fields.eventVersion = movie->movieVersion();
  // Modify alone picks the call. A tag with both Modify and WithCharacter still goes to moveNode,
  // with the new character in the fields.
  if (fields.flags & PlacementFlag::Modify)
    s->moveNode(node, fields);
  else
    s->placeNode(node, fields);
}

void Timeline::doRemove(std::int32_t code) {
  TimelineStage* s = stage();
  if (!s || !node) return;
  if (code == tagValue(TagCode::RemoveWithId)) {
    if (bodyLeft(reader) < 4) return;
    // The id is read only to bring the reader to the depth; the removal goes by depth alone.
    reader.readU16();
  } else if (bodyLeft(reader) < 2) {
    return;
  }
  s->removeAtDepth(node, reader.readU16());
}

void Timeline::doTabOrder() {
  TimelineStage* s = stage();
  if (!s || !node || bodyLeft(reader) < 4) return;
  // Two separate statements keep the reads in stream order, which C++ would not promise for two
  // reads written as arguments of one call.
  std::int32_t d = reader.readU16();
  std::int32_t index = reader.readU16();
  s->setTabOrder(node, d, index);
}

// Definitions ------------------------------------------------------------------------------------------

void Timeline::defineShape(std::int32_t) {
  CharacterRecord* record = newRecord(*this, CharacterKind::Shape);
  if (!record) return;
  reader.readRect(record->bounds);
  // The data starts after the bounds. The tag's code, which newRecord keeps in the record, is what
  // still tells one shape tag from another.
  setData(*this, record);
}

void Timeline::defineMorphShape() {
  CharacterRecord* record = newRecord(*this, CharacterKind::MorphShape);
  if (!record) return;
  // The first rectangle becomes the record's own bounds; the second is handed to
  // setMorphEndBounds. Both must be read before setData so the data begins after them.
  reader.readRect(record->bounds);
  Rect end;
  reader.readRect(end);
  setMorphEndBounds(record, end);
  setData(*this, record);
}

void Timeline::defineButton(std::int32_t code) {
  CharacterRecord* record = newRecord(*this, CharacterKind::Button);
  if (!record) return;
  // Only the tag with conditions carries this byte. Counted from the body start, the id takes
  // bytes 0 and 1, so the data begins at 3 with the flag byte and at 2 without it.
  record->kindWords[kButtonMenuFlagWord] = code == tagValue(TagCode::ButtonWithConditions) ? reader.readU8() : 0;
  setData(*this, record);
}

void Timeline::attachButtonExtra(std::int32_t which) {
  CharacterRecord* record = existingRecord(*this, CharacterKind::Button);
  if (!record) return;
  std::uintptr_t& word = record->kindWords[which == 0 ? kButtonSoundsWord : kButtonTransformWord];
  // A word that is not zero means an earlier tag already supplied this part, and the first one
  // stays.
  if (word) return;
  if (which == 0) {
    word = storedOffset(streamBase(*this) + reader.position);
    // The sounds keep their end in a second word, while the transform below passes start and end
    // together into a single one.
    record->kindWords[kButtonSoundsEndWord] = static_cast<std::uintptr_t>(streamBase(*this) + reader.tagEnd);
  } else {
    word = buttonTransformWord(streamBase(*this) + reader.position, streamBase(*this) + reader.tagEnd);
  }
}

void Timeline::defineNestedTimeline() {
  CharacterRecord* record = newRecord(*this, CharacterKind::NestedTimeline);
  if (!record) return;
  std::int32_t frames = bodyLeft(reader) >= 2 ? reader.readU16() : 0;
  // Measured after the frame count, so it covers the nested tags alone: a 50-byte body loses 2
  // bytes to the id and 2 to the count, leaving 46.
  std::int32_t length = bodyLeft(reader);
  setNestedStream(record, frames, length > 0 ? length : 0);
  // Zero lets queueCharacterInitActions queue this clip's actions once; it sets the word
  // afterwards.
  record->kindWords[kInitActionsDoneWord] = 0;
  setData(*this, record);
}

void Timeline::defineGlyphFont() {
  CharacterRecord* record = newRecord(*this, CharacterKind::Font);
  if (!record) return;
  setData(*this, record);
  // Here the glyph data begins right after the id, so both offsets are equal. In
  // defineCompleteFont they differ.
  record->kindWords[kFontGlyphDataWord] = static_cast<std::uintptr_t>(record->dataOffset);
}

void Timeline::defineCompleteFont() {
  CharacterRecord* record = newRecord(*this, CharacterKind::Font);
  if (!record) return;
  // Taken before any field is read, so it points at the flags byte, while the data offset set
  // further down lies after the glyph count.
  std::int32_t glyphData = streamBase(*this) + reader.position;
  if (bodyLeft(reader) < 3) {
    // A body too short for its fixed fields still leaves a record that holds the id, but with no
    // font info or indexed name.
    setData(*this, record);
    return;
  }
  std::uint32_t flags = reader.readU8();
  std::uint32_t language = reader.readU8();
  // For movies below version 6 the language byte is read but replaced by a value from flag bit
  // 0x40. From version 6 on the byte counts, and zero becomes 1.
  if (movie->movieVersion() < 6) language = (flags & 0x40) ? 2 : 1;
  if (language == 0) language = 1;
  std::int32_t nameLength = reader.readU8();
  char* name = copyName(reader, nameLength);
  std::uint32_t glyphs = bodyLeft(reader) >= 2 ? reader.readU16() : 0;
  record->kindWords[kFontGlyphDataWord] = static_cast<std::uintptr_t>(glyphData);
  setFontInfo(record, glyphs, flags, language);
  // The distance from the glyph data offset to the glyph count: flags, language and name length
  // take 3 bytes, so a 5-letter name gives 8.
  record->kindWords[kFontNameBlockWord] = static_cast<std::uintptr_t>(nameLength + 3);
  setData(*this, record);
  indexFontName(movie, name, flags & 0x43, record);
  freeMemory(name);
}

void Timeline::attachFontCodeTable(std::int32_t code) {
  CharacterRecord* record = existingRecord(*this, CharacterKind::Font);
  if (!record) return;
  // Marks the name length byte, so whoever reads the table later passes over the name again.
  std::int32_t table = streamBase(*this) + reader.position;
  if (bodyLeft(reader) < 1) return;
  std::int32_t nameLength = reader.readU8();
  char* name = copyName(reader, nameLength);
  if (!name || bodyLeft(reader) < 1) {
    freeMemory(name);
    return;
  }
  std::uint32_t b = reader.readU8();
  // With the other tag code the language already in the record is left alone.
  if (code == tagValue(TagCode::FontCodeTable)) setFontLanguage(record, (b & 0x40) ? 2 : 1);
  // The first table stays, together with the code of the tag it came from. A later tag for the
  // same font can still add its name below.
  if (!record->kindWords[kFontCodeTableWord]) {
    record->kindWords[kFontCodeTableWord] = storedOffset(table);
    setFontCodeTableTag(record, code);
  }
  // Moves the style bits to where defineCompleteFont has them under its mask 0x43, so both kinds
  // of tag share one index. For b = 0x26, bit 0x20 becomes 0x40 and bits 1 and 2 become 3, giving
  // 0x43.
  std::uint32_t style = ((b & 0x20) ? 0x40 : 0) + ((b >> 1) & 3);
  indexFontName(movie, name, style, record);
  freeMemory(name);
}

void Timeline::defineStaticText(std::int32_t) {
  CharacterRecord* record = newRecord(*this, CharacterKind::StaticText);
  if (!record) return;
  reader.readRect(record->bounds);
  setData(*this, record);
}

void Timeline::defineEditableText() {
  CharacterRecord* record = newRecord(*this, CharacterKind::EditableText);
  if (!record) return;
  reader.readRect(record->bounds);
  // Filed before the flags are looked at, because they belong to the text's data.
  setData(*this, record);
  if (bodyLeft(reader) >= 2) {
    // Looks at the two bytes, low one first, without moving the reader. The bytes 0x00 0x01 make
    // 0x100, which means no notice to the stage.
    std::uint32_t flags = reader.data[reader.position] | (reader.data[reader.position + 1] << 8);
    if (!(flags & 0x100))
      if (TimelineStage* s = stage()) s->noteDeviceFontText();
  }
}

void Timeline::defineBitmap(std::int32_t) {
  CharacterRecord* record = newRecord(*this, CharacterKind::Bitmap);
  if (!record) return;
  // The bitmap decoder reads the whole tag again from its header, short or long.
  record->dataOffset = streamBase(*this) + reader.tagStart;
}

void Timeline::defineVideoStream() {
  // Frame tables come with the video subsystem; the record keeps what the header says.
  CharacterRecord* record = newRecord(*this, CharacterKind::VideoStream);
  if (!record) return;
  if (bodyLeft(reader) < 8) {
    // The record already exists by now, so it is deleted again to keep a broken header from
    // holding the id.
    movie->deleteCharacter(record->id);
    return;
  }
  std::int32_t frames = reader.readU16();
  std::int32_t width = reader.readU16();
  std::int32_t height = reader.readU16();
  std::uint32_t flags = reader.readU8();
  std::uint32_t codec = reader.readU8();
  // Sizes are scaled by 20: a 320 by 240 stream gets the bounds 0, 6400, 0, 4800.
  record->bounds = Rect{0, width * 20, 0, height * 20};
  setVideoStream(record, frames, flags, codec);
  setData(*this, record);
}

void Timeline::storeVideoFrame() {
  // Frames are kept by the video subsystem; an unknown stream makes the tag do nothing.
}

void Timeline::doExportNames() {
  if (!movie || bodyLeft(reader) < 2) return;
  std::int32_t count = reader.readU16();
  // The count is only an upper limit; the list also ends when fewer than two bytes remain.
  for (std::int32_t i = 0; i < count && bodyLeft(reader) >= 2; ++i) {
    std::uint16_t id = reader.readU16();
    const char* name = readTagString(reader);
    if (!name) break;
    CharacterRecord* record = movie->findCharacter(id);
    // An id without a record is passed over and the list goes on, since its name has already been
    // read.
    if (record) movie->addExport(name, record);
  }
}

void Timeline::doImportNames() {
  if (!movie) return;
  std::int32_t body = reader.position;
  const char* url = readTagString(reader);
  if (!url) return;
  // The filed range starts at the url and runs to the tag end, so the names after it can be read
  // later. It is set before importLibrary is called and taken back if no library answers.
  movie->importTagOffset = streamBase(*this) + body;
  movie->importTagLength = reader.tagEnd - body;
  TimelineStage* s = stage();
  movie->pendingImportLevel = s ? s->importLibrary(*this, url) : -1;
  if (movie->pendingImportLevel == -1) {
    movie->importTagOffset = -1;
    movie->importTagLength = 0;
  }
}

void Timeline::queueCharacterInitActions() {
  TimelineStage* s = stage();
  if (!movie || !s || bodyLeft(reader) < 2) return;
  CharacterRecord* record = movie->findCharacter(reader.readU16());
  // Stops a repeated tag for the same character from queueing its actions twice.
  if (!record || record->kindWords[kInitActionsDoneWord]) return;
  s->queueInitActions(*this, reader.data + reader.position, reader.tagEnd - reader.position);
  record->kindWords[kInitActionsDoneWord] = 1;
}

void Timeline::doScriptGuardSettings() {
  TimelineStage* s = stage();
  if (!s || bodyLeft(reader) < 4) return;
  std::int32_t recursion = reader.readU16();
  std::int32_t seconds = reader.readU16();
  // The largest value, 65535 seconds, becomes 65535000 milliseconds and still fits the 32-bit
  // integer.
  s->setScriptLimits(recursion, seconds * 1000);
}

std::int32_t Timeline::nestedStreamLength(const std::uint8_t* data, std::int32_t available) {
  StreamReader r(data, available);
  for (;;) {
    std::int32_t code = r.readTagHeader(available);
    // A negative code means no further header could be read before an end tag turned up. The
    // stream is then reported as corrupt and given length 0.
    if (code < 0) {
      if (TimelineStage* s = stage()) s->setCorruptDataFlag();
      return 0;
    }
    // The end tag's header counts too: a 6-byte tag followed by a 2-byte end tag gives 8.
    if (code == tagValue(TagCode::StreamEnd)) return r.position;
    r.position = r.tagEnd;
  }
}

// Clip operations --------------------------------------------------------------------------------------

DisplayNode* Timeline::duplicateClip(Timeline* source, const char* name, std::int32_t depth, ScriptObject* initializer) {
  TimelineStage* s = stage();
  PlacementRecord r;
  DisplayNode* parent = nullptr;
  // The copy is placed beside its source, so a source at the top, which has no parent, cannot be
  // duplicated.
  if (!s || !source || !s->nodePlacement(source->node, &r, &parent) || !parent || !r.character) return nullptr;
  // Copies of loaded clips need records of their own, which come with clip copies.
  if (r.character->kind == CharacterKind::ClipCopy) return nullptr;
  r.ratio = 0xffff;
  r.name = name;
  // The source's name flag is cleared first, so a copy made without a name does not claim to have
  // one.
  r.flags &= ~static_cast<std::uint32_t>(PlacementFlag::WithName);
  if (name) r.flags |= PlacementFlag::WithName;
  r.depth = depth;
  r.placingTimeline = this;
  r.initializer = initializer;
  r.eventVersion = movie ? movie->movieVersion() : 0;
  // The source itself may stand at that depth and go with the removal.
  s->removeAtDepth(parent, depth);
  return s->placeNode(parent, r);
}

void Timeline::removeClip(Timeline* clip, bool keepPlace) {
  TimelineStage* s = stage();
  PlacementRecord r;
  DisplayNode* parent = nullptr;
  if (!s || !clip || !s->nodePlacement(clip->node, &r, &parent) || !parent) return;
  std::int32_t at = r.depth;
  if (!keepPlace || !movie) {
    s->removeAtDepth(parent, at);
    return;
  }
  // The empty clip that stands in: a nested timeline without frames, one record per movie.
  CharacterRecord* empty = movie->findCharacter(kEmptiedClipId);
  // Made at the first use and found again by its fixed id afterwards.
  if (!empty) {
    empty = movie->createCharacter(kEmptiedClipId);
    if (!empty) return;
    empty->kind = CharacterKind::NestedTimeline;
  }
  empty->bounds = r.character ? r.character->bounds : Rect{};
  r.character = empty;
  r.depth = at;
  r.placingTimeline = this;
  r.eventVersion = movie->movieVersion();
  // The name text lives in the old node: keep a copy across its removal.
  char* name = r.name ? duplicateText(r.name) : nullptr;
  r.name = name;
  // Covers both a clip that had no name and a copy that could not be allocated, so the flag is not
  // left set over a null name.
  if (!name) r.flags &= ~static_cast<std::uint32_t>(PlacementFlag::WithName);
  s->removeAtDepth(parent, at);
  s->placeNode(parent, r);
  freeMemory(name);
}
