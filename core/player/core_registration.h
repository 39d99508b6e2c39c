#pragma once

// Installs the shared parts that other subsystems make for the core context
// (the sound mixer, the raster procedure table, the palette cache's release) and
// the renderer's mixer pump.
// Call once at start-up, before the first player; calling again changes nothing.
void registerCoreSubsystems();
