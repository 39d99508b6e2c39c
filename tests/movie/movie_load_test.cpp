/*
 * Tests how a Movie takes in a file that arrives in pieces. onDataArrived recognises the data,
 * inflates a compressed body, scans the header once its bytes are there and counts frames as their
 * tags complete. A sample movie is fed under many piece plans, and the result is compared with the
 * builder's own bytes and with a load in one piece. Other cases damage signatures, lengths, tags
 * or the zlib stream and check what is kept. Data that is no movie collects in a sniff buffer, and
 * onDataEnd settles whatever is still undecided.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "core/movie/movie.h"
#include "core/movie/tag_code.h"
#include "tests/support/test_core_context.h"
#include "tests/movie/fake_movie_host.h"
#include "tests/support/feeder.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// A movie with one of every kind of record the builder makes, over several frames.
MovieBuilder sampleMovie(bool compressed, std::uint8_t version = 8) {
  HeaderSpec h;
  // Four bytes are copied, the three letters and the terminator.
  std::memcpy(h.signature, compressed ? "ZVM" : "QVM", 4);
  h.version = version;
  h.frameCount = 4;
  MovieBuilder m(h);

  StyleTables styles;
  styles.fills = {FillStyleSpec::solid(0x80112233),
                  FillStyleSpec::linear({{0, 0xff0000ff}, {255, 0xffff0000}}),
                  FillStyleSpec::radial({{0, 0x00000000}, {128, 0x80808080}, {255, 0xffffffff}}),
                  FillStyleSpec::bitmap(0x40, 7), FillStyleSpec::bitmap(0x41, 7), FillStyleSpec::bitmap(0x42, 7),
                  FillStyleSpec::bitmap(0x43, 7)};
  styles.lines = {{20, 0xff000000}, {400, 0x7f00ff00}};
  StyleTables more;
  more.fills = {FillStyleSpec::solid(0xff0000ff)};
  more.lines = {{1, 0xffffffff}};
  more.wideCounts = true;
  ShapeRecords shape(true);
  shape.styles(styles);
  ShapeRecords::Change c;
  c.move = true;
  c.x = 100;
  c.y = -200;
  c.fill0 = 1;
  c.fill1 = 3;
  c.line = 2;
  shape.change(c).lineTo(400, 0).lineTo(0, 400).lineTo(-400, -400).curveTo(50, 60, -70, 80);
  ShapeRecords::Change n;
  n.newStyles = &more;
  n.fill1 = 1;
  shape.change(n).lineTo(1000, -1000).end();
  m.add(tagValue(TagCode::ShapeRGBA), shapeBody(1, {-200, 1200, -400, 1200}, shape.take()), true);
  m.add(tagValue(TagCode::StageColor), Writer().color(0x00336699, false).out());

  ShapeRecords start, end;
  // Both shapes get an empty style table with index widths of 1. The tables are there just so that
  // the builder writes records with known widths; their leading bytes are cut off below.
  start.styles({}, 1, 1).moveTo(0, 0).lineTo(100, 100).end();
  end.styles({}, 1, 1).moveTo(10, 10).lineTo(200, 50).end();
  Bytes start0 = start.take();
  Bytes end0 = end.take();
  // The morph's records follow its own style tables.
  Bytes startRecords(start0.begin() + 3, start0.end());
  Bytes endRecords(end0.begin() + 2, end0.end());  // the end records keep their index widths
  Bytes styles2 = morphStyles({{FillStyleSpec::solid(0xff0000ff), FillStyleSpec::solid(0x800000ff)},
                               {FillStyleSpec::linear({{0, 0xff00ff00}}), FillStyleSpec::linear({{255, 0xff0000ff}})}},
                              {{{20, 0xff000000}, {60, 0xffffffff}}});
  Bytes tables = styles2;
  // Width 1 in both halves of the byte. It replaces the width byte that was cut from the start
  // records, so it has to agree with the widths those records were written with.
  tables.push_back(0x11);  // fill and line index widths
  m.add(tagValue(TagCode::ShapeMorphPair), morphBody(2, {0, 100, 0, 100}, {10, 200, 10, 50}, tables, startRecords, endRecords));
  m.frame();

  Writer place;
  place.u16(1).u16(1).matrix({true, 0x20000, 0x8000, true, 5, -5, 300, -300}).colorTransform(
      {true, true, {256, 128, 0, 255}, {-20, 30, 0, 0}}, false);
  m.add(tagValue(TagCode::PlaceSimple), place.out());
  Writer sound;
  SoundInfoSpec info;
  info.hasIn = info.hasEnvelope = true;
  info.inPoint = 1234;
  info.envelope = {{0, 100, 200}, {44100, 32768, 0}};
  sound.u16(9).soundInfo(info);
  m.add(tagValue(TagCode::SoundTrigger), sound.out());
  // 300 bytes are more than a short tag header can state, so this tag gets a long header without
  // being forced to.
  m.add(tagValue(TagCode::FrameActions), actionBytes(Bytes(300, 0x96)));
  m.frame();

  MovieBuilder inner;
  inner.add(tagValue(TagCode::FrameActions), actionBytes({0x07}));
  inner.frame().frame().end();
  Bytes innerBody = inner.body();
  Bytes innerTags(innerBody.begin() + 5, innerBody.end());  // drop the frame header
  m.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(3, 2, innerTags));
  m.add(tagValue(TagCode::ExportNames), Writer().u16(1).u16(3).string("Clip").out());
  m.frame();
  // The large body makes this tag span many pieces under the smaller feed plans, so the last frame
  // has to wait for it.
  m.add(tagValue(TagCode::ShapeBasic), shapeBody(4, {0, 20, 0, 20}, Bytes(5000, 0)), true);
  m.frame().end();
  return m;
}

// Tags treated as definitions here are those whose body opens with a 16-bit character id, which
// fileDefinitions reads without looking any further.
bool isDefinition(std::int32_t code) {
  static const std::set<std::int32_t> codes = {2, 6, 7, 10, 11, 14, 20, 21, 22, 32, 33, 34, 35, 36, 37, 39, 46, 48, 60};
  return codes.count(code) != 0;
}

// Files the definitions of the loaded part of the stream the way the timeline does: the record
// keeps the definition's place, the reader never leaves the tag.
void fileDefinitions(Movie& movie) {
  StreamReader r(movie.streamData(), movie.bytesAvailable);
  r.position = movie.firstTagPosition;
  for (;;) {
    std::int32_t code = r.readTagHeader(movie.bytesAvailable);
    // A negative code means that no further tag can be read from the bytes present, and 0 is the
    // end tag.
    if (code < 0 || code == 0) return;
    // A body under two bytes cannot hold an id; reading one would run into the next tag.
    if (isDefinition(code) && r.tagEnd - r.position >= 2) {
      std::uint16_t id = r.readU16();
      // An id already filed gives null and its first record stays as it is, so filing the same
      // stream twice changes nothing.
      if (CharacterRecord* rec = movie.createCharacter(id)) {
        rec->tagCode = static_cast<std::uint8_t>(code);
        rec->kind = code == 39 ? CharacterKind::NestedTimeline
                    : code == 46 ? CharacterKind::MorphShape
                                 : CharacterKind::Shape;
        // The position is now behind the id, so the recorded range covers the definition without
        // it.
        rec->dataOffset = r.position;
        rec->dataEnd = r.tagEnd;
      }
    }
    r.position = r.tagEnd;
  }
}

// Holds copies of bytes, not pointers, so that two movies with different buffers can be compared.
// The defaulted comparison takes in a newly added member by itself.
struct Snapshot {
  Bytes stored;
  std::int32_t framesLoaded, frameCount, frameDelayMs, version, errorCode;
  Rect frameRect;
  Fixed frameRate;
  std::vector<std::tuple<int, int, Bytes>> dictionary;  // id, tag code, definition bytes

  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(Movie& movie) {
  Snapshot s;
  s.stored.assign(movie.streamData(), movie.streamData() + movie.bytesAvailable);
  s.framesLoaded = movie.framesLoaded;
  s.frameCount = movie.frameCount;
  s.frameDelayMs = movie.frameDelayMs;
  s.version = movie.version;
  s.errorCode = movie.errorCode;
  s.frameRect = movie.frameRect;
  s.frameRate = movie.frameRate;
  // Taking a snapshot adds records to the movie, so it belongs after the load and after any check
  // on an untouched dictionary.
  fileDefinitions(movie);
  for (std::uint16_t id = 0; id < 10; ++id) {
    if (CharacterRecord* rec = movie.findCharacter(id)) {
      const std::uint8_t* d = movie.definitionData(rec);
      s.dictionary.emplace_back(id, rec->tagCode, Bytes(d, d + (rec->dataEnd - rec->dataOffset)));
    }
  }
  return s;
}

class MovieFeedTest : public testing::TestWithParam<std::tuple<bool, FeedPlan>> {
 protected:
  TestCoreContext context;
};

TEST_P(MovieFeedTest, EveryPieceSizeLoadsTheSameMovie) {
  auto [compressed, plan] = GetParam();
  MovieBuilder built = sampleMovie(compressed);
  Bytes file = built.build();

  FakeMovieHost host;
  Movie movie(&context, &host);
  // The announced length is that of the file as sent, which for a compressed movie is not the
  // length it has once inflated.
  movie.setExpectedLength(static_cast<std::int32_t>(file.size()));
  std::vector<std::int32_t> seen;
  feed(file, plan, [&](const std::uint8_t* p, std::int32_t n) {
    movie.onDataArrived(p, n);
    if (!seen.empty()) {
      EXPECT_GE(movie.framesLoaded, seen.back()) << "frames loaded went down";
    }
    seen.push_back(movie.framesLoaded);
  });
  movie.onDataEnd();

  EXPECT_EQ(host.corruptFlags, 0);
  EXPECT_EQ(movie.errorCode, 0);
  EXPECT_EQ(movie.framesLoaded, kAllFramesLoaded);
  EXPECT_EQ(movie.frameCount, 4);
  EXPECT_EQ(movie.frameRate, 12 << 16);
  // 1000 ms at 12 frames a second is 83.3, cut to 83.
  EXPECT_EQ(movie.frameDelayMs, 83);
  EXPECT_EQ(movie.frameRect, (Rect{0, 11000, 0, 8000}));
  Bytes stored(movie.streamData(), movie.streamData() + movie.bytesAvailable);
  EXPECT_EQ(stored, built.played());  // compressed bodies read as plain once inflated
  EXPECT_EQ(host.count(ClipEvent::Loaded), 1);
  // Frames that completed while the stream was partial each reported their arrival.
  std::set<std::int32_t> partial;
  for (std::int32_t f : seen)
    if (f >= 0 && f < kAllFramesLoaded) partial.insert(f);
  // One piece can complete several frames, and each still reports its arrival. If the highest
  // index seen is 2, three reports are due even when 0 and 1 were never observed between pieces.
  int counted = partial.empty() ? 0 : *partial.rbegin() + 1;
  EXPECT_EQ(host.count(ClipEvent::DataArrived), counted);
  // A single compressed byte may inflate to more than one frame, so just the plain file is sure to
  // show each index in turn.
  if (plan.pattern == FeedPattern::OneByte && !compressed) {
    EXPECT_EQ(partial, (std::set<std::int32_t>{0, 1, 2, 3}));
  }

  // The same movie fed whole is the reference.
  FakeMovieHost refHost;
  Movie reference(&context, &refHost);
  Bytes copy = file;
  reference.onDataArrived(copy.data(), static_cast<std::int32_t>(copy.size()));
  Snapshot a = snapshot(movie), b = snapshot(reference);
  // The sample's definitions, ids 1 to 4. This guards against two empty dictionaries comparing
  // equal.
  EXPECT_EQ(a.dictionary.size(), 4u);
  EXPECT_TRUE(a == b);
}

std::vector<std::tuple<bool, FeedPlan>> feedCases() {
  std::vector<std::tuple<bool, FeedPlan>> cases;
  for (bool compressed : {false, true}) {
    for (const FeedPlan& p : standardFeedPlans()) cases.emplace_back(compressed, p);
    FeedPlan fixed{FeedPattern::Fixed};
    fixed.pieceSize = 1000;
    cases.emplace_back(compressed, fixed);
  }
  return cases;
}

// googletest needs names that are unique and made of letters, digits and underscores, so the plan
// names must differ from each other and contain no other characters.
INSTANTIATE_TEST_SUITE_P(Plans, MovieFeedTest, testing::ValuesIn(feedCases()), [](const auto& info) {
  return std::string(std::get<0>(info.param) ? "Compressed" : "Plain") + std::get<1>(info.param).name();
});

class MovieLoadTest : public testing::Test {
 protected:
  // Delivers the bytes but does not end the transfer; a test that depends on the end calls
  // onDataEnd itself.
  void load(Movie& movie, const Bytes& file, FeedPlan plan = {}) {
    feed(file, plan, [&](const std::uint8_t* p, std::int32_t n) { movie.onDataArrived(p, n); });
  }
  TestCoreContext context;
  FakeMovieHost host;
};

TEST_F(MovieLoadTest, BadHeadersStopTheLoad) {
  struct Case {
    const char* name;
    const char* signature;
    // 64 bits wide so that 0x80000000 and 0xffffffff can be written as positive values.
    std::int64_t length;
  } cases[] = {
      {"lower-case signature", "qvm", -1}, {"unknown signature", "QVX", -1},
      {"length below 8", "QVM", 7},       {"length zero", "ZVM", 0},
      {"top bit set", "QVM", 0x80000000LL}, {"all ones", "ZVM", 0xffffffffLL},
  };
  for (const Case& c : cases) {
    for (const FeedPlan& plan : standardFeedPlans()) {
      MovieBuilder b = sampleMovie(false);
      std::memcpy(b.header().signature, c.signature, 3);
      b.header().lengthOverride = c.length;
      Bytes file = b.build();
      Movie movie(&context, &host);
      load(movie, file, plan);
      movie.onDataEnd();  // data that never looked like a movie is parsed at the end
      SCOPED_TRACE(std::string(c.name) + " " + plan.name());
      EXPECT_EQ(movie.errorCode, -1);
      EXPECT_EQ(movie.framesLoaded, -1);
      EXPECT_EQ(movie.headerScanned, 0);
      // A refused header leaves the movie with no more than the eight bytes of the fixed header,
      // however much data followed.
      EXPECT_LE(movie.bytesAvailable, 8);
    }
  }
}

TEST_F(MovieLoadTest, HugeDeclaredLengthDoesNotReserveIt) {
  for (const char* sig : {"QVM", "ZVM"}) {
    MovieBuilder b = sampleMovie(sig[0] == 'Z');
    // The header claims almost 2 GiB, and so does the loader below. Neither may set the buffer
    // size, which has to stay within the initial limit until real bytes call for more.
    b.header().lengthOverride = 0x7fffffff;
    Bytes file = b.build();
    Movie movie(&context, &host);
    movie.setExpectedLength(0x7ffffff0);  // the loader's word is no better
    load(movie, file, {FeedPattern::Random});
    EXPECT_EQ(movie.errorCode, 0) << sig;
    EXPECT_EQ(movie.totalLength, 0x7fffffff);
    EXPECT_LE(movie.streamCapacity(), kMaxInitialStreamCapacity) << sig;
    // 3 is the index of the sample's fourth and last frame. The declared total is never reached,
    // so the count does not move on to kAllFramesLoaded.
    EXPECT_EQ(movie.framesLoaded, 3) << sig;  // every frame counted, the end never arrives
  }
}

TEST_F(MovieLoadTest, StreamBufferGrowsAsBytesArrive) {
  for (bool compressed : {false, true}) {
    HeaderSpec h;
    if (compressed) std::memcpy(h.signature, "ZVM", 4);
    MovieBuilder b(h);
    for (int i = 0; i < 30; ++i) {
      Bytes body(10000);
      // The pattern shifts with each tag, so bytes lost or misplaced when the buffer moves show up
      // in the comparison.
      for (std::size_t k = 0; k < body.size(); ++k) body[k] = static_cast<std::uint8_t>(k * 7 + i);
      b.add(20, body, true).frame();
    }
    b.end();
    Bytes file = b.build();
    Bytes played = b.played();
    FeedPlan plan{FeedPattern::Fixed};
    plan.pieceSize = 4096;
    Movie movie(&context, &host);  // no announced length
    std::int32_t capacity = 0, moves = 0;
    feed(file, plan, [&](const std::uint8_t* p, std::int32_t n) {
      movie.onDataArrived(p, n);
      // A changed capacity is taken as a new buffer. The first allocation counts as well, since
      // the tally starts from 0, which leaves at most three growth steps for 300000 bytes.
      if (movie.streamCapacity() != capacity) ++moves;
      capacity = movie.streamCapacity();
      // Room only for what arrived, give or take one doubling.
      EXPECT_LE(capacity, std::max<std::int32_t>(2 * movie.bytesAvailable + 2, kInitialStreamCapacity));
    });
    EXPECT_LE(moves, 4) << compressed;
    // Doubling stops at the declared total plus one byte, so the last step does not overshoot a
    // known length.
    EXPECT_LE(movie.streamCapacity(), movie.totalLength + 1);
    ASSERT_EQ(movie.bytesAvailable, static_cast<std::int32_t>(played.size()));
    EXPECT_TRUE(std::equal(played.begin(), played.end(), movie.streamData()));
    // The reader holds a raw pointer and a length; after a growth step both must follow the new
    // buffer, or playback would read freed memory.
    EXPECT_EQ(movie.reader.data, movie.streamData());  // the timeline reads the moved buffer
    EXPECT_EQ(movie.reader.dataLength, movie.bytesAvailable);
    EXPECT_EQ(movie.framesLoaded, kAllFramesLoaded);
  }
}

TEST_F(MovieLoadTest, PlainStreamKeepsOnlyItsTotalLength) {
  MovieBuilder b = sampleMovie(false);
  Bytes file = b.build();
  std::size_t real = file.size();
  // Bytes past the length in the header are not part of the movie and must be dropped, wherever
  // the pieces happen to be cut.
  file.insert(file.end(), 500, 0xee);
  for (const FeedPlan& plan : standardFeedPlans()) {
    Movie movie(&context, &host);
    load(movie, file, plan);
    EXPECT_EQ(movie.bytesAvailable, static_cast<std::int32_t>(real)) << plan.name();
    EXPECT_EQ(movie.framesLoaded, kAllFramesLoaded);
  }
}

TEST_F(MovieLoadTest, TruncatedOrCorruptZlibKeepsWhatInflated) {
  MovieBuilder b = sampleMovie(true);
  Bytes whole = b.build();
  for (std::int64_t keep : {0, 1, 2, 10, 40, 200}) {
    // Each round works on a copy, so the truncation does not carry over to b, whose full bytes
    // serve as the reference.
    MovieBuilder t = b;
    t.header().truncateCompressed = keep;
    Bytes file = t.build();
    for (const FeedPlan& plan : standardFeedPlans()) {
      Movie movie(&context, &host);
      load(movie, file, plan);
      movie.onDataEnd();
      EXPECT_EQ(movie.errorCode, 0);
      // The movie is left short of its declared length without an error, and what did inflate must
      // match the beginning of the full movie.
      EXPECT_LT(movie.bytesAvailable, movie.totalLength);
      EXPECT_LT(movie.framesLoaded, kAllFramesLoaded);
      Bytes played = b.played();
      EXPECT_TRUE(std::equal(movie.streamData(), movie.streamData() + movie.bytesAvailable, played.begin()));
    }
  }
  // Damage inside the zlib stream: inflating ends at the error, later bytes add nothing.
  Bytes bad = whole;
  // Bytes 0 to 7 are the file header and 8 and 9 the zlib header, so byte 10 opens the first
  // deflate block. 0x07 sets the final bit and block type 3.
  bad[10] = 0x07;  // a final block of the reserved type
  Movie movie(&context, &host);
  load(movie, bad, {FeedPattern::OneByte});
  EXPECT_EQ(movie.bytesAvailable, 8);
  // The stored header reads as that of a plain movie, although the file came in with the
  // compressed signature.
  EXPECT_EQ(movie.streamData()[0], 'Q');
  ASSERT_NE(movie.inflater, nullptr);
  EXPECT_TRUE(movie.inflater->finished());
}

TEST_F(MovieLoadTest, CorruptTagLengthsSetTheCorruptFlag) {
  MovieBuilder b(HeaderSpec{});
  b.frame();
  // A long header whose length has the top bit set, which is negative in a signed 32-bit integer.
  // A scan that simply added it would move backwards.
  b.add(tag(12, Bytes(4, 0), true, 0x80000000LL));
  b.frame().end();
  Bytes file = b.build();
  file.pop_back();  // keep the stream partial so that frames are counted
  Movie movie(&context, &host);
  load(movie, file, {FeedPattern::OneByte});
  EXPECT_GT(host.corruptFlags, 0);
  EXPECT_EQ(movie.framesLoaded, 0);
  // The first frame tag is a bare two-byte header, so the scan stands right at the damaged tag.
  // The frame behind that tag is not counted.
  EXPECT_EQ(movie.scanPosition, movie.firstTagPosition + 2);

  // A tag that claims more than the stream holds just never completes.
  MovieBuilder longer(HeaderSpec{});
  longer.frame();
  // This length is positive but far beyond the stream. The scan cannot tell it from a tag whose
  // bytes are still on their way, so no corruption is reported.
  longer.add(tag(12, Bytes(4, 0), true, 0x7ffffff0LL));
  longer.frame();
  FakeMovieHost quiet;
  Movie waiting(&context, &quiet);
  load(waiting, longer.build(), {FeedPattern::Random});
  EXPECT_EQ(quiet.corruptFlags, 0);
  EXPECT_EQ(waiting.framesLoaded, kAllFramesLoaded);  // all bytes there: nothing to count
}

TEST_F(MovieLoadTest, WideFrameRectangleWaitsForItsBytes) {
  HeaderSpec h;
  // Eight header bytes, then 5 + 4 * 31 = 129 bits of rectangle rounded up to 17 bytes, two for
  // the rate and two for the frame count make 29.
  h.frame = {-0x40000000, 0x3fffffff, -5, 0x12345678, 31};  // 31-bit fields: 29 header bytes
  h.frameRate = 0;
  h.frameCount = 2;
  MovieBuilder b(h);
  b.frame().frame().end();
  Bytes file = b.build();
  Movie movie(&context, &host);
  for (std::size_t i = 0; i < file.size(); ++i) {
    movie.onDataArrived(&file[i], 1);
    // With 28 bytes there the scan must not have run, since it would read a field that is still
    // incomplete; with byte 29 it must.
    if (i + 1 < 29) {
      EXPECT_EQ(movie.headerScanned, 0) << i;
    } else {
      EXPECT_EQ(movie.headerScanned, 1) << i;
    }
  }
  EXPECT_EQ(movie.frameRect, (Rect{-0x40000000, 0x3fffffff, -5, 0x12345678}));
  EXPECT_EQ(movie.frameCount, 2);
  EXPECT_EQ(movie.frameDelayMs, 1);  // a rate of 0
  EXPECT_EQ(movie.firstTagPosition, 29);
}

TEST_F(MovieLoadTest, RootMovieStartsOnceItsFirstFrameIsThere) {
  for (bool compressed : {false, true}) {
    FakeMovieHost h;
    Movie movie(&context, &h);
    // The host has to know its root before the first byte, because the start is decided while data
    // arrives.
    h.root = &movie;
    Bytes file = sampleMovie(compressed).build();
    std::int32_t firstFrameEnd = -1;
    feed(file, {FeedPattern::OneByte}, [&](const std::uint8_t* p, std::int32_t n) {
      movie.onDataArrived(p, n);
      // Notes the frame count at the first call after which the host had been told to start. It
      // has to be 0, the first frame, and not the end of the file.
      if (h.startCount && firstFrameEnd < 0) firstFrameEnd = movie.framesLoaded;
    });
    EXPECT_EQ(h.startCount, 1);
    EXPECT_EQ(firstFrameEnd, 0);
    EXPECT_GT(h.updateViews, 0);
    ASSERT_EQ(h.stageSizes.size(), 1u);
    EXPECT_EQ(h.stageSizes[0], (std::pair<std::int32_t, std::int32_t>{550, 400}));
    // The root movie raises no Loaded event, while the same movie loaded without being the root
    // raises one.
    EXPECT_EQ(h.count(ClipEvent::Loaded), 0);
  }
}

TEST_F(MovieLoadTest, HeaderVersionReachesTheHost) {
  Movie movie(&context, &host);
  EXPECT_EQ(movie.movieVersion(), 7);  // no node, no header
  load(movie, sampleMovie(false, 5).build());
  ASSERT_EQ(host.versions.size(), 1u);
  // The pair holds the version before the header was read and the one after it.
  EXPECT_EQ(host.versions[0], (std::pair<std::int32_t, std::int32_t>{7, 5}));
  EXPECT_EQ(movie.movieVersion(), 5);
  EXPECT_EQ(movie.namesCaseSensitive, 0);
  Movie seven(&context, &host);
  load(seven, sampleMovie(false, 7).build());
  EXPECT_EQ(seven.namesCaseSensitive, 1);
}

Bytes mp3Frames(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    // 144 * 128000 / 44100 is 417.9, cut to 417 bytes, so the next frame header is expected
    // exactly there.
    Bytes frame(417, 0x11);  // 128 kbit/s at 44100 Hz, no padding
    frame[0] = 0xff;
    frame[1] = 0xfb;
    frame[2] = 0x90;
    frame[3] = 0x64;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

TEST(MovieSniff, Signatures) {
  struct Case {
    Bytes bytes;
    bool movie, jpeg;
  } cases[] = {
      {{'Q', 'V', 'M'}, true, false}, {{'z', 'v', 'm', 9}, true, false}, {{'Q', 'V', 'C'}, true, false},
      {{'Q', 'V'}, false, false},     {{0xff, 0xd8}, false, true},       {{0xff}, false, false},
      {{'Q', 'X', 'M'}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeMovieStream(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.movie);
    EXPECT_EQ(looksLikeJPEG(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.jpeg);
  }
  Bytes one = mp3Frames(1);
  EXPECT_TRUE(looksLikeMP3(one.data(), static_cast<std::int32_t>(one.size())));  // ends at the next frame
  // Each 0xff could begin a frame header, so the search must reject a hundred false starts and go
  // on to the real frames.
  Bytes junk(100, 0xff);
  Bytes two = mp3Frames(2);
  junk.insert(junk.end(), two.begin(), two.end());
  EXPECT_TRUE(looksLikeMP3(junk.data(), static_cast<std::int32_t>(junk.size())));
  Bytes cut(one.begin(), one.end() - 1);
  EXPECT_FALSE(looksLikeMP3(cut.data(), static_cast<std::int32_t>(cut.size())));
  // Text that opens like a web page is refused at once, in any mix of case, even though two good
  // frames follow.
  Bytes page = {'<', 'H', 'T', 'm', 'l'};
  page.insert(page.end(), two.begin(), two.end());
  EXPECT_FALSE(looksLikeMP3(page.data(), static_cast<std::int32_t>(page.size())));
  EXPECT_FALSE(looksLikeMP3(one.data(), 3));
  // One byte short of a whole frame, or a second header the decoder refuses: no.
  Bytes bad = mp3Frames(2);
  // Byte 417 starts the second frame, so 418 is the second byte of its header. A good first frame
  // is not enough if what follows it is no header.
  bad[418] = 0x00;
  EXPECT_FALSE(looksLikeMP3(bad.data(), static_cast<std::int32_t>(bad.size())));
}

TEST_F(MovieLoadTest, SoundLoadsIgnoreMoviesAndKeepMp3Files) {
  for (std::int32_t flags : {kLoadFlagEventSound, kLoadFlagStreamingSound}) {
    Movie movie(&context, &host);
    movie.loaderFlags = flags;
    load(movie, sampleMovie(false).build(), {FeedPattern::Random});
    // The kind is recognised, but a movie is not what a sound load asked for, so neither a length
    // nor a buffer is set up.
    EXPECT_EQ(movie.loadKind, MovieLoadKind::MovieStream);
    EXPECT_EQ(movie.totalLength, -1);
    EXPECT_EQ(movie.streamData(), nullptr);
  }
  Movie sound(&context, &host);
  sound.loaderFlags = kLoadFlagEventSound;
  Bytes file = mp3Frames(3);
  load(sound, file, {FeedPattern::Random});
  EXPECT_EQ(sound.loadKind, MovieLoadKind::MP3File);
  EXPECT_EQ(sound.sniffLength, static_cast<std::int32_t>(file.size()));
  // An MP3 file stays whole in the sniff buffer and is not moved to the stream buffer.
  EXPECT_TRUE(std::equal(file.begin(), file.end(), sound.sniffBuffer));
  EXPECT_EQ(host.trusted, 1);
}

TEST_F(MovieLoadTest, JpegAndCompanionDataCollectWhole) {
  Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0};
  jpeg.resize(5000, 0x42);
  Movie image(&context, &host);
  image.setExpectedLength(100);  // shorter than the truth: the buffer grows
  load(image, jpeg, {FeedPattern::Random});
  EXPECT_EQ(image.loadKind, MovieLoadKind::JPEGImage);
  EXPECT_EQ(image.sniffLength, 5000);
  EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), image.sniffBuffer));
  image.onDataEnd();
  EXPECT_EQ(image.sniffBuffer, nullptr);

  Bytes blob(3000, 0x5a);
  Movie download(&context, &host);
  download.companionDownload = 1;
  load(download, blob, {FeedPattern::Fixed, 1, 0, 1000});
  // The host is told the running total after each piece, not the size of the piece.
  EXPECT_EQ(host.companionCounts, (std::vector<std::int32_t>{1000, 2000, 3000}));
  download.onDataEnd();
  EXPECT_EQ(host.companionData, blob);
}

TEST_F(MovieLoadTest, UndecidedDataIsParsedAtTheEnd) {
  // A first block too short to recognise stays in the sniff buffer until the end.
  Bytes file = sampleMovie(false).build();
  Movie movie(&context, &host);
  movie.onDataArrived(file.data(), 2);
  EXPECT_EQ(movie.loadKind, MovieLoadKind::Undecided);
  movie.onDataEnd();
  // onDataEnd passes the two held bytes to the parser, which counts them as the start of a header,
  // and then gives up the sniff buffer.
  EXPECT_EQ(movie.headerBytes, 2);
  EXPECT_EQ(movie.sniffBuffer, nullptr);
}

TEST_F(MovieLoadTest, RawDataForScriptTargetsIsKeptTerminated) {
  Movie loader(&context, &host);
  loader.loadTarget = LoadTargetKind::Text;
  const char* text = "a=1&b=2";
  // The seven characters are fed without the literal's terminator, so the zero that the string
  // comparison below needs can come from the movie alone. It is not counted in bytesAvailable.
  feed(Bytes(text, text + 7), {FeedPattern::OneByte},
       [&](const std::uint8_t* p, std::int32_t n) { loader.onDataArrived(p, n); });
  EXPECT_EQ(loader.bytesAvailable, 0);  // held until the kind is known: the end
  loader.onDataEnd();
  ASSERT_EQ(loader.bytesAvailable, 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(loader.streamData()), text);
}

}  // namespace

namespace {

TEST(StreamInflaterTest, CallsWithoutProgressDoNotEndTheStream) {
  Bytes plain(20000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 31 / 7);
  Bytes packed = deflateBytes(plain);
  std::int32_t half = static_cast<std::int32_t>(packed.size() / 2);
  StreamInflater inflater;
  // Sixteen bytes of spare room let the inflater see the end of the stream after the last output
  // byte.
  Bytes out(plain.size() + 16);
  std::int32_t total = 0, produced = 0, consumed = 0;
  inflater.inflateSome(packed.data(), half, out.data(), static_cast<std::int32_t>(out.size()), &produced, &consumed);
  total += produced;
  EXPECT_EQ(consumed, half);
  // No input and nothing pending: zlib can make no progress, which is no end.
  inflater.inflateSome(packed.data() + half, 0, out.data() + total, static_cast<std::int32_t>(out.size()) - total,
                       &produced);
  EXPECT_EQ(produced, 0);
  EXPECT_FALSE(inflater.finished());
  // Output room used up exactly, then a call with room: the stream goes on.
  std::int32_t rest = static_cast<std::int32_t>(packed.size()) - half;
  // With room for a single byte the call may leave input unread. The next call therefore starts at
  // consumed and not at the end of the piece; skipping the rest would corrupt the stream.
  inflater.inflateSome(packed.data() + half, rest, out.data() + total, 1, &produced, &consumed);
  total += produced;
  EXPECT_FALSE(inflater.finished());
  inflater.inflateSome(packed.data() + half + consumed, rest - consumed, out.data() + total,
                       static_cast<std::int32_t>(out.size()) - total, &produced);
  total += produced;
  EXPECT_TRUE(inflater.finished());
  // finished also becomes true after an error, while reachedEnd tells that the data came to its
  // proper end.
  EXPECT_TRUE(inflater.reachedEnd());
  ASSERT_EQ(total, static_cast<std::int32_t>(plain.size()));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));

  // Damaged data ends the stream for good.
  Bytes bad = packed;
  bad[0] = 0x00;  // not a zlib header
  StreamInflater broken;
  broken.inflateSome(bad.data(), static_cast<std::int32_t>(bad.size()), out.data(), 100, &produced);
  EXPECT_TRUE(broken.finished());
  EXPECT_FALSE(broken.reachedEnd());
  // Good data after the error still yields nothing: the failed state is kept, and a new load needs
  // a new inflater.
  broken.inflateSome(packed.data(), static_cast<std::int32_t>(packed.size()), out.data(), 100, &produced);
  EXPECT_EQ(produced, 0);
}

}  // namespace
