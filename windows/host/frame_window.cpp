#include "windows/host/frame_window.h"

#include <string>

#include "windows/platform/settings_store.h"

PixelRect centerWindowOnOwner(const PixelRect& window, const PixelRect& owner, const PixelRect& screen) {
  int width = window.width();
  int height = window.height();
  int left = owner.left + (owner.width() - width) / 2;
  int top = owner.top + (owner.height() - height) / 2;
  if (left + width > screen.width()) left = screen.width() - width;
  if (top + height > screen.height()) top = screen.height() - height;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  return {left, top, left + width, top + height};
}

PixelRect windowRectForClientSize(const PixelRect& windowRect, const PixelRect& clientRect, int width,
                                  int height) {
  int extraWidth = windowRect.width() - clientRect.width();
  int extraHeight = windowRect.height() - clientRect.height();
  return {windowRect.left, windowRect.top, windowRect.left + width + extraWidth,
          windowRect.top + height + extraHeight};
}

bool setRegistryText(const char* root, const char* key, const char* text, bool onlyIfUnset,
                     const char* valueName) {
  if (key == nullptr) return false;
  std::string fullKey = root != nullptr && root[0] != 0 ? std::string(root) + "/" + key : std::string(key);
  bool named = valueName != nullptr && valueName[0] != 0;
  // Only the key's default text can be kept when it is already set.
  return writeStoredText(fullKey.c_str(), named ? valueName : nullptr, text, named ? false : onlyIfUnset);
}
