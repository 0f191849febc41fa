#include "app/account/views/APIKeySettingsView.h"
#include "app/account/views/SettingsView.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(SettingsView, ProfileRows) {
    struct Case {
        const char* name;
        std::optional<KevoltaUser> user;
        SettingsProfileRows expected;
    };
    const Case cases[] = {
        {"signed out", std::nullopt, {"Unnamed user", "No email"}},
        {"without a name",
         KevoltaUser{"u1", std::nullopt, "ann@example.org", std::nullopt},
         {"Unnamed user", "ann@example.org"}},
        {"with a name",
         KevoltaUser{"u1", "Ann", "ann@example.org", std::nullopt},
         {"Ann", "ann@example.org"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settingsProfileRows(c.user), c.expected) << c.name;
}

TEST(APIKeySettingsView, VerificationLineGivesTheLengthOnly) {
    struct Case {
        std::string key;
        const char* expected;
    };
    const Case cases[] = {
        {"", "Verifying API key: 0 characters"},
        {"sk-a", "Verifying API key: 4 characters"},
        {"sk-ant-0123456789", "Verifying API key: 17 characters"},
    };
    for (const auto& c : cases) {
        const auto line = keyVerificationLine(c.key);
        EXPECT_EQ(line, c.expected);
        if (c.key.size() >= 4)
            EXPECT_EQ(line.find(c.key.substr(0, 4)), std::string::npos) << "no part of the key";
    }
}

} // namespace
} // namespace kv::app
