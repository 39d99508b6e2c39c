#pragma once
// The natives of clips and of the player around them: the clip methods, drawing, the
// redraw request, and the keyboard, focus, tab order, colour, pointer and stage classes.
// Each is a NativeFunction whose selector picks the operation.
#include <cstdint>

struct NativeCall;

// The character id of the one-frame empty clip that script creates in a movie.
inline constexpr std::uint16_t kEmptyClipId = 0xfffa;

void clipMethodsNative(NativeCall* call);
void drawingNative(NativeCall* call);
void requestUpdateNative(NativeCall* call);
void keyboardNative(NativeCall* call);
void tabOrderNative(NativeCall* call);
void colorNative(NativeCall* call);
void pointerVisibilityNative(NativeCall* call);
void stageNative(NativeCall* call);
void constructorCallNative(NativeCall* call);

// The colour constructor's selector: it keeps its argument as the object's target member.
inline constexpr std::uintptr_t kColorConstructorSelector = 100;
void focusNative(NativeCall* call);

class DisplayNode;
// The node itself when it is a button, else the first button among its children, depth first;
// null when there is none.
DisplayNode* findFirstButton(DisplayNode* node);
