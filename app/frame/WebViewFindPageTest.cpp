/*
 * Checks two rules of the find page: a double counts as a number of matches only if it is flagged
 * as a number, is whole and fits a long long, and the highlight script takes the search text as an
 * argument.
 */
#include "app/frame/WebViewFindPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kv::app {
namespace {

TEST(WebViewFindPageTest, OnlyAWholeNumberIsACount) {
    struct Case {
        const char* name;
        double value;
        bool isNumber;
        std::optional<long long> expected;
    };
    // 1e19 is whole but lies above the largest long long, about 9.2e18. The last row holds a plain
    // 0, so only the flag can refuse it.
    const Case cases[] = {
        {"five", 5, true, 5},
        {"zero", 0, true, 0},
        {"a fraction", 2.5, true, std::nullopt},
        {"not a number", std::nan(""), true, std::nullopt},
        {"infinity", std::numeric_limits<double>::infinity(), true, std::nullopt},
        {"beyond 64 bits", 1e19, true, std::nullopt},
        {"text or undefined", 0, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wholeNumberOf(c.value, c.isNumber), c.expected) << c.name;
}

TEST(WebViewFindPageTest, TheSearchTextIsAnArgumentOfTheScript) {
    // The text reaches the page only as the argument `t`: the script names it and quotes nothing.
    const std::string script = WebViewFindPage::highlightScript;
    EXPECT_NE(script.find("WKWebView_highlightText(t)"), std::string::npos);
    EXPECT_EQ(script.find('\''), std::string::npos);
    EXPECT_EQ(script.find('"'), std::string::npos);
}

} // namespace
} // namespace kv::app
