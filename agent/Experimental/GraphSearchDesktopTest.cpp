// The graph-search agent end to end: the GTK fixture in front, an agent running the instruction with
// the Orvane loop, the chat and embedding models on the loopback stub.

#include "agent/Experimental/GraphSearchInstall.h"

#include "agent/KevoLang/Parser.h"
#include "agent/Services/testing/FrontFixture.h"
#include "llm/testing/StubConfig.h"
#include "llm/testing/StubReplies.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json scenario(const std::vector<std::string>& chats) {
    json replies = json::array();
    for (const auto& text : chats)
        replies.push_back(llm::testing::chatReply(text));
    return {
        {"routes",
         {{{"method", "POST"}, {"path", "/v1/chat/completions"}, {"replies", replies}},
          {{"method", "POST"}, {"path", "/v1/embeddings"}, {"replies", {llm::testing::embeddingsReply()}}}}}};
}

const std::string onePressPlan =
    "<json>{\"nodes\": [{\"name\": \"Press the button\", \"info\": \"Click Press Me once\"}]}</json>";

class GraphSearchDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return; // the test body reports it
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        unsigned long window = 0;
        fixture = testing::startFixtureInFront(window);
        ASSERT_TRUE(fixture);
        environment = testing::linuxEnvironmentForTest().environment;
        savedCancellation = environment->cancellation;
        agent = std::make_unique<Agent>(
            Agent::Options{.agentType = AgentType::Orvane,
                           .models = llm::ModelFactory(llm::testing::stubConfiguration(stub.port())),
                           .environment = environment});
        GraphSearchServices services = graphSearchServices(*agent, grounding, agent->configuration());
        services.cacheDirectory = cache.path();
        loop = std::make_shared<GraphSearchAgent>(*agent, std::move(services), grounding);
        agent->setLoop(AgentType::Orvane, loop);
    }
    void TearDown() override {
        loop.reset();
        agent.reset();
        if (environment)
            environment->cancellation = savedCancellation;
    }

    // The number of the "Press Me" row in a table of the front window: the loop's first table
    // numbers the same window the same way.
    long long pressMeId() {
        // The fixture adds a label a while after it starts, which numbers the rows anew: wait for it.
        if (!fixture->waitForEvent({{"event", "late-label"}}))
            ADD_FAILURE() << "the fixture never added its late label";
        // Two equal tables in a row: the toolkit makes some of its accessible objects on first use.
        std::string previous;
        for (int attempt = 0; attempt < 5; ++attempt) {
            GroundingAgent reader;
            auto window = Kevolax::getFrontmostAppWindow(*environment);
            if (!window)
                break;
            const std::string table = reader.linearizedAccessibilityTree(*window);
            if (table == previous) {
                std::istringstream lines(table);
                for (std::string line; std::getline(lines, line);)
                    if (line.find(kv::fixture::texts::pressMe) != std::string::npos)
                        return std::stoll(line.substr(0, line.find('\t')));
                break;
            }
            previous = table;
        }
        ADD_FAILURE() << "no steady Press Me row in\n" << previous;
        return -1;
    }

    // The numbers of the rows of a table of the front window that hold the text, in table order.
    std::vector<long long> rowsHolding(const std::string& text) {
        std::vector<long long> rows;
        auto window = Kevolax::getFrontmostAppWindow(*environment);
        if (!window)
            return rows;
        GroundingAgent reader;
        std::istringstream lines(reader.linearizedAccessibilityTree(*window));
        for (std::string line; std::getline(lines, line);)
            if (line.find(text) != std::string::npos)
                rows.push_back(std::stoll(line.substr(0, line.find('\t'))));
        return rows;
    }

    std::shared_ptr<OutcomeV2> runInstruction(const std::string& task) {
        auto run = std::async(std::launch::async,
                              [&] { return agent->runInstruction(task, std::nullopt, AgentType::Orvane); });
        EXPECT_EQ(run.wait_for(60s), std::future_status::ready);
        return run.get();
    }

    kv::test::StubServer stub;
    kv::test::TempDir cache;
    std::unique_ptr<kv::test::FixtureProcess> fixture;
    std::shared_ptr<AgentEnvironment> environment;
    platform::CancellationFlag* savedCancellation = nullptr;
    std::shared_ptr<GroundingAgent> grounding = std::make_shared<GroundingAgent>();
    std::unique_ptr<Agent> agent;
    std::shared_ptr<GraphSearchAgent> loop;
};

TEST_F(GraphSearchDesktopTest, PressesTheButtonAndLearnsForTheNextTask) {
    KV_REQUIRE_DESKTOP();
    const long long id = pressMeId();
    ASSERT_GE(id, 0);
    stub.setScenario(
        scenario({onePressPlan, "(Grounded Action)\n```swift\nClick(id: " + std::to_string(id) + ")\n```",
                  "Continue as planned.", "(Grounded Action)\n```swift\nDone()\n```",
                  "Action: click the button", "Click the Press Me button once."}));

    const auto outcome = runInstruction("Press the button once");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_TRUE(fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}));

    const std::string code = loop->doneTasksCode();
    const auto click = code.find("Click(at: \"");
    ASSERT_NE(click, std::string::npos) << code;
    const std::string clickLine = code.substr(click, code.find('\n', click) - click);
    EXPECT_NE(clickLine.find(kv::fixture::texts::pressMe), std::string::npos) << clickLine;
    const auto tree = KevoLang::parse(clickLine);
    EXPECT_TRUE(tree->diagnostics().empty()) << clickLine;
    EXPECT_EQ(agent->generatedCode(), code);

    const auto folder = cache.path() / "Orvane/kb";
    for (const char* file :
         {knowledgeFiles::lifelong, knowledgeFiles::subtaskExperience, knowledgeFiles::embeddings})
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;

    // A reworded task: the planner is shown the first task's reflection.
    stub.setScenario(scenario({onePressPlan, "(Grounded Action)\n```swift\nDone()\n```", "Nothing new."}));
    stub.reset();
    const auto second = runInstruction("Click on Press Me a single time");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result(), OutcomeType::success);
    const json requests = stub.requests();
    std::string plannerSystem;
    for (const auto& request : requests)
        if (request["path"] == "/v1/chat/completions" && plannerSystem.empty())
            plannerSystem = request["json"]["messages"][0]["content"].get<std::string>();
    EXPECT_NE(
        plannerSystem.find("Similar task: How to Press the button once\nSimilar experience: Click the Press "
                           "Me button once."),
        std::string::npos)
        << plannerSystem;
}

// The fixture shows "Duplicate Label" twice: the model's move to the lower one becomes a move to the
// label's description alone, the argument the table's description gives, and the move is made.
TEST_F(GraphSearchDesktopTest, MovesToANumberedLabelByItsDescriptionAlone) {
    KV_REQUIRE_DESKTOP();
    (void)pressMeId(); // the window numbered steadily
    const auto rows = rowsHolding(kv::fixture::texts::duplicateLabel);
    ASSERT_EQ(rows.size(), 2u);
    stub.setScenario(
        scenario({"<json>{\"nodes\": [{\"name\": \"Point at the label\", \"info\": \"Move to the "
                  "lower Duplicate Label\"}]}</json>",
                  "(Grounded Action)\n```swift\nMove(id: " + std::to_string(rows[1]) + ")\n```",
                  "Continue as planned.", "(Grounded Action)\n```swift\nDone()\n```",
                  "Action: point at the label", "Move to the lower label."}));

    const auto outcome = runInstruction("Point at the lower Duplicate Label");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    const std::string code = loop->doneTasksCode();
    const auto move = code.find("Move(to: \"");
    ASSERT_NE(move, std::string::npos) << code;
    const std::string moveLine = code.substr(move, code.find('\n', move) - move);
    EXPECT_NE(moveLine.find(kv::fixture::texts::duplicateLabel), std::string::npos) << moveLine;
    EXPECT_TRUE(moveLine.ends_with("\")")) << "one argument, the description: " << moveLine;
    EXPECT_EQ(moveLine.find("\", "), std::string::npos) << moveLine;
    EXPECT_TRUE(KevoLang::parse(moveLine)->diagnostics().empty()) << moveLine;
}

} // namespace
} // namespace kv::agent
