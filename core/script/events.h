#pragma once
// Events not tied to one clip, the sound completions handed over by the mixer, the settings
// scripts put on the system object, and the clients of local ports.
#include <cstddef>
#include <cstdint>

#include "core/foundation/block_pool.h"

class ClipReference;
class StringBuffer;

inline constexpr int kSoundCompletionSlots = 16;

// Completions queued by the mixer's thread, run on the UI thread.
struct SoundCompletionList {
  RecursiveLock lock;
  ClipReference* slots[kSoundCompletionSlots] = {};  // counted, filled from the first
};

// A blocking client of a port on this machine (the host's connector makes them): one
// zero-terminated text out, one zero-terminated reply back.
class BlockingSocketClient {
 public:
  virtual ~BlockingSocketClient() = default;
  // Sends the text with its zero byte and reads the reply up to its zero byte, within the
  // connector's receive time-out and reply cap; false (reply empty) when either fails.
  virtual bool request(const char* text, StringBuffer& reply) = 0;
};

// Ports a client may be opened on.
inline constexpr std::int32_t kFirstClientPort = 1024;
inline constexpr std::int32_t kLastClientPort = 65535;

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
