/*
 * Drives the whole agent loop against a scripted model, a fake accessibility window and recording
 * primitives, then checks outcomes, model requests and the files written to a temporary knowledge
 * base. The model's rule tells by the system prompt which part of the agent is asking, and answers
 * from the plans and programs a test has set. Tests therefore fill those lists before calling run,
 * which resets the loop and executes the fixed instruction "Press OK". Request counts per role
 * show how often the loop planned, acted or reflected.
 */
#include "agent/Experimental/GraphSearchAgent.h"

#include "agent/Experimental/GraphSearchPrompts.h"
#include "agent/Experimental/testing/ScriptedModel.h"
#include "agent/KevoLang/Parser.h"
#include "agent/KevoLang/PrimitiveLookup.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace kv::agent {
namespace {

using testing::ScriptedModel;

// Click succeeds (and is recorded), Done ends the subtask, Fail fails with its text.
class Primitives final : public KevoLang::PrimitiveLookup {
public:
    std::vector<std::string> clicks;

    // The returned Click function holds a pointer to this object, so the object must outlive any
    // program using it. Names other than these three have no primitive.
    std::optional<KevoLang::PrimitiveFunction> getPrimitiveAction(const std::string& name) override {
        if (name == "Click")
            return [this](const Dictionary& arguments) -> std::optional<Value> {
                const Value* id = arguments.find("id");
                // Records the id as text, or "?" when the argument is missing or not an integer.
                clicks.push_back(id && id->get<int64_t>() ? std::to_string(*id->get<int64_t>()) : "?");
                return Value(OutcomeV2::make(OutcomeType::success));
            };
        if (name == "Done")
            return [](const Dictionary&) -> std::optional<Value> {
                return Value(OutcomeV2::make(OutcomeType::success, {"Subtask is done."}));
            };
        if (name == "Fail")
            return [](const Dictionary& arguments) -> std::optional<Value> {
                const Value* text = arguments.find("");
                const std::string* message = text ? text->get<std::string>() : nullptr;
                // The default text is the one runLocked compares with to recognise a failed
                // subtask. A given text is passed on unchanged, which lets the loop recognise its
                // own "Repeated planning failure." program.
                return Value(OutcomeV2::make(OutcomeType::failure, {message ? *message : "Subtask failed."}));
            };
        return std::nullopt;
    }
};

// Builds a planner answer: plan({"one"}) yields a nodes array with one object, name "one" and info
// "one info", between json tags.
std::string plan(const std::vector<std::string>& names) {
    nlohmann::json nodes = nlohmann::json::array();
    for (const auto& name : names)
        nodes.push_back({{"name", name}, {"info", name + " info"}});
    return "<json>" + nlohmann::json{{"nodes", nodes}}.dump() + "</json>";
}

enum class ModelRole { planner, executor, reflection, summarization, lifelong };
// The planner is recognised by how its prompt begins, the next three roles by their whole prompt.
// Anything else counts as the executor, so a new kind of request would show up in the executor's
// count.
ModelRole roleOf(const ScriptedModel::Request& r) {
    if (r.system.starts_with("You are a planning agent"))
        return ModelRole::planner;
    if (r.system == graphSearchPrompts::executorReflection())
        return ModelRole::reflection;
    if (r.system == graphSearchPrompts::subtaskSummarization())
        return ModelRole::summarization;
    if (r.system == graphSearchPrompts::lifelongReflection())
        return ModelRole::lifelong;
    return ModelRole::executor;
}

// The button's title holds a quote and a line break on purpose:
// FinishedSubtasksKeepTheirGroundedCode checks that both survive inside a string literal of the
// generated code.
const char* const windowTree = R"({"apps": [{"pid": 100, "root":
 {"id": "window", "frame": [0, 0, 800, 600], "attributes": {"AXRoleDescription": "window", "AXTitle": "Main"},
  "children": [{"id": "ok", "frame": [10, 10, 80, 30], "actions": ["AXPress"],
                "attributes": {"AXRole": "AXButton", "AXRoleDescription": "button", "AXTitle": "O\"K\n"}}]}}]})";

// The loop is declared last and so destroyed first, while the model, the primitives and the window
// that its services refer to still exist.
struct LoopFixture {
    kv::test::TempDir cache;
    testing::ServicesFixture fixture;
    Agent agent{Agent::Options{.ownController = OwnController::none}};
    std::shared_ptr<Primitives> primitives = std::make_shared<Primitives>();
    std::shared_ptr<GroundingAgent> grounding = std::make_shared<GroundingAgent>();
    std::shared_ptr<platform::FakeAccessibilityBackend> window;
    std::vector<std::string> plans;    // one per planning request; the last repeats
    std::vector<std::string> programs; // one per executor request; the last repeats
    std::unique_ptr<GraphSearchAgent> loop;

    explicit LoopFixture(bool withWindow = true) {
        if (withWindow) {
            auto made = platform::FakeAccessibilityBackend::fromJson(windowTree);
            EXPECT_TRUE(made.has_value());
            window = std::shared_ptr<platform::FakeAccessibilityBackend>(std::move(*made));
        }
        fixture.model.rule = [this](const ScriptedModel::Request& r) -> std::string {
            // Counts the earlier requests of a role, which gives the index of the next answer.
            // With two plans the planner gets entries 0, 1, 1 and so on. The empty check in each
            // case keeps size() - 1 from wrapping around.
            const auto count = [&](ModelRole role) {
                return fixture.model.requestsWhere([&](const auto& q) { return roleOf(q) == role; }).size();
            };
            switch (roleOf(r)) {
            case ModelRole::planner:
                return plans.empty() ? "" : plans[std::min(count(ModelRole::planner), plans.size() - 1)];
            case ModelRole::executor:
                return programs.empty()
                           ? ""
                           : "```Swift\n" +
                                 programs[std::min(count(ModelRole::executor), programs.size() - 1)] +
                                 "\n```";
            case ModelRole::reflection:
                return "REFLECT";
            case ModelRole::summarization:
                return "SUMMARY";
            case ModelRole::lifelong:
                return "LESSON";
            }
            return "";
        };
        // The services are completed before the loop is built, because the loop keeps the set it
        // is given at construction.
        GraphSearchServices services = fixture.services(cache.path(), testing::bytesEmbedding());
        services.controller = primitives;
        services.focusedWindow = [this]() -> std::optional<UIElement> {
            if (!window)
                return std::nullopt;
            return UIElement(window, window->node("window"));
        };
        services.screenshotPng = [] { return std::optional<std::string>("iVBORw0KGgo"); };
        loop = std::make_unique<GraphSearchAgent>(agent, services, grounding,
                                                  GraphSearchOptions{.maxNumSteps = 5});
    }

    // Resets on the calling thread, then runs the loop on another and waits for its outcome.
    // Without a step count the limit of 5 from the constructor stays.
    std::shared_ptr<OutcomeV2> run(std::optional<int> steps = std::nullopt) {
        loop->reset(steps);
        return std::async(std::launch::async, [this] { return loop->run(agent, "Press OK"); }).get();
    }
    std::size_t requests(ModelRole role) const {
        return fixture.model.requestsWhere([&](const auto& r) { return roleOf(r) == role; }).size();
    }
    nlohmann::json file(const char* name) const {
        std::ifstream in(cache.path() / "Orvane/kb" / name);
        // Parsing without exceptions turns a missing or broken file into a discarded value, so a
        // test fails on its comparison instead of throwing.
        return nlohmann::json::parse(in, nullptr, false);
    }
};

// A limit of 0 ends the run before the first observation, so the model is not asked and the
// grounding agent has no elements.
TEST(GraphSearchAgentTest, ZeroStepsTimeOutWithoutLooking) {
    LoopFixture f;
    auto outcome = f.run(0);
    EXPECT_EQ(outcome->result(), OutcomeType::timeout);
    EXPECT_TRUE(f.fixture.model.requests().empty());
    EXPECT_TRUE(f.grounding->elements().empty());
    EXPECT_EQ(f.loop->doneTasksCode(), "");
}

TEST(GraphSearchAgentTest, RepeatedPlanningFailureGivesUpWithAnApology) {
    LoopFixture f;
    // An answer without a plan gives no subtasks. predict asks a second time within the same step,
    // then gives up, so there are two planner requests and none to the executor.
    f.plans = {"no plan here"};
    auto outcome = f.run();
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    ASSERT_FALSE(outcome->messages().empty());
    EXPECT_EQ(outcome->messages().back(), GraphSearchAgent::apologyText);
    EXPECT_EQ(f.requests(ModelRole::planner), 2u);
    EXPECT_EQ(f.requests(ModelRole::executor), 0u);
    EXPECT_TRUE(f.fixture.printed("Failed to get next subtask"));
    // The reflection on the task is written even though the run gave up. Its key is the search
    // query, not the bare instruction.
    EXPECT_EQ(f.file(knowledgeFiles::lifelong), (nlohmann::json{{"How to Press OK", "LESSON"}}));
}

TEST(GraphSearchAgentTest, FinishedSubtasksKeepTheirGroundedCode) {
    LoopFixture f;
    f.plans = {plan({"one", "two", "three"})};
    // The first subtask takes two programs, the click and then Done(); the other two take one
    // each, which makes four steps.
    f.programs = {"Click(id: 1)", "Done()", "Done()", "Done()"};
    auto outcome = f.run();
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(f.requests(ModelRole::planner), 1u);
    EXPECT_EQ(f.primitives->clicks, (std::vector<std::string>{"1"}));
    // Four steps: a wait after each but the last.
    EXPECT_EQ(f.fixture.clock->sleeps().size(), 3u);
    // The second step of the first subtask had a reflection; the subtasks after it start afresh.
    EXPECT_EQ(f.requests(ModelRole::reflection), 1u);

    const std::string code = f.loop->doneTasksCode();
    // A result of 0 from rfind with start 0 means that the code begins with this text. The id in
    // Click(id: 1) has been replaced by a description.
    EXPECT_EQ(code.rfind("// one\n// one info\nClick(at: \"", 0), 0u) << code;
    // Each block ends in a line break and the join adds another, hence the blank line between
    // subtasks.
    EXPECT_NE(code.find("\nDone()\n\n// two\n// two info\nDone()\n\n// three\n// three info\nDone()\n"),
              std::string::npos)
        << code;
    // The label's quote and line break stay inside one string literal.
    const std::string firstLine =
        code.substr(code.find("Click("), code.find('\n', code.find("Click(")) - code.find("Click("));
    const auto tree = KevoLang::parse(firstLine);
    EXPECT_TRUE(tree->diagnostics().empty()) << firstLine;
    EXPECT_EQ(tree->root()->children.size(), 1u) << firstLine;

    EXPECT_EQ(f.file(knowledgeFiles::lifelong), (nlohmann::json{{"How to Press OK", "LESSON"}}));
    // Step 1 opens a trajectory for "one"; step 2 closes it and opens "one" again. Step 3 closes
    // that under the same key and opens "two", which step 4 closes in turn.
    const nlohmann::json experience = f.file(knowledgeFiles::subtaskExperience);
    ASSERT_TRUE(experience.is_object());
    EXPECT_EQ(experience.size(), 2u); // "one" and "two"; "three" closes with the next task
    EXPECT_TRUE(experience.contains("Task:\nHow to Press OK\n\nSubtask: one\nSubtask Instruction: one info"));
    EXPECT_TRUE(std::filesystem::exists(f.cache.path() / "Orvane/kb" / knowledgeFiles::embeddings));
}

TEST(GraphSearchAgentTest, FailedSubtaskReplansWithFeedback) {
    LoopFixture f;
    // The first program fails "one", so the second planner request brings "again", which Done()
    // then finishes.
    f.plans = {plan({"one"}), plan({"again"})};
    f.programs = {"Fail()", "Done()"};
    auto outcome = f.run();
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(f.requests(ModelRole::planner), 2u);
    const auto planning =
        f.fixture.model.requestsWhere([](const auto& r) { return roleOf(r) == ModelRole::planner; });
    // Nothing was finished before the failure, so the list of completed subtasks is empty. The
    // reason is the outcome's last message, inserted with its own full stop.
    const std::string feedback =
        "Completed subtasks: . The subtask (name: one, info: one info) could not be "
        "completed. Failure reason is: Subtask failed.. Please try another approach. Please "
        "replan.";
    EXPECT_TRUE(planning[1].last.ends_with(" Previous plan failed at step: " + feedback)) << planning[1].last;
    EXPECT_TRUE(f.fixture.printed("\n================ Executor returned Fail() ================\n"));
    // The failed subtask is not among the finished ones; only the one from the second plan is.
    EXPECT_EQ(f.loop->doneTasks().size(), 1u);
    EXPECT_EQ(f.loop->doneTasks()[0].name, "again");
}

// No run has taken place, so the current subtask is still the "start" placeholder, and without a
// reason that sentence is left out.
TEST(GraphSearchAgentTest, FailureFeedbackTexts) {
    LoopFixture f;
    f.loop->setFailureFeedback(std::nullopt);
    EXPECT_EQ(f.loop->failureFeedback(),
              "Completed subtasks: . The subtask (name: start, info: ) could not be "
              "completed. Please try another approach. Please replan.");
}

// Without a window the loop still acts: the table is empty text, and the screenshot, which comes
// from a separate service, still reaches the executor.
TEST(GraphSearchAgentTest, NoFocusedWindowObservesAnEmptyTable) {
    LoopFixture f(false);
    f.plans = {plan({"one"})};
    f.programs = {"Done()"};
    EXPECT_EQ(f.run()->result(), OutcomeType::success);
    const auto executor =
        f.fixture.model.requestsWhere([](const auto& r) { return roleOf(r) == ModelRole::executor; });
    ASSERT_EQ(executor.size(), 1u);
    EXPECT_TRUE(executor[0].last.starts_with("Accessibility Tree: \nText Buffer = [copied]"))
        << executor[0].last;
    EXPECT_TRUE(executor[0].image);
}

TEST(GraphSearchAgentTest, StepLimitAndCancellation) {
    {
        LoopFixture f;
        f.plans = {plan({"one"})};
        // A click succeeds but does not end the subtask, so the loop keeps asking until its three
        // steps are used up.
        f.programs = {"Click(id: 0)"};
        EXPECT_EQ(f.run(3)->result(), OutcomeType::timeout);
        EXPECT_EQ(f.primitives->clicks.size(), 3u);
    }
    {
        LoopFixture f;
        f.plans = {plan({"one"})};
        f.programs = {"Click(id: 0)"};
        // Set before the run, and reset does not clear it, so the check at the top of the first
        // step ends the run before any request.
        f.agent.isCancelling = true;
        EXPECT_EQ(f.run()->result(), OutcomeType::canceled);
        EXPECT_TRUE(f.fixture.model.requests().empty());
    }
}

} // namespace
} // namespace kv::agent
