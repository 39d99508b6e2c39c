// Random bytes in random pieces into a movie; the first bytes choose how the load is set up. Sound
// loads reach the MP3 wrapping and the streaming conversion; bitmap tags are filed and decoded
// through the movie's dictionary as the timeline does; buttons are filed, placed and tracked
// through a stage display; flagged placements hand their tails to clip-event handlers, which fire
// every event.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <deque>

#include "core/movie/clip_events.h"
#include "core/movie/movie.h"
#include "core/movie/shape_parser.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline_layout.h"
#include "core/render/display/stage_display.h"
#include "core/render/raster/raster_image.h"
#include "tests/support/recording_sink.h"
#include "tests/support/test_core_context.h"

namespace {

class FuzzHost : public MovieHost {
 public:
  Movie* root = nullptr;
  bool ready = false;
  bool isPlayerRoot(const Movie& m) const override { return &m == root; }
  bool movieReady() const override { return ready; }
  void startRootMovie(Movie&) override { ready = true; }
  std::int32_t gotoFrame(Movie& m, std::int32_t) override { return m.framesLoaded >= 0 ? 0 : 1; }
};

// Pools that never run dry within one input, a token raster context, AA 2.
class FuzzShapeDisplay : public ShapeDisplay, public EdgeDisplay {
 public:
  std::deque<RasterEdge> edges;
  std::deque<RasterFill> fills;
  RasterEdge* takeEdge() override {
    if (edges.size() > 200000) return nullptr;
    edges.emplace_back();
    return &edges.back();
  }
  bool isVectorOutput() const override { return false; }
  int antiAliasFactor() const override { return 2; }
  EdgeDisplay* edgeDisplay() override { return this; }
  RasterFill* takeFill() override {
    if (fills.size() > 100000) return nullptr;
    fills.emplace_back();
    return &fills.back();
  }
  void freeFillList(RasterFill*) override {}
  RasterContext* rasterContext() override { return reinterpret_cast<RasterContext*>(this); }
  void initFill(RasterFill* fill, RasterContext* context) override {
    *fill = RasterFill{};
    fill->context = context;
  }
  void prepareFill(RasterFill* fill) override { fill->prepared = 1; }
  Matrix toPixelMatrix(const Matrix& m) override { return m; }
  RasterImage* bitmapImage(Movie*, std::uint16_t id, bool* alpha, bool* pixels) override {
    *alpha = id & 1;
    *pixels = id & 2;
    return id & 4 ? reinterpret_cast<RasterImage*>(this) : nullptr;
  }
};

// Shape tags go through the shape parser over their body, as node rendering will.
void parseShape(Movie& movie, std::int32_t code, std::int32_t start, std::int32_t end) {
  if (code != 2 && code != 22 && code != 32 && code != 46) return;
  StreamReader r(movie.streamData(), end, movie.version);
  r.position = start + 2;
  Rect bounds;
  r.readRect(bounds);
  if (code == 46) r.readRect(bounds);
  if (r.overrun) return;
  FuzzShapeDisplay display;
  RasterEdge* edges = nullptr;
  RasterFill* fills = nullptr;
  Matrix device;
  device.a = device.d = 0x8000 + (code << 8);
  ShapeParser p(&display, &movie, movie.streamData(), end, r.position, device);
  p.hasAlpha = code == 32 || code == 46;
  p.edgeOutput = &edges;
  p.nodeFills = &fills;
  p.maskLayer = (start & 1) != 0;
  if (code == 46) {
    p.ratio = (start * 977) & 0xffff;
    p.buildMorphEdges(&bounds);
  } else {
    p.buildEdges(true, &bounds, (start & 2) != 0);
  }
}

// Bitmap tags are filed from their first header byte and decode as a fill's first use will decode
// them; shared tables go to the movie, which keeps the first.
void fileBitmap(Movie& movie, std::int32_t code, const StreamReader& r) {
  if (code == tagValue(TagCode::JPEGSharedTables)) {
    movie.readSharedJpegTables(r);
    return;
  }
  if (code != tagValue(TagCode::BitmapJPEGSharedTables) && code != tagValue(TagCode::BitmapZlib) &&
      code != tagValue(TagCode::BitmapJPEGComplete) && code != tagValue(TagCode::BitmapJPEGWithAlpha) &&
      code != tagValue(TagCode::BitmapZlibRGBA))
    return;
  if (r.tagEnd - r.position < 2) return;
  const std::uint8_t* body = movie.streamData() + r.position;
  CharacterRecord* record = movie.createCharacter(static_cast<std::uint16_t>(body[0] | body[1] << 8));
  if (!record) return;
  record->kind = CharacterKind::Bitmap;
  record->tagCode = static_cast<std::uint8_t>(code);
  record->dataOffset = r.tagStart;
  record->dataEnd = r.tagEnd;
  if (movie.decodeCharacterBitmap(record) && (r.tagStart & 1)) {
    // Memory pressure, then the image is wanted again.
    movie.dropDecodedBitmaps();
    movie.decodeCharacterBitmap(record);
  }
}

// Button definitions and their extras are filed as the timeline files them.
void fileButton(Movie& movie, std::int32_t code, const StreamReader& r) {
  const bool withConditions = code == tagValue(TagCode::ButtonWithConditions);
  const bool extra = code == tagValue(TagCode::ButtonTransitionSounds) || code == tagValue(TagCode::ButtonChannelTransform);
  if (!withConditions && code != tagValue(TagCode::ButtonBasic) && !extra) return;
  if (r.tagEnd - r.position < 3) return;
  const std::uint8_t* body = movie.streamData() + r.position;
  const std::uint16_t id = static_cast<std::uint16_t>(body[0] | body[1] << 8);
  if (extra) {
    CharacterRecord* record = movie.findCharacter(id);
    if (!record || record->kind != CharacterKind::Button) return;
    if (code == tagValue(TagCode::ButtonTransitionSounds)) {
      record->kindWords[kButtonSoundsWord] = storedOffset(r.position + 2);
      record->kindWords[kButtonSoundsEndWord] = static_cast<std::uintptr_t>(r.tagEnd);
    } else {
      record->kindWords[kButtonTransformWord] = buttonTransformWord(r.position + 2, r.tagEnd);
    }
    return;
  }
  CharacterRecord* record = movie.createCharacter(id);
  if (!record) return;
  record->kind = CharacterKind::Button;
  record->tagCode = static_cast<std::uint8_t>(code);
  record->kindWords[kButtonMenuFlagWord] = withConditions ? body[2] : 0;
  record->dataOffset = r.position + (withConditions ? 3 : 2);
  record->dataEnd = r.tagEnd;
}

// Shape records are filed too, so that button records find their characters.
void fileShape(Movie& movie, std::int32_t code, const StreamReader& r) {
  if (code != 2 && code != 22 && code != 32) return;
  if (r.tagEnd - r.position < 2) return;
  const std::uint8_t* body = movie.streamData() + r.position;
  CharacterRecord* record = movie.createCharacter(static_cast<std::uint16_t>(body[0] | body[1] << 8));
  if (!record) return;
  StreamReader b(movie.streamData(), r.tagEnd, movie.version);
  b.position = r.position + 2;
  b.readRect(record->bounds);
  record->kind = CharacterKind::Shape;
  record->tagCode = static_cast<std::uint8_t>(code);
  record->dataOffset = b.position;
  record->dataEnd = r.tagEnd;
}

// The clip-event block of a flagged placement (read past its fields as the timeline reads them).
void fireClipEvents(Movie& movie, std::int32_t code, const StreamReader& r) {
  if (code != tagValue(TagCode::PlaceFlagged) || r.tagEnd - r.position < 3) return;
  StreamReader p(movie.streamData(), r.tagEnd, movie.version);
  p.position = r.position;
  const std::uint32_t flags = p.readU8();
  p.readU16();
  if (flags & PlacementFlag::WithCharacter) p.readU16();
  Matrix m;
  ChannelTransform t;
  if (flags & PlacementFlag::WithMatrix) p.readMatrix(m);
  if (flags & PlacementFlag::WithChannelTransform) p.readChannelTransform(t, true);
  if (flags & PlacementFlag::WithRatio) p.readU16();
  if (flags & PlacementFlag::WithName) p.skipStringBounded();
  if (flags & PlacementFlag::WithClipDepth) p.readU16();
  if (!(flags & PlacementFlag::WithClipEvents) || p.overrun || p.position >= r.tagEnd) return;
  RecordingSink sink;
  SinkStage stage(&sink);
  Timeline clip;
  clip.movie = &movie;
  clip.stageOverride = &stage;
  clip.clipEvents = new ClipEventHandlers(&clip);
  const std::uint8_t* block = movie.streamData() + p.position;
  clip.clipEvents->addBlock(block, r.tagEnd - p.position, movie.movieVersion(), nullptr);
  for (int bit = 0; bit <= 19; ++bit) {
    clip.clipEvents->fire(static_cast<ClipEvent>(1u << bit), block[0], (bit & 1) != 0, (bit & 2) != 0, nullptr);
    if (bit == 9) clip.clipEvents->fire(ClipEvent::FrameTick, 0, false, false, nullptr);
  }
  for (const RecordingSink::Entry& e : sink.entries)
    if (!e.code.empty()) clip.clipEvents->isLoadOrRemovalAction(block + (e.code[0] & 7), -1);
}

class FuzzDisplayHost : public DisplayListHost {
 public:
  ActionSink* actionSink() override { return &sink; }
  RecordingSink sink;
};

// Every button of the dictionary placed on a stage and taken through the tracking states.
void trackButtons(Movie& movie) {
  FuzzDisplayHost host;
  StageDisplay display(movie.coreContext);
  display.host = &host;
  display.setView(Rect{0, 2000, 0, 2000}, Rect{0, 100, 0, 100}, 1, 2 | 0x10 | 0x40);
  std::int32_t depth = 1;
  for (std::uint32_t id = 0; id < 0x10000 && depth < 40; ++id) {
    CharacterRecord* record = movie.findCharacter(static_cast<std::uint16_t>(id));
    if (!record || record->kind != CharacterKind::Button) continue;
    PlacementRecord p;
    p.character = record;
    p.depth = depth++;
    p.flags = PlacementFlag::WithCharacter | PlacementFlag::WithMatrix;
    DisplayNode* b = display.placeNode(&display.root, p);
    if (!b) continue;
    Rect bounds;
    b->focusBounds(&bounds);
    display.pointerTargetAt(Point{100, 100});
    const bool pressed[] = {false, true, true, true, false, false};
    for (int i = 0; i < 6; ++i) display.trackPointer(i == 2 || i == 5 ? nullptr : b, pressed[i]);
    for (int t = 0; t <= 8; ++t) display.fireButtonTransition(b, static_cast<ButtonTransition>(t));
  }
  display.host = nullptr;
}

// Walks every tag of what is loaded, reading records from each body as the timeline will.
void walk(Movie& movie) {
  if (!movie.headerScanned) return;
  StreamReader r(movie.streamData(), movie.bytesAvailable, movie.version);
  r.limit = movie.totalLength;
  r.position = movie.firstTagPosition;
  for (int tags = 0; tags < 100000; ++tags) {
    std::int32_t code = r.readTagHeader(movie.bytesAvailable);
    if (code < 0) break;
    StreamReader body(movie.streamData(), r.tagEnd, movie.version);
    body.position = r.position;
    body.tagEnd = r.tagEnd;
    body.limit = r.tagEnd;
    Rect rect;
    Matrix m;
    ChannelTransform t;
    SoundInfo info;
    std::uint8_t scratch[64];
    switch (code % 6) {
      case 0:
        body.readRect(rect);
        body.readMatrix(m);
        break;
      case 1: body.readChannelTransform(t, code & 1); break;
      case 2:
        body.readSoundInfo(&info);
        body.readSoundInfo(nullptr);
        break;
      case 3:
        body.skipStringBounded();
        body.readStringInPlaceBounded();
        break;
      case 4: body.readBytes(scratch, sizeof scratch); break;
      default:
        body.readBits(code % 40);
        body.readSignedBits(31);
        break;
    }
    parseShape(movie, code, r.position, r.tagEnd);
    fileBitmap(movie, code, r);
    fileShape(movie, code, r);
    fileButton(movie, code, r);
    fireClipEvents(movie, code, r);
    r.position = r.tagEnd;
  }
  trackButtons(movie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint8_t mode = data[0];
  std::uint8_t pieceSeed = data[1];
  data += 2;
  size -= 2;
  static TestCoreContext context;
  FuzzHost host;
  Movie movie(&context, &host);
  if (mode & 1) host.root = &movie;
  if (mode & 2) movie.loaderFlags = kLoadFlagEventSound;
  // Both bits: a streaming sound load (the event-sound bit alone keeps its meaning).
  bool streaming = (mode & 130) == 130;
  if (streaming) movie.loaderFlags = kLoadFlagStreamingSound;
  if (mode & 4) movie.setExpectedLength(static_cast<std::int32_t>(size));
  if (mode & 8) movie.loadTarget = LoadTargetKind::Text;
  // Inputs may get a proper header in front, so that the body paths are reached often.
  std::uint8_t* copy = new std::uint8_t[size + 8];
  std::size_t n = size;
  if (mode & 16) {
    std::memcpy(copy, (mode & 32) ? "ZVM\x08" : "QVM\x08", 4);
    std::uint32_t total = static_cast<std::uint32_t>((mode & 64) ? size * 3 + 8 : size + 8);
    std::memcpy(copy + 4, &total, 4);
    std::memcpy(copy + 8, data, size);
    n = size + 8;
  } else {
    std::memcpy(copy, data, size);
  }
  std::size_t at = 0;
  std::uint32_t state = pieceSeed * 2654435761u + 1;
  while (at < n) {
    state = state * 1103515245u + 12345u;
    std::size_t piece = 1 + (state >> 16) % 97;
    if (piece > n - at) piece = n - at;
    // Each piece in a block of its own, so that a read past it is caught.
    std::uint8_t* block = new std::uint8_t[piece];
    std::memcpy(block, copy + at, piece);
    movie.onDataArrived(block, static_cast<std::int32_t>(piece));
    delete[] block;
    at += piece;
  }
  movie.onDataEnd();
  if (streaming) movie.completeLoad(true, 8);
  walk(movie);
  delete[] copy;
  return 0;
}
