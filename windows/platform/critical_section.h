#pragma once
#include <mutex>

// A lock that the thread holding it may take again (nested entry), as the engine's
// shared objects expect of their locks.
using CriticalSection = std::recursive_mutex;
using CriticalSectionGuard = std::lock_guard<std::recursive_mutex>;
