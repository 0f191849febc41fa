// A new user's first start, with nothing configured: no back end, no sign-in host, no token keys. The
// browser starts its own back end; "Get Started" opens the local sign-in page, where the user types a
// name and an e-mail address and signs in; past the permissions page the browser shows the signed-in
// layout with the account badge and the address bar. A second start on the same machine, with a new
// bearer token for that run, restores the sign-in from the stored token. When the back end cannot
// start, the window says why.

#include "app/shell/testing/FreshMachine.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

TEST(LocalSignInDesktopTest, ANewUserSignsInOnTheLocalPageWithNothingConfigured) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    FreshMachine machine;
    {
        auto app = machine.start();
        const auto local = app->process().waitForEvent({{"event", "local-backend"}}, 10s);
        ASSERT_TRUE(local && local->contains("url"))
            << "the local back end did not start: " << (local ? local->dump() : "no event");
        const std::string url = (*local)["url"];
        EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

        ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
    }
    EXPECT_TRUE(std::filesystem::exists(machine.dataFolder() / "signing-key.pem"));

    // The next start has a new bearer token; the stored sign-in still holds.
    auto again = machine.start();
    EXPECT_TRUE(again->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 30s))
        << "the stored sign-in was not restored";
    EXPECT_TRUE(shown(*again, "AXTextField", "Address", 20s)) << again->describeTree();
    again->screenshot("restored");
}

TEST(LocalSignInDesktopTest, ABackEndThatCannotStartIsExplainedInTheWindow) {
    KV_REQUIRE_DESKTOP();
    FreshMachine machine;
    // A file where the data folder should be.
    std::ofstream(machine.dir / "data") << "not a folder";
    auto app = machine.start(machine.dir / "data");
    const auto local = app->process().waitForEvent({{"event", "local-backend"}}, 10s);
    ASSERT_TRUE(local && local->contains("problem")) << (local ? local->dump() : "no event");
    EXPECT_NE((*local)["problem"].get<std::string>().find("Not a directory"), std::string::npos)
        << local->dump();
    EXPECT_TRUE(shown(*app, "AXStaticText", "The browser\u2019s back end did not start", 20s))
        << app->describeTree();
    app->screenshot("back-end-problem");
}

} // namespace
} // namespace kv::test
