/*
 * Runs isSearchHost over one table of accepted and refused texts, many of them refused for a
 * single flaw in an otherwise valid host.
 */
#include "app/services/SearchHost.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::app {
namespace {

TEST(SearchHostTest, NamesAndAddressesWithAPortAreHostsAndAnythingMoreIsNot) {
    // Limits are tested from both sides: labels of 63 and 64 letters, ports 65535 and 65536. The
    // last literal is split because a hex escape takes in every hex digit that follows, so the "c"
    // of "cher" would become part of \xbc.
    const struct {
        std::string text;
        bool host;
    } cases[] = {
        {"search.example.org", true},
        {"Search.Example.ORG", true},
        {"localhost", true},
        {"127.0.0.1:5000", true},
        {"x-1.example:65535", true},
        {std::string(63, 'a') + ".example", true},
        {"", false},
        {"https://search.example.org", false},
        {"search.example.org/find", false},
        {"search.example.org?q=", false},
        {"me@search.example.org", false},
        {"search example.org", false},
        {" search.example.org", false},
        {"search..example.org", false},
        {"search.example.org.", false},
        {".example.org", false},
        {"-search.example.org", false},
        {"search-.example.org", false},
        {"search_engine.example.org", false},
        {std::string(64, 'a') + ".example", false},
        {"search.example.org:", false},
        {"search.example.org:0", false},
        {"search.example.org:65536", false},
        {"search.example.org:80:80", false},
        {"search.example.org:8o", false},
        {":8080", false},
        {"b\xc3\xbc"
         "cher.example",
         false},
    };
    // The quotes make blanks and the empty text visible in a failure message.
    for (const auto& c : cases)
        EXPECT_EQ(isSearchHost(c.text), c.host) << "\"" << c.text << "\"";
}

} // namespace
} // namespace kv::app
