#pragma once
#include <memory>

#include "windows/platform/platform.h"

// The real back end on Linux: SDL2 for windows, events, cursors and message boxes;
// periodic timers on threads of their own. Null when SDL cannot start, or when no
// display is named (DISPLAY, WAYLAND_DISPLAY) and no SDL video driver is asked for.
// Only one may exist at a time.
std::unique_ptr<Platform> makeSdlPlatform(const char** error);

// The SDL window behind a window of this back end (an SDL_Window*), or null; for
// tests that look at what reached the window.
void* sdlWindowHandle(PlatformWindow* window);

// Dialogs that SDL cannot show (a line of text, file choice) are asked through a
// desktop dialog program when one is installed; its path is looked up on PATH. When
// none is found, a warning and a line on standard error say so.
