/*
 * Reads input scripts, one event a line, and plays the events into a player. Parsing checks each
 * line and gives back the events in frame order; delivery relies on those checks and does not look
 * at the frame, so the caller picks the moment. Pointer events share the position left by the last
 * move. Key events also update the held keys, when there are any, before the player is told, so
 * that state is current while the player handles the event.
 */
#include "tests/support/input_script.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/player/player.h"

namespace {

struct NamedKey {
  const char* name;
  SpecialKey key;
};
const NamedKey kKeys[] = {
    {"Tab", SpecialKey::Tab},         {"Return", SpecialKey::Enter},      {"space", SpecialKey::Space},
    {"Left", SpecialKey::Left},       {"Right", SpecialKey::Right},       {"Up", SpecialKey::Up},
    {"Down", SpecialKey::Down},       {"Escape", SpecialKey::Escape},     {"BackSpace", SpecialKey::Backspace},
    {"Delete", SpecialKey::Delete},   {"Home", SpecialKey::Home},         {"End", SpecialKey::End},
    {"Insert", SpecialKey::Insert},   {"Page_Up", SpecialKey::PageUp},    {"Page_Down", SpecialKey::PageDown},
};

// Names match exactly, case included. Past the table, F1 to F12 are counted up from
// SpecialKey::F1, so "F5" is F1 + 4. A lone "F" is no special key and stays a letter. On false,
// *id is not written.
bool specialKeyNamed(const std::string& name, std::int32_t* id) {
  for (const NamedKey& k : kKeys)
    if (name == k.name) {
      *id = static_cast<std::int32_t>(k.key);
      return true;
    }
  if (name.size() >= 2 && name[0] == 'F') {
    char* end = nullptr;
    long n = std::strtol(name.c_str() + 1, &end, 10);
    if (*end == 0 && n >= 1 && n <= 12) {
      *id = static_cast<std::int32_t>(SpecialKey::F1) + static_cast<std::int32_t>(n) - 1;
      return true;
    }
  }
  return false;
}

bool isLetterOrDigit(const std::string& name) {
  return name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') ||
                              (name[0] >= '0' && name[0] <= '9'));
}

// UTF-8 into code points; a broken sequence gives its bytes one by one.
std::vector<std::int32_t> codePoints(const std::string& s) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow, and its low bits start the value: C3
    // A9 gives 3 << 6 | 0x29 = 0xE9.
    int extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
    std::int32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0f : extra == 1 ? b & 0x1f : b;
    std::size_t j = i + 1;
    for (int k = 0; k < extra && j < s.size() && (static_cast<unsigned char>(s[j]) & 0xc0) == 0x80; ++k, ++j)
      c = c << 6 | (static_cast<unsigned char>(s[j]) & 0x3f);
    // Too few continuation bytes: keep the lead byte as it is and step on by one, so C3 41 gives
    // 0xC3 and then 0x41.
    if (j - i != static_cast<std::size_t>(extra) + 1) {
      c = b;
      j = i + 1;
    }
    out.push_back(c);
    i = j;
  }
  return out;
}

}  // namespace

// Stops at the first bad line and then leaves *out untouched. Blank and comment lines count in the
// reported line number. Both out and error may be null.
bool parseInputScript(const std::string& script, std::vector<InputEvent>* out, std::string* error) {
  std::istringstream lines(script);
  std::string line;
  int number = 0;
  std::vector<InputEvent> events;
  auto fail = [&](const char* what) {
    if (error) *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream words(line);
    InputEvent e;
    std::string kind;
    long frame = -1;
    if (!(words >> frame) || frame < 0 || frame > 1000000) return fail("a frame number comes first");
    e.frame = static_cast<std::int32_t>(frame);
    if (!(words >> kind)) return fail("an event comes after the frame");
    std::string rest;
    if (kind == "move") {
      e.kind = InputEvent::Kind::Move;
      if (!(words >> e.x >> e.y)) return fail("move takes X and Y");
    } else if (kind == "down" || kind == "up") {
      e.kind = kind == "down" ? InputEvent::Kind::Down : InputEvent::Kind::Up;
    } else if (kind == "wheel") {
      e.kind = InputEvent::Kind::Wheel;
      if (!(words >> e.x)) return fail("wheel takes a number of notches");
    } else if (kind == "key" || kind == "hold" || kind == "release") {
      e.kind = kind == "key" ? InputEvent::Kind::Key : kind == "hold" ? InputEvent::Kind::Hold : InputEvent::Kind::Release;
      std::string name;
      if (!(words >> name)) return fail((kind + " takes a key name").c_str());
      // The prefix becomes a flag and e.text keeps the bare name: "shift+Tab" is stored as shift
      // and "Tab".
      if (name.rfind("shift+", 0) == 0) {
        e.shift = true;
        name = name.substr(6);
      }
      std::int32_t id = 0;
      // namedKeyEvent counts on this check: a name that is not special is one character long, so
      // it can take e.text[0] without looking further.
      if (!specialKeyNamed(name, &id) && !isLetterOrDigit(name)) return fail("unknown key name");
      e.text = name;
    } else if (kind == "text") {
      e.kind = InputEvent::Kind::Text;
      // The rest of the line is the text. One separating space is dropped and further ones are
      // typed, so two spaces before "hi" type " hi".
      std::getline(words, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      if (rest.empty()) return fail("text takes the characters to type");
      e.text = rest;
      events.push_back(e);
      continue;
    } else {
      return fail("unknown event");
    }
    if (words >> rest) return fail("more than the event takes");
    events.push_back(e);
  }
  // Lines may name frames in any order. The sort must be stable so that events of one frame, such
  // as a move and then a down, stay in script order.
  std::stable_sort(events.begin(), events.end(),
                   [](const InputEvent& a, const InputEvent& b) { return a.frame < b.frame; });
  if (out) *out = std::move(events);
  return true;
}

void HeldKeys::press(std::int32_t keyCode) {
  State& k = keys_[keyCode];
  // A key the system repeats while held is one press.
  if (!k.down) k.toggled = !k.toggled;
  k.down = true;
}

// The toggled state outlives the release; the next press flips it back.
void HeldKeys::release(std::int32_t keyCode) { keys_[keyCode].down = false; }

bool HeldKeys::isDown(std::int32_t keyCode) const {
  auto found = keys_.find(keyCode);
  return found != keys_.end() && found->second.down;
}

bool HeldKeys::isToggled(std::int32_t keyCode) const {
  auto found = keys_.find(keyCode);
  return found != keys_.end() && found->second.toggled;
}

namespace {

// The key event of a key named by an input script (its code and whether it is special), with
// the character it types, 0 for none.
KeyEvent namedKeyEvent(const InputEvent& e, bool down, std::int32_t* typed) {
  std::int32_t id = 0;
  bool special = specialKeyNamed(e.text, &id);
  *typed = 0;
  if (special) {
    if (id == static_cast<std::int32_t>(SpecialKey::Space)) *typed = ' ';
  } else {
    // Shift alone decides the case: "A" without it types 'a', and "shift+a" types 'A'. Digits stay
    // the same with shift.
    char c = e.text[0];
    if (c >= 'A' && c <= 'Z' && !e.shift) c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z' && e.shift) c = static_cast<char>(c - 'a' + 'A');
    id = c;
    *typed = c;
  }
  return KeyEvent(id, special, e.shift, false, false, down ? 1 : 0, down);
}

// "shift+" holds the Shift key around the key, as a keyboard does.
std::int32_t shiftKeyCode() {
  return KeyEvent(static_cast<std::int32_t>(SpecialKey::Shift), true, true, false, false, 0, true).keyCode();
}

}  // namespace

void InputScriptPlayer::keyGoesDown(const InputEvent& e) {
  std::int32_t typed = 0;
  KeyEvent down = namedKeyEvent(e, true, &typed);
  // Shift is recorded as held, but the player gets no key-down of its own for it, just the shift
  // flag in the event.
  if (keys_) {
    if (e.shift) keys_->press(shiftKeyCode());
    keys_->press(KeyEvent(down).keyCode());
  }
  player_.keyDown(down);
  // The keys that type no character are pressed with their key-down.
  std::int32_t id = down.code;
  if (down.special && ((id >= 1 && id <= 6) || id == 8 || (id >= 13 && id <= 19))) player_.keyPress(down, nullptr);
  // A typed character goes in as a separate press that is not special, after the key-down; Space
  // is pressed here as ' '.
  if (typed) player_.keyPress(KeyEvent(typed, false, e.shift, false, false, 0, true), nullptr);
}

void InputScriptPlayer::keyGoesUp(const InputEvent& e) {
  std::int32_t typed = 0;
  KeyEvent up = namedKeyEvent(e, false, &typed);
  if (keys_) {
    // The reverse of the order going down: the key first, then Shift.
    keys_->release(KeyEvent(up).keyCode());
    if (e.shift) keys_->release(shiftKeyCode());
  }
  player_.keyUp(up);
}

void InputScriptPlayer::deliver(const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Kind::Move:
      x_ = e.x;
      y_ = e.y;
      player_.mouseMove(x_, y_, false);
      break;
    case InputEvent::Kind::Down: player_.mouseDown(x_, y_); break;
    case InputEvent::Kind::Up: player_.mouseUp(x_, y_); break;
    case InputEvent::Kind::Wheel:
      // Three lines a notch, as the program scrolls.
      player_.mouseWheel(e.x * 3, x_, y_);
      break;
    // Down and up come in one call, so code that looks at the held keys between deliveries does
    // not see this key down. Hold and Release span frames.
    case InputEvent::Kind::Key:
      keyGoesDown(e);
      keyGoesUp(e);
      break;
    case InputEvent::Kind::Hold: keyGoesDown(e); break;
    case InputEvent::Kind::Release: keyGoesUp(e); break;
    case InputEvent::Kind::Text:
      // Text makes key presses alone, without key-down or key-up, and leaves the held keys as they
      // were.
      for (std::int32_t c : codePoints(e.text)) player_.keyPress(KeyEvent(c, false, false, false, false, 0, true), nullptr);
      break;
  }
}
