// The shared agent as the program makes it (installSharedDesktopAgent, over the program's back-end
// context): a move by vision asks the grounding model through the back end in the name of the user
// signed in at that moment, and says nobody once nobody is.

#include "agent/ActionSpace/Agent.h"
#include "agent/Server/testing/ServerStubConfiguration.h"
#include "agent/Services/testing/FrontFixture.h"
#include "app/shell/SharedDesktopAgent.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

namespace kv::test {
namespace {

// The grounding model's reply (a point), the same for every request.
nlohmann::json signedInGroundingScenario() {
    std::ifstream in(sourceDir() / "tests/stub_backend/scenarios/server/chat-completion.json");
    return nlohmann::json::parse(in);
}

TEST(SharedDesktopAgentDesktopTest, GroundingRequestsNameTheSignedInUser) {
    KV_REQUIRE_DESKTOP();
    StubServer stub;
    stub.setScenario(signedInGroundingScenario());
    std::mutex mutex;
    std::optional<app::UserIdentity> user = app::UserIdentity{"user-0042", "someone@example.org"};
    app::BackendContext backend;
    backend.configuration = agent::testing::serverStubConfiguration(stub.port());
    backend.signedInUser = [&]() -> std::optional<app::UserIdentity> {
        std::lock_guard lock(mutex);
        return user;
    };
    app::installSharedDesktopAgent(agent::testing::linuxEnvironmentForTest().environment, backend);
    agent::Agent& shared = agent::sharedAgent();
    auto move = [&] {
        return std::async(std::launch::async,
                          [&] { return shared.runCode("Move(at: \"the Send button\", withVision: true)"); })
            .get();
    };

    auto [result, outcome] = move();
    ASSERT_EQ(stub.requests().size(), 1u) << "run result " << int(result);
    EXPECT_EQ(stub.requests()[0]["path"], "/hipaa-staging/v1/chat/completions");
    EXPECT_EQ(stub.requests()[0]["headers"]["x-user-id"], "user-0042");

    {
        std::lock_guard lock(mutex);
        user.reset();
    }
    move();
    ASSERT_EQ(stub.requests().size(), 2u);
    EXPECT_EQ(stub.requests()[1]["headers"]["x-user-id"], "unknown");
}

} // namespace
} // namespace kv::test
