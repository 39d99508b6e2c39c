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
//                       or a letter or digit; "shift+" before the name holds Shift around it
//   FRAME hold NAME     the key pressed and held (same names)
//   FRAME release NAME  a held key let go
//   FRAME text CHARS    the characters typed (the rest of the line)
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Player;

struct InputEvent {
  enum class Kind { Move, Down, Up, Wheel, Key, Hold, Release, Text };
  std::int32_t frame = 0;
  Kind kind = Kind::Move;
  std::int32_t x = 0, y = 0;  // Move; Wheel: x holds the notches
  std::string text;           // Key, Hold, Release: the name without "shift+"; Text: the characters
  bool shift = false;
};

// Events sorted by frame (in script order within a frame); false with a message naming the line.
bool parseInputScript(const std::string& script, std::vector<InputEvent>* out, std::string* error);

// The keyboard as delivered events left it, by key code: a key is down from its key-down to its
// key-up, and each press flips its toggle.
class HeldKeys {
 public:
  void press(std::int32_t keyCode);
  void release(std::int32_t keyCode);
  bool isDown(std::int32_t keyCode) const;
  bool isToggled(std::int32_t keyCode) const;

 private:
  struct State {
    bool down = false;
    bool toggled = false;
  };
  std::map<std::int32_t, State> keys_;
};

// Delivers an event to the player as the host would (a key's down, its press when it types no
// character, the character it types, its up). The key state, when given, changes before the
// player hears of the key, as a window system's does.
class InputScriptPlayer {
 public:
  explicit InputScriptPlayer(Player& player, HeldKeys* keys = nullptr) : player_(player), keys_(keys) {}
  void deliver(const InputEvent& event);

 private:
  void keyGoesDown(const InputEvent& event);
  void keyGoesUp(const InputEvent& event);

  Player& player_;
  HeldKeys* keys_;
  std::int32_t x_ = 0, y_ = 0;
};
