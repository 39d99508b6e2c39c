#pragma once
// Action codes. An action is one code byte; a code of 0x80 or more is followed by a
// 16-bit little-endian length and that many operand bytes. Code 0 ends a list.
//
// Stack notation: a is the second value from the top, b the top (popped first).
// One code per line: operands (for 0x80 and above) and effect. ORDER ACTION: the name
// table in opcodes.cpp follows this enum.
#include <cstdint>

enum class ActionCode : uint8_t {
  End = 0x00,               // ends the list
  NextFrame = 0x04,         // target to current frame + 1, stopped
  PreviousFrame = 0x05,     // target to current frame - 1, stopped
  Play = 0x06,              // target plays
  Stop = 0x07,              // target stops
  ToggleQuality = 0x08,     // High <-> Low
  StopSounds = 0x09,        // every sound stops
  AddNumbers = 0x0a,        // a, b -> a + b as numbers
  Subtract = 0x0b,          // a, b -> a - b
  Multiply = 0x0c,          // a, b -> a * b
  Divide = 0x0d,            // a, b -> a / b (legacy code: the error text for 0 or NaN)
  NumbersEqual = 0x0e,      // a, b -> bool
  NumbersLess = 0x0f,       // a, b -> bool (false with NaN)
  LogicalAnd = 0x10,        // a, b -> bool
  LogicalOr = 0x11,         // a, b -> bool
  LogicalNot = 0x12,        // a -> bool
  TextsEqual = 0x13,        // a, b -> bool
  TextLength = 0x14,        // text -> n
  Substring = 0x15,         // text, index (1-based), count -> text
  Pop = 0x17,               // a ->
  ToInteger = 0x18,         // a -> truncated n
  GetVariable = 0x1c,       // name -> value
  SetVariable = 0x1d,       // name, value ->
  SetTargetFromStack = 0x20,  // path ->
  ConcatTexts = 0x21,       // a, b -> text
  GetClipProperty = 0x22,   // target, index -> value
  SetClipProperty = 0x23,   // target, index, value ->
  DuplicateClip = 0x24,     // source, name, depth ->
  RemoveClip = 0x25,        // path ->
  Trace = 0x26,             // a -> (converted to text and dropped)
  StartDrag = 0x27,         // target, lock, constrain, [4 numbers] ->
  EndDrag = 0x28,           // -
  TextLess = 0x29,          // a, b -> bool
  Throw = 0x2a,             // value ->
  Cast = 0x2b,              // ctor, object -> object or null
  Implements = 0x2c,        // interfaces..., count, ctor ->
  Random = 0x30,            // n -> 0..n-1
  MultibyteLength = 0x31,   // text -> n
  CharCode = 0x32,          // text -> code of the first character
  CharFromCode = 0x33,      // n -> text
  GetTime = 0x34,           // -> ms since start
  MultibyteSubstring = 0x35,  // text, index, count -> text
  MultibyteCharCode = 0x36,   // text -> code
  MultibyteCharFromCode = 0x37,  // n -> text
  DeleteMember = 0x3a,      // object, name -> bool
  DeleteVariable = 0x3b,    // name -> bool
  DefineLocal = 0x3c,       // name, value ->
  CallFunction = 0x3d,      // args..., count, name -> result
  Return = 0x3e,            // (value)
  Modulo = 0x3f,            // a, b -> a % b
  NewObject = 0x40,         // args..., count, name -> object
  DeclareLocal = 0x41,      // name ->
  InitArray = 0x42,         // values..., count -> array
  InitObject = 0x43,        // pairs..., count -> object
  TypeOf = 0x44,            // a -> type name
  TargetPath = 0x45,        // a -> dot path or undefined
  EnumerateVariable = 0x46,  // name -> null, names...
  Add = 0x47,               // a, b -> sum or concatenation
  Less = 0x48,              // a, b -> a < b (undefined when unordered)
  Equals = 0x49,            // a, b -> a == b
  ToNumber = 0x4a,          // a -> number
  ToText = 0x4b,            // a -> string
  Duplicate = 0x4c,         // a -> a, a
  Swap = 0x4d,              // a, b -> b, a
  GetMember = 0x4e,         // object, name -> value
  SetMember = 0x4f,         // object, name, value ->
  Increment = 0x50,         // a -> a + 1
  Decrement = 0x51,         // a -> a - 1
  CallMethod = 0x52,        // args..., count, object, name -> result
  NewMethod = 0x53,         // args..., count, object, name -> object
  InstanceOf = 0x54,        // object, ctor -> bool
  EnumerateObject = 0x55,   // object -> null, names...
  BitAnd = 0x60,            // a, b -> int32 & int32
  BitOr = 0x61,
  BitXor = 0x62,
  ShiftLeft = 0x63,         // a, b -> a << (b & 31)
  ShiftRight = 0x64,        // a, b -> a >> (b & 31), sign kept
  ShiftRightUnsigned = 0x65,  // a, b -> unsigned a >> (b & 31)
  StrictEquals = 0x66,      // a, b -> same type and equal
  Greater = 0x67,           // a, b -> a > b (undefined when unordered)
  TextGreater = 0x68,       // a, b -> bool
  Extends = 0x69,           // sub, super ->
  GotoFrame = 0x81,         // u16 frame
  GetUrl = 0x83,            // text url, text target
  StoreRegister = 0x87,     // u8 register: takes a copy of the top
  ConstantPool = 0x88,      // u16 count, count texts
  NoEffect = 0x89,          // -
  WaitForFrame = 0x8a,      // u16 frame, u8 skip count
  SetTarget = 0x8b,         // text path
  GotoLabel = 0x8c,         // text label
  WaitForFrameFromStack = 0x8d,  // u8 skip count; frame ->
  DefineRegisterFunction = 0x8e,  // text name, u16 params, u8 registers, u16 flags, params {u8, text}, u16 body size
  Try = 0x8f,               // u8 flags, u16 try, catch, finally sizes, u8 register or text name
  With = 0x94,              // u16 body size; object ->
  Push = 0x96,              // {u8 type, value}...
  Jump = 0x99,              // s16 offset from the next action
  GetUrlFromStack = 0x9a,   // u8 method; target, url ->
  DefineFunction = 0x9b,    // text name, u16 params, params texts, u16 body size
  If = 0x9d,                // s16 offset; cond ->
  CallFrame = 0x9e,         // frame ->
  GotoFrameFromStack = 0x9f,  // u8 flags, [u16 bias]; frame ->
};

// Push operand types.
enum class PushType : uint8_t {
  Text = 0, Single = 1, Null = 2, Undefined = 3, Register = 4, Boolean = 5, Double = 6,
  Integer = 7, PoolIndex8 = 8, PoolIndex16 = 9,
};

inline constexpr uint8_t kFirstActionWithOperands = 0x80;
inline bool actionHasOperands(uint8_t code) { return code >= kFirstActionWithOperands; }

// Name of a code with a meaning (see the enum), or null for codes without one.
const char* actionCodeName(uint8_t code);
