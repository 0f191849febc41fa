// Only the sign-in window sees navigations to the callback scheme: no desktop entry of the project
// may claim the scheme, or any local process could hand the program a token of its choosing.

#include "app/account/AuthenticationManager.h"
#include "app/account/WebSignInWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::app {
namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(CallbackScheme, NoDesktopEntryClaimsIt) {
    const auto root = test::sourceDir();
    ASSERT_TRUE(std::filesystem::exists(root / "app"));
    const std::string claim =
        "x-scheme-handler/" + lowerCase(std::string(AuthenticationManager::callbackScheme));
    int entries = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
        const auto name = file.path().filename().string();
        // The build trees (build, build-asan, ...) hold generated copies; the checkout itself may
        // lie under any folder, whatever its name.
        if (file.path().lexically_relative(root).string().starts_with("build") ||
            name.find(".desktop") == std::string::npos)
            continue;
        ++entries;
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(lowerCase(text.str()).find(claim), std::string::npos) << file.path();
    }
    EXPECT_GT(entries, 0) << "the search found the project's desktop entries";
}

TEST(CallbackScheme, MatchesWhateverLetterCaseTheEngineGives) {
    struct Case {
        const char* uri;
        bool matches;
    };
    const Case cases[] = {
        {"com.kevolta.KevoltaBrowser://auth#access_token=a", true},
        {"com.kevolta.kevoltabrowser://auth#access_token=a", true},
        {"COM.KEVOLTA.KEVOLTABROWSER:auth", true},
        {"com.kevolta.KevoltaBrowserX://auth", false},
        {"com.kevolta.Kevolta://auth", false},
        {"https://com.kevolta.KevoltaBrowser/auth", false},
        {"com.kevolta.KevoltaBrowser", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebSignInWindow::hasScheme(c.uri, AuthenticationManager::callbackScheme), c.matches)
            << c.uri;
}

} // namespace
} // namespace kv::app
