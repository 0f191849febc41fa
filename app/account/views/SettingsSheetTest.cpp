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

TEST(APIKeySettingsView, VerificationLineShowsTheFirstFiveCharacters) {
    struct Case {
        std::string key;
        const char* expected;
    };
    const Case cases[] = {
        {"", "Verifying API key: ..."},
        {"sk-a", "Verifying API key: sk-a..."},
        {"sk-ant-0123456789", "Verifying API key: sk-an..."},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "Verifying API key: \u00e9\u00e9\u00e9\u00e9\u00e9..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyVerificationLine(c.key), c.expected) << c.key;
}

} // namespace
} // namespace kv::app
