#pragma once
// The natives of the built-in classes: Object and Function, the conversions, Number,
// Boolean, the global functions, Date, Array, String, the ASCII case change and Math. Each is
// a NativeFunction whose selector picks the operation; the class library binds them by
// class number (core/script/native_binding.cpp).
#include <cstdint>

struct NativeCall;
class Interpreter;
class ScriptObject;
class ScriptValue;

void objectNative(NativeCall* call);
void conversionNative(NativeCall* call);
void numberNative(NativeCall* call);
void booleanNative(NativeCall* call);
void globalFunctionsNative(NativeCall* call);
void falseNative(NativeCall* call);
void dateNative(NativeCall* call);
void arrayNative(NativeCall* call);
void stringNative(NativeCall* call);
void changeCaseNative(NativeCall* call);
void mathNative(NativeCall* call);

// Frees an object's native block (Number and Date objects).
void freeNativeBlock(ScriptObject* object, std::uintptr_t nativeData);
// Releases the text record of a String object.
void stringFinalizer(ScriptObject* object, std::uintptr_t nativeData);

// The interpreter that serves the call's engine, or null (then the natives do nothing).
Interpreter* interpreterOf(NativeCall* call);

// The object of a value; a primitive's box lives in holder, so the object stays valid for as
// long as holder does. Null for Null, Undefined and clips without an object.
ScriptObject* heldObject(Interpreter* in, const ScriptValue& value, ScriptValue& holder);

// The text that join and the old split style use when none is given.
inline constexpr char kDefaultSeparator[] = ",";
inline constexpr char16_t kDefaultSeparatorUnits[] = u",";
