#pragma once
#include "core/player/core_context.h"

// A core context with one player attached, as every movie has in the program:
// its shared parts (pools, job list) are built for the test's lifetime.
struct TestCoreContext : CoreContext {
  TestCoreContext() { addPlayer(); }
  ~TestCoreContext() { removePlayer(); }
};
