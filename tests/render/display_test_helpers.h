#pragma once
// Shared pieces of the display-list tests: a movie holding shape definitions, and placement helpers.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "core/movie/movie.h"
#include "core/render/stage_display.h"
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
  testmovie::ShapeRecords::Change c;
  c.move = true;
  c.x = x;
  c.y = y;
  c.fill0 = 0;
  c.fill1 = 1;
  c.line = 0;
  s.change(c).lineTo(w, 0).lineTo(0, h).lineTo(-w, 0).lineTo(0, -h);
  if (hole) {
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
      testmovie::Writer w;
      w.rect(p.bounds);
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
  TestCoreContext core_;
  testmovie::HeaderSpec header_;
  Movie movie_;
  std::vector<Pending> shapes_;
};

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
    for (auto& [t, n] : owners) delete t;
  }
  Timeline* createNodeTimeline(DisplayNode* node, const PlacementRecord&, bool withStream) override {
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
};

}  // namespace displaytest
