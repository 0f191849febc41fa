/*
 * Runs a VersionChecker against a stub server and checks what reaches the callback, the log and
 * the wire. Each case makes its own stub, log capture and checker; the constructor's first check
 * sends the request, so the test never calls checkVersion() itself.
 */
#include "app/services/server/VersionChecker.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"
#include "app/services/testing/DrainMainContext.h"
#include "platform/core/MainActor.h"
#include "tests/support/Eventually.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

using testing::drainMainContext;

TEST(VersionChecker, AcceptsOnlyATextVersionWhateverTheStatus) {
    struct Case {
        const char* name;
        json reply;
        std::string latest;
        bool failureLogged;
    };
    const Case cases[] = {
        {"500 with a version",
         {{"status", 500}, {"json", {{"status", "success"}, {"version", "9.9.9"}}}},
         "9.9.9",
         false},
        {"numeric version", {{"json", {{"status", "success"}, {"version", 9.9}}}}, "", true},
        {"no version", {{"json", {{"status", "success"}}}}, "", true},
        {"not JSON", {{"body", "<html>"}}, "", true},
    };
    // The version is delivered through the main actor, so this thread takes that role and must
    // drain the main context for the callback to run.
    platform::MainActor::adoptCurrentThread();
    for (const auto& c : cases) {
        test::StubServer stub;
        stub.setScenario({{"routes", {route("POST", "/version", {c.reply})}}});
        std::string latest;
        ScopedLoggerCapture capture;
        {
            VersionChecker checker({llm::Configuration(llm::fixedConfigurationSources(
                                        {{"app.version.url", stub.url("/version")}},
                                        {{"app.version.token", "VERtoken01234567"}})),
                                    [&](const std::string& version) { latest = version; }, "12.0.0"});
            // This ends the request but not the delivery, which may still be queued for the main
            // actor.
            checker.waitIdle();
            // Only a case that expects a version can wait for one; the failure cases go straight
            // to the drain below.
            if (!c.latest.empty()) {
                EXPECT_TRUE(test::eventually([&] {
                    drainMainContext();
                    return !latest.empty();
                }));
            }
            // Runs what is still queued before the checks, so a version wrongly announced in a
            // failure case would show up in latest.
            drainMainContext();
        }
        EXPECT_EQ(latest, c.latest) << c.name;
        EXPECT_EQ(capture.contains("Failed to parse or invalid response."), c.failureLogged) << c.name;
        const auto sent = stub.requests().at(0);
        // The text is compared as a whole, so the order of the two keys matters as well.
        EXPECT_EQ(sent["body"], R"({"request_version":true,"device_version":"12.0.0"})");
        EXPECT_EQ(sent["headers"]["authorization"], "Bearer VERtoken01234567");
        // The token is sent in the header above but must not appear in any captured log line.
        for (const auto& line : capture.lines())
            EXPECT_EQ(line.text.find("VERtoken01234567"), std::string::npos);
    }
}

} // namespace
} // namespace kv::app
