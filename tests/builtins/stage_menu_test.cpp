// The stage's menu flag set from script tells the host, once per change.
#include "tests/script/clip_fixture.h"

#include <string>
#include <vector>

using namespace cliptest;

namespace {

// Searching backwards from position 0 can match at the start alone, so this is a prefix test.
// Other host calls are dropped.
std::vector<std::string> hostCommands(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.rfind("command ", 0) == 0) out.push_back(c);
  return out;
}

TEST(StageMenuFlag, TheHostHearsOfEachChangeAndOfNothingElse) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  // Loading may have made calls of its own; they must not count.
  tree.host.calls.clear();
  auto set = [&](const char* value) {
    // Reads the flag back after setting it, so the answer is the player's converted value: "x"
    // comes back as true.
    tree.run(&tree.host.rootMovie, std::string("push \"Stage\"\nget_variable\npush \"showMenu\", ") + value +
                                       "\nset_member\npush \"r\", \"Stage\"\nget_variable\npush \"showMenu\"\n"
                                       "get_member\nset_variable");
    return tree.variable(&tree.host.rootMovie, "r");
  };
  // The flag starts set: setting it again tells nobody.
  EXPECT_EQ(set("true"), "true");
  EXPECT_EQ(set("false"), "false");
  EXPECT_EQ(set("0"), "false");
  EXPECT_EQ(set("\"\""), "false");
  EXPECT_EQ(set("1"), "true");
  EXPECT_EQ(set("\"x\""), "true");
  // Six sets make two changes, at the second and the fifth; repeats in between stay silent.
  EXPECT_EQ(hostCommands(tree.host.calls),
            (std::vector<std::string>{"command host:menu false", "command host:menu true"}));
  EXPECT_EQ(tree.host.fullMenu, 1);
}

}  // namespace
