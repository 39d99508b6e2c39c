#pragma once
// Events not tied to one clip, the sound completions handed over by the mixer, the settings
// scripts put on the system object, and the clients of local ports.
#include <cstddef>
#include <cstdint>

#include "core/foundation/block_pool.h"

class ClipReference;

inline constexpr int kSoundCompletionSlots = 16;

// Completions queued by the mixer's thread, run on the UI thread.
struct SoundCompletionList {
  RecursiveLock lock;
  ClipReference* slots[kSoundCompletionSlots] = {};  // counted, filled from the first
};

// A blocking client of a port on this machine (the host's connector makes them).
class BlockingSocketClient {
 public:
  virtual ~BlockingSocketClient() = default;
  // Sends the bytes and reads the reply (at most the connector's reply cap, within its
  // receive time-out); the reply's length, or -1 when the exchange failed.
  virtual std::int32_t exchange(const std::uint8_t* request, std::int32_t length, std::uint8_t* reply,
                                std::int32_t capacity) = 0;
};

// What every port client is held to.
struct PortClientLimits {
  std::int32_t connectTimeoutMs = 2000;
  std::int32_t receiveTimeoutMs = 5000;
  std::int32_t replyCapacity = 64 * 1024;
};

// Connects to the port of the loopback address only, within the limits; null on failure.
using PortClientConnector = BlockingSocketClient* (*)(std::int32_t port, const PortClientLimits& limits);
// The host installs its connector; without one no port client can be opened.
void setPortClientConnector(PortClientConnector connector);
PortClientConnector portClientConnector();

struct PortEndpoint {
  std::int32_t port;
  BlockingSocketClient* client;  // owned
};

// A URL of the web schemes (http or https, any letter case, followed by "://").
bool isWebUrl(const char* url);
