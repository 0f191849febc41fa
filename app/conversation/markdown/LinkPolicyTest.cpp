/*
 * Runs decideLink over a table of URLs, each with the decision expected for it, and prints the URL
 * when one differs.
 */
#include "app/conversation/markdown/LinkPolicy.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(LinkPolicyTest, OnlyWebAddressesOpen) {
    struct Case {
        const char* url;
        LinkDecision expected;
    };
    const Case cases[] = {
        {"https://example.org/a?b#c", LinkDecision::open},
        {"http://127.0.0.1:8080/", LinkDecision::open},
        {"HTTPS://EXAMPLE.ORG", LinkDecision::open},
        {"https://user@example.org/", LinkDecision::open},
        {"javascript:alert(1)", LinkDecision::refuse},
        {"JavaScript://example.org/%0aalert(1)", LinkDecision::refuse},
        {"file:///etc/passwd", LinkDecision::refuse},
        {"data:text/html,<script>alert(1)</script>", LinkDecision::refuse},
        {"kevolta://settings", LinkDecision::refuse},
        {"about:blank", LinkDecision::refuse},
        {"/relative/path", LinkDecision::refuse},
        {"example.org", LinkDecision::refuse},
        {"https:example.org", LinkDecision::refuse},
        {"https://", LinkDecision::refuse},
        {"https://:80/", LinkDecision::refuse},
        {" https://example.org", LinkDecision::refuse},
        {"https://exa mple.org", LinkDecision::refuse},
        {"https://example.org/\n", LinkDecision::refuse},
        {"", LinkDecision::refuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideLink(c.url), c.expected) << c.url;
}

} // namespace
} // namespace kv::app
