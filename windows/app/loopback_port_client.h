#pragma once
// Port clients of the Linux host: TCP to the loopback address only, with the engine's connect
// and receive time-outs and reply cap.
#include <cstdint>

#include "core/script/events.h"

// Connects to 127.0.0.1:port; null when the connection is refused or not made in time.
BlockingSocketClient* connectLoopbackPort(std::int32_t port, const PortClientLimits& limits);
// Makes connectLoopbackPort the engine's connector.
void installLoopbackPortClients();
