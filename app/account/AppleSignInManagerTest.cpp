/*
 * Feeds a fresh bridge different runs of callbacks and records what its continuation receives.
 * Each test registers a caller with await, or leaves that out, and then reads both the recorded
 * results and isWaiting. Everything happens synchronously, so no main loop is run.
 */
#include "app/account/AppleSignInManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::app {
namespace {

TEST(AppleSignInManager, ResumesItsCallerAtMostOnce) {
    const AppleIDCredential credential{"000123.abc", "ada@example.org", "Ada"};
    enum class Callback { authorization, otherCredential, error };
    struct Case {
        const char* name;
        std::vector<Callback> callbacks;
        bool success; // of the one resumption
    };
    // The first callback decides the outcome. In "error then authorization" the error resumes the
    // caller and drops the continuation, so the credential finds nobody and the one result stays a
    // failure.
    const Case cases[] = {
        {"authorization", {Callback::authorization}, true},
        {"error", {Callback::error}, false},
        {"another kind of credential", {Callback::otherCredential}, false},
        {"authorization then error", {Callback::authorization, Callback::error}, true},
        {"error then authorization", {Callback::error, Callback::authorization}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppleSignInManager manager;
        std::vector<AppleSignInManager::Result> resumed;
        manager.await([&](AppleSignInManager::Result r) { resumed.push_back(std::move(r)); });
        for (auto callback : c.callbacks) {
            if (callback == Callback::authorization)
                manager.didCompleteWithAuthorization({credential});
            else if (callback == Callback::otherCredential)
                manager.didCompleteWithAuthorization({OtherCredential{}});
            else
                manager.didCompleteWithError({"The user cancelled."});
        }
        // Stops the test unless there is exactly one result, since the checks below index
        // resumed[0].
        ASSERT_EQ(resumed.size(), 1u);
        EXPECT_EQ(resumed[0].has_value(), c.success);
        // A failed result holds no credential, so it must not be dereferenced.
        if (c.success)
            EXPECT_EQ(*resumed[0], credential);
        EXPECT_FALSE(manager.isWaiting()) << "the continuation is dropped";
    }
}

TEST(AppleSignInManager, CallbacksWithoutAWaitingCallerDoNothing) {
    AppleSignInManager manager;
    manager.didCompleteWithError({"late"});
    manager.didCompleteWithAuthorization({AppleIDCredential{"u", std::nullopt, std::nullopt}});
    EXPECT_FALSE(manager.isWaiting());
}

TEST(AppleSignInManager, ANewRequestEndsTheOneItReplaces) {
    AppleSignInManager manager;
    std::vector<bool> first, second;
    manager.await([&](AppleSignInManager::Result r) { first.push_back(r.has_value()); });
    // This second await itself resumes the first caller with an error; the authorisation below
    // then reaches only the second.
    manager.await([&](AppleSignInManager::Result r) { second.push_back(r.has_value()); });
    manager.didCompleteWithAuthorization({AppleIDCredential{"u", std::nullopt, std::nullopt}});
    EXPECT_EQ(first, std::vector<bool>{false});
    EXPECT_EQ(second, std::vector<bool>{true});
}

} // namespace
} // namespace kv::app
