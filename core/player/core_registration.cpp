/*
 * Plugs the mixer, raster and palette functions into the shared hook table by pointer, so the core
 * context reaches these parts without depending on the subsystems that define them.
 */
#include "core/player/core_registration.h"

#include "core/movie/sound_mixer.h"
#include "core/movie/timeline_sound.h"
#include "core/player/core_context.h"
#include "core/render/raster/palette.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_procs.h"

void registerCoreSubsystems() {
  CoreContextHooks& hooks = coreContextHooks();
  hooks.createMixer = createSoundMixer;
  hooks.destroyMixer = destroySoundMixer;
  hooks.chooseRasterProcs = chooseRasterProcs;
  hooks.freePaletteCache = PaletteCache::destroy;
  setRasterMixerTick(soundMixerRasterTick);
  installTimelineSoundHooks();
}
