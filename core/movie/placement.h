#pragma once
// How a timeline asks the display list to place or move a character: the fields of one
// placement, and the depths and ratio that mark what script made.
#include <cstdint>

#include "core/foundation/geometry.h"
#include "core/render/raster/raster_edge.h"

class Timeline;
struct CharacterRecord;
class ScriptObject;
class SecurityContext;

// Depths from here up are made or moved by script.
inline constexpr std::int32_t kScriptDepthOffset = 0x4000;
// The ratio of nodes made by script.
inline constexpr std::uint16_t kScriptRatio = 0xFFFF;

// Bits of PlacementRecord::flags.
enum PlacementFlag : std::uint32_t {
  Modify = 0x01,
  WithCharacter = 0x02,
  WithMatrix = 0x04,
  WithChannelTransform = 0x08,
  WithRatio = 0x10,
  WithName = 0x20,
  WithClipDepth = 0x40,
  WithClipEvents = 0x80,
};
// A clip copy of a loaded movie whose data must be complete first.
inline constexpr std::uint32_t kPlacementNeedsCompleteSource = 0x100;

struct PlacementRecord {
  Matrix matrix;
  ChannelTransform colorTransform{0, 256, 0, 256, 0, 256, 0, 256, 0};
  std::uint32_t flags = 0;
  CharacterRecord* character = nullptr;
  Timeline* placingTimeline = nullptr;
  std::int32_t depth = 0;
  std::uint16_t ratio = 0;
  std::uint16_t clipDepth = 0;
  std::uint8_t scriptMoved = 0;
  const char* name = nullptr;
  const std::uint8_t* clipEventData = nullptr;
  std::int32_t clipEventLength = 0;
  ScriptObject* initializer = nullptr;
  std::int32_t eventVersion = 0;
  std::uint8_t clipFlag = 0;
  SecurityContext* securityContext = nullptr;
};
