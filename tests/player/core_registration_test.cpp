/*
 * Checks that the hooks installed by registerCoreSubsystems() tie shared objects to the number of
 * players in a CoreContext: the mixer appears with the first player, and both it and the palette
 * cache go with the last. The hooks are shared state reached by reference, so each test copies
 * them first and assigns the copy back at its end. The inner block destroys the context before
 * that, while the registered hooks are still in place.
 */
#include "core/player/core_registration.h"

#include <gtest/gtest.h>

#include "core/player/core_context.h"
#include "core/render/raster/palette.h"

namespace {

TEST(CoreRegistration, FirstPlayerMakesTheMixerAndTheLastFreesIt) {
  CoreContextHooks saved = coreContextHooks();
  registerCoreSubsystems();
  {
    CoreContext context;
    EXPECT_EQ(context.mixer, nullptr);
    context.addPlayer();
    EXPECT_NE(context.mixer, nullptr);
    context.addPlayer();
    SoundMixer* first = context.mixer;
    context.removePlayer();
    EXPECT_EQ(context.mixer, first);
    context.removePlayer();
    EXPECT_EQ(context.mixer, nullptr);
  }
  coreContextHooks() = saved;
}

// The renderer makes the shared palette cache on first use; the context frees it, and the
// palettes still in it, with the last player.
int gReleased = 0;
struct CountedPalette : SharedPalette {
  void onRelease() override { ++gReleased; }
};

TEST(CoreRegistration, TheLastPlayerFreesThePaletteCacheTheRendererMade) {
  CoreContextHooks saved = coreContextHooks();
  registerCoreSubsystems();
  {
    CoreContext context;
    context.addPlayer();
    PaletteCache* cache = PaletteCache::instance(&context);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(PaletteCache::instance(&context), cache);
    cache->makeEntry = []() -> SharedPalette* { return new CountedPalette; };
    Palette grey{};
    grey.count = 2;
    grey.entries[1][0] = grey.entries[1][1] = grey.entries[1][2] = 128;
    ASSERT_NE(cache->acquire(grey, false), nullptr);
    // Zeroed just before the removal, so that only the releases it causes are counted.
    gReleased = 0;
    context.removePlayer();
    EXPECT_EQ(gReleased, 1);
    EXPECT_EQ(context.paletteCache, nullptr);
  }
  coreContextHooks() = saved;
}

}  // namespace
