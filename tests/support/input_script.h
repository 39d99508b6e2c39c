#pragma once
// Input scripts: pointer, wheel, key and text events, each delivered before a given frame, for
// playing interactive movies headless and for driving the real program the same way.
//
// One event a line; blank lines and lines starting with '#' are skipped:
//   FRAME move X Y      the pointer to view pixel (X, Y)
//   FRAME down | up     the left button at the pointer
//   FRAME wheel N       N notches (negative: towards the user)
//   FRAME key NAME      a key pressed and released: Tab, Return, space, Left, Right, Up, Down,
//                       Escape, BackSpace, Delete, Home, End, Insert, Page_Up, Page_Down, F1..F12,
//                       or a letter or digit; "shift+" before the name holds Shift
//   FRAME text CHARS    the characters typed (the rest of the line)
#include <cstdint>
#include <string>
#include <vector>

class Player;

struct InputEvent {
  enum class Kind { Move, Down, Up, Wheel, Key, Text };
  std::int32_t frame = 0;
  Kind kind = Kind::Move;
  std::int32_t x = 0, y = 0;  // Move; Wheel: x holds the notches
  std::string text;           // Key: the name without "shift+"; Text: the characters
  bool shift = false;
};

// Events sorted by frame (in script order within a frame); false with a message naming the line.
bool parseInputScript(const std::string& script, std::vector<InputEvent>* out, std::string* error);

// Delivers an event to the player as the host would (a key's down, its press when it types no
// character, the character it types, its up).
class InputScriptPlayer {
 public:
  explicit InputScriptPlayer(Player& player) : player_(player) {}
  void deliver(const InputEvent& event);

 private:
  Player& player_;
  std::int32_t x_ = 0, y_ = 0;
};
