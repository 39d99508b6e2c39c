#pragma once
// The script value: a 32-bit type tag, the variable path it was last stored in or read from,
// and an eight-byte payload. Copies share and count their payloads (strings, objects, clip
// references) and the path; nothing is duplicated.
#include <cassert>
#include <cstdint>

#include "core/foundation/utf16_string.h"
#include "core/script/interned_name.h"

class ClipReference;
class ScriptEngine;
class ScriptObject;
class StringBuffer;
class Timeline;

enum class ValueType : std::int32_t {
  Number = 0,     // IEEE double
  Boolean = 1,    // 32-bit integer kept as given: 0 false, anything else true
  String = 2,     // a counted Utf16StringData record (null reads as the empty string)
  Object = 3,     // a counted ScriptObject
  Clip = 4,       // the counted self reference of a clip's own object
  Null = 5,
  Undefined = 6,
};

class ScriptValue {
 public:
  ScriptValue() : type(ValueType::Undefined), sourcePath(nullptr), pointer(nullptr) {}
  ~ScriptValue() {
    if (holdsPayload() || sourcePath) clear();
  }
  ScriptValue(const ScriptValue& other) : ScriptValue() { assign(other); }
  ScriptValue& operator=(const ScriptValue& other) {
    assign(other);
    return *this;
  }
  ScriptValue(ScriptValue&& other) noexcept : type(other.type), sourcePath(other.sourcePath), number(other.number) {
    other.type = ValueType::Undefined;
    other.sourcePath = nullptr;
    other.pointer = nullptr;
  }
  ScriptValue& operator=(ScriptValue&& other) noexcept {
    moveFrom(other);
    return *this;
  }

  // ---- construction and release
  // Releases the payload and the path; the value becomes Undefined.
  void clear();
  void makeUndefined() { clear(); }

  // ---- Number
  bool isNumber() const { return type == ValueType::Number; }
  double asNumber() const {
    assert(isNumber());
    return number;
  }
  void setNumber(double x) {
    if (holdsPayload() || sourcePath) clear();
    type = ValueType::Number;
    number = x;
  }
  // ---- Boolean
  bool isBoolean() const { return type == ValueType::Boolean; }
  std::int32_t asBoolean() const {
    assert(isBoolean());
    return boolean;
  }
  void setBoolean(std::int32_t b) {
    if (holdsPayload() || sourcePath) clear();
    type = ValueType::Boolean;
    pointer = nullptr;
    boolean = b;
  }
  // ---- Null and Undefined
  bool isNull() const { return type == ValueType::Null; }
  bool isUndefined() const { return type == ValueType::Undefined; }
  void setNull() {
    if (holdsPayload() || sourcePath) clear();
    type = ValueType::Null;
    pointer = nullptr;
  }
  // ---- String
  bool isString() const { return type == ValueType::String; }
  // The shared record, not counted for the caller (null: the empty string).
  Utf16StringData* asStringData() const {
    assert(isString());
    return string;
  }
  // A handle on the shared record that the caller must not release.
  Utf16String borrowString() const {
    assert(isString());
    Utf16String s;
    s.data = string;
    return s;
  }
  // A string of the movie version: a null text is Undefined up to version 5 and the empty
  // string from 6. Stays Undefined when memory runs out (false).
  bool setString(const char* text, int version);
  bool setStringFromBuffer(const StringBuffer& buffer, int version);
  // Shares the given string's record.
  bool setUtf16String(const Utf16String& s);
  // Takes over the handle's reference (the handle is left empty).
  bool adoptUtf16String(Utf16String& s);
  // New 8-bit text of a String value (a new empty text without a record); the caller frees it.
  char* stringText() const;
  // ---- Object and Clip
  bool isObject() const { return type == ValueType::Object; }
  bool isClip() const { return type == ValueType::Clip; }
  ScriptObject* asObject() const {
    assert(isObject());
    return object;
  }
  ClipReference* asClip() const {
    assert(isClip());
    return clip;
  }
  // Stores an object for the running code: a clip's own object as a Clip value, any other
  // counted as an Object value. Null, an object the running code may not reach, or a clip
  // without a self reference leave Undefined (false). The same object again changes nothing.
  bool setObject(ScriptObject* o);
  // The Clip value of a timeline's own object (false, Undefined, without one).
  bool setClip(Timeline* timeline);
  // A new plain object of the engine, held by this value (false when memory runs out).
  bool setNewObject(ScriptEngine* engine);
  // A new array of the engine, held by this value.
  bool setNewArray(ScriptEngine* engine);
  // The timeline of an Object value that is a clip's own object, or of a Clip value that
  // resolves (with the access check); else null.
  Timeline* timeline() const;

  // ---- copies
  // Copies type, payload and path, counting each share. An object this value held stays
  // alive until the copy is done, so copying its own member onto its only holder is safe.
  void assign(const ScriptValue& other) {
    if (this == &other) return;
    if (!holdsPayload() && !sourcePath && !other.holdsPayload() && !other.sourcePath) {
      type = other.type;
      number = other.number;
      return;
    }
    assignSlow(other, true);
  }
  // As assign, but this value keeps its own path.
  void assignKeepingPath(const ScriptValue& other) {
    if (this == &other) return;
    if (!holdsPayload() && !other.holdsPayload()) {
      type = other.type;
      number = other.number;
      return;
    }
    assignSlow(other, false);
  }
  // Takes the other's contents without counting; the other becomes Undefined.
  void moveFrom(ScriptValue& other) {
    if (this == &other) return;
    if (holdsPayload() || sourcePath) clear();
    type = other.type;
    sourcePath = other.sourcePath;
    number = other.number;
    other.type = ValueType::Undefined;
    other.sourcePath = nullptr;
    other.pointer = nullptr;
  }

  // ---- the variable path
  // Replaces the path (counted; null drops it).
  void setSourcePath(InternedName* path);

  // Strings, objects and clips carry a counted payload.
  bool holdsPayload() const {
    return type == ValueType::String || type == ValueType::Object || type == ValueType::Clip;
  }

  // The fields are public for the interpreter's fast paths; change them through the setters.
  ValueType type;
  InternedName* sourcePath;  // counted, or null
  union {
    double number;
    std::int32_t boolean;
    Utf16StringData* string;
    ScriptObject* object;
    ClipReference* clip;
    void* pointer;
  };

 private:
  void assignSlow(const ScriptValue& other, bool takePath);
  void releasePayload();
};

static_assert(sizeof(ScriptValue) == 24, "one tag word, one path pointer, one eight-byte payload");

// A thrown value on its way out of try blocks (the engine's list, newest first).
struct UnwindValue {
  ScriptValue value;
  UnwindValue* next = nullptr;
};
