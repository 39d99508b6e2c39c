#include "core/player/core_registration.h"

#include <gtest/gtest.h>

#include "core/player/core_context.h"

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

}  // namespace
