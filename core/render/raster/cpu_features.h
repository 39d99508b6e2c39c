#pragma once
// The processor probe behind processorHasSse and processorHasSse2, and the
// process-wide switch that forces the plain pixel procedures.

// What the processor offers (cpuid on x86-64; false elsewhere).
bool probeProcessorSse();
bool probeProcessorSse2();

// The environment variable that, set to anything but "0", forces the plain procedures.
inline constexpr const char* kPlainPixelsVariable = "PLAYER_PLAIN_PIXELS";

// Sets processorHasSse / processorHasSse2 from the probe, or clears both when
// plain is true. Fills and targets pick their procedures when they are
// prepared or bound, so call this before rendering (tests and benchmarks).
void setPlainPixelPipeline(bool plain);
// The probe and the environment decide, unless setPlainPixelPipeline already did.
void choosePixelPipelineOnce();
// Whether the environment asks for the plain procedures.
bool plainPixelsRequested();
