// Movies whose scripts make and change clips through the clip methods, played headless: shapes
// drawn by script against the same shapes defined by tags, and an exported clip attached,
// moved, swapped and removed over frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "tests/support/assembled_actions.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"
#include "tests/support/reference_shapes.h"

using namespace testmovie;

namespace {

// One pixel is 20 twips, so the 2000-twip stage fills a view of this size exactly and a script
// coordinate in pixels is also the pixel index that rgb() reads.
constexpr int kSize = 100;  // pixels; the stage is 2000 x 2000 twips

// Code that calls on.method(args...) and drops the answer; args are action operands, pushed
// last first.
std::string method(const std::string& on, const char* name, std::vector<std::string> args = {}) {
  // The operands go on in reverse so that the first argument ends up on top, then the count, the
  // object and the method name above them. For movePen with 10, 20 on d the stack grows 20, 10, 2,
  // d, "movePen". With no arguments the count is still pushed, as 0. The closing pop keeps the
  // stack level, so these texts can be joined in any number.
  std::string code;
  for (auto it = args.rbegin(); it != args.rend(); ++it) code += "push " + *it + "\n";
  code += "push " + std::to_string(args.size()) + ", \"" + on + "\"\nget_variable\npush \"" + name +
          "\"\ncall_method\npop\n";
  return code;
}

// An array literal of numbers (element 0 first).
std::string array(std::vector<int> values) {
  // Unlike method(), this leaves its result on the stack, so the text can stand where an operand
  // of a later call is wanted.
  std::string code;
  for (auto it = values.rbegin(); it != values.rend(); ++it) code += "push " + std::to_string(*it) + "\n";
  return code + "push " + std::to_string(values.size()) + "\ninit_array\n";
}

// The version is a parameter because the depth rules tested below depend on it; the frame size and
// rate are the same for every movie here.
HeaderSpec header(int version) {
  HeaderSpec h;
  h.version = static_cast<std::uint8_t>(version);
  h.frame = RectSpec{0, 2000, 0, 2000};
  h.frameRate = 0x0A00;
  return h;
}

// The rows are packed without padding, so a row is width * 4 bytes. rgb() drops alpha and gives
// 0xRRGGBB; it does no range check, so x and y must lie inside a frame that has pixels.
struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // blue, green, red, alpha
  std::uint32_t rgb(int x, int y) const {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
};

// The members are built in the order they are declared, which is why the private ones stand
// between two public parts: the host is given the address of context_, so the context must be
// built before it and destroyed after it.
class Played {
 public:
  explicit Played(const Bytes& movie) : clock_(1000), host(&context_) {
    host.setView(kSize, kSize);
    loaded = host.loadMovie(movie);
  }
  // Shows the movie where it stands and does not advance it; next() does that. Pending actions run
  // before the draw, since the clips made by a frame's script would otherwise be absent from the
  // pixels. If the host has no pixels, the sizes are set but the pixel list stays empty.
  Frame frame() {
    host.runPendingActions(0);
    host.drawNow();
    Frame f;
    f.width = host.frameWidth();
    f.height = host.frameHeight();
    const std::uint8_t* p = host.framePixels();
    if (!p) return f;
    // The host's rows may be longer than the visible width, so each row is found by the row stride
    // but copied by width * 4 bytes.
    for (int y = 0; y < f.height; ++y)
      f.pixels.insert(f.pixels.end(), p + y * host.frameRowBytes(), p + y * host.frameRowBytes() + f.width * 4);
    return f;
  }
  bool next() { return host.runOneFrame(clock_); }

 private:
  ScopedFakeClock clock_;
  CoreContext context_;

 public:
  HeadlessHost host;
  bool loaded = false;
};

// ---- drawing by script against shapes by tags

Bytes shapesByScript() {
  // The new clip is reached as d by its name.
  std::string code = method("_root", "createEmptyClip", {"\"d\"", "1"});
  // The script draws two sides of this triangle. The third, from 25,35 back to 10,10, is left to
  // the fill to close.
  code += method("d", "solidFill", {"0xe02020", "100"});
  code += method("d", "movePen", {"10", "10"});
  code += method("d", "lineTo", {"40", "10"});
  code += method("d", "lineTo", {"25", "35"});
  // The first "box" is the variable's name and stays at the bottom for set_variable. The second is
  // the value of matrixType. The 6 counts name and value pairs, not single operands.
  code += "push \"box\", \"matrixType\", \"box\", \"x\", 45, \"y\", 10, \"w\", 30, \"h\", 30, \"r\", 0, 6\n"
          "init_object\nset_variable\n";
  // Written out because method() takes plain push operands and these are whole pieces of code. The
  // arguments are again last first: the box, the ratios, the alphas, the colours, then "linear".
  // Green therefore sits at ratio 0, blue at 128 and red at 255.
  code += "push \"box\"\nget_variable\n" + array({0, 128, 255}) + array({100, 100, 100}) +
          array({0x00ff00, 0x0000ff, 0xff0000}) +
          "push \"linear\", 5, \"d\"\nget_variable\npush \"gradientFill\"\ncall_method\npop\n";
  code += method("d", "movePen", {"50", "10"});
  // The first pair is the control point and the second the end point, so the curve runs from 50,10
  // to 70,40 and bends towards 70,10.
  code += method("d", "curveTo", {"70", "10", "70", "40"});
  code += method("d", "lineTo", {"50", "10"});
  // The fill must end before the stroke begins, or the open path below would be filled as well.
  code += method("d", "endFill");
  code += method("d", "lineStyle", {"4", "0x1030c0", "100"});
  code += method("d", "movePen", {"10", "60"});
  code += method("d", "lineTo", {"50", "60"});
  code += method("d", "lineTo", {"50", "80"});
  code += method("d", "curveTo", {"30", "95", "10", "80"});
  MovieBuilder b(header(7));
  b.doAction(assembled(code)).frame().end();
  return b.build();
}

// Comparing with a movie built from tags makes the tag path the reference for the drawing methods,
// so no stored picture is needed.
TEST(ScriptedClipsMovie, ShapesDrawnByScriptMatchTheSameShapesByTags) {
  Played tags(referenceShapesByTags(header(7)));
  Played script(shapesByScript());
  ASSERT_TRUE(tags.loaded);
  ASSERT_TRUE(script.loaded);
  Frame a = tags.frame();
  Frame b = script.frame();
  ASSERT_EQ(a.pixels.size(), static_cast<std::size_t>(kSize * kSize * 4));
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  // differing counts colour channels, not pixels, and forgives a difference of up to 2 in each.
  // coloured counts the reference's pixels that are not white; without it two blank frames would
  // pass as equal.
  int differing = 0, coloured = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      std::uint32_t p = a.rgb(x, y), q = b.rgb(x, y);
      for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((p >> shift) & 0xff) - static_cast<int>((q >> shift) & 0xff)) > 2) ++differing;
      coloured += p != 0xffffff;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(coloured, 1000);
  // The triangle's inside, the stroke and the background.
  EXPECT_EQ(b.rgb(25, 15), 0xe02020u);
  // 30,60 is on the middle of the stroke's top side, which covers about y 58 to 62 at a width of
  // 4. 70,70 is outside all the shapes.
  EXPECT_EQ(b.rgb(30, 60), 0x1030c0u);
  EXPECT_EQ(b.rgb(70, 70), 0xffffffu);
}

// ---- an exported clip attached, moved, swapped and removed

Bytes square(std::uint16_t id, std::uint32_t rgba) {
  // The colour has red in its lowest byte and alpha in its highest, the reverse of what rgb()
  // returns: 0xff0000ff is opaque red and 0xffff0000 opaque blue.
  StyleTables t;
  t.fills = {FillStyleSpec::solid(rgba)};
  ShapeRecords r(true);
  // Each lineTo is a step from the last point, not a position. The four steps of 400 twips, or 20
  // pixels, add up to zero and close the square.
  r.styles(t).change(ShapeRecords::Change::moveTo(0, 0, 1, 0)).lineTo(400, 0).lineTo(0, 400).lineTo(-400, 0).lineTo(0, -400).end();
  return shapeBody(id, RectSpec{0, 400, 0, 400}, r.take());
}

// Wraps a shape in a one-frame timeline of its own, because the export below names clips and not
// bare shapes. The inner stream needs its own frame end and then the closing tag 0, in that order.
Bytes clipOf(std::uint16_t id, std::uint16_t shape) {
  Bytes stream = tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(shape).matrix({}).out());
  for (int code : {tagValue(TagCode::FrameEnd), 0}) {
    Bytes t = tag(code, {});
    stream.insert(stream.end(), t.begin(), t.end());
  }
  return nestedTimelineBody(id, 1, stream);
}

// Red and blue 20-pixel squares exported as "red" and "blue"; then one frame per code text.
Bytes attachMovie(int version, const std::vector<std::string>& frames) {
  // Order matters here: each shape comes before the clip that places it, and both clips come
  // before the names that export them. An empty code text still makes a frame, just one without a
  // script.
  MovieBuilder b(header(version));
  b.add(tagValue(TagCode::ShapeRGBA), square(1, 0xff0000ff));
  b.add(tagValue(TagCode::ShapeRGBA), square(2, 0xffff0000));
  b.add(tagValue(TagCode::NestedTimeline), clipOf(10, 1));
  b.add(tagValue(TagCode::NestedTimeline), clipOf(11, 2));
  b.add(tagValue(TagCode::ExportNames), Writer().u16(2).u16(10).string("red").u16(11).string("blue").out());
  for (const std::string& code : frames) {
    if (!code.empty()) b.doAction(assembled(code));
    b.frame();
  }
  b.end();
  return b.build();
}

// The value is in pixels. set_member leaves no answer behind, so no pop follows as it does in
// method().
std::string setX(const char* clip, int x) {
  return std::string("push \"") + clip + "\"\nget_variable\npush \"_x\", " + std::to_string(x) + "\nset_member\n";
}

TEST(ScriptedClipsMovie, AnAttachedClipMovesSwapsAndGoesOverFrames) {
  // With these positions red covers x 10 to 30 and blue 20 to 40, so they overlap from 20 to 30.
  // Blue has the higher depth, 2, and starts in front.
  const std::string attach = method("_root", "attachSymbol", {"\"red\"", "\"r\"", "1"}) +
                             method("_root", "attachSymbol", {"\"blue\"", "\"b\"", "2"}) + setX("r", 10) +
                             setX("b", 20);
  // A text for the other clip is a path from r: b is reached through the parent.
  const std::vector<std::string> code = {attach, method("r", "swapDepths", {"\"_parent.b\""}),
                                         method("b", "remove") + "stop\n"};
  Played movie(attachMovie(7, code));
  ASSERT_TRUE(movie.loaded);
  struct Expected {
    std::uint32_t left, overlap, right;  // at x 15, 25 and 35, y 10
  };
  const Expected steps[] = {
      {0xff0000, 0x0000ff, 0x0000ff},  // blue above red
      {0xff0000, 0xff0000, 0x0000ff},  // swapped: red above blue
      {0xff0000, 0xff0000, 0xffffff},  // blue removed
  };
  // Loading already stands on the first frame, so next() is called from the second step on.
  // Calling it at step 0 would skip the picture before the swap.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      ASSERT_TRUE(movie.next()) << "frame " << i;
    }
    Frame f = movie.frame();
    EXPECT_EQ(f.rgb(15, 10), steps[i].left) << "frame " << i;
    EXPECT_EQ(f.rgb(25, 10), steps[i].overlap) << "frame " << i;
    EXPECT_EQ(f.rgb(35, 10), steps[i].right) << "frame " << i;
  }
}

// placed tells whether the clip should appear. The depth -16385 is tried with versions 5 and 6 to
// show that the version alone decides there.
struct AttachDepthCase {
  const char* name;
  int version;
  int depth;
  bool placed;
};

// The test library finds this by argument-dependent lookup, so it must stay in the namespace of
// the struct. Failures then show the case name instead of raw bytes.
void PrintTo(const AttachDepthCase& c, std::ostream* os) { *os << c.name; }

class AttachDepthTest : public testing::TestWithParam<AttachDepthCase> {};

TEST_P(AttachDepthTest, OnlyOldCodeMayAttachBelowTheScriptDepths) {
  const AttachDepthCase& c = GetParam();
  std::string code = method("_root", "attachSymbol", {"\"red\"", "\"r\"", std::to_string(c.depth)});
  Played movie(attachMovie(c.version, {code}));
  ASSERT_TRUE(movie.loaded);
  // The clip is not moved, so its square covers 0 to 20 and 10,10 is its middle. A refused attach
  // leaves the white background there.
  EXPECT_EQ(movie.frame().rgb(10, 10), c.placed ? 0xff0000u : 0xffffffu);
}

// The lambda makes the case name part of the test name, so the names must be unique and hold
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Depths, AttachDepthTest,
                         testing::Values(AttachDepthCase{"version6BelowZero", 6, -16385, false},
                                         AttachDepthCase{"version5BelowZero", 5, -16385, true},
                                         AttachDepthCase{"version6AtZero", 6, 0, true},
                                         AttachDepthCase{"reservedDepth", 6, 2130690046, false}),
                         [](const testing::TestParamInfo<AttachDepthCase>& info) { return std::string(info.param.name); });

}  // namespace
