/*
 * Runs a table of texts through redacted() after registering two secrets, one long with characters
 * that encodings rewrite and one too short to have a maskable prefix.
 */
#include "platform/secrets/Redaction.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(Redaction, MasksSecretsTheirLongPrefixesAndTheirWrittenForms) {
    // The slash, plus and quote change under URL encoding or JSON escaping, so the encoded rows
    // differ from the plain text. The first eight characters are "rk-live/", so "rk-live" alone,
    // with seven, stays readable.
    registerSecretForRedaction("rk-live/abc+def\"0123456789");
    // At seven characters it has no run of eight, so only the whole secret is masked.
    registerSecretForRedaction("short7x");
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"the whole secret", "key rk-live/abc+def\"0123456789 end", "key <redacted> end"},
        {"a prefix of eight", "provided: rk-live/****", "provided: <redacted>****"},
        {"a longer prefix", "provided: rk-live/abc+de...", "provided: <redacted>..."},
        {"seven characters are not a prefix", "rk-live and more", "rk-live and more"},
        {"URL-encoded", "q=rk-live%2Fabc%2Bdef%220123456789&x", "q=<redacted>&x"},
        {"URL-encoded in lower case", "q=rk-live%2fabc%2bdef%220123", "q=<redacted>"},
        {"JSON-escaped", R"({"k":"rk-live/abc+def\"0123456789"})", R"({"k":"<redacted>"})"},
        {"JSON-escaped with an escaped slash", R"("rk-live\/abc+def\"0123")", R"("<redacted>")"},
        {"a short secret whole", "pin short7x.", "pin <redacted>."},
        {"a short secret's prefix stays", "short7 remains", "short7 remains"},
        {"two occurrences", "rk-live/abc rk-live/abc", "<redacted> <redacted>"},
        {"nothing secret", "plain text", "plain text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redacted(c.text), c.expected) << c.name;
}

} // namespace
} // namespace kv::platform
