// A button played through the whole player: its idle, hover and pressed records drawn headless as
// the pointer is tracked through the display, and its transition sounds started in the mixer.
#include <gtest/gtest.h>

#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/wave_device.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

constexpr std::uint16_t kSound = 9, kIdle = 1, kHover = 2, kPressed = 3, kHitArea = 4, kButton = 20;
constexpr std::uint32_t kRed = 0xff0000ff, kGreen = 0xff00ff00, kBlue = 0xffff0000;  // rgba, red lowest

// A square of side pixels at (x, y) pixels.
Bytes square(std::uint16_t id, int x, int y, int side, std::uint32_t rgba) {
  return filledSquareBody(id, x * 20, y * 20, side * 20, rgba, true);
}

Bytes buttonMovie() {
  HeaderSpec h;
  h.frame = RectSpec{0, 2000, 0, 2000};
  MovieBuilder b(h);
  Writer pcm;
  for (int i = 0; i < 4410; ++i) pcm.u16(1000);
  b.add(tagValue(TagCode::SoundSample), Writer().u16(kSound).u8(0x0E).u32(4410).bytes(pcm.out()).out(), true);
  b.add(tagValue(TagCode::ShapeRGBA), square(kIdle, 20, 20, 40, kRed));
  b.add(tagValue(TagCode::ShapeRGBA), square(kHover, 20, 20, 40, kGreen));
  b.add(tagValue(TagCode::ShapeRGBA), square(kPressed, 20, 20, 40, kBlue));
  b.add(tagValue(TagCode::ShapeRGBA), square(kHitArea, 30, 30, 20, kBlue));
  b.add(tagValue(TagCode::ButtonWithConditions),
        buttonBody(kButton, false,
                   {{0x01, kIdle, 1, {}, {}}, {0x02, kHover, 1, {}, {}}, {0x04, kPressed, 1, {}, {}},
                    {0x08, kHitArea, 2, {}, {}}},
                   {{0x08, actionBytes({0x06})}}));
  // Entering and pressing have a sound; leaving and releasing have none.
  const std::uint16_t sounds[4] = {0, kSound, kSound, 0};
  b.add(tagValue(TagCode::ButtonTransitionSounds), buttonSoundsBody(kButton, sounds));
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(kButton).matrix({}).out());
  b.frame().end();
  return b.build();
}

// A basic button whose only record takes its colour transform from the separate tag: red
// multiplied away, green added.
Bytes basicButtonMovie() {
  HeaderSpec h;
  h.frame = RectSpec{0, 2000, 0, 2000};
  MovieBuilder b(h);
  b.add(tagValue(TagCode::ShapeRGBA), square(kIdle, 20, 20, 40, kRed));
  // The second record has no transform in the tag: the next tag's bytes are not one.
  b.add(tagValue(TagCode::ButtonBasic),
        basicButtonBody(kButton, {{0x09, kIdle, 1, {}, {}}, {0x01, kHover, 2, {}, {}}}, actionBytes({})));
  b.add(tagValue(TagCode::ShapeRGBA), square(kHover, 70, 70, 10, kRed));
  ColorTransformSpec t;
  t.hasMultiply = t.hasAdd = true;
  t.mul[0] = 0;
  t.add[1] = 255;
  b.add(tagValue(TagCode::ButtonChannelTransform), Writer().u16(kButton).colorTransform(t, false).out());
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(kButton).matrix({}).out());
  b.frame().end();
  return b.build();
}

class ButtonMovie : public testing::Test {
 protected:
  virtual Bytes movie() { return buttonMovie(); }
  void SetUp() override {
    // The shared parts make no mixer of their own here: the test's is put in their place.
    saved = coreContextHooks();
    coreContextHooks().createMixer = nullptr;
    coreContextHooks().destroyMixer = nullptr;
    output = new NullWaveOutput();
    mixer.device()->setOutput(output);
    mixer.init(nullptr);
    host = std::make_unique<HeadlessHost>(&context);
    context.mixer = &mixer;
    host->setView(100, 100);
    ASSERT_TRUE(host->loadMovie(movie()));
    host->drawNow();
  }
  void TearDown() override {
    host.reset();
    mixer.shutdown();
    context.mixer = nullptr;
    coreContextHooks() = saved;
  }
  // The node under a pixel of the view, as the mouse handling finds it.
  DisplayNode* under(int x, int y) {
    Point p = host->display.camera.transformPoint(Point{x * 20, y * 20});
    return host->display.pointerTargetAt(p);
  }
  std::uint32_t pixel(int x, int y) {
    host->drawNow();
    const std::uint8_t* p = host->framePixels() + y * host->frameRowBytes() + x * 4;
    return 0xff000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];  // as rgba
  }

  CoreContextHooks saved;
  ScopedFakeClock clock{1000};
  CoreContext context;
  SoundMixer mixer;
  NullWaveOutput* output = nullptr;
  std::unique_ptr<HeadlessHost> host;
};

TEST_F(ButtonMovie, RecordsFollowThePointerAndSoundsStart) {
  DisplayNode* button = under(40, 40);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->character->kind, CharacterKind::Button);
  // Only the hit area takes the pointer, not the whole look.
  EXPECT_EQ(under(25, 25), nullptr);
  EXPECT_EQ(pixel(25, 25), kRed);
  EXPECT_EQ(mixer.liveChannelCount(), 0);

  struct Step {
    const char* what;
    int x, y;
    bool pressed;
    std::uint32_t look;
    int channels;  // live channels after the step
  };
  const Step steps[] = {
      {"enter", 40, 40, false, kGreen, 1},
      {"press", 40, 40, true, kBlue, 2},
      {"drag out", 80, 80, true, kGreen, 2},  // pressed outside looks as hover
      {"drag back", 40, 40, true, kBlue, 2},
      {"release", 40, 40, false, kGreen, 2},
      {"leave", 80, 80, false, kRed, 2},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(host->display.trackPointer(under(s.x, s.y), s.pressed)) << s.what;
    EXPECT_EQ(pixel(25, 25), s.look) << s.what;
    EXPECT_EQ(mixer.liveChannelCount(), s.channels) << s.what;
  }
  EXPECT_EQ(host->display.trackedButton, nullptr);
}

class BasicButtonMovie : public ButtonMovie {
 protected:
  Bytes movie() override { return basicButtonMovie(); }
};

TEST_F(BasicButtonMovie, RecordsTakeTheSeparateColourTransforms) {
  EXPECT_EQ(pixel(40, 40), kGreen);
  DisplayNode* button = under(40, 40);
  ASSERT_NE(button, nullptr);
  const DisplayNode* second = nullptr;
  for (const DisplayNode* n = button->firstChild; n; n = n->nextSibling)
    if (n->character && n->character->id == kHover) second = n;
  ASSERT_NE(second, nullptr);
  const ChannelTransform& c = second->colorTransform;
  EXPECT_EQ(std::vector<int>({c.redMultiplier, c.redAddend, c.greenMultiplier, c.greenAddend, c.blueMultiplier,
                              c.blueAddend}),
            std::vector<int>({256, 0, 256, 0, 256, 0}));
  EXPECT_EQ(pixel(75, 75), kRed);
}

}  // namespace
