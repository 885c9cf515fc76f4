// Which addresses the main view may show, and what the opener may open.

#include "shell/navigation.hpp"

#include <gtest/gtest.h>

namespace {

using V = shell::NavigationVerdict;

// The table runs with the third argument true; the about:blank checks below show what false
// changes.
TEST(Navigation, ShowsOnlyTheApplicationsOwnPages) {
    const std::string origin = "morvell://localhost";
    struct Case {
        const char* uri;
        bool new_window;
        V verdict;
    };
    const Case cases[] = {
        {"morvell://localhost/index.html", false, V::allow},
        {"morvell://localhost", false, V::allow},
        {"morvell://localhost/#/settings", false, V::allow},
        {"morvell://localhost.evil/", false, V::refuse},
        {"morvell://other/index.html", false, V::refuse},
        {"https://example.com/", false, V::open_outside},
        {"HTTP://example.com/", false, V::open_outside},
        {"mailto:a@b.c", false, V::open_outside},
        {"tel:+855", false, V::open_outside},
        {"file:///etc/passwd", false, V::refuse},
        {"javascript:alert(1)", false, V::refuse},
        {"data:text/html,hi", false, V::refuse},
        {"morvell://localhost/index.html", true, V::refuse},  // no second window, even of its own
        {"https://example.com/", true, V::open_outside},
    };
    for (auto& c : cases)
        EXPECT_EQ(shell::decide_navigation(c.uri, origin, true, c.new_window), c.verdict)
            << c.uri << " " << c.new_window;
    // The same address gets two verdicts: the blank page is allowed while the third argument is
    // false and refused once it is true.
    EXPECT_EQ(shell::decide_navigation("about:blank", origin, false, false), V::allow);
    EXPECT_EQ(shell::decide_navigation("about:blank", origin, true, false), V::refuse);
    EXPECT_EQ(shell::decide_navigation("http://localhost:5173/x", "http://localhost:5173", true, false),
              V::allow);
    // Port 51730 begins with 5173, so a plain prefix comparison would take it for the
    // application's own page. As an http address it is sent outside rather than refused.
    EXPECT_EQ(shell::decide_navigation("http://localhost:51730/x", "http://localhost:5173", true, false),
              V::open_outside);
}

TEST(Navigation, OpenerScopeAllowsWebMailAndTelephoneOnly) {
    const auto& access = shell::app_access();
    for (const char* ok : {"https://example.com/key", "http://a", "mailto:x@y.z", "tel:123"})
        EXPECT_TRUE(shell::opener_scope_allows(access, ok)) << ok;
    for (const char* no :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://a", "HTTPS://a", "morvell://localhost/", ""})
        EXPECT_FALSE(shell::opener_scope_allows(access, no)) << no;
    // An access that was never filled in has no opener patterns, and no pattern means nothing may
    // be opened.
    EXPECT_FALSE(shell::opener_scope_allows(shell::ResolvedAccess{}, "https://a"));
}

}  // namespace
