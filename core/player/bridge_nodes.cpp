// What timelines read and change of display-list nodes.
#include "core/player/player.h"

bool PlayerBridge::nodePlacement(const DisplayNode* node, PlacementRecord* out, DisplayNode** parent) {
  // On a null node, out and parent stay untouched.
  if (!node) return false;
  *out = node->placement();
  *parent = node->parent;
  return true;
}

Rect PlayerBridge::nodeBounds(const DisplayNode* node) {
  Rect bounds;
  if (node) node->treeBounds(&bounds, false);
  return bounds;
}

void PlayerBridge::setNodeMatrix(DisplayNode* node, const Matrix& matrix) {
  if (!node) return;
  // Runs while the old matrix still holds; after the assignment it could only see the new
  // placement.
  node->invalidate();
  node->matrix = matrix;
}
