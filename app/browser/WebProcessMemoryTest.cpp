/*
 * Runs the limit through a table of setting texts, from unset to overflowing, using a
 * configuration built from fixed sources.
 */
#include "app/browser/WebProcessMemory.h"

#include "llm/Configuration.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv::app {
namespace {

TEST(WebProcessMemory, TheLimitComesFromTheSettingAndFallsBackToTheDefault) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        unsigned megabytes;
    };
    constexpr unsigned fallback = WebProcessMemoryLimit::defaultMegabytes;
    // "99999999999999" does not fit an unsigned and "-5" has a sign that from_chars does not take
    // for one; both fail in parsing, while "63" parses and fails the lower bound.
    const Case cases[] = {
        {"unset", std::nullopt, fallback},      {"a number", "300", 300},
        {"a large number", "16384", 16384},     {"the smallest", "64", 64},
        {"below the smallest", "63", fallback}, {"zero", "0", fallback},
        {"negative", "-5", fallback},           {"with a unit", "300MB", fallback},
        {"not a number", "lots", fallback},     {"too large for the type", "99999999999999", fallback},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> settings;
        // Unset means that the key is missing, not that its text is empty.
        if (c.setting)
            settings["web.memoryLimitMB"] = *c.setting;
        const llm::Configuration configuration(llm::fixedConfigurationSources(settings, {}));
        EXPECT_EQ(webProcessMemoryLimit(configuration).megabytes, c.megabytes) << c.name;
    }
}

} // namespace
} // namespace kv::app
