#pragma once
// Text assembler for action code. One line holds one action (or a label, or both); blocks in braces
// hold function bodies, with bodies and try/catch/finally parts, whose sizes the assembler counts.
// Branches name labels and get their 16-bit offsets from the next action. The syntax and every
// mnemonic are in docs/action-assembler.md.
//
// Bad text is reported, never assembled: any error leaves the bytes empty, and every error carries
// the line it was found on.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct AssemblyError {
  int line;  // 1-based
  std::string message;
};

struct ActionAssembly {
  std::vector<std::uint8_t> bytes;  // empty when there are errors
  std::vector<AssemblyError> errors;

  bool ok() const { return errors.empty(); }
  // "line N: message", one error a line.
  std::string errorText() const;
};

ActionAssembly assembleActions(std::string_view source);

// Assembler text for any bytes, for reading code and for checking the assembler: branches that land on
// an action get labels (at_N, N the address); whatever does not decode cleanly is written as "action"
// or "bytes". Assembling the text gives back the same bytes.
std::string disassembleActions(std::span<const std::uint8_t> code);

// How an action's operands are written.
enum class ActionOperands : std::uint8_t {
  None,         // code below 0x80: the code byte alone
  Empty,        // code 0x80 or more with a zero length
  Frame,        // u16 frame
  UrlAndTarget, // two texts
  Register,     // u8 register
  Pool,         // u16 count, texts
  FrameAndSkip, // u16 frame, u8 skip count
  Text,         // one text
  Skip,         // u8 skip count
  Method,       // u8 method byte
  Branch,       // s16 offset from the next action
  Push,         // typed values
  GotoFlags,    // u8 flags, optional u16 bias
  Function,     // block: name, parameters, body
  Function2,    // block: register form
  With,         // block: body size
  Try,          // block: try, catch and finally parts
};

struct ActionMnemonic {
  std::uint8_t code;
  const char* name;
  ActionOperands operands;
};

// Every mnemonic, by code.
std::span<const ActionMnemonic> actionMnemonics();
