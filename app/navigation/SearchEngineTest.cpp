/*
 * Checks the address made from a submitted text and the engine made from settings. Both tests loop
 * over a table, and each expectation prints its case's name so that a failing row can be told from
 * the others.
 */
#include "app/navigation/SearchEngine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kv::app {
namespace {

// Wraps a plain map of settings, so each case states the settings it depends on.
llm::Configuration configuration(std::map<std::string, std::string> settings) {
    return llm::Configuration(llm::fixedConfigurationSources(std::move(settings), {}));
}

struct TargetCase {
    const char* name;
    std::string text;
    std::string target;
};

// The last two rows are URL-like and come back unchanged; the others become encoded queries. In
// the UTF-8 row the literal is split before "e", because "\x9fe" would be read as one longer
// hexadecimal escape.
const TargetCase targetCases[] = {
    {"empty field", "", "https://search.test/search?q="},
    {"blanks", "weather in paris", "https://search.test/search?q=weather%20in%20paris"},
    {"ampersand", "salt & pepper", "https://search.test/search?q=salt%20%26%20pepper"},
    {"equals and plus", "a&b=c+d", "https://search.test/search?q=a%26b%3Dc%2Bd"},
    {"hash", "c#", "https://search.test/search?q=c%23"},
    {"slash, question mark, quote", "what's 1/2?", "https://search.test/search?q=what%27s%201%2F2%3F"},
    {"unreserved marks stay", "a-b_c~d 1.5", "https://search.test/search?q=a-b_c~d%201.5"},
    {"UTF-8 bytes",
     "gr\xc3\xbc\xc3\x9f"
     "e",
     "https://search.test/search?q=gr%C3%BC%C3%9Fe"},
    {"percent sign", "100%", "https://search.test/search?q=100%25"},
    {"domain opens as typed", "example.com", "example.com"},
    {"localhost with port opens as typed", "localhost:8080", "localhost:8080"},
};

TEST(SearchEngineTest, SubmittedTextBecomesAnAddressOrAQuery) {
    // Built directly, without fromConfiguration, so loopbackOverHttp keeps its default of false
    // and the queries start with https.
    const SearchEngine engine{"search.test"};
    for (const auto& c : targetCases)
        EXPECT_EQ(addressBarTarget(c.text, engine), c.target) << c.name;
}

// The two loopback rows differ only in the switch, and the last row keeps the switch but names a
// remote host; together they show that http needs both.
TEST(SearchEngineTest, HostComesFromConfigurationAndLoopbackHttpNeedsTheSwitch) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::string url; // "" when no engine results
    } const cases[] = {
        {"nothing configured: the default engine", {}, "https://search.brave.com/search?q=x"},
        {"a scheme is not a host", {{"app.search.host", "https://search.test"}}, ""},
        {"a path is not a host", {{"app.search.host", "search.test/find"}}, ""},
        {"user information is not a host", {{"app.search.host", "me@search.test"}}, ""},
        {"host", {{"app.search.host", "search.test"}}, "https://search.test/search?q=x"},
        {"loopback without the switch",
         {{"app.search.host", "127.0.0.1:5000"}},
         "https://127.0.0.1:5000/search?q=x"},
        {"loopback with the switch",
         {{"app.search.host", "127.0.0.1:5000"}, {"app.search.allowLoopbackHttp", "true"}},
         "http://127.0.0.1:5000/search?q=x"},
        {"remote host with the switch",
         {{"app.search.host", "search.test"}, {"app.search.allowLoopbackHttp", "true"}},
         "https://search.test/search?q=x"},
    };
    for (const auto& c : cases) {
        const auto engine = SearchEngine::fromConfiguration(configuration(c.settings));
        // A refused host is mapped to "", which no engine's address can equal, so one comparison
        // covers both success and refusal.
        EXPECT_EQ(engine ? engine->searchURL("x") : "", c.url) << c.name;
    }
}

} // namespace
} // namespace kv::app
