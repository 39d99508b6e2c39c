/*
 * Turns assembly text into the binary form of actions. assembleActions runs the Lexer, then the
 * Assembler, and both add to one error list; bytes are handed out only when that list is empty, so
 * after a fault the work goes on just to find further errors. A faulty statement throws
 * StatementFailed, which the loop in statements() catches before it skips to the next statement.
 * Blocks recurse into the same loop. A try block inserts bytes into output already written and
 * shifts the recorded label and branch addresses, so branches can only be resolved after the last
 * statement.
 */
#include "tools/action_assembler/action_assembler.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>

// The assembler reads the whole text into tokens first (a newline is a token: one line is one
// statement), then walks them once, writing bytes as it goes. Sizes that are only known later (an
// action's length, a block's body size) are written as placeholders and patched when known; branch
// offsets are patched at the end, once every label has an address.

namespace {

// ---------------------------------------------------------------------------------------------
// Mnemonics

using enum ActionOperands;

// ORDER: by code.
constexpr ActionMnemonic kMnemonics[] = {
    {0x00, "end", None},
    {0x04, "next_frame", None},
    {0x05, "previous_frame", None},
    {0x06, "play", None},
    {0x07, "stop", None},
    {0x08, "toggle_quality", None},
    {0x09, "stop_sounds", None},
    {0x0a, "add_numbers", None},
    {0x0b, "subtract", None},
    {0x0c, "multiply", None},
    {0x0d, "divide", None},
    {0x0e, "numbers_equal", None},
    {0x0f, "numbers_less", None},
    {0x10, "and", None},
    {0x11, "or", None},
    {0x12, "not", None},
    {0x13, "texts_equal", None},
    {0x14, "text_length", None},
    {0x15, "substring", None},
    {0x17, "pop", None},
    {0x18, "to_integer", None},
    {0x1c, "get_variable", None},
    {0x1d, "set_variable", None},
    {0x20, "set_target_value", None},
    {0x21, "concatenate", None},
    {0x22, "get_property", None},
    {0x23, "set_property", None},
    {0x24, "duplicate_clip", None},
    {0x25, "remove_clip", None},
    {0x26, "discard_as_text", None},
    {0x27, "start_drag", None},
    {0x28, "end_drag", None},
    {0x29, "texts_less", None},
    {0x2a, "throw", None},
    {0x2b, "cast", None},
    {0x2c, "implements", None},
    {0x30, "random", None},
    {0x31, "text_length_multibyte", None},
    {0x32, "char_code", None},
    {0x33, "char_from_code", None},
    {0x34, "get_time", None},
    {0x35, "substring_multibyte", None},
    {0x36, "char_code_multibyte", None},
    {0x37, "char_from_code_multibyte", None},
    {0x3a, "delete_member", None},
    {0x3b, "delete_variable", None},
    {0x3c, "define_local", None},
    {0x3d, "call_function", None},
    {0x3e, "return", None},
    {0x3f, "modulo", None},
    {0x40, "construct", None},
    {0x41, "declare_local", None},
    {0x42, "init_array", None},
    {0x43, "init_object", None},
    {0x44, "type_of", None},
    {0x45, "target_path", None},
    {0x46, "enumerate_variable", None},
    {0x47, "add", None},
    {0x48, "less", None},
    {0x49, "equals", None},
    {0x4a, "to_number", None},
    {0x4b, "to_string", None},
    {0x4c, "duplicate", None},
    {0x4d, "swap", None},
    {0x4e, "get_member", None},
    {0x4f, "set_member", None},
    {0x50, "increment", None},
    {0x51, "decrement", None},
    {0x52, "call_method", None},
    {0x53, "construct_method", None},
    {0x54, "instance_of", None},
    {0x55, "enumerate_object", None},
    {0x60, "bit_and", None},
    {0x61, "bit_or", None},
    {0x62, "bit_xor", None},
    {0x63, "shift_left", None},
    {0x64, "shift_right", None},
    {0x65, "shift_right_unsigned", None},
    {0x66, "strict_equals", None},
    {0x67, "greater", None},
    {0x68, "texts_greater", None},
    {0x69, "extends", None},
    {0x81, "goto_frame", Frame},
    {0x83, "get_url", UrlAndTarget},
    {0x87, "store_register", Register},
    {0x88, "constants", Pool},
    {0x89, "no_op", Empty},
    {0x8a, "wait_for_frame", FrameAndSkip},
    {0x8b, "set_target", Text},
    {0x8c, "goto_label", Text},
    {0x8d, "wait_for_frame_value", Skip},
    {0x8e, "function2", Function2},
    {0x8f, "try", Try},
    {0x94, "with", With},
    {0x96, "push", Push},
    {0x99, "jump", Branch},
    {0x9a, "get_url_value", Method},
    {0x9b, "function", Function},
    {0x9d, "if", Branch},
    {0x9e, "call_frame", Empty},
    {0x9f, "goto_frame_value", GotoFlags},
};

// Linear search with an exact, case-sensitive match. The result points into the static table, so
// it stays valid; null means the word is no mnemonic.
const ActionMnemonic* findMnemonic(std::string_view name) {
  for (const ActionMnemonic& m : kMnemonics)
    if (name == m.name) return &m;
  return nullptr;
}

struct FlagName {
  const char* name;
  std::uint32_t bit;
};

// The highest bit here is 0x100, so the flags do not fit a byte and function2 writes them as 16
// bits. Bits without a name can still be given as a number, see readFlags.
constexpr FlagName kFunctionFlags[] = {
    {"preload_this", 0x1},       {"no_this", 0x2},          {"preload_arguments", 0x4},
    {"no_arguments", 0x8},       {"preload_super", 0x10},   {"no_super", 0x20},
    {"preload_root", 0x40},      {"preload_parent", 0x80},  {"preload_global", 0x100},
};

constexpr FlagName kMethodFlags[] = {
    {"get", 0x01}, {"post", 0x02}, {"target_clip", 0x40}, {"load_variables", 0x80},
};

// ---------------------------------------------------------------------------------------------
// Tokens

enum class TokenKind : std::uint8_t { Word, Text, Punct, Newline, End, Invalid };

// Line numbers count from 1 and serve the error messages. The text is empty for Newline, End and
// Invalid, so look at the kind before reading a character of it.
struct Token {
  TokenKind kind;
  int line;
  std::string text;  // a word, the decoded bytes of a text, or the punctuation character
};

constexpr std::string_view kPunctuation = "(){},:|";

// A word is whatever is left over: signs, dots, a single '/' and bytes above 127 all count as word
// characters. That is why "-1.5" arrives as one token and is sorted out by the number parsers
// later.
bool isWordChar(char c) {
  return !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == ';' ||
           kPunctuation.find(c) != std::string_view::npos);
}

// Answers -1 for anything but a hex digit; callers use the sign as the test.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the source into tokens and never stops at a fault: a bad text becomes an Invalid token
// plus an entry in errors, and reading resumes at the end of that line. It refers to the caller's
// vectors, which must outlive it.
struct Lexer {
  std::string_view src;
  std::vector<Token>& out;
  std::vector<AssemblyError>& errors;

  void run() {
    int line = 1;
    std::size_t i = 0;
    while (i < src.size()) {
      char c = src[i];
      if (c == '\n') {
        out.push_back({TokenKind::Newline, line, {}});
        ++line;
        ++i;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == ';' || (c == '/' && i + 1 < src.size() && src[i + 1] == '/')) {
        while (i < src.size() && src[i] != '\n') ++i;
      } else if (c == '"') {
        i = text(i + 1, line);
      } else if (kPunctuation.find(c) != std::string_view::npos) {
        out.push_back({TokenKind::Punct, line, std::string(1, c)});
        ++i;
      } else {
        std::size_t start = i;
        // The first character is known to be a word character that does not start "//", so each
        // pass takes at least one character and the outer loop moves on. The test for "//" lets a
        // comment follow a word without a space: "pop//x" gives the word "pop".
        while (i < src.size() && isWordChar(src[i]) && !(src[i] == '/' && i + 1 < src.size() && src[i + 1] == '/'))
          ++i;
        out.push_back({TokenKind::Word, line, std::string(src.substr(start, i - start))});
      }
    }
    // The extra Newline ends a last line that has no line break of its own. The End token must
    // stay last: take() stops on it and the lookahead loops rely on it.
    out.push_back({TokenKind::Newline, line, {}});
    out.push_back({TokenKind::End, line, {}});
  }

  // Reads a quoted text from just after the opening quote; answers the position after it.
  std::size_t text(std::size_t i, int line) {
    std::string bytes;
    while (i < src.size() && src[i] != '"' && src[i] != '\n') {
      char c = src[i++];
      if (c != '\\') {
        bytes.push_back(c);
        continue;
      }
      // A backslash as the last character of a line escapes nothing; leaving the loop here lets
      // the check below report the text as not closed.
      if (i >= src.size() || src[i] == '\n') break;
      char e = src[i++];
      switch (e) {
        case 'n': bytes.push_back('\n'); break;
        case 'r': bytes.push_back('\r'); break;
        case 't': bytes.push_back('\t'); break;
        case '\\': bytes.push_back('\\'); break;
        case '"': bytes.push_back('"'); break;
        case 'x': {
          // Both digits are checked against the end of the source before they are read. For "\x41"
          // hi is 4 and lo is 1, giving 4 * 16 + 1 = 65.
          int hi = i < src.size() ? hexDigit(src[i]) : -1;
          int lo = i + 1 < src.size() ? hexDigit(src[i + 1]) : -1;
          if (hi < 0 || lo < 0) return invalid(i, line, "\\x needs two hex digits");
          bytes.push_back(static_cast<char>(hi * 16 + lo));
          i += 2;
          break;
        }
        default:
          return invalid(i, line, std::string("unknown escape \\") + e);
      }
    }
    if (i >= src.size() || src[i] != '"') return invalid(i, line, "text is not closed on its line");
    // Texts are written with a 0 byte as their end mark, so a 0 inside one, which "\x00" could
    // produce, would cut it short and shift everything after it.
    if (bytes.find('\0') != std::string::npos) return invalid(i + 1, line, "a text cannot hold a 0 byte");
    out.push_back({TokenKind::Text, line, std::move(bytes)});
    return i + 1;
  }

  // Reports the fault and skips to the end of the line; the parser drops the statement.
  std::size_t invalid(std::size_t i, int line, std::string message) {
    errors.push_back({line, std::move(message)});
    out.push_back({TokenKind::Invalid, line, {}});
    while (i < src.size() && src[i] != '\n') ++i;
    return i;
  }
};

// ---------------------------------------------------------------------------------------------
// Numbers in words

std::optional<std::int64_t> parseInteger(std::string_view w) {
  // The sign is taken off first because the digits are parsed as unsigned, where from_chars
  // accepts no sign; "+-5" therefore fails. "-0x10" gives -16, while a bare "0x" is too short for
  // the hex branch and fails as decimal.
  bool negative = false;
  if (!w.empty() && (w[0] == '-' || w[0] == '+')) {
    negative = w[0] == '-';
    w.remove_prefix(1);
  }
  int base = 10;
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    base = 16;
    w.remove_prefix(2);
  }
  if (w.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
  // The whole word must be consumed, so "12ab" is no integer. The limit of 2^62 keeps both the
  // cast and the negation below free of signed overflow.
  if (ec != std::errc() || p != w.data() + w.size() || v > (std::uint64_t{1} << 62)) return std::nullopt;
  std::int64_t s = static_cast<std::int64_t>(v);
  return negative ? -s : s;
}

std::optional<double> parseReal(std::string_view w) {
  // The sign is handled here so that "-Infinity" and "+1.5" work as well; from_chars takes neither
  // a leading '+' nor these spellings as this syntax wants them.
  bool negative = false;
  if (!w.empty() && (w[0] == '-' || w[0] == '+')) {
    negative = w[0] == '-';
    w.remove_prefix(1);
  }
  double v;
  if (w == "NaN") {
    v = std::numeric_limits<double>::quiet_NaN();
  } else if (w == "Infinity") {
    v = std::numeric_limits<double>::infinity();
  } else {
    // Demanding a digit or a dot keeps out what from_chars would otherwise accept: its own "inf"
    // and "nan" spellings, and a second minus as in "--1".
    if (w.empty() || !((w[0] >= '0' && w[0] <= '9') || w[0] == '.')) return std::nullopt;
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (ec != std::errc() || p != w.data() + w.size()) return std::nullopt;
  }
  return negative ? -v : v;
}

// Integer syntax: an optional sign, then decimal digits or 0x and hex digits.
bool looksInteger(std::string_view w) {
  if (!w.empty() && (w[0] == '-' || w[0] == '+')) w.remove_prefix(1);
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    w.remove_prefix(2);
    return std::all_of(w.begin(), w.end(), [](char c) { return hexDigit(c) >= 0; });
  }
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Letters, digits and '_', not starting with a digit. This is also what tells a label from a
// numeric offset in branch(). The casts to unsigned char are needed because isalpha and isalnum
// are undefined for negative values.
bool isIdentifier(std::string_view w) {
  if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
  for (char c : w)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The assembler

// Thrown after an error is recorded; the statement is dropped.
struct StatementFailed {};

// Recursive-descent parser that writes as it reads. Positions in out_ are kept as indexes, never
// as pointers, since the vector grows and tryBlock inserts into its middle. An object serves for
// one run: run() moves the output away.
class Assembler {
 public:
  Assembler(std::vector<Token> tokens, std::vector<AssemblyError>& errors)
      : tokens_(std::move(tokens)), errors_(errors) {
    // Lines the lexer has already reported count as used up, so the parser adds no second message
    // for them.
    for (const AssemblyError& e : errors_) errorLines_.insert(e.line);
  }

  std::vector<std::uint8_t> run() {
    statements(0);
    resolveBranches();
    return std::move(out_);
  }

 private:
  // The address is an index into out_ and may still grow while an enclosing or later step inserts
  // bytes before it; see shiftAddresses.
  struct Label {
    std::size_t address;
    int line;
  };
  struct BranchFixup {
    std::size_t at;    // the s16 field
    std::size_t next;  // the address of the next action
    std::string label;
    int line;
  };

  // --- token access ---

  const Token& peek() const { return tokens_[pos_]; }
  // Stays on the final End token instead of running past it, so peek() is valid at any time. The
  // token vector is never changed while parsing, so a reference from peek() survives a take().
  const Token& take() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  bool atPunct(char c) const { return peek().kind == TokenKind::Punct && peek().text[0] == c; }
  bool atWord(std::string_view w) const { return peek().kind == TokenKind::Word && peek().text == w; }
  // A '}' ends a statement without being consumed, which allows "with { pop }" on one line;
  // statements() then takes the brace and closes the block.
  bool atStatementEnd() const {
    TokenKind k = peek().kind;
    return k == TokenKind::Newline || k == TokenKind::End || atPunct('}');
  }

  // Throws even when error() drops the message because the line already has one. Use it only where
  // the rest of the statement should be skipped; error() is for faults after which parsing can
  // simply go on.
  [[noreturn]] void fail(int line, std::string message) {
    error(line, std::move(message));
    throw StatementFailed{};
  }
  void error(int line, std::string message) {
    // One error a line: later ones are mostly echoes of the first.
    if (errorLines_.insert(line).second) errors_.push_back({line, std::move(message)});
  }
  // The token as written, for messages.
  static std::string shown(const Token& t) {
    switch (t.kind) {
      case TokenKind::Word: return "'" + t.text + "'";
      case TokenKind::Text: return "a text";
      case TokenKind::Punct: return "'" + t.text + "'";
      case TokenKind::Newline: return "the end of the line";
      case TokenKind::End: return "the end of the text";
      case TokenKind::Invalid: return "a bad token";
    }
    return "?";
  }
  [[noreturn]] void expected(std::string_view what) {
    const Token& t = peek();
    if (t.kind == TokenKind::Invalid) throw StatementFailed{};  // already reported
    fail(t.line, "expected " + std::string(what) + ", found " + shown(t));
  }

  void expectPunct(char c) {
    if (!atPunct(c)) expected(std::string("'") + c + "'");
    take();
  }
  void expectStatementEnd() {
    if (!atStatementEnd()) fail(peek().line, "unexpected " + shown(peek()));
  }

  std::string readText() {
    if (peek().kind != TokenKind::Text) expected("a quoted text");
    return take().text;
  }

  // Both bounds are inclusive. The token is taken only after it has passed, so on failure it is
  // still current and skipBadStatement starts from it.
  std::int64_t readInteger(std::int64_t lo, std::int64_t hi, std::string_view what) {
    const Token& t = peek();
    std::optional<std::int64_t> v;
    if (t.kind == TokenKind::Word) v = parseInteger(t.text);
    if (!v) expected(what);
    if (*v < lo || *v > hi)
      fail(t.line, "out of range: " + t.text + " (" + std::string(what) + " is " + std::to_string(lo) + ".." +
                       std::to_string(hi) + ")");
    take();
    return *v;
  }

  double readNumber() {
    const Token& t = peek();
    std::optional<double> v;
    if (t.kind == TokenKind::Word) {
      // Integer syntax is tried first because parseReal knows no hex: "0x10" becomes 16.0.
      // Integers beyond the limit of parseInteger fall through to parseReal.
      if (std::optional<std::int64_t> i = parseInteger(t.text)) v = static_cast<double>(*i);
      else v = parseReal(t.text);
    }
    if (!v) expected("a number");
    take();
    return *v;
  }

  // Names and numbers joined by '|'.
  std::uint32_t readFlags(std::span<const FlagName> names, std::uint32_t max, std::string_view what) {
    // Names and numbers may be mixed, so bits without a name stay reachable: "get|target_clip"
    // gives 0x01 | 0x40 = 0x41, and "get|0x04" gives 0x05. A '|' must be followed by another word;
    // the loop then fails on whatever else it finds.
    std::uint32_t flags = 0;
    while (true) {
      const Token& t = peek();
      if (t.kind != TokenKind::Word) expected(what);
      bool found = false;
      for (const FlagName& f : names) {
        if (t.text == f.name) {
          flags |= f.bit;
          found = true;
        }
      }
      if (found) {
        take();
      } else if (parseInteger(t.text)) {
        flags |= static_cast<std::uint32_t>(readInteger(0, max, what));
      } else {
        fail(t.line, "unknown " + std::string(what) + " '" + t.text + "'");
      }
      if (!atPunct('|')) return flags;
      take();
    }
  }

  // --- output ---

  void u8(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  // Low byte first; the 32-bit writer builds on this, so both are little-endian whatever the
  // host's byte order.
  void u16(std::uint32_t v) {
    u8(v & 0xff);
    u8((v >> 8) & 0xff);
  }
  void u32(std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  }
  void text(const std::string& s) {
    out_.insert(out_.end(), s.begin(), s.end());
    u8(0);
  }
  void patch16(std::size_t at, std::uint32_t v) {
    out_[at] = static_cast<std::uint8_t>(v & 0xff);
    out_[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
  }
  // Writes the code and a length placeholder; answers where the length goes.
  std::size_t beginAction(std::uint8_t code) {
    u8(code);
    u16(0);
    return out_.size() - 2;
  }
  void endAction(std::size_t lengthAt, int line) {
    // The length counts the operands only, not the code or the length field. "goto_frame 3" is
    // written as 81 02 00 03 00: the length sits at index 1, and 5 - 1 - 2 = 2.
    std::size_t length = out_.size() - lengthAt - 2;
    if (length > 0xffff)
      fail(line, "the action's operands take " + std::to_string(length) + " bytes; an action holds at most 65535");
    patch16(lengthAt, static_cast<std::uint32_t>(length));
  }
  // Fills a u16 size field with the bytes written since start.
  void patchSize(std::size_t at, std::size_t start, int line, std::string_view what) {
    // Reports with error(), not fail(): the block has been read to its '}' by now, and a throw
    // would make the skipping swallow what follows it.
    std::size_t size = out_.size() - start;
    if (size > 0xffff) {
      error(line, std::string(what) + " takes " + std::to_string(size) + " bytes; a size holds at most 65535");
      return;
    }
    patch16(at, static_cast<std::uint32_t>(size));
  }

  // --- statements ---

  // Statements up to the '}' that closes a block opened at depth > 0, or to the end of the text.
  void statements(int depth, int openLine = 0) {
    while (true) {
      const Token& t = peek();
      // Only a depth above 0 expects a '}'. When several blocks are open at the end of the text,
      // the innermost call reports first and the one-error-a-line rule silences the outer ones.
      if (t.kind == TokenKind::End) {
        if (depth > 0) error(t.line, "the block opened on line " + std::to_string(openLine) + " is not closed");
        return;
      }
      if (t.kind == TokenKind::Newline) {
        take();
        continue;
      }
      if (atPunct('}')) {
        take();
        if (depth > 0) return;
        error(t.line, "'}' closes no block");
        continue;
      }
      try {
        statement();
      } catch (const StatementFailed&) {
        skipBadStatement();
      }
    }
  }

  // Drops the rest of a bad statement's line. A '}' that closes the block around it still does; a
  // '{' left open on the line opens a block that is dropped up to its matching '}', so that this '}'
  // does not close the block around it.
  void skipBadStatement() {
    // Newlines end the skipping only while no brace is open. For an unknown word followed by "{",
    // then "pop" and "}" on their own lines, the count goes to 1, the lines inside are passed
    // over, the '}' brings it back to 0, and the next newline ends the skip.
    int open = 0;
    while (peek().kind != TokenKind::End) {
      if (peek().kind == TokenKind::Newline && open == 0) return;
      if (atPunct('}')) {
        if (open == 0) return;
        --open;
      } else if (atPunct('{')) {
        ++open;
      }
      take();
    }
  }

  void statement() {
    // The loop lets several labels precede one instruction, as in "a: b: pop", and a label may
    // also stand alone on its line or just before a '}'. The word is taken before it is judged
    // because only the ':' after it tells a label from a mnemonic.
    std::string word;
    int line;
    while (true) {
      const Token& t = peek();
      if (t.kind == TokenKind::Invalid) throw StatementFailed{};
      if (t.kind != TokenKind::Word) expected("a mnemonic or a label");
      line = t.line;
      word = t.text;
      take();
      if (!atPunct(':')) break;
      take();
      defineLabel(word, line);
      if (atStatementEnd()) return;
    }
    if (word == "bytes") return rawBytes();
    if (word == "action") return rawAction(line);
    // tryBlock consumes these words itself, so they only get here when no try block comes directly
    // before them.
    if (word == "catch" || word == "finally") fail(line, "'" + word + "' follows no try block");
    const ActionMnemonic* m = findMnemonic(word);
    if (!m) fail(line, "unknown mnemonic '" + word + "'");
    instruction(*m, line);
  }

  void defineLabel(const std::string& name, int line) {
    if (!isIdentifier(name)) fail(line, "'" + name + "' is not a label name");
    // The label gets the address of whatever is written next. Labels share one namespace across
    // all blocks, so the same name in two function bodies is a duplicate.
    auto [it, added] = labels_.try_emplace(name, Label{out_.size(), line});
    if (!added) fail(line, "label '" + name + "' is already defined on line " + std::to_string(it->second.line));
  }

  void rawBytes() {
    // The bytes go out as they are, with no code or length around them, separated by spaces; a
    // comma is an error. They count in label addresses and block sizes like other output.
    if (atStatementEnd()) expected("a byte");
    while (!atStatementEnd()) u8(static_cast<std::uint32_t>(readInteger(0, 255, "a byte")));
  }

  void rawAction(int line) {
    std::uint8_t code = static_cast<std::uint8_t>(readInteger(0, 255, "an action code"));
    // Codes below 0x80 are a single byte with no length field, so operands are refused; from 0x80
    // on, a length always follows, even if it is 0.
    if (code < 0x80) {
      expectStatementEnd();
      u8(code);
      return;
    }
    std::size_t at = beginAction(code);
    while (!atStatementEnd()) u8(static_cast<std::uint32_t>(readInteger(0, 255, "a byte")));
    endAction(at, line);
  }

  void instruction(const ActionMnemonic& m, int line) {
    // The first switch takes the forms that do not fit the common frame: plain one-byte actions,
    // and blocks, which must close their action before the body begins. The rest share one
    // beginAction and endAction pair below.
    switch (m.operands) {
      case None:
        expectStatementEnd();
        u8(m.code);
        return;
      case Function: return function(line);
      case Function2: return function2(line);
      case With: return with(line);
      case Try: return tryBlock(line);
      default: break;
    }
    std::size_t at = beginAction(m.code);
    switch (m.operands) {
      case Empty: break;
      case Frame: u16(static_cast<std::uint32_t>(readInteger(0, 0xffff, "a frame"))); break;
      case UrlAndTarget:
        text(readText());
        if (atPunct(',')) take();
        text(readText());
        break;
      case Register: u8(static_cast<std::uint32_t>(readInteger(0, 255, "a register"))); break;
      case Pool: pool(line); break;
      case FrameAndSkip:
        u16(static_cast<std::uint32_t>(readInteger(0, 0xffff, "a frame")));
        if (atPunct(',')) take();
        u8(static_cast<std::uint32_t>(readInteger(0, 255, "a skip count")));
        break;
      case Text: text(readText()); break;
      case Skip: u8(static_cast<std::uint32_t>(readInteger(0, 255, "a skip count"))); break;
      case Method: u8(readFlags(kMethodFlags, 255, "method flag")); break;
      case Branch: branch(line); break;
      case Push: push(); break;
      case GotoFlags: gotoFlags(); break;
      default: break;
    }
    expectStatementEnd();
    endAction(at, line);
  }

  void pool(int line) {
    // The count precedes the texts in the output but is known only after them, hence the
    // placeholder. Commas between texts are optional.
    std::size_t countAt = out_.size();
    u16(0);
    std::size_t count = 0;
    while (!atStatementEnd()) {
      if (count > 0 && atPunct(',')) take();
      text(readText());
      ++count;
    }
    if (count > 0xffff) fail(line, "a pool holds at most 65535 texts");
    patch16(countAt, static_cast<std::uint32_t>(count));
  }

  void branch(int line) {
    // A word that is no identifier is read as a number and written directly as the 16-bit two's
    // complement offset; -1 becomes FF FF. An identifier is a label, which may be defined later in
    // the text.
    const Token& t = peek();
    if (t.kind == TokenKind::Word && !isIdentifier(t.text)) {
      std::int64_t offset = readInteger(-32768, 32767, "a branch offset");
      u16(static_cast<std::uint32_t>(offset) & 0xffff);
      return;
    }
    if (t.kind != TokenKind::Word) expected("a label or an offset");
    std::string label = take().text;
    // A branch counts from the end of its own action, and the 2-byte offset is its last field, so
    // the next action starts at the field plus 2.
    branches_.push_back({out_.size(), out_.size() + 2, label, line});
    u16(0);
  }

  void push() {
    if (atStatementEnd()) expected("a value to push");
    bool first = true;
    while (!atStatementEnd()) {
      if (!first && atPunct(',')) take();
      first = false;
      pushValue();
    }
  }

  void pushValue() {
    const Token& t = peek();
    if (t.kind == TokenKind::Text) {
      u8(0);
      text(take().text);
      return;
    }
    if (t.kind != TokenKind::Word) expected("a value to push");
    const std::string w = t.text;
    int line = t.line;
    // The bytes hold the type code and, for the two truth values, the value itself; count says how
    // many of them are written, since a lone code leaves the second one as unused padding.
    static constexpr struct {
      const char* word;
      std::uint8_t bytes[2];
      int count;
    } kConstants[] = {{"null", {2}, 1}, {"undefined", {3}, 1}, {"true", {5, 1}, 2}, {"false", {5, 0}, 2}};
    for (const auto& c : kConstants) {
      if (w == c.word) {
        take();
        out_.insert(out_.end(), c.bytes, c.bytes + c.count);
        return;
      }
    }
    if (w == "reg") {
      take();
      u8(4);
      u8(static_cast<std::uint32_t>(readInteger(0, 255, "a register")));
      return;
    }
    if (w == "pool" || w == "pool16") {
      take();
      std::int64_t index = readInteger(0, 0xffff, "a pool index");
      // The short form is chosen when the index fits a byte: "pool 255" gives 08 FF, "pool 256"
      // gives 09 00 01. "pool16" keeps the long form for small indexes too, so "pool16 5" gives 09
      // 05 00.
      if (w == "pool" && index <= 255) {
        u8(8);
        u8(static_cast<std::uint32_t>(index));
      } else {
        u8(9);
        u16(static_cast<std::uint32_t>(index));
      }
      return;
    }
    if (w == "float") {
      take();
      double v = readNumber();
      float f = static_cast<float>(v);
      // Only a finite number that became infinite by narrowing is refused, such as 1e39; an
      // Infinity or NaN written as such passes.
      if (std::isfinite(v) && !std::isfinite(f)) fail(line, "the number is out of the single range");
      u8(1);
      u32(std::bit_cast<std::uint32_t>(f));
      return;
    }
    if (w == "double") {
      take();
      pushDouble(readNumber());
      return;
    }
    if (w == "type") {
      take();
      // Writes just the type byte. Types 0 to 9 are excluded because the other forms in this
      // method write them together with their values.
      u8(static_cast<std::uint32_t>(readInteger(10, 255, "a value type without a value")));
      return;
    }
    // The form of the word decides, not its size: 2147483648 is reported instead of quietly
    // turning into a double, and so is 0xffffffff. "1.0" and "1e3" are not in integer form and are
    // pushed as doubles below.
    if (looksInteger(w)) {
      std::optional<std::int64_t> i = parseInteger(w);
      if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
        fail(line, "integer " + w + " does not fit 32 bits; write double " + w);
      take();
      u8(7);
      u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(*i)));
      return;
    }
    if (std::optional<double> d = parseReal(w)) {
      take();
      pushDouble(*d);
      return;
    }
    fail(line, "cannot push '" + w + "'");
  }

  // High 32-bit half first, each half little-endian.
  void pushDouble(double v) {
    // 1.0 has the bits 3FF00000 00000000, so it is written as 06 00 00 F0 3F 00 00 00 00. Writing
    // the 64 bits low half first would swap the two groups of four.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    u8(6);
    u32(static_cast<std::uint32_t>(bits >> 32));
    u32(static_cast<std::uint32_t>(bits));
  }

  void gotoFlags() {
    // "play" must come before "bias"; in the other order the leftover word fails the
    // end-of-statement check in instruction(). The 16-bit bias is present only when bit 2 is set:
    // "play bias 10" gives 03 0A 00, plain "play" gives 01.
    std::uint32_t flags = 0;
    if (atWord("play")) {
      take();
      flags |= 1;
    }
    if (atWord("bias")) {
      take();
      std::uint32_t bias = static_cast<std::uint32_t>(readInteger(0, 0xffff, "a bias"));
      u8(flags | 2);
      u16(bias);
      return;
    }
    u8(flags);
  }

  // --- blocks ---

  // The name is optional: an anonymous function is pushed, not stored.
  std::string functionName() {
    if (peek().kind == TokenKind::Text) return take().text;
    return {};
  }

  // Blocks nest at most this deep; the parser reads them by recursion.
  static constexpr int kMaxNesting = 200;

  void openBlock() {
    if (!atPunct('{')) expected("'{'");
    // Checked before the '{' is taken, so that skipBadStatement still sees the brace and drops the
    // whole block. The count is raised only on success, and the code that reads the body lowers it
    // again.
    if (nesting_ == kMaxNesting) fail(peek().line, "blocks nest deeper than " + std::to_string(kMaxNesting));
    take();
    ++nesting_;
  }

  // Reads a block's body from just after its '{'; answers the body's first address.
  std::size_t body(int line) {
    std::size_t start = out_.size();
    // Faults inside the body are caught within this call, so it returns normally and the nesting
    // count below is always restored.
    statements(1, line);
    --nesting_;
    return start;
  }

  void function(int line) {
    // The action covers only the header; the body follows as ordinary actions, counted by the size
    // field. For a function "f" with one parameter "a" the length is 2 + 2 + 2 + 2 = 8: name,
    // count, parameter, size.
    std::size_t at = beginAction(0x9b);
    text(functionName());
    expectPunct('(');
    std::size_t countAt = out_.size();
    u16(0);
    std::size_t count = 0;
    while (!atPunct(')')) {
      if (count > 0 && atPunct(',')) take();
      text(readText());
      ++count;
    }
    take();
    // The mask cannot hide an overflow: every parameter takes at least its end byte, so more than
    // 65535 of them make the action too long and endAction fails.
    patch16(countAt, static_cast<std::uint32_t>(count & 0xffff));
    std::size_t sizeAt = out_.size();
    u16(0);
    // Closes the action before the body is read. A failure here leaves the '{' unread, so the
    // skipping drops the body along with the header.
    endAction(at, line);
    openBlock();
    // body() runs while the arguments are evaluated, so patchSize, which reads the output's size
    // only once it is called, measures the finished body.
    patchSize(sizeAt, body(line), line, "the function body");
  }

  void function2(int line) {
    std::size_t at = beginAction(0x8e);
    text(functionName());
    expectPunct('(');
    struct Parameter {
      std::uint32_t reg;
      std::string name;
    };
    // Parameters are collected first because the text names the register count and flags after
    // them, while the output needs both before them. A parameter without "reg" gets register 0.
    std::vector<Parameter> params;
    while (!atPunct(')')) {
      if (!params.empty() && atPunct(',')) take();
      std::uint32_t reg = 0;
      if (atWord("reg")) {
        take();
        reg = static_cast<std::uint32_t>(readInteger(0, 255, "a register"));
      }
      params.push_back({reg, readText()});
    }
    take();
    if (!atWord("registers")) expected("'registers'");
    take();
    std::uint32_t registers = static_cast<std::uint32_t>(readInteger(0, 255, "a register count"));
    std::uint32_t flags = 0;
    if (atWord("flags")) {
      take();
      flags = readFlags(kFunctionFlags, 0xffff, "function flag");
    }
    u16(static_cast<std::uint32_t>(params.size() & 0xffff));
    u8(registers);
    u16(flags);
    for (const Parameter& p : params) {
      u8(p.reg);
      text(p.name);
    }
    std::size_t sizeAt = out_.size();
    u16(0);
    endAction(at, line);
    openBlock();
    patchSize(sizeAt, body(line), line, "the function body");
  }

  void with(int line) {
    std::size_t at = beginAction(0x94);
    std::size_t sizeAt = out_.size();
    u16(0);
    endAction(at, line);
    openBlock();
    patchSize(sizeAt, body(line), line, "the with body");
  }

  // try { ... } [catch "name" | catch reg N { ... }] [finally { ... }]
  void tryBlock(int line) {
    std::size_t at = beginAction(0x8f);
    std::size_t flagsAt = out_.size();
    u8(0);
    std::size_t trySizeAt = out_.size();
    u16(0);
    u16(0);
    u16(0);
    // The end of the fixed part: one flags byte and three 16-bit sizes for try, catch and finally.
    // The try part is written from here for now, and the operand is later inserted at this very
    // place.
    std::size_t catchOperandAt = out_.size();
    openBlock();
    // The catch operand is only known after the try part; leave the action open until then.
    std::size_t tryStart = out_.size();
    statements(1, line);
    --nesting_;
    std::size_t tryEnd = out_.size();

    std::uint32_t flags = 0;
    std::vector<std::uint8_t> catchOperand{0};  // the empty catch name
    std::size_t catchSize = 0, finallySize = 0;
    // Moves past line breaks only if one of the words follows; otherwise they stay and end the
    // statement as usual.
    skipNewlinesBefore("catch", "finally");
    int catchLine = peek().line;
    if (atWord("catch")) {
      take();
      flags |= 1;
      if (atWord("reg")) {
        take();
        flags |= 4;
        catchOperand = {static_cast<std::uint8_t>(readInteger(0, 255, "a register"))};
      } else {
        std::string name = readText();
        catchOperand.assign(name.begin(), name.end());
        catchOperand.push_back(0);
      }
      openBlock();
      std::size_t start = body(catchLine);
      catchSize = out_.size() - start;
      skipNewlinesBefore("finally", nullptr);
    }
    int finallyLine = peek().line;
    if (atWord("finally")) {
      take();
      flags |= 2;
      openBlock();
      std::size_t start = body(finallyLine);
      finallySize = out_.size() - start;
    }
    if (!(flags & 3)) error(line, "a try block needs a catch or a finally part");
    // Insert the catch operand before the try part, now that it is known; branch fixups and labels
    // that lie after the insertion point move with it.
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(catchOperandAt), catchOperand.begin(),
                catchOperand.end());
    // The fields patched below, and the positions that callers further out still hold, all lie
    // before the insertion point, so only labels and branch fixups need moving. The sizes stay
    // right because they are differences taken before the insertion.
    shiftAddresses(catchOperandAt, catchOperand.size());
    out_[flagsAt] = static_cast<std::uint8_t>(flags);
    checkedSize(trySizeAt, tryEnd - tryStart, line, "the try part");
    checkedSize(trySizeAt + 2, catchSize, catchLine, "the catch part");
    checkedSize(trySizeAt + 4, finallySize, finallyLine, "the finally part");
    // Covers the fixed 7 bytes and the operand, not the blocks. "catch reg 3" gives 7 + 1 = 8,
    // catch "e" gives 7 + 2 = 9, and without a catch part the empty name still takes one byte,
    // again 8.
    std::size_t length = catchOperandAt + catchOperand.size() - at - 2;
    if (length > 0xffff) {
      error(catchLine, "the catch name makes the action " + std::to_string(length) + " bytes long; an action holds at most 65535");
      return;
    }
    patch16(at, static_cast<std::uint32_t>(length));
  }

  void checkedSize(std::size_t at, std::size_t size, int line, std::string_view what) {
    if (size > 0xffff) {
      error(line, std::string(what) + " takes " + std::to_string(size) + " bytes; a size holds at most 65535");
      return;
    }
    patch16(at, static_cast<std::uint32_t>(size));
  }

  // Skips blank lines when a continuation keyword follows them (a '}' and its "catch" may stand on
  // separate lines).
  void skipNewlinesBefore(const char* a, const char* b) {
    // Looks ahead on a copy of the position. The loop needs no bounds check because the End token
    // is no Newline and always comes last.
    std::size_t p = pos_;
    while (tokens_[p].kind == TokenKind::Newline) ++p;
    const Token& t = tokens_[p];
    if (t.kind == TokenKind::Word && (t.text == a || (b && t.text == b))) pos_ = p;
  }

  void shiftAddresses(std::size_t from, std::size_t by) {
    for (auto& [name, label] : labels_)
      if (label.address >= from) label.address += by;
    for (BranchFixup& f : branches_) {
      if (f.at >= from) {
        f.at += by;
        f.next += by;
      }
    }
  }

  void resolveBranches() {
    for (const BranchFixup& f : branches_) {
      auto it = labels_.find(f.label);
      if (it == labels_.end()) {
        errors_.push_back({f.line, "undefined label '" + f.label + "'"});
        continue;
      }
      // For "loop: jump loop" at address 0 the offset field is at 3 and the next action at 5, so
      // the offset is 0 - 5 = -5, written as FB FF.
      std::int64_t offset = static_cast<std::int64_t>(it->second.address) - static_cast<std::int64_t>(f.next);
      if (offset < -32768 || offset > 32767) {
        errors_.push_back({f.line, "label '" + f.label + "' is " + std::to_string(offset) +
                                       " bytes away; a branch reaches -32768..32767"});
        continue;
      }
      patch16(f.at, static_cast<std::uint32_t>(offset) & 0xffff);
    }
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::vector<AssemblyError>& errors_;
  std::vector<std::uint8_t> out_;
  std::map<std::string, Label, std::less<>> labels_;
  std::vector<BranchFixup> branches_;
  // Lines that already have an error. resolveBranches adds to errors_ directly, so branch errors
  // are not held back by it.
  std::set<int> errorLines_;
  int nesting_ = 0;
};

}  // namespace

std::string ActionAssembly::errorText() const {
  // One line per error, each ending in a line break; the result is empty when there are no errors.
  std::string s;
  for (const AssemblyError& e : errors) s += "line " + std::to_string(e.line) + ": " + e.message + "\n";
  return s;
}

ActionAssembly assembleActions(std::string_view source) {
  ActionAssembly result;
  try {
    std::vector<Token> tokens;
    Lexer{source, tokens, result.errors}.run();
    std::vector<std::uint8_t> bytes = Assembler(std::move(tokens), result.errors).run();
    // Statements dropped halfway may have left partial bytes or unfilled placeholders behind, so
    // with even one error no output is handed over.
    if (result.errors.empty()) result.bytes = std::move(bytes);
    // Branch errors are added last, whatever their line, so the list is put in line order here;
    // the stable sort keeps errors of the same line in the order they were found.
    std::stable_sort(result.errors.begin(), result.errors.end(),
                     [](const AssemblyError& a, const AssemblyError& b) { return a.line < b.line; });
  } catch (const std::bad_alloc&) {
    result.bytes.clear();
    result.errors.push_back({0, "out of memory"});
  }
  return result;
}

// A view of the static table itself, so callers need not copy it or care about its lifetime.
std::span<const ActionMnemonic> actionMnemonics() { return kMnemonics; }
