// The shared agent of a freshly started process acts on its own: kv-run-program builds the Linux
// environment, makes the shared agent over it and runs a program, with no primitive controller
// installed by hand. The program opens the GTK 3 fixture by name, types into its entry, presses its
// button and reads the label back; a name no controller offers is a missing primitive.

#include "ForegroundDesktop.h"

#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
namespace texts = kv::fixture::texts;

struct ProcessRun {
    std::optional<int> exitStatus; // as from waitpid; none when it did not end in time
    nlohmann::json result;         // the result file
};

class AgentProcessDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        if (!std::filesystem::exists(kv::test::fixtureProgram(kv::test::FixtureApp::gtk3)))
            FAIL() << "fixture gtk3 not built";
        if (!std::filesystem::exists(program()))
            FAIL() << "kv-run-program not built";
        kv::test::exposeFixtureDesktopEntry();
        log = folder.path() / "fixture.jsonl";
    }
    void TearDown() override { kv::test::stopLoggedFixtures(log); }

    static std::filesystem::path program() {
        return kv::test::binaryDir() / "tests/tools/run_program/kv-run-program";
    }

    ProcessRun run(const std::string& code) {
        const auto source = folder.path() / "program.kevolang";
        const auto resultFile = folder.path() / "result.json";
        std::ofstream(source) << code;
        kv::test::ProcessOptions options;
        options.log = kv::test::ProcessOptions::LogArgument::omit;
        options.arguments = {source.string(), resultFile.string()};
        options.environment = {{"KV_FIXTURE_LOG", log.string()}};
        kv::test::FixtureProcess process(program(), options);
        ProcessRun ran;
        if (!kv::test::eventually([&] { return !process.running(); }, 120s))
            return ran;
        ran.exitStatus = process.exitStatus();
        std::ifstream in(resultFile);
        ran.result = nlohmann::json::parse(in, nullptr, false);
        return ran;
    }

    kv::test::TempDir folder;
    std::filesystem::path log;
};

TEST_F(AgentProcessDesktopTest, FreshProcessRunsAProgramWithItsOwnController) {
    KV_REQUIRE_DESKTOP();
    const ProcessRun ran = run(R"(Open(app: "Fixture App")
Click("Type here")
Type("Hello agent")
Click("Press Me")
let label = GetAttributeOfElement(elementRole: "staticText", elementOverallDescription: "Pressed", attribute: "value")
Print(label)
)");
    ASSERT_TRUE(ran.exitStatus) << "kv-run-program did not finish";
    ASSERT_TRUE(ran.result.is_object()) << "no result file";
    EXPECT_EQ(ran.result.value("result", ""), "success") << ran.result.dump();
    EXPECT_TRUE(WIFEXITED(*ran.exitStatus) && WEXITSTATUS(*ran.exitStatus) == 0);
    EXPECT_TRUE(kv::test::logHas(log, {{"event", "ready"}}));
    EXPECT_TRUE(
        kv::test::logHas(log, {{"event", "text"}, {"widget", texts::typeHere}, {"text", "Hello agent"}}));
    EXPECT_TRUE(kv::test::logHas(
        log, {{"event", "label"}, {"widget", texts::statusWidget}, {"text", "Pressed 1 times"}}));
}

TEST_F(AgentProcessDesktopTest, NameNoControllerOffersIsAMissingPrimitive) {
    KV_REQUIRE_DESKTOP();
    const ProcessRun ran = run("NoSuchPrimitive()\n");
    ASSERT_TRUE(ran.exitStatus) << "kv-run-program did not finish";
    EXPECT_EQ(ran.result.value("result", ""), "missingPrimitive") << ran.result.dump();
    EXPECT_TRUE(WIFEXITED(*ran.exitStatus) && WEXITSTATUS(*ran.exitStatus) == 1);
}

} // namespace
} // namespace kv::agent
