#pragma once
// A headless player holding a small tree of clips, for scripts that act on clips:
//   level 0: clip "a" (depth 1) holding clip "b", clip "x" (depth 2), a square "box" clip
//            (depth 3, 20 x 20 pixels at 10, 10); level 2: clip "c".
// Scripts run as frame code of a chosen clip, under the rules of the movie's version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "core/script/player_script_engine.h"
#include "core/script/script_object.h"
#include "tests/support/assembled_actions.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

namespace cliptest {

using namespace testmovie;

inline Bytes placeTag(std::uint16_t depth, std::uint16_t id, const char* name, MatrixSpec m = {}) {
  Writer w;
  w.u8(name ? 0x26 : 0x06).u16(depth).u16(id).matrix(m);
  if (name) w.string(name);
  return tag(tagValue(TagCode::PlaceFlagged), w.out());
}

inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes actionTag(const std::string& text) {
  return text.empty() ? Bytes{} : tag(tagValue(TagCode::FrameActions), actionBytes(assembled(text)));
}

inline Bytes squareTag(std::uint16_t id) {
  return tag(tagValue(TagCode::ShapeBasic), filledSquareBody(id, 0, 0, 400, 0xff0000ff));
}

inline Bytes clipTag(std::uint16_t id, const Bytes& frame) {
  Bytes stream = joined({frame, tag(tagValue(TagCode::FrameEnd), {}), tag(0, {})});
  return tag(tagValue(TagCode::NestedTimeline), nestedTimelineBody(id, 1, stream));
}

inline Bytes treeMovie(int version, const MatrixSpec& boxMatrix) {
  HeaderSpec h;
  h.version = static_cast<std::uint8_t>(version);
  h.frame = RectSpec{0, 2000, 0, 2000};
  MovieBuilder m(h);
  m.add(squareTag(1));
  m.add(clipTag(21, {}));                                  // b
  m.add(clipTag(20, placeTag(1, 21, "b")));                // a holds b
  m.add(clipTag(22, {}));                                  // x
  m.add(clipTag(23, placeTag(1, 1, nullptr)));             // box
  MatrixSpec box = boxMatrix;
  if (box.tx == 0 && box.ty == 0) box.tx = box.ty = 200;
  m.add(placeTag(1, 20, "a")).add(placeTag(2, 22, "x")).add(placeTag(3, 23, "box", box));
  m.frame().end();
  return m.build();
}

inline Bytes levelMovie() {
  HeaderSpec h;
  h.frame = RectSpec{0, 2000, 0, 2000};
  MovieBuilder m(h);
  m.add(clipTag(30, {})).add(placeTag(1, 30, "c")).frame().end();
  return m.build();
}

class ClipTree {
 public:
  explicit ClipTree(int version, const MatrixSpec& boxMatrix = {}) : clock_(1000), host(&context_) {
    host.setView(100, 100);
    loaded = host.loadMovie(treeMovie(version, boxMatrix));
    Bytes level = levelMovie();
    Movie* two = host.getOrCreateLevel(2, false, false);
    if (two) two->onDataArrived(level.data(), static_cast<std::int32_t>(level.size()));
    // The level takes its place on the stage with the next tick.
    host.tickAfter(clock_, 100);
    loaded = loaded && two && two->node;
  }

  // Runs the assembled text as frame code of the clip.
  void run(Timeline* t, const std::string& source) {
    ASSERT_NE(t, nullptr);
    code_.push_back(actionBytes(assembled(source)));
    const Bytes& bytes = code_.back();
    host.scripts()->queueFrameActions(*t, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    host.runPendingActions(0);
  }

  ClipScriptHost& clips() { return host.scripts()->clips; }
  ScopedFakeClock& clock() { return clock_; }
  Interpreter& interpreter() { return host.scripts()->interpreter; }

  // The timeline at a slash path from the root (checked by the resolver outside any script).
  Timeline* clip(const char* path) { return clips().findTarget(&host.rootMovie, path, 0); }

  // A variable of a clip as "undefined", "null", "true"/"false" or its text.
  std::string variable(Timeline* t, const char* name) {
    ScriptObject* own = clips().clipObject(t);
    NameReference n(host.scripts()->intern(name));
    ScriptValue v;
    if (!own || !interpreter().getMember(own, n.get(), v)) return "missing";
    return text(v);
  }

  std::string text(const ScriptValue& v) {
    if (v.isUndefined()) return "undefined";
    if (v.isNull()) return "null";
    if (v.isBoolean()) return v.boolean ? "true" : "false";
    char* t = interpreter().toText(v);
    std::string out = t ? t : "";
    freeMemory(t);
    return out;
  }

  std::string path(Timeline* t, char separator) {
    std::string out;
    if (!clips().targetPath(out, t, separator)) return "none";
    return out;
  }

 private:
  ScopedFakeClock clock_;
  CoreContext context_;
  std::vector<Bytes> code_;

 public:
  HeadlessHost host;
  bool loaded = false;
};

}  // namespace cliptest
