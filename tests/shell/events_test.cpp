// The page's listeners as the shell tracks them, and the script that delivers an event.

#include "shell/events.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Events, TracksListenersByEvent) {
    shell::EventListeners l;
    l.listen("job://progress", 3);
    l.listen("job://progress", 1);
    l.listen("chain://state", 2);
    EXPECT_EQ(l.listeners_of("job://progress"), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_TRUE(l.unlisten("job://progress", 1));
    EXPECT_FALSE(l.unlisten("job://progress", 1));
    EXPECT_FALSE(l.unlisten("chain://state", 3));
    EXPECT_EQ(l.listeners_of("job://progress"), (std::vector<std::uint64_t>{3}));
    EXPECT_TRUE(l.listeners_of("nothing").empty());
    l.clear();
    EXPECT_TRUE(l.listeners_of("chain://state").empty());
}

TEST(Events, WritesTheDeliveryScript) {
    EXPECT_EQ(
        shell::event_delivery_script("job://progress", R"({"id":"a"})", {1, 7}),
        R"(window.__MORVELL_IPC__&&window.__MORVELL_IPC__.deliver("job://progress",{"id":"a"},[1,7]);)");
    // Names come from the page too: they are written as string literals, never as code.
    EXPECT_EQ(shell::event_delivery_script("a\");alert(1);(\"", "null", {2}),
              R"(window.__MORVELL_IPC__&&window.__MORVELL_IPC__.deliver("a\");alert(1);(\"",null,[2]);)");
    EXPECT_EQ(shell::json_string("line\nbreak \"q\""), R"("line\nbreak \"q\"")");
}

}  // namespace
