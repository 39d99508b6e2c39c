#pragma once
// What the movies and timelines of the process share: the renderer's shared parts, the
// records of every movie's hash tables, and the one sound mixer, whose lock also guards
// the stream data its pump reads. The process-wide context of the player is one.
#include "core/foundation/hash_table.h"
#include "core/render/raster/raster_shared.h"

class SoundMixer;

struct MovieShared : RasterShared, HashEntryPool {
  SoundMixer* mixer = nullptr;
};
