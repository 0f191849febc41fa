// The first end-to-end agent runs on the real desktop: the shared agent runs a program against the
// foreground controller that opens the GTK 3 fixture by name, types into its entry, presses its
// button and reads the label back; the same program written by the stub model from an instruction;
// and a run that the user stops by pushing the pointer against the screen's left edge.

#include "ForegroundDesktop.h"

#include "agent/ActionSpace/CodeGen/ActionCodeGenerator.h"
#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "llm/testing/StubConfig.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <future>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
namespace texts = kv::fixture::texts;

// Runs go through the process-wide shared agent and are judged mainly by the JSON lines the
// fixture window logs, so a reported success counts only if the window saw the input. SetUp names
// that log in the environment and installs a controller before a test body runs, and TearDown
// takes the controller out again. This text is both the program to run and, character for
// character, what the model's program must equal.
constexpr const char* kProgram = R"(Open(app: "Fixture App")
Click("Type here")
Type("Hello agent")
Click("Press Me")
let label = GetAttributeOfElement(elementRole: "staticText", elementOverallDescription: "Pressed", attribute: "value")
Print(label)
)";

// Opens a connection of its own for each move and quietly does nothing without a display, so
// TearDown can call it on a machine with no desktop. With None as the source window, x and y are
// absolute positions in the root window.
void warpPointer(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XFlush(display);
    XCloseDisplay(display);
}

class AgentEndToEndDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves the fixture half set up, with an empty log path and no controller;
        // KV_REQUIRE_DESKTOP, first in every test body, deals with the missing desktop.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        if (!std::filesystem::exists(kv::test::fixtureProgram(kv::test::FixtureApp::gtk3)))
            FAIL() << "fixture gtk3 not built";
        kv::test::exposeFixtureDesktopEntry();
        ASSERT_TRUE(testing::linuxEnvironmentForTest().complete());
        log = folder.path() / "fixture.jsonl";
        // The program's Open starts the fixture, not the test, so the log path can only reach it
        // through the environment.
        setenv("KV_FIXTURE_LOG", log.c_str(), 1);
        // The cancelling test leaves the pointer on the left edge, the very place that stops a
        // run, so each test starts and ends with it well inside the screen.
        warpPointer(640, 400);
        controller = ForegroundPrimitiveActions::create(
            ForegroundPrimitiveActions::PerceptionMode::fast, nullptr, AgentType::Orvane,
            {.environment = testing::linuxEnvironmentForTest().environment});
        kv::test::desktopAgent().setPrimitiveController(Agent::lookupFor(controller));
    }
    void TearDown() override {
        kv::test::stopLoggedFixtures(log);
        // The agent outlives this fixture object, so its lookup is removed before the controller
        // member is destroyed.
        kv::test::desktopAgent().setPrimitiveController(nullptr);
        warpPointer(640, 400);
    }

    void expectTheProgramRan(const Agent::RunResult& result) {
        auto [kind, outcome] = result;
        ASSERT_TRUE(outcome);
        EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
        EXPECT_TRUE(kv::test::logHas(log, {{"event", "ready"}}));
        EXPECT_TRUE(
            kv::test::logHas(log, {{"event", "text"}, {"widget", texts::typeHere}, {"text", "Hello agent"}}));
        EXPECT_TRUE(kv::test::logHas(
            log, {{"event", "label"}, {"widget", texts::statusWidget}, {"text", "Pressed 1 times"}}));
        // A flag or monitor left over from this run would carry into the next one on the same
        // agent.
        EXPECT_FALSE(kv::test::desktopAgent().isCancelling.load());
        EXPECT_FALSE(kv::test::desktopAgent().monitorInstalled());
    }

    kv::test::TempDir folder;
    std::filesystem::path log;
    std::shared_ptr<ForegroundPrimitiveActions> controller;
};

TEST_F(AgentEndToEndDesktopTest, ProgramOpensTypesPressesAndReadsTheLabel) {
    KV_REQUIRE_DESKTOP();
    expectTheProgramRan(kv::test::desktopAgent().runCode(kProgram));
}

TEST_F(AgentEndToEndDesktopTest, PointerAgainstTheLeftEdgeCancelsTheRun) {
    KV_REQUIRE_DESKTOP();
    // runCode blocks until the program ends, so it runs on another thread while this one moves the
    // pointer. If an ASSERT returns early, the future's destructor still waits for the run.
    auto run = std::async(std::launch::async, [] {
        return kv::test::desktopAgent().runCode("Open(app: \"Fixture App\")\nWait(30)\nClick(\"Press Me\")");
    });
    // Once the fixture is up the program is in its wait: the user takes the pointer to the edge.
    ASSERT_TRUE(kv::test::logHas(log, {{"event", "ready"}}, 20s));
    std::this_thread::sleep_for(7s); // past the open's load wait, into Wait(30)
    warpPointer(0, 400);
    // The wait starts no earlier than the ready event, so after 7 s about 23 of its 30 s remain:
    // ending within 20 s means it was cut short.
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    auto [kind, outcome] = run.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::canceled);
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    EXPECT_EQ(outcome->messages().back(), "Cancelled by user");
    EXPECT_FALSE(kv::test::desktopAgent().isCancelling.load());
    EXPECT_FALSE(kv::test::desktopAgent().monitorInstalled());
    // Gives a late click time to reach the log before its absence is checked.
    std::this_thread::sleep_for(300ms);
    // Without this, an empty log would let the loop below pass having checked nothing.
    EXPECT_TRUE(kv::test::logEvents(log).size() > 0);
    for (const auto& e : kv::test::logEvents(log))
        EXPECT_NE(e.value("event", ""), "label") << "the button was pressed after the user took over";
}

TEST_F(AgentEndToEndDesktopTest, ProgramWrittenByTheModelRunsTheSameWay) {
    KV_REQUIRE_DESKTOP();
    kv::test::StubServer stub;
    const kv::llm::ModelFactory models(kv::llm::testing::stubConfiguration(stub.port()));
    std::ifstream in(kv::test::sourceDir() /
                     "tests/stub_backend/scenarios/foreground/generated-program.json");
    stub.setScenario(nlohmann::json::parse(in));
    auto code = ActionCodeGenerator::translate(
        "Open the fixture app, type Hello agent into its entry, press its button and read the label",
        std::nullopt, kv::llm::LanguageModel(kv::llm::LanguageModel::Case::llama3_70b_lepton), models);
    ASSERT_TRUE(code);
    // The generated code comes without the final newline that kProgram ends with.
    EXPECT_EQ(*code + "\n", std::string(kProgram));
    const auto requests = stub.requests();
    // One instruction must cost exactly one model request; the assertion also guards the index
    // below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["json"]["model"], "llama3-70b");
    expectTheProgramRan(kv::test::desktopAgent().runCode(*code));
}

} // namespace
} // namespace kv::agent
