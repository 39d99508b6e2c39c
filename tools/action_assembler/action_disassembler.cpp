#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tools/action_assembler/action_assembler.h"

// Writes assembler text for action bytes. Whatever does not decode cleanly into a mnemonic (unknown
// codes, lengths that do not match the operands, bodies that run past their enclosing block) is
// written with "action" or "bytes", so the text always assembles back to the same bytes.

namespace {

using Bytes = std::span<const std::uint8_t>;

const ActionMnemonic* mnemonicFor(std::uint8_t code) {
  for (const ActionMnemonic& m : actionMnemonics())
    if (m.code == code) return &m;
  return nullptr;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out.push_back(ch);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
    }
  }
  return out + "\"";
}

std::string hexByte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

// Reads operand fields; any read past the end marks the reader bad.
struct Fields {
  Bytes b;
  std::size_t p = 0;
  bool bad = false;

  bool has(std::size_t n) {
    if (p + n > b.size()) bad = true;
    return !bad;
  }
  std::uint32_t u8() { return has(1) ? b[p++] : 0; }
  std::uint32_t u16() {
    if (!has(2)) return 0;
    std::uint32_t v = b[p] | (b[p + 1] << 8);
    p += 2;
    return v;
  }
  std::string text() {
    std::size_t q = p;
    while (q < b.size() && b[q] != 0) ++q;
    if (q >= b.size()) {
      bad = true;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(b.data() + p), q - p);
    p = q + 1;
    return s;
  }
  bool done() const { return !bad && p == b.size(); }
};

std::string numberText(double v) {
  if (v != v) return "NaN";
  if (v == std::numeric_limits<double>::infinity()) return "Infinity";
  if (v == -std::numeric_limits<double>::infinity()) return "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The assembler's limit; deeper blocks are written as their header actions alone.
constexpr int kMaxBlockNesting = 200;

bool isBlock(ActionOperands o) {
  return o == ActionOperands::Function || o == ActionOperands::Function2 || o == ActionOperands::With ||
         o == ActionOperands::Try;
}

class Disassembler {
 public:
  explicit Disassembler(Bytes code) : code_(code) {}

  std::string run() {
    region(0, code_.size(), 0);
    std::set<std::size_t> labelled;
    for (Line& l : lines_) {
      if (!l.branch) continue;
      if (starts_.count(l.target) || l.target == code_.size()) {
        labelled.insert(l.target);
        l.text += " at_" + std::to_string(l.target);
      } else {
        l.text += " " + std::to_string(l.offset);
      }
    }
    std::string out;
    std::set<std::size_t> placed;
    for (const Line& l : lines_) {
      if (l.actionStart && labelled.count(l.address) && placed.insert(l.address).second)
        out += "at_" + std::to_string(l.address) + ":\n";
      out += std::string(2 * l.depth, ' ') + l.text + "\n";
    }
    if (labelled.count(code_.size()) && !placed.count(code_.size()))
      out += "at_" + std::to_string(code_.size()) + ":\n";
    return out;
  }

 private:
  struct Line {
    std::size_t address;
    int depth;
    std::string text;
    bool actionStart = false;
    bool branch = false;
    std::size_t target = 0;
    int offset = 0;
  };

  void emit(std::size_t address, int depth, std::string text, bool actionStart) {
    lines_.push_back({address, depth, std::move(text), actionStart});
    if (actionStart) starts_.insert(address);
  }

  void rawBytes(std::size_t from, std::size_t to, int depth) {
    for (std::size_t p = from; p < to; p += 16) {
      std::string s = "bytes";
      for (std::size_t i = p; i < to && i < p + 16; ++i) s += " " + hexByte(code_[i]);
      emit(p, depth, s, false);
    }
  }

  // Actions in [from, to).
  void region(std::size_t from, std::size_t to, int depth) {
    std::size_t p = from;
    while (p < to) {
      std::uint8_t code = code_[p];
      if (code < 0x80) {
        const ActionMnemonic* m = mnemonicFor(code);
        emit(p, depth, m ? m->name : "action " + hexByte(code), true);
        ++p;
        continue;
      }
      if (p + 3 > to) break;
      std::size_t length = code_[p + 1] | (code_[p + 2] << 8);
      if (p + 3 + length > to) break;
      p = action(p, length, to, depth);
    }
    if (p < to) rawBytes(p, to, depth);
  }

  // One action of code 0x80 or more whose operands lie within the region; answers the next position.
  std::size_t action(std::size_t at, std::size_t length, std::size_t to, int depth) {
    std::uint8_t code = code_[at];
    std::size_t next = at + 3 + length;
    Fields f{code_.subspan(at + 3, length)};
    const ActionMnemonic* m = mnemonicFor(code);
    bool blockFits = depth < kMaxBlockNesting;
    if (m && (blockFits || !isBlock(m->operands))) {
      switch (m->operands) {
        case ActionOperands::Function: {
          std::string name = f.text();
          std::uint32_t count = f.u16();
          std::string params;
          for (std::uint32_t i = 0; i < count && !f.bad; ++i) params += (i ? ", " : "") + quoted(f.text());
          std::size_t size = f.u16();
          if (f.done() && next + size <= to)
            return block(at, next, size, depth,
                         "function " + (name.empty() ? "" : quoted(name) + " ") + "(" + params + ") {");
          break;
        }
        case ActionOperands::Function2: {
          std::string name = f.text();
          std::uint32_t count = f.u16();
          std::uint32_t registers = f.u8();
          std::uint32_t flags = f.u16();
          std::string params;
          for (std::uint32_t i = 0; i < count && !f.bad; ++i) {
            std::uint32_t reg = f.u8();
            params += (i ? ", " : "") + (reg ? "reg " + std::to_string(reg) + " " : std::string()) + quoted(f.text());
          }
          std::size_t size = f.u16();
          if (f.done() && next + size <= to) {
            std::string header = "function2 " + (name.empty() ? "" : quoted(name) + " ") + "(" + params +
                                 ") registers " + std::to_string(registers);
            if (flags) header += " flags " + hexFlags(flags);
            return block(at, next, size, depth, header + " {");
          }
          break;
        }
        case ActionOperands::With: {
          std::size_t size = f.u16();
          if (f.done() && next + size <= to) return block(at, next, size, depth, "with {");
          break;
        }
        case ActionOperands::Try: {
          std::size_t r = tryBlock(at, f, next, to, depth);
          if (r) return r;
          break;
        }
        default: {
          std::string text = operands(*m, f, at, next);
          if (!text.empty()) {
            // Only a form that assembles back to these very bytes is kept.
            ActionAssembly a = assembleActions(text);
            if (a.ok() && a.bytes.size() == next - at &&
                std::equal(a.bytes.begin(), a.bytes.end(), code_.begin() + static_cast<std::ptrdiff_t>(at))) {
              emit(at, depth, text, true);
              if (m->operands == ActionOperands::Branch) {
                Line& l = lines_.back();
                l.text = m->name;
                l.branch = true;
                l.offset = static_cast<std::int16_t>(code_[at + 3] | (code_[at + 4] << 8));
                l.target = static_cast<std::size_t>(static_cast<std::int64_t>(next) + l.offset);
              }
              return next;
            }
          }
          break;
        }
      }
    }
    std::string s = "action " + hexByte(code);
    for (std::size_t i = at + 3; i < next; ++i) s += " " + hexByte(code_[i]);
    emit(at, depth, s, true);
    return next;
  }

  static std::string hexFlags(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
  }

  // The text of an action with plain operands; empty when they do not decode.
  std::string operands(const ActionMnemonic& m, Fields& f, std::size_t at, std::size_t next) {
    std::string s = m.name;
    switch (m.operands) {
      case ActionOperands::Empty: break;
      case ActionOperands::Frame: s += " " + std::to_string(f.u16()); break;
      case ActionOperands::UrlAndTarget: {
        std::string url = f.text();
        s += " " + quoted(url) + ", " + quoted(f.text());
        break;
      }
      case ActionOperands::Register:
      case ActionOperands::Skip: s += " " + std::to_string(f.u8()); break;
      case ActionOperands::Pool: {
        std::uint32_t count = f.u16();
        for (std::uint32_t i = 0; i < count && !f.bad; ++i) s += (i ? ", " : " ") + quoted(f.text());
        break;
      }
      case ActionOperands::FrameAndSkip: {
        std::uint32_t frame = f.u16();
        s += " " + std::to_string(frame) + ", " + std::to_string(f.u8());
        break;
      }
      case ActionOperands::Text: s += " " + quoted(f.text()); break;
      case ActionOperands::Method: s += " " + hexByte(static_cast<std::uint8_t>(f.u8())); break;
      case ActionOperands::Branch: s += " " + std::to_string(static_cast<std::int16_t>(f.u16())); break;
      case ActionOperands::GotoFlags: {
        std::uint32_t flags = f.u8();
        if (flags & ~3u) return {};
        if (flags & 1) s += " play";
        if (flags & 2) s += " bias " + std::to_string(f.u16());
        break;
      }
      case ActionOperands::Push: {
        if (f.b.empty()) return {};
        bool first = true;
        while (!f.bad && f.p < f.b.size()) {
          s += first ? " " : ", ";
          first = false;
          s += pushValue(f);
        }
        break;
      }
      default: return {};
    }
    (void)at;
    (void)next;
    return f.done() ? s : std::string();
  }

  static std::string pushValue(Fields& f) {
    std::uint32_t type = f.u8();
    switch (type) {
      case 0: return quoted(f.text());
      case 1: {
        if (!f.has(4)) return {};
        std::uint32_t bits = f.b[f.p] | (f.b[f.p + 1] << 8) | (f.b[f.p + 2] << 16) | (std::uint32_t{f.b[f.p + 3]} << 24);
        f.p += 4;
        return "float " + numberText(std::bit_cast<float>(bits));
      }
      case 2: return "null";
      case 3: return "undefined";
      case 4: return "reg " + std::to_string(f.u8());
      case 5: {
        std::uint32_t v = f.u8();
        if (v > 1) f.bad = true;
        return v ? "true" : "false";
      }
      case 6: {
        if (!f.has(8)) return {};
        auto half = [&](std::size_t q) {
          return f.b[q] | (f.b[q + 1] << 8) | (f.b[q + 2] << 16) | (std::uint32_t{f.b[q + 3]} << 24);
        };
        std::uint64_t bits = (std::uint64_t{half(f.p)} << 32) | half(f.p + 4);
        f.p += 8;
        return numberText(std::bit_cast<double>(bits));
      }
      case 7: {
        if (!f.has(4)) return {};
        std::uint32_t bits = f.b[f.p] | (f.b[f.p + 1] << 8) | (f.b[f.p + 2] << 16) | (std::uint32_t{f.b[f.p + 3]} << 24);
        f.p += 4;
        return std::to_string(static_cast<std::int32_t>(bits));
      }
      case 8: return "pool " + std::to_string(f.u8());
      case 9: return "pool16 " + std::to_string(f.u16());
      default: return "type " + std::to_string(type);
    }
  }

  std::size_t block(std::size_t at, std::size_t bodyStart, std::size_t size, int depth, std::string header) {
    emit(at, depth, std::move(header), true);
    region(bodyStart, bodyStart + size, depth + 1);
    emit(bodyStart + size, depth, "}", false);
    return bodyStart + size;
  }

  // Answers the position after the whole try statement, or 0 when it is written raw.
  std::size_t tryBlock(std::size_t at, Fields& f, std::size_t next, std::size_t to, int depth) {
    std::uint32_t flags = f.u8();
    std::size_t trySize = f.u16(), catchSize = f.u16(), finallySize = f.u16();
    std::string catchOperand;
    std::uint32_t catchRegister = 0;
    if (flags & 4) catchRegister = f.u8();
    else catchOperand = f.text();
    if (!f.done() || (flags & ~7u) || !(flags & 3)) return 0;
    if (!(flags & 1) && (catchSize || (flags & 4) || !catchOperand.empty())) return 0;
    if (!(flags & 2) && finallySize) return 0;
    if (next + trySize + catchSize + finallySize > to) return 0;
    emit(at, depth, "try {", true);
    std::size_t p = next;
    region(p, p + trySize, depth + 1);
    p += trySize;
    if (flags & 1) {
      std::string c = (flags & 4) ? "reg " + std::to_string(catchRegister) : quoted(catchOperand);
      emit(p, depth, "} catch " + c + " {", false);
      region(p, p + catchSize, depth + 1);
      p += catchSize;
    }
    if (flags & 2) {
      emit(p, depth, "} finally {", false);
      region(p, p + finallySize, depth + 1);
      p += finallySize;
    }
    emit(p, depth, "}", false);
    return p;
  }

  Bytes code_;
  std::vector<Line> lines_;
  std::set<std::size_t> starts_;
};

}  // namespace

std::string disassembleActions(std::span<const std::uint8_t> code) { return Disassembler(code).run(); }
