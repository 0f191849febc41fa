/*
 * Checks two tables of typed texts, one against the address test and one against the function that
 * adds a scheme. Both loops use non-fatal expectations and print the case's name, so one run
 * reports each row that fails. Several texts stand in both tables to pin where the two functions
 * disagree, such as "httpbin.org", which is no address yet is left without a new scheme.
 */
#include "app/browser/URLLike.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kv::app {
namespace {

struct LikenessCase {
    const char* name;
    std::string text;
    bool urlLike;
    std::string printed; // what the local case writes to standard output
};

const LikenessCase likenessCases[] = {
    {"bare domain", "example.com", true, ""},
    {"bare domain with path and query", "www.example.co.uk/a/b?x=1", true, ""},
    {"bare domain with port", "example.com:8443", true, ""},
    {"single word", "hello", false, ""},
    {"bare decimal number", "1.5", true, ""},
    {"question with a dot", "what is example.com", false, ""},
    {"space after the domain", "example.com/a b", false, ""},
    {"empty text", "", false, ""},
    {"https intranet name", "https://intranet", true, ""},
    {"http intranet name with port", "http://intranet:8080/x", true, ""},
    {"bare domain starting with http", "httpbin.org", false, ""},
    {"scheme, colon and no host", "http:foo", false, ""},
    {"https colon path", "https:example.com", false, ""},
    {"scheme without host", "http://", false, ""},
    {"capital scheme", "HTTPS://EXAMPLE.COM", true, ""},
    {"mixed case scheme", "HtTp://Example.com/x", true, ""},
    {"blank inside an address", "https://exa mple.com", false, ""},
    {"tab in bare text", "example.com\tx", false, ""},
    {"two fragment marks", "example.com#a#b", false, ""},
    {"broken percent escape", "example.com/%zz", false, ""},
    {"non-ASCII letters", "m\xc3\xbcnchen.de", false, ""},
    {"IPv6 literal", "https://[::1]:8080/", true, ""},
    {"port with letters", "https://example.com:8o", false, ""},
    {"localhost with port", "localhost:8080", true, "http://localhost:8080\n"},
    {"capitalised localhost with port", "Localhost:8080", true, "http://Localhost:8080\n"},
    {"localhost alone", "localhost", true, "http://localhost\n"},
    {"localhost with a word after", "localhost foo", false, "http://localhost foo\n"},
    {"localhost with bad port", "localhost:abc", false, "http://localhost:abc\n"},
};

TEST(URLLikeTest, DecidesAddressOrSearchAndPrintsTheLocalCandidate) {
    for (const auto& c : likenessCases) {
        // A fresh stream for each row keeps one row's output out of the next comparison, and
        // passing it keeps the test off standard output.
        std::ostringstream out;
        EXPECT_EQ(isURLLike(c.text, out), c.urlLike) << c.name;
        // Comparing the output for each row also proves that the other branches print nothing.
        EXPECT_EQ(out.str(), c.printed) << c.name;
    }
}

struct SchemeCase {
    const char* name;
    std::string text;
    std::string expected;
};

const SchemeCase schemeCases[] = {
    {"https address unchanged", "https://x", "https://x"},
    {"incomplete http text unchanged", "http", "http"},
    {"bare domain starting with http unchanged", "httpbin.org", "httpbin.org"},
    {"bare domain", "example.com", "https://example.com"},
    {"bare number", "1.5", "https://1.5"},
    {"localhost with port", "localhost:8080", "http://localhost:8080"},
    {"capitalised localhost gets https", "Localhost:8080", "https://Localhost:8080"},
    {"capital scheme gets a second one", "HTTPS://EXAMPLE.COM", "https://HTTPS://EXAMPLE.COM"},
    {"empty text", "", "https://"},
};

TEST(URLLikeTest, EnsureURLSchemeTestsPrefixesCaseSensitively) {
    for (const auto& c : schemeCases)
        EXPECT_EQ(ensureURLScheme(c.text), c.expected) << c.name;
}

} // namespace
} // namespace kv::app
