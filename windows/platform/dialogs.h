#pragma once
#include "core/foundation/string_buffer.h"

class PlatformWindow;

// The dialogs the host puts to the user. Each answers false when the user cancels or
// the dialog cannot be shown.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A yes/no warning; true for yes.
  virtual bool askYesNo(PlatformWindow* owner, const char* caption, const char* text) = 0;
  // A warning with one button.
  virtual void showWarning(PlatformWindow* owner, const char* caption, const char* text) = 0;
  // An information box (the about box).
  virtual void showInformation(PlatformWindow* owner, const char* caption, const char* text) = 0;
  // A line of text (the open-location dialog); out holds the text on true.
  virtual bool askText(PlatformWindow* owner, const char* caption, const char* prompt,
                       StringBuffer& out) = 0;
  // A file to open (must exist) or to save to (asks before overwriting); pattern
  // is a shell pattern list such as "*.qvm *.zvm" or null for every file.
  virtual bool chooseFile(PlatformWindow* owner, bool save, const char* title,
                          const char* pattern, StringBuffer& out) = 0;
};
