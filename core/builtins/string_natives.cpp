// String, the ASCII case change and Math.
#include <cmath>
#include <cstring>
#include <string>

#include "core/builtins/builtin_natives.h"
#include "core/builtins/math_functions.h"
#include "core/builtins/text_functions.h"
#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/random.h"
#include "core/foundation/string_buffer.h"
#include "core/foundation/utf16_string.h"
#include "core/movie/timeline.h"
#include "core/player/core_context.h"
#include "core/script/interpreter.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"

namespace {

// Turns a 31-bit random value into [0, 1).
constexpr double kRandomScale = 1.0 / 2147483648.0;

// The this value's text, released at the end of the call.
struct CallText {
  Utf16String text;
  CallText(Interpreter* in, const ScriptValue& value) { in->toUtf16String(value, text); }
  ~CallText() { text.release(); }
  int32_t length() const { return text.length(); }
  // Replaces a null character pointer with an empty text, so the search and split functions get a
  // valid pointer even when the length is 0.
  const char16_t* units() const { return text.chars() ? text.chars() : u""; }
};

// An argument passed as undefined counts as missing, while null counts as given and is converted.
bool given(NativeCall* call, int i) { return call->argumentCount > i && !call->arguments[i].isUndefined(); }

// The result adopts the piece, so it must not be released here.
void answerRange(NativeCall* call, const Utf16String& text, int32_t start, int32_t end) {
  Utf16String piece = text.substring(start, end);
  call->result.adoptUtf16String(piece);
}

// initFromUtf16 gets no count, so the units are first copied into a string that ends with a zero.
// A zero unit within the range would end the text early.
void answerUnits(NativeCall* call, const char16_t* units, int32_t count, int version) {
  std::u16string copy(units, units + count);
  Utf16String s;
  s.initFromUtf16(copy.c_str(), version);
  call->result.adoptUtf16String(s);
}

// Works in two ways: a plain call answers the converted text itself, while construction stores it
// in this object. The reference to the text ends up in exactly one place: the result, the object,
// or released.
void construct(NativeCall* call, Interpreter* in) {
  Utf16String text;
  if (call->argumentCount > 0) in->toUtf16String(call->arguments[0], text);
  else text.initEmpty();
  if (!call->resultIsThis) {
    call->result.adoptUtf16String(text);
    return;
  }
  ScriptObject* object = call->thisValue.isObject() ? call->thisValue.object : nullptr;
  if (!object || !text.data) {
    text.release();
    return;
  }
  // The object may already carry native data, for instance when the constructor runs on it again.
  // Its finalizer has to run before the data is overwritten, or the old data would never be given
  // back.
  if (object->finalizer) object->finalizer(object, object->nativeData);
  object->nativeData = reinterpret_cast<std::uintptr_t>(text.data);  // the reference moves in
  object->finalizer = stringFinalizer;
  object->kind = ObjectKind::StringObject;
  ScriptValue length;
  // text still points to the data the object now owns, so it can be read here but must not be
  // released. The length is stored once as a property, not computed on each read.
  length.setNumber(text.length());
  object->setProperty(call->engine->wellKnown(WellKnownName::Length), length, false,
                      PropertyFlags::DontEnumerate | PropertyFlags::DontDelete);
}

void split(NativeCall* call, Interpreter* in, const CallText& self) {
  int version = in->runningVersion();
  SplitRequest request{};
  // Code without a timeline or a movie gets the new rules whatever its version.
  request.newStyle = version >= 6 || !call->timeline || !call->timeline->movie;
  request.separatorGiven = given(call, 0);
  Utf16String separator;
  if (request.separatorGiven) {
    in->toUtf16String(call->arguments[0], separator);
    request.separator = separator.chars() ? separator.chars() : u"";
    request.separatorLength = separator.length();
  } else {
    // Matters for the old style only, which splits at this default unit. The new style sees that
    // separatorGiven is false and keeps the text whole.
    request.separator = kDefaultSeparatorUnits;
    request.separatorLength = 1;
  }
  request.limitGiven = given(call, 1);
  if (request.limitGiven) request.limit = in->toInt32(call->arguments[1]);
  std::vector<TextPiece> pieces = splitText(self.units(), self.length(), request);
  // The request only points into the separator, so this release has to wait until splitText is
  // done. The pieces are positions in self.text and do not depend on it.
  separator.release();
  if (!call->result.setNewArray(call->engine)) return;
  ScriptObject* array = call->result.object;
  for (const TextPiece& p : pieces) {
    ScriptValue element;
    Utf16String piece = self.text.substring(p.start, p.end);
    element.adoptUtf16String(piece);
    array->appendElement(element, 0);
  }
}

// Each code is cut to its low 16 bits, so 65601 gives the same character as 65.
void fromCharCodes(NativeCall* call, Interpreter* in) {
  int version = in->runningVersion();
  if (version >= 6) {
    std::u16string units;
    for (int i = 0; i < call->argumentCount; ++i)
      units += static_cast<char16_t>(in->toInt32(call->arguments[i]) & 0xFFFF);
    // Texts end at a zero unit, so a code 0 ends the text here.
    Utf16String s;
    s.initFromUtf16(units.c_str(), version);
    call->result.adoptUtf16String(s);
    return;
  }
  // Older code: one byte per code below 256, two (high first) above; read in the code page.
  std::string bytes;
  for (int i = 0; i < call->argumentCount; ++i) {
    uint32_t code = static_cast<uint32_t>(in->toInt32(call->arguments[i])) & 0xFFFF;
    // A code of 0x82A0 adds the bytes 0x82 and 0xA0, while 65 adds one byte. As setString gets a
    // plain C string, a zero byte ends the text.
    if (code >= 256) bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
  }
  call->result.setString(bytes.c_str(), version);
}

}  // namespace

// Rebuilds a handle around the pointer that construct stored and releases it, which gives back the
// one reference the object held.
void stringFinalizer(ScriptObject*, std::uintptr_t nativeData) {
  Utf16String s;
  s.data = reinterpret_cast<Utf16StringData*>(nativeData);
  s.release();
}

void stringNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  // Selectors 0 and 14 do not need the text of the this value, so they run before it is converted.
  // For the rest, self releases the text on every way out, the early returns included.
  if (call->selector == 0) {
    construct(call, in);
    return;
  }
  if (call->selector == 14) {
    fromCharCodes(call, in);
    return;
  }
  CallText self(in, call->thisValue);
  int32_t length = self.length();
  int n = call->argumentCount;
  switch (call->selector) {
    case 1:
      call->result.setUtf16String(self.text);
      break;
    case 2:
      // Unlike selector 1, which converts anything, this leaves the result unset for an object
      // that is not a String object.
      if (call->thisValue.isObject() && call->thisValue.object->kind != ObjectKind::StringObject) return;
      call->result.setUtf16String(self.text);
      break;
    case 3:
    case 4: {
      Utf16String copy;
      // The copy has its own reference, which the result adopts, while self still releases the
      // original.
      copy.initShared(self.text);
      if (call->selector == 3) copy.toUpperCase();
      else copy.toLowerCase();
      call->result.adoptUtf16String(copy);
      break;
    }
    case 5: {
      int32_t i = n > 0 ? in->toInt32(call->arguments[0]) : 0;
      // A position outside the text answers an empty text: for "abc" both -1 and 3 do. Without an
      // argument the position is 0.
      if (i < 0 || i >= length) answerUnits(call, u"", 0, in->runningVersion());
      else answerRange(call, self.text, i, i + 1);
      break;
    }
    case 6: {
      int32_t i = n > 0 ? in->toInt32(call->arguments[0]) : 0;
      call->result.setNumber(self.text.charCodeAt(i));
      break;
    }
    case 7: {
      Utf16String all;
      all.initShared(self.text);
      for (int i = 0; i < n; ++i) {
        Utf16String piece;
        in->toUtf16String(call->arguments[i], piece);
        all.append(piece);
        piece.release();
      }
      call->result.adoptUtf16String(all);
      break;
    }
    case 8:
    case 9: {
      if (n < 1) return;
      Utf16String search;
      in->toUtf16String(call->arguments[0], search);
      // hasFrom is passed on because a missing start means different things: findText begins at 0,
      // findLastText at the last place where a match fits.
      bool hasFrom = given(call, 1);
      int32_t from = hasFrom ? in->toInt32(call->arguments[1]) : 0;
      const char16_t* units = search.chars() ? search.chars() : u"";
      int32_t answer = call->selector == 8 ? findText(self.units(), length, units, search.length(), hasFrom, from)
                                           : findLastText(self.units(), length, units, search.length(), hasFrom, from);
      search.release();
      call->result.setNumber(answer);
      break;
    }
    case 10:
    case 11:
    case 13: {
      if (n < 1) return;
      int32_t start = in->toInt32(call->arguments[0]);
      int32_t end = length;
      if (call->selector == 13) {
        // Selector 13 takes a start and a count. With length 5, a start of -2 becomes 3, and a
        // count of 1 makes the end 4. The start must be settled before the count is added.
        if (start < 0) start = start + length < 0 ? 0 : start + length;
        int32_t count = given(call, 1) ? in->toInt32(call->arguments[1]) : length;
        // A start of 3 with a count of 2147483647 would overflow 32 bits, so the sum is made in 64
        // and held at the limits. The clamp below then cuts it to the length.
        int64_t sum = int64_t{start} + count;
        end = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
      } else if (given(call, 1)) {
        end = in->toInt32(call->arguments[1]);
      }
      // The two differ for reversed and negative positions. For "abcde" with 3 and 1, selector 11
      // swaps them and answers "bc", while selector 10 answers an empty text.
      if (call->selector == 11) clampSubstringRange(start, end, length);
      else clampSliceRange(start, end, length);
      answerRange(call, self.text, start, end);
      break;
    }
    case 12:
      split(call, in, self);
      break;
    default:
      break;
  }
}

void changeCaseNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  char* text = in->toText(call->thisValue);
  if (!text) return;
  int version = in->runningVersion();
  // The buffer from toText belongs to this call, so it can be changed in place; it is freed only
  // after setString has read it. Versions below 6 use the code page rules.
  changeAsciiCase(text, call->selector == 0, version < 6);
  call->result.setString(text, version);
  freeMemory(text);
}

void mathNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  int n = call->argumentCount;
  // A missing argument becomes NaN, which most functions then pass through. Both arguments are
  // converted whichever selector runs, so a conversion with side effects happens even for a
  // function that ignores it.
  double x = n > 0 ? in->toNumber(call->arguments[0]) : makeNaN();
  double y = n > 1 ? in->toNumber(call->arguments[1]) : makeNaN();
  double r;
  switch (call->selector) {
    case 0: r = mathAbs(x); break;
    // Only the first two arguments count. No argument gives infinity, the neutral start for a
    // minimum, and a single one gives NaN because y is then NaN. Selector 2 mirrors this with
    // minus infinity.
    case 1: r = n == 0 ? makeInfinity() : (std::isnan(x) || std::isnan(y)) ? makeNaN() : x >= y ? y : x; break;
    case 2: r = n == 0 ? -makeInfinity() : (std::isnan(x) || std::isnan(y)) ? makeNaN() : x > y ? x : y; break;
    case 3: r = mathSin(x); break;
    case 4: r = mathCos(x); break;
    case 5: r = mathAtan2(x, y); break;
    case 6: r = mathTan(x); break;
    case 7: r = mathExp(x); break;
    case 8: r = mathLog(x); break;
    case 9: r = mathSqrt(x); break;
    case 10: r = roundNumber(x); break;
    case 11: r = call->engine->core->random.next() * kRandomScale; break;
    case 12: r = mathFloor(x); break;
    case 13: r = mathCeil(x); break;
    case 14: r = mathAtan(x); break;
    case 15: r = mathAsin(x); break;
    case 16: r = mathAcos(x); break;
    case 17: r = mathPow(x, y); break;
    // These two answer a boolean and so return before setNumber. Without an argument x is NaN,
    // which gives true here and false for selector 19.
    case 18: call->result.setBoolean(std::isnan(x)); return;
    case 19: call->result.setBoolean(std::isfinite(x)); return;
    default: return;
  }
  call->result.setNumber(r);
}
