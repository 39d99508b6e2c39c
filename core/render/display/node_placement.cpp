/*
 * Copies a node's character, depth, matrix, ratio and clip flag into a placement record, and adds
 * the colour transform, name and clip depth, with their flags, when they are not the identity,
 * null or zero.
 */
#include "core/render/display/display_node.h"

namespace {

bool isIdentity(const ChannelTransform& t) {
  ChannelTransform identity{};
  identity.setIdentity();
  return t.equals(identity);
}

}  // namespace

PlacementRecord DisplayNode::placement() const {
  PlacementRecord r;
  r.flags = PlacementFlag::WithCharacter | PlacementFlag::WithMatrix;
  r.character = character;
  r.depth = depth;
  r.matrix = matrix;
  if (!isIdentity(colorTransform)) {
    r.colorTransform = colorTransform;
    r.flags |= PlacementFlag::WithChannelTransform;
  }
  r.ratio = ratio;
  r.flags |= PlacementFlag::WithRatio;
  if (name) {
    r.name = name;
    r.flags |= PlacementFlag::WithName;
  }
  if (clipDepth) {
    r.clipDepth = clipDepth;
    r.flags |= PlacementFlag::WithClipDepth;
  }
  r.clipFlag = clipFlag;
  return r;
}
