#pragma once
#include "windows/platform/pixel_rect.h"

// Where a window goes so that its centre lies over its owner's centre, kept on the
// screen (left and top at least 0, right and bottom within the screen's size); its
// size is unchanged.
PixelRect centerWindowOnOwner(const PixelRect& window, const PixelRect& owner, const PixelRect& screen);

// The window rectangle whose client area is width by height, given the window's
// current window and client rectangles (the frame around the client stays).
PixelRect windowRectForClientSize(const PixelRect& windowRect, const PixelRect& clientRect, int width,
                                  int height);

// Stores a text of the program's registrations. root names the store's part (it
// is a prefix of the key); without a value name the key's default text is written,
// and with onlyIfUnset a non-empty stored default is kept. True on success.
bool setRegistryText(const char* root, const char* key, const char* text, bool onlyIfUnset,
                     const char* valueName);
