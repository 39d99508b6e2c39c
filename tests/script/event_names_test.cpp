// Handler names by event index: clip handler methods, the key-code event and the text-field
// notifications, compared ignoring ASCII case.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/script/script_names.h"

namespace {

std::string upper(const char* text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(EventHandlerNames, ClipHandlersOnlyByName) {
  for (int index = 0; index < kEventHandlerCount; ++index) {
    const char* name = eventHandlerName(index);
    ASSERT_NE(name, nullptr) << index;
    const bool clipHandler = index <= 16 || index == 18;
    EXPECT_EQ(isClipHandlerIndex(index), clipHandler) << index;
    EXPECT_EQ(isTextFieldNotificationIndex(index), index == 19 || index == 20) << index;
    EXPECT_EQ(eventHandlerIndex(name), index) << name;
    EXPECT_EQ(eventHandlerIndex(upper(name).c_str()), index) << name;
    // The key-code event and the two notifications are no clip methods.
    EXPECT_EQ(eventHandlerIndexByName(name), clipHandler ? index : -1) << name;
    EXPECT_EQ(eventHandlerIndexByName(upper(name).c_str()), clipHandler ? index : -1) << name;
  }
  EXPECT_EQ(kEventHandlerNames[kEventHandlerCount], nullptr);
  EXPECT_EQ(eventHandlerName(-1), nullptr);
  EXPECT_EQ(eventHandlerName(kEventHandlerCount), nullptr);
  EXPECT_EQ(eventHandlerIndexByName("onNothing"), -1);
  EXPECT_EQ(eventHandlerIndexByName(""), -1);
}

}  // namespace
