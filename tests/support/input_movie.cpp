/*
 * Turns a layout of clips, buttons and fields into the bytes of a complete movie. The three lists
 * are walked in that order with one running character id and one running depth, so an object's
 * depth follows from its place in the lists. Shapes and timelines are written ahead of the tags
 * that refer to their ids. Tab order tags gather on the side and go in after the placements,
 * before the first frame's actions and the frame ends.
 */
#include "tests/support/input_movie.h"

#include "core/movie/tag_code.h"
#include "tests/support/assembled_actions.h"

namespace testmovie {

namespace {

Bytes squareShape(std::uint16_t id, std::int32_t size, std::uint32_t rgba) {
  return tag(tagValue(TagCode::ShapeBasic), filledSquareBody(id, 0, 0, size, rgba));
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

Bytes inputMovie(const InputMovieSpec& layout) {
  HeaderSpec h;
  h.version = layout.version;
  h.frame = RectSpec{0, layout.width, 0, layout.height};
  h.frameRate = 0x0A00;
  h.frameCount = layout.frameCount;
  MovieBuilder b(h);
  Writer bg;
  // Lowest byte first, with the top byte left out: 0xffff8000 would go out as 00, 80, ff.
  bg.u8(layout.background & 0xff).u8(layout.background >> 8 & 0xff).u8(layout.background >> 16 & 0xff);
  b.add(tagValue(TagCode::StageColor), bg.out());
  std::uint16_t nextId = 1;
  std::uint16_t depth = 1;
  Bytes tabOrder;
  for (const InputClipSpec& c : layout.clips) {
    std::uint16_t shape = nextId++;
    std::uint16_t clip = nextId++;
    b.add(squareShape(shape, c.size, c.rgba));
    Bytes inner = tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(shape).matrix({}).out());
    if (!c.inner.empty()) {
      // The inner timeline has to be added before the outer one that places it. It sits at depth
      // 2, above the clip's own square at depth 1, with half its side: 600 gives 300.
      std::uint16_t innerShape = nextId++, innerClip = nextId++;
      b.add(squareShape(innerShape, c.size / 2, c.rgba));
      Bytes innerTags = tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(innerShape).matrix({}).out());
      append(innerTags, tag(tagValue(TagCode::FrameEnd), {}));
      append(innerTags, tag(tagValue(TagCode::StreamEnd), {}));
      b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(innerClip, 1, innerTags));
      append(inner, tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x26).u16(2).u16(innerClip).matrix({}).string(c.inner).out()));
    }
    append(inner, tag(tagValue(TagCode::FrameEnd), {}));
    append(inner, tag(tagValue(TagCode::StreamEnd), {}));
    b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(clip, 1, inner));
    MatrixSpec m;
    m.tx = c.x;
    m.ty = c.y;
    Writer place;
    // The extra 0x80 in 0xa6 goes with the event block appended next, so both must hang on
    // c.events.
    place.u8(c.events ? 0xa6 : 0x26).u16(depth).u16(clip).matrix(m).string(c.name);
    if (c.events) place.bytes(clipEventBlock(layout.version, {{c.events, 0, c.eventCode.empty() ? actionBytes({0x07}) : actionBytes(assembled(c.eventCode)), -1}}));
    b.add(tagValue(TagCode::PlaceFlagged), place.out());
    if (c.tabIndex >= 0) append(tabOrder, tag(tagValue(TagCode::TabOrder), Writer().u16(depth).u16(c.tabIndex).out()));
    ++depth;
  }
  for (const InputButtonSpec& bt : layout.buttons) {
    std::uint16_t idle = nextId++, hover = nextId++, pressed = nextId++;
    b.add(squareShape(idle, bt.size, bt.idle));
    b.add(squareShape(hover, bt.size, bt.hover));
    b.add(squareShape(pressed, bt.size, bt.pressed));
    std::uint16_t id = nextId++;
    // Records: idle and hit area, hover, pressed (state bits 0x01 | 0x08, 0x02, 0x04).
    Writer records;
    struct Record {
      std::uint8_t flags;
      std::uint16_t character;
    } list[] = {{0x09, idle}, {0x02, hover}, {0x04, pressed}};
    std::uint16_t recordDepth = 1;
    for (const Record& r : list)
      records.u8(r.flags).u16(r.character).u16(recordDepth++).matrix({}).colorTransform({}, true);
    records.u8(0);
    Writer conditions;
    for (std::size_t i = 0; i < bt.conditions.size(); ++i) {
      Bytes code = actionBytes(bt.conditions[i].actions);
      bool last = i + 1 == bt.conditions.size();
      // Bytes from the start of this block to the next: two 16-bit fields plus the code, so 3
      // bytes of code give 7. The last block has 0 here, which ends the list.
      conditions.u16(last ? 0 : static_cast<std::uint32_t>(4 + code.size())).u16(bt.conditions[i].word).bytes(code);
    }
    Writer body;
    body.u16(id).u8(0);
    // Distance from this field to the conditions: its own 2 bytes plus the records with their
    // closing 0. It is 0 when no conditions follow.
    body.u16(bt.conditions.empty() ? 0 : static_cast<std::uint32_t>(2 + records.size()));
    body.bytes(records.out()).bytes(conditions.out());
    b.add(tagValue(TagCode::ButtonWithConditions), body.out());
    MatrixSpec m;
    m.tx = bt.x;
    m.ty = bt.y;
    b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x26).u16(depth).u16(id).matrix(m).string(bt.name).out());
    if (bt.tabIndex >= 0) append(tabOrder, tag(tagValue(TagCode::TabOrder), Writer().u16(depth).u16(bt.tabIndex).out()));
    ++depth;
  }
  for (const InputFieldSpec& f : layout.fields) {
    std::uint16_t id = nextId++;
    Writer body;
    body.u16(id).rect(RectSpec{0, f.width, 0, f.height}).u16(0x100);
    b.add(tagValue(TagCode::EditableText), body.out());
    MatrixSpec m;
    m.tx = f.x;
    m.ty = f.y;
    b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x26).u16(depth).u16(id).matrix(m).string(f.name).out());
    ++depth;
  }
  b.add(tabOrder);
  if (!layout.firstFrameActions.empty()) b.doAction(assembled(layout.firstFrameActions));
  for (std::uint16_t f = 0; f < layout.frameCount; ++f) {
    b.frame();
    // Moves are written right after the first frame ends, which puts them in the second. They
    // carry a depth and matrix but no character id, so they shift what already stands at that
    // depth.
    if (f != 0) continue;
    for (const InputMovieSpec::Move& move : layout.secondFrameMoves) {
      MatrixSpec m;
      m.tx = move.x;
      m.ty = move.y;
      b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x05).u16(move.depth).matrix(m).out());
    }
  }
  b.end();
  return b.build();
}

// Clips are numbered first, so "c" has depth 1, "a" 2 and "b" 3. At 20 twips a pixel, c.x = 800
// and size 600 give pixels 40..70.
InputMovieSpec twoButtonsAndAClip() {
  InputMovieSpec layout;
  layout.width = 4000;
  layout.height = 3000;
  InputButtonSpec a, b;
  a.name = "a";
  a.x = a.y = 400;
  b.name = "b";
  b.x = 1600;
  b.y = 400;
  InputClipSpec c;
  c.name = "c";
  c.x = 800;
  c.y = 1600;
  c.size = 600;
  c.rgba = 0xffff8000u;
  layout.buttons = {a, b};
  layout.clips = {c};
  return layout;
}

InputMovieSpec clipFollowingThePointerWhileAIsHeld() {
  InputMovieSpec layout = twoButtonsAndAClip();
  layout.clips[0].events = 1u << 1;  // each frame
  // When the key is up, the jump to "still" skips both moves. Each set_property finds target,
  // property number and new value on the stack, the value being what get_property just left there.
  layout.clips[0].eventCode =
      "push 65, 1, \"Keyboard\"\nget_variable\npush \"isDown\"\ncall_method\nnot\nif still\n"
      "push \"/c\", 0, \"/\", 20\nget_property\nset_property\n"
      "push \"/c\", 1, \"/\", 21\nget_property\nset_property\n"
      "still:\n";
  return layout;
}

}  // namespace testmovie
