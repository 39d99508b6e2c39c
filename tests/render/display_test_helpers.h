/*
 * Builds in-memory movies and display trees for the display-list tests, and records what a display
 * asks of its host. Shape records queue up in a ShapeMovie, whose load() writes them to a movie
 * file, feeds that to the Movie and points a character record at each body in the loaded stream. A
 * record is then wrapped in a PlacementRecord and handed to a StageDisplay, which makes the node.
 * SmallTree does both halves for one fixed scene: its constructor fills the movie and place() puts
 * the nodes on a display. Shapes must be added before load().
 */
#pragma once
// Shared pieces of the display-list tests: a movie holding shape definitions, and placement helpers.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "core/movie/movie.h"
#include "core/render/display/stage_display.h"
#include "tests/support/movie_builder.h"
#include "tests/support/test_core_context.h"

namespace displaytest {

using testmovie::Bytes;

// A rectangle filled with one solid colour; hole: a second square inside it, same fill (even-odd).
inline Bytes rectangleShape(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rgba,
                            bool hole = false) {
  testmovie::StyleTables t;
  t.fills = {testmovie::FillStyleSpec::solid(rgba)};
  testmovie::ShapeRecords s(true);
  s.styles(t);
  // One change record both moves the pen and picks the styles. Fill index 1 is the single entry in
  // the table and index 0 selects none, so the shape has no outline.
  testmovie::ShapeRecords::Change c;
  c.move = true;
  c.x = x;
  c.y = y;
  c.fill0 = 0;
  c.fill1 = 1;
  c.line = 0;
  s.change(c).lineTo(w, 0).lineTo(0, h).lineTo(-w, 0).lineTo(0, -h);
  if (hole) {
    // For the 40 x 20 pixel ring at x 60 this gives a 20 x 10 pixel hole over x 70..90, y 5..15.
    // It runs the same way round as the outer rectangle, so a non-zero rule would fill it; only
    // even-odd leaves it empty.
    s.moveTo(x + w / 4, y + h / 4).lineTo(w / 2, 0).lineTo(0, h / 2).lineTo(-w / 2, 0).lineTo(0, -h / 2);
  }
  s.end();
  return s.take();
}

// Shapes defined in one movie; definitions are found in the loaded stream and filed as records.
class ShapeMovie {
 public:
  explicit ShapeMovie(int version = 8) : movie_(&core_) { header_.version = static_cast<std::uint8_t>(version); }

  void addShape(std::uint16_t id, testmovie::RectSpec bounds, const Bytes& records) {
    shapes_.push_back({id, bounds, testmovie::shapeBody(id, bounds, records)});
  }
  void load() {
    testmovie::MovieBuilder b(header_);
    for (const Pending& p : shapes_) b.add(32, p.body, true);
    b.frame().end();
    Bytes file = b.build();
    movie_.onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
    const std::uint8_t* data = movie_.streamData();
    const std::uint8_t* end = data + movie_.bytesAvailable;
    for (const Pending& p : shapes_) {
      const std::uint8_t* at = std::search(data, end, p.body.begin(), p.body.end());
      CharacterRecord* r = movie_.createCharacter(p.id);
      r->kind = CharacterKind::Shape;
      r->tagCode = 32;
      // The encoded bounds have no fixed length, so they are written once more just to measure
      // them.
      testmovie::Writer w;
      w.rect(p.bounds);
      // Skips the two-byte id and the bounds, which leaves dataOffset at the shape records;
      // dataEnd is one past the last byte of the body.
      r->dataOffset = static_cast<std::int32_t>(at - data) + 2 + static_cast<std::int32_t>(w.size());
      r->dataEnd = static_cast<std::int32_t>(at - data + p.body.size());
      r->bounds.setFromCorners(p.bounds.xmin, p.bounds.ymin, p.bounds.xmax, p.bounds.ymax);
    }
  }
  // A record with no definition data, of any kind.
  CharacterRecord* addRecord(std::uint16_t id, CharacterKind kind) {
    CharacterRecord* r = movie_.createCharacter(id);
    r->kind = kind;
    return r;
  }
  CharacterRecord* record(std::uint16_t id) { return movie_.findCharacter(id); }
  Movie& movie() { return movie_; }
  CoreContext* core() { return &core_; }

 private:
  struct Pending {
    std::uint16_t id;
    testmovie::RectSpec bounds;
    Bytes body;
  };
  // Members are constructed in this order, and movie_ is given the address of core_, so core_ has
  // to stay ahead of it.
  TestCoreContext core_;
  testmovie::HeaderSpec header_;
  Movie movie_;
  std::vector<Pending> shapes_;
};

// The flags cover the character and the matrix only; a caller that sets clipDepth adds that flag
// itself, as SmallTree::place does. Offsets are in twips, like the shapes.
inline PlacementRecord placement(CharacterRecord* c, std::int32_t depth, std::int32_t tx = 0, std::int32_t ty = 0) {
  PlacementRecord r;
  r.character = c;
  r.depth = depth;
  r.flags = PlacementFlag::WithCharacter | PlacementFlag::WithMatrix;
  r.matrix.tx = tx;
  r.matrix.ty = ty;
  return r;
}

inline std::vector<std::int32_t> depthsOf(const DisplayNode* parent) {
  std::vector<std::int32_t> out;
  for (const DisplayNode* n = parent->firstChild; n; n = n->nextSibling) out.push_back(n->depth);
  return out;
}

// Records what the display asks of the player; timelines are plain objects owned here.
class RecordingHost : public DisplayListHost {
 public:
  ~RecordingHost() override {
    // Timelines already handed to destroyNodeTimeline have left the map, so none is deleted twice.
    for (auto& [t, n] : owners) delete t;
  }
  Timeline* createNodeTimeline(DisplayNode* node, const PlacementRecord&, bool withStream) override {
    // With scriptTimelines off, a node gets a timeline only if it has a stream; a refusal is not
    // counted in created.
    if (!withStream && !scriptTimelines) return nullptr;
    auto* t = new Timeline();
    owners[t] = node;
    ++created;
    return t;
  }
  void destroyNodeTimeline(DisplayNode*, Timeline* t) override {
    owners.erase(t);
    delete t;
    ++destroyed;
  }
  bool fireRemovedEvent(DisplayNode* node) override {
    removedEvents.push_back(node->depth);
    return queuesOnRemove;
  }
  void cancelQueuedActions(Timeline*, bool spare, bool) override { cancels.push_back(spare); }
  void gotoFrame(Timeline*, std::int32_t) override { ++gotoFrames; }
  void forgetQueuedActions(Timeline* t) override { forgotten.push_back(t); }
  void setCorruptDataFlag() override { ++corrupt; }
  void constructClipClass(DisplayNode*) override { ++constructed; }
  void queueConstruction(Timeline*) override { ++queued; }
  void clearNodeReferences(DisplayNode* n) override { cleared.push_back(n); }

  std::map<Timeline*, DisplayNode*> owners;
  bool scriptTimelines = true;
  bool queuesOnRemove = false;
  int created = 0, destroyed = 0, gotoFrames = 0, corrupt = 0, constructed = 0, queued = 0;
  std::vector<std::int32_t> removedEvents;
  std::vector<bool> cancels;
  std::vector<DisplayNode*> cleared;
  std::vector<Timeline*> forgotten;
};

// A small tree in twips on a 100 x 100 pixel stage (2000 x 2000 twips):
//   depth 1 red square 10..50; depth 2 a clip layer over x 40..80 clipping depths 3..4;
//   depth 3 blue square 30..70 (seen only right of 40); depth 5 a green bar 0..100 x 75..95
//   masked by the depth 6 node, x 20..40; depth 7 a hidden container with an orange square;
//   depth 8 a grey ring 60..100 x 0..20 with a hole.
struct SmallTree {
  enum : std::uint16_t { kRed = 10, kBlue = 11, kMask = 12, kClip = 13, kGreen = 14, kOrange = 15, kRing = 16,
                         kContainer = 20 };
  static std::int32_t tw(std::int32_t pixels) { return pixels * 20; }
  void add(std::uint16_t id, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t rgba,
           bool hole = false) {
    // The bounds list both x values before both y values, while rectangleShape takes a corner and
    // a size.
    movie.addShape(id, {tw(x0), tw(x1), tw(y0), tw(y1)},
                   rectangleShape(tw(x0), tw(y0), tw(x1 - x0), tw(y1 - y0), rgba, hole));
  }
  SmallTree() {
    add(kRed, 10, 10, 50, 50, 0xff0000ff);
    add(kBlue, 30, 30, 70, 70, 0xffff0000);
    add(kMask, 20, 0, 40, 100, 0xff808080);
    add(kClip, 40, 0, 80, 80, 0xff00ffff);
    add(kGreen, 0, 75, 100, 95, 0xff00ff00);
    add(kOrange, 0, 0, 100, 100, 0xff0080ff);
    add(kRing, 60, 0, 100, 20, 0xff404040, true);
    movie.load();
    // The container has no bytes to look up in the stream, so it is added as a bare record and
    // does not go through load().
    movie.addRecord(kContainer, CharacterKind::NestedTimeline);
  }
  void place(StageDisplay& d) {
    DisplayNode* root = &d.root;
    red = d.placeNode(root, placement(movie.record(kRed), 1));
    PlacementRecord clipRec = placement(movie.record(kClip), 2);
    // Flag and depth are set together. With 4, the layer at depth 2 reaches blue at 3 and stops
    // before green at 5.
    clipRec.flags |= PlacementFlag::WithClipDepth;
    clipRec.clipDepth = 4;
    clip = d.placeNode(root, clipRec);
    blue = d.placeNode(root, placement(movie.record(kBlue), 3));
    green = d.placeNode(root, placement(movie.record(kGreen), 5));
    mask = d.placeNode(root, placement(movie.record(kMask), 6));
    // The pair is linked both ways: green points at its mask, and the mask points back at what it
    // masks.
    green->mask = mask;
    mask->mask = green;
    mask->usedAsMask = 1;
    container = d.placeNode(root, placement(movie.record(kContainer), 7));
    container->visible = 0;
    orange = d.placeNode(container, placement(movie.record(kOrange), 1));
    ring = d.placeNode(root, placement(movie.record(kRing), 8));
  }
  ShapeMovie movie{8};
  DisplayNode *red = nullptr, *clip = nullptr, *blue = nullptr, *green = nullptr, *mask = nullptr,
              *container = nullptr, *orange = nullptr, *ring = nullptr;
};

inline Rect rectOf(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  Rect r;
  r.setFromCorners(x0, y0, x1, y1);
  return r;
}

}  // namespace displaytest
