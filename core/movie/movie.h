#pragma once
#include <cstdint>

#include "core/foundation/block_pool.h"
#include "core/foundation/fixed.h"
#include "core/foundation/geometry.h"
#include "core/foundation/hash_table.h"
#include "core/movie/bitmap.h"
#include "core/movie/movie_host.h"
#include "core/movie/stream_inflater.h"
#include "core/movie/timeline.h"

class JPEGDecoder;
struct MovieShared;
struct RasterImage;
struct SoundDescriptor;

inline constexpr std::int32_t kAllFramesLoaded = 16000;
inline constexpr std::int32_t kDictionaryBuckets = 128;
inline constexpr std::uint16_t kEmptiedClipId = 0xfffc;
inline constexpr std::uint16_t kReplacedClipId = 0xfffd;
inline constexpr std::uint16_t kLevelRootPlaceholderId = 0xfffe;
// Level id of the class-library movie, whose security context is its own business.
inline constexpr std::int32_t kClassLibraryLevel = 15999;
// Depth from which a movie is a clip loaded into a target.
inline constexpr std::int32_t kLoadedClipDepth = 0x7efffffe;
// The stream buffer starts at most this large and grows as bytes really arrive.
inline constexpr std::int32_t kInitialStreamCapacity = 65536;
inline constexpr std::int32_t kMaxInitialStreamCapacity = 16 << 20;
// The ring a streaming MP3 load is converted through, and the slices arriving blocks are cut into.
inline constexpr std::int32_t kMp3RingBytes = 10000;
inline constexpr std::int32_t kMp3SliceBytes = 5000;
// Frames longer than this are no frames of a stream we can play; they are dropped.
inline constexpr std::int32_t kMaxStreamedMp3FrameBytes = 1050;

enum class CharacterKind : std::uint8_t {
  Shape = 0,
  Bitmap = 1,
  Button = 2,
  Font = 3,
  StaticText = 4,
  Sound = 5,
  NestedTimeline = 6,
  MorphShape = 7,
  EditableText = 9,
  VideoStream = 10,
  ImportAlias = 96,
  ClipCopy = 97,
  LevelRootPlaceholder = 98,
};

enum class MovieLoadKind : std::int32_t {
  Undecided = 0,
  MovieStream = 1,
  JPEGImage = 2,
  MP3File = 4,
  StreamingMP3 = 8,
  CompanionDownload = 16,
};

// What a load's target is: levels and clips have none; variables go to a level number or a target
// path; object loads feed a script object.
enum class LoadTargetKind : std::int32_t { Undefined, Number, Text, Object };

// Loader flags that mark a sound object's load (0x800 streaming).
inline constexpr std::int32_t kLoadFlagStreamingSound = 0x800;
inline constexpr std::int32_t kLoadFlagEventSound = 0x1000;

// One dictionary entry. The definition lies in the movie's stream data, kept as offsets because
// the stream buffer grows (and moves) while data arrives.
struct CharacterRecord {
  CharacterRecord* next;
  Movie* movie;
  std::uint16_t id;
  std::uint8_t separatelyAllocated;
  CharacterKind kind;
  std::uint8_t tagCode;
  std::int32_t dataOffset;  // first definition byte in the stream data
  std::int32_t dataEnd;     // end of the defining tag: no definition read may pass it
  Rect bounds;
  char* exportName;
  std::uintptr_t kindWords[5];  // ImportAlias: [0] is the exporting movie's record
};

// Kind words of records the movie frees itself. Bitmap: word 0 holds the decoded image (a
// RasterImage made on first decode). Sound: words 0..3 hold the SoundDescriptor.
inline constexpr int kBitmapImageWord = 0;
// Makes the record a Sound record with an empty descriptor in its kind words (the sound tag fills it).
SoundDescriptor* makeCharacterSound(CharacterRecord* record);
// The descriptor of a Sound record; null for records of other kinds.
SoundDescriptor* characterSound(CharacterRecord* record);

// A weak reference to a movie: its movie becomes null once the movie is gone. Whoever keeps the
// handle (a permission request keeps both movies') calls release when done.
struct MovieHandle {
  Movie* movie = nullptr;
  std::int32_t references = 1;
  void release();
};

// The ring buffer of the streaming-MP3 conversion.
struct ByteRing {
  std::uint8_t* buffer = nullptr;
  std::int32_t writePosition = 0;
  std::int32_t readPosition = 0;
  std::int32_t size = 0;
  std::int32_t available() const;
  // Copies min(n, available) bytes, moving the read position only when advance is set.
  std::int32_t read(std::uint8_t* destination, std::int32_t n, bool advance);
  std::int32_t freeSpace() const { return size - available(); }
  // Appends n bytes when fewer than the free space (a full ring would read as empty); false,
  // writing nothing, otherwise.
  bool write(const std::uint8_t* bytes, std::int32_t n);
  void drop(std::int32_t n);
};

// The answer to an import question, for a request that kept handles of both movies: nothing when
// the importer is gone; refused when the exporter is.
void onImportPermission(MovieHandle* importer, MovieHandle* exporter, bool allowed);

bool looksLikeMovieStream(const std::uint8_t* bytes, std::int32_t length);
bool looksLikeJPEG(const std::uint8_t* bytes, std::int32_t length);
bool looksLikeMP3(const std::uint8_t* bytes, std::int32_t length);

class Movie : public Timeline, public BitmapOwner {
 public:
  explicit Movie(MovieShared* context, MovieHost* host = nullptr);
  ~Movie() override;

  // Lifetime.
  void unload();
  // The movie's weak handle, made on first use; each call adds a reference. Null when memory ran out.
  MovieHandle* handle();
  void clearDictionary();

  // Dictionary.
  CharacterRecord* findCharacter(std::uint16_t id);
  CharacterRecord* createCharacter(std::uint16_t id);
  void deleteCharacter(std::uint16_t id);
  void freeCharacterRecord(CharacterRecord* record);
  // The definition bytes of a record of this movie, or null.
  const std::uint8_t* definitionData(const CharacterRecord* record) const;
  std::int32_t characterCount() const;

  // Names.
  CharacterRecord* findExport(const char* name);
  // Files a record under its export name (the name is copied).
  bool addExport(const char* name, CharacterRecord* record);
  CharacterRecord* findFontByName(const char* name, std::uint32_t styleFlags);
  bool addFontByName(const char* name, std::uint32_t styleFlags, CharacterRecord* record);

  // Imports.
  bool importsSettled();
  bool isFullyLoaded() { return loadComplete && importsSettled(); }
  void requestImport(Movie* exporter);
  void onImportPermission(Movie* exporter, bool allowed);
  void resolveImports(Movie* exporter, bool allowed);

  // Data arrival.
  void onDataArrived(const std::uint8_t* bytes, std::int32_t length);
  void onDataEnd();
  void parseStream(const std::uint8_t* bytes, std::int32_t length);
  std::int32_t scanFrames();
  void checkPlaybackStart();
  void setExpectedLength(std::int32_t n);
  void reportBytesLoaded(std::int32_t n);
  void completeLoad(bool success, std::int32_t runningVersion);
  void holdCompletion();
  void releaseCompletion(bool runPending);
  // New UTF-8 text of the loaded data (freeMemory by the caller), or null without data.
  char* decodeLoadedText(bool urlEncoded);

  // Media files loaded where a movie is expected (movie_media.cpp).
  // A JPEG image or an MP3 file for an event sound, whole, as a small movie into parseStream.
  void wrapMediaAsMovie(const std::uint8_t* data, std::int32_t length, bool isJPEG);
  // One block of a streaming MP3 load: its whole frames become stream-sound tags, one frame each.
  void convertStreamingMP3(const std::uint8_t* data, std::int32_t length);

  // Bitmaps of the dictionary (movie_media.cpp).
  // The image of a Bitmap record, decoded on first use (records of other movies are decoded by
  // theirs). Null when the record is no bitmap or cannot be decoded.
  RasterImage* decodeCharacterBitmap(CharacterRecord* record);
  // The record's image as it stands (no decoding); null when none was made.
  static RasterImage* bitmapImage(const CharacterRecord* record);
  // What a bitmap fill of this movie shows for an id: the Bitmap record's image, decoded on first
  // use (without pixels when it cannot be decoded: the fill paints its fallback colour); null
  // when the id names no bitmap.
  RasterImage* bitmapForFill(std::uint16_t id);
  // The shared-tables tag: the first one of the movie keeps its tables (reader at the tag body,
  // tagEnd at its end); later ones are ignored.
  void readSharedJpegTables(const StreamReader& tagBody);
  // BitmapOwner.
  JPEGDecoder* sharedJpegTables() override { return sharedJpegTables_; }
  void dropDecodedBitmaps() override;
  // The pixel bytes of the bitmaps decoded now.
  std::size_t decodedBitmapBytes() const;
  void setCorruptDataFlag() override {
    if (host_) host_->setCorruptDataFlag();
  }

  // Queries.
  std::int32_t movieVersion() const;
  bool stageSizePixels(std::int32_t* width, std::int32_t* height) const;
  bool isPlayerRoot() const { return host_ && host_->isPlayerRoot(*this); }
  bool namesAreCaseSensitive() const { return namesCaseSensitive != 0; }
  const std::uint8_t* streamData() const { return data_; }
  std::int32_t streamCapacity() const { return capacity_; }
  MovieHost* host() const { return host_; }
  void setHost(MovieHost* host) { host_ = host; }

  // Header and stream state.
  std::int32_t totalLength = -1;
  std::int32_t headerBytes = 0;
  std::uint8_t header[8] = {};
  std::int32_t headerScanned = 0;
  std::int32_t framesLoaded = -1;
  std::int32_t scanPosition = 0;
  Rect frameRect{0, 1440, 0, 1440};
  Fixed frameRate = 0;
  std::int32_t frameDelayMs = 0;
  std::int32_t version = 0;
  std::uint8_t firstFrameNotified = 0;
  std::uint8_t namesCaseSensitive = 0;
  std::uint8_t compressed = 0;
  std::int32_t pendingImportLevel = -1;
  // Body of the import tag being resolved, as an offset into the stream data (-1 none).
  std::int32_t importTagOffset = -1;
  std::int32_t importTagLength = 0;
  std::int32_t definitionsOnly = 0;
  std::uint8_t permissionPending = 0;
  std::int32_t companionDownload = 0;
  std::int32_t objectLoad = 0;
  std::uint8_t policyLoad = 0;
  std::int32_t loadComplete = 0;
  std::uint8_t completionHeld = 0;
  std::uint8_t completionPending = 0;
  LoadTargetKind loadTarget = LoadTargetKind::Undefined;
  MovieLoadKind loadKind = MovieLoadKind::Undecided;
  std::uint8_t* sniffBuffer = nullptr;
  std::int32_t sniffLength = 0;
  std::int32_t sniffCapacity = 0;
  std::int32_t expectedLength = -1;
  std::int32_t loaderFlags = 0;
  StreamInflater* inflater = nullptr;
  // Streaming-MP3 conversion.
  double mp3TotalDurationMs = 0;
  double mp3FrameDurationMs = 0;
  std::int32_t mp3HeaderWritten = 0;
  ByteRing* mp3Conversion = nullptr;
  std::int32_t lastStarvationTime = -1;  // ms clock when streamed sound last ran dry; -1 none

 private:
  // The kind-specific parts of a record that is going (image, playing sound).
  void freeKindParts(CharacterRecord* record);
  void freeMp3Conversion();
  void discardInflater();
  void freeStreamData();
  // Makes room for at least `needed` stream bytes (never more than totalLength + 1).
  bool growStreamData(std::int64_t needed);
  void syncReader();
  bool readHeader();
  void appendBody(const std::uint8_t* bytes, std::int32_t length);
  void appendRaw(const std::uint8_t* bytes, std::int32_t length);
  void appendSniff(const std::uint8_t* bytes, std::int32_t length);
  void freeSniffBuffer();
  bool frameHeaderPresent() const;
  void walkInitActions(Movie* exporter);

  MovieShared* core_ = nullptr;
  JPEGDecoder* sharedJpegTables_ = nullptr;
  bool settlingImports_ = false;  // guards a cycle of movies importing from each other
  MovieHost* host_ = nullptr;
  MovieHandle* handle_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::int32_t capacity_ = 0;
  CharacterRecord* dictionary_[kDictionaryBuckets] = {};
  StringHashTable exports_;
  HashTable importedMovies_;
  StringHashTable fontsByName_;
  BlockPool recordPool_;
};
