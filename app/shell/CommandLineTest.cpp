/*
 * Checks how launch arguments are split into a query and addresses, how a handed address is
 * sorted, and how the argument list is printed. The table-driven tests compare with EXPECT and
 * label each row, so one failing row does not hide the rows after it. The tests share no state and
 * need no order.
 */
#include "app/shell/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kv::app {
namespace {

TEST(CommandLineTest, TheQueryIsTheTextAfterTheFirstQueryFlagThatHasOne) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> query;
    };
    // An empty text still counts as a query: the result is "" and not nullopt. The first argument
    // is skipped even when it is "--query" itself, so {"--query", "A"} gives none.
    const Case cases[] = {
        {"none", {"kevolta"}, std::nullopt},
        {"one query", {"kevolta", "--query", "find the weather"}, "find the weather"},
        {"first of two", {"kevolta", "--query", "A", "--query", "B"}, "A"},
        {"trailing flag", {"kevolta", "--query"}, std::nullopt},
        {"flag as the text", {"kevolta", "--query", "--query"}, "--query"},
        {"after an address", {"kevolta", "https://a.test", "--query", "A"}, "A"},
        {"program named --query", {"--query", "A"}, std::nullopt},
        {"empty text", {"kevolta", "--query", ""}, ""},
        {"no arguments at all", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(queryFromCommandLine(c.arguments), c.query) << c.name;
}

TEST(CommandLineTest, AddressesAreTheArgumentsOutsideTheQuery) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"none", {"kevolta"}, {}},
        {"two in order",
         {"kevolta", "https://a.test/", "https://b.test/"},
         {"https://a.test/", "https://b.test/"}},
        {"query text is no address",
         {"kevolta", "--query", "https://q.test/", "https://a.test/"},
         {"https://a.test/"}},
        {"own scheme kept", {"kevolta", "kevolta-browser://main"}, {"kevolta-browser://main"}},
        {"no scheme, no file", {"kevolta", "example.test"}, {"example.test"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(addressesFromCommandLine(c.arguments), c.addresses) << c.name;
}

TEST(CommandLineTest, HandedAddressesOpenExceptScriptsAndTheOwnScheme) {
    struct Case {
        const char* url;
        HandedUrl expected;
    };
    // URL schemes ignore letter case, so the refused ones must match in any case: "DATA:" is
    // refused just as "data:" is.
    const Case cases[] = {
        {"kevolta-browser://main", HandedUrl::ownScheme},
        {"kevolta-browser:", HandedUrl::ownScheme},
        {"Kevolta-Browser://main", HandedUrl::open}, // the own scheme compares exactly
        {"https://a.test/", HandedUrl::open},
        {"http://127.0.0.1:8080/pages/index.html", HandedUrl::open},
        {"file:///tmp/a.html", HandedUrl::open},
        {"example.test", HandedUrl::open},
        {"javascript:alert(1)", HandedUrl::refused},
        {"JavaScript:alert(1)", HandedUrl::refused},
        {"data:text/html,<script>alert(1)</script>", HandedUrl::refused},
        {"DATA:text/html,x", HandedUrl::refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyHandedUrl(c.url), c.expected) << c.url;
}

// The quotes keep "a b" readable as one argument rather than two.
TEST(CommandLineTest, TheArgumentLineQuotesEachArgument) {
    EXPECT_EQ(argumentListText({"kevolta", "--query", "a b"}), R"(["kevolta", "--query", "a b"])");
    EXPECT_EQ(argumentListText({}), "[]");
}

} // namespace
} // namespace kv::app
