/*
 * Turns a raw action code byte into the name of its action, or into null for a byte that has none.
 * A hand-kept list pairs codes with names, and a constructor spreads that list over a 256-slot
 * array during compilation. At run time a lookup is a single array read, with no search and no
 * setup call to make first.
 */
#include "core/script/opcodes.h"

namespace {

// The name points to a string literal, which lives as long as the program, so the pointer can be
// copied into the lookup table and handed to callers without anyone owning or freeing it.
struct ActionName {
  ActionCode code;
  const char* name;
};

// ORDER ACTION
constexpr ActionName kActionNames[] = {
    {ActionCode::End, "End"},
    {ActionCode::NextFrame, "NextFrame"},
    {ActionCode::PreviousFrame, "PreviousFrame"},
    {ActionCode::Play, "Play"},
    {ActionCode::Stop, "Stop"},
    {ActionCode::ToggleQuality, "ToggleQuality"},
    {ActionCode::StopSounds, "StopSounds"},
    {ActionCode::AddNumbers, "AddNumbers"},
    {ActionCode::Subtract, "Subtract"},
    {ActionCode::Multiply, "Multiply"},
    {ActionCode::Divide, "Divide"},
    {ActionCode::NumbersEqual, "NumbersEqual"},
    {ActionCode::NumbersLess, "NumbersLess"},
    {ActionCode::LogicalAnd, "LogicalAnd"},
    {ActionCode::LogicalOr, "LogicalOr"},
    {ActionCode::LogicalNot, "LogicalNot"},
    {ActionCode::TextsEqual, "TextsEqual"},
    {ActionCode::TextLength, "TextLength"},
    {ActionCode::Substring, "Substring"},
    {ActionCode::Pop, "Pop"},
    {ActionCode::ToInteger, "ToInteger"},
    {ActionCode::GetVariable, "GetVariable"},
    {ActionCode::SetVariable, "SetVariable"},
    {ActionCode::SetTargetFromStack, "SetTargetFromStack"},
    {ActionCode::ConcatTexts, "ConcatTexts"},
    {ActionCode::GetClipProperty, "GetClipProperty"},
    {ActionCode::SetClipProperty, "SetClipProperty"},
    {ActionCode::DuplicateClip, "DuplicateClip"},
    {ActionCode::RemoveClip, "RemoveClip"},
    {ActionCode::Trace, "Trace"},
    {ActionCode::StartDrag, "StartDrag"},
    {ActionCode::EndDrag, "EndDrag"},
    {ActionCode::TextLess, "TextLess"},
    {ActionCode::Throw, "Throw"},
    {ActionCode::Cast, "Cast"},
    {ActionCode::Implements, "Implements"},
    {ActionCode::Random, "Random"},
    {ActionCode::MultibyteLength, "MultibyteLength"},
    {ActionCode::CharCode, "CharCode"},
    {ActionCode::CharFromCode, "CharFromCode"},
    {ActionCode::GetTime, "GetTime"},
    {ActionCode::MultibyteSubstring, "MultibyteSubstring"},
    {ActionCode::MultibyteCharCode, "MultibyteCharCode"},
    {ActionCode::MultibyteCharFromCode, "MultibyteCharFromCode"},
    {ActionCode::DeleteMember, "DeleteMember"},
    {ActionCode::DeleteVariable, "DeleteVariable"},
    {ActionCode::DefineLocal, "DefineLocal"},
    {ActionCode::CallFunction, "CallFunction"},
    {ActionCode::Return, "Return"},
    {ActionCode::Modulo, "Modulo"},
    {ActionCode::NewObject, "NewObject"},
    {ActionCode::DeclareLocal, "DeclareLocal"},
    {ActionCode::InitArray, "InitArray"},
    {ActionCode::InitObject, "InitObject"},
    {ActionCode::TypeOf, "TypeOf"},
    {ActionCode::TargetPath, "TargetPath"},
    {ActionCode::EnumerateVariable, "EnumerateVariable"},
    {ActionCode::Add, "Add"},
    {ActionCode::Less, "Less"},
    {ActionCode::Equals, "Equals"},
    {ActionCode::ToNumber, "ToNumber"},
    {ActionCode::ToText, "ToText"},
    {ActionCode::Duplicate, "Duplicate"},
    {ActionCode::Swap, "Swap"},
    {ActionCode::GetMember, "GetMember"},
    {ActionCode::SetMember, "SetMember"},
    {ActionCode::Increment, "Increment"},
    {ActionCode::Decrement, "Decrement"},
    {ActionCode::CallMethod, "CallMethod"},
    {ActionCode::NewMethod, "NewMethod"},
    {ActionCode::InstanceOf, "InstanceOf"},
    {ActionCode::EnumerateObject, "EnumerateObject"},
    {ActionCode::BitAnd, "BitAnd"},
    {ActionCode::BitOr, "BitOr"},
    {ActionCode::BitXor, "BitXor"},
    {ActionCode::ShiftLeft, "ShiftLeft"},
    {ActionCode::ShiftRight, "ShiftRight"},
    {ActionCode::ShiftRightUnsigned, "ShiftRightUnsigned"},
    {ActionCode::StrictEquals, "StrictEquals"},
    {ActionCode::Greater, "Greater"},
    {ActionCode::TextGreater, "TextGreater"},
    {ActionCode::Extends, "Extends"},
    {ActionCode::GotoFrame, "GotoFrame"},
    {ActionCode::GetUrl, "GetUrl"},
    {ActionCode::StoreRegister, "StoreRegister"},
    {ActionCode::ConstantPool, "ConstantPool"},
    {ActionCode::NoEffect, "NoEffect"},
    {ActionCode::WaitForFrame, "WaitForFrame"},
    {ActionCode::SetTarget, "SetTarget"},
    {ActionCode::GotoLabel, "GotoLabel"},
    {ActionCode::WaitForFrameFromStack, "WaitForFrameFromStack"},
    {ActionCode::DefineRegisterFunction, "DefineRegisterFunction"},
    {ActionCode::Try, "Try"},
    {ActionCode::With, "With"},
    {ActionCode::Push, "Push"},
    {ActionCode::Jump, "Jump"},
    {ActionCode::GetUrlFromStack, "GetUrlFromStack"},
    {ActionCode::DefineFunction, "DefineFunction"},
    {ActionCode::If, "If"},
    {ActionCode::CallFrame, "CallFrame"},
    {ActionCode::GotoFrameFromStack, "GotoFrameFromStack"},
};
// The array size is deduced from the rows, so a row added or lost stops the build until this
// number agrees. A new action needs three edits: the enum value, its row and this count.
static_assert(sizeof(kActionNames) / sizeof(kActionNames[0]) == 101, "one name per ActionCode");

// Indexed by the code byte itself. The empty initializer makes the slots null before the
// constructor body runs, and codes without a row keep that null.
struct NameTable {
  const char* names[256] = {};
  constexpr NameTable() {
    // Slots are addressed by code, so row order does not affect the result: the Push row has code
    // 0x96 and fills slot 150. If two rows shared a code, the later name would stay.
    for (const ActionName& entry : kActionNames) names[static_cast<uint8_t>(entry.code)] = entry.name;
  }
};
// Being constexpr, the table is ready before any run-time initializer of another global could ask
// for a name.
constexpr NameTable kNameTable;

}  // namespace

// No range check is needed, as a uint8_t cannot exceed 255, the last slot. Callers must expect
// null: 0x17 gives Pop, while 0x16 has no row.
const char* actionCodeName(uint8_t code) { return kNameTable.names[code]; }
