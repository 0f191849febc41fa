/*
 * Runs the runner with its real environment against a scripted planner, a fake clock and a screen
 * holding one button. Fixture supplies the services and counts clicks, while StubPlanner records
 * the requests, so a test can tell from the number of bodies where the loop stopped. The cases
 * cover the request body, the ways a run ends, cancellation, limits and replay code, and a run
 * started from inside a program. In each test the fixture is declared before the runner, since the
 * services point back into it.
 */
#include "agent/Experimental/Runner.h"

#include "agent/Core/AgentEnvironment.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace kv::agent {
namespace {

using nlohmann::json;

// A planner that records each body and answers from a script; past its end it answers the last reply.
struct StubPlanner {
    std::deque<llm::LLMResult<std::string>> replies;
    std::vector<json> bodies;
    std::vector<std::string> paths;
    // Runs after the request is recorded and before the reply is returned, so a test can change
    // state while the runner waits for its plan.
    std::function<void()> onCall;

    SubtaskPlannerCall call() {
        // Captures this, so the stub must stay in place and outlive every runner that uses the
        // call.
        return [this](json body, const std::string& path) -> llm::LLMResult<std::string> {
            bodies.push_back(std::move(body));
            paths.push_back(path);
            if (onCall)
                onCall();
            // At least one reply must be set, as front() on an empty deque is undefined. With
            // replies a and b the calls get a, b, b and so on.
            auto reply = replies.front();
            if (replies.size() > 1)
                replies.pop_front();
            return reply;
        };
    }
};

// Puts the code in a fenced javascript block after an explanation, the form in which these tests
// deliver code to the environment.
std::string reply(const std::string& code) {
    return "<explanation>\nstep\n</explanation>\n```javascript\n" + code + "\n```";
}

struct Fixture {
    StubPlanner planner;
    std::atomic<int> clicks{0};
    bool screen = true;
    // Replaces the result of the click primitive; when empty, a click succeeds.
    std::function<std::optional<Value>(const Dictionary&)> click;

    // The callbacks keep a pointer to this fixture, so screen and click may still be changed after
    // the services are handed out, but the fixture must not move.
    RunnerServices services() {
        RunnerServices services;
        services.env.clock = std::make_shared<platform::FakeClock>();
        services.env.observations.frontmostAppName = [] { return std::optional<std::string>("Fixture"); };
        services.env.observations.focusedWindow = []() -> std::optional<WindowRendering> {
            return
                [](long long& nextId, std::map<long long, BoundingBox>& boxes, std::string& focused, bool) {
                    BoundingBox box(*emptyAgentEnvironment(), ElementType::UI, Rect{{10, 10}, {50, 20}},
                                    "Press Me");
                    // The box takes the current id and the counter moves on. The tree text below
                    // has id=0 written out, so the two agree when numbering starts at 0, which is
                    // also the id the scripts click.
                    box.intId = nextId;
                    boxes.emplace(nextId++, box);
                    focused = "Press Me";
                    return std::string("<Window><Button id=0 title=\"Press Me\"></Button></Window>");
                };
        };
        services.env.observations.captureScreen = [this]() -> std::optional<ScreenImage> {
            // Stands for a failed capture: the observation then has no images and the request
            // carries empty screenshot texts.
            if (!screen)
                return std::nullopt;
            return ScreenImage{platform::Image(64, 48, platform::Rgba{10, 20, 30, 255}),
                               Rect{{0, 0}, {64, 48}}};
        };
        services.env.runnerParts = [this](const std::map<long long, BoundingBox>&) {
            JSActionRunnerParts parts;
            parts.primitives["click"] = [this](const Dictionary& arguments) -> std::optional<Value> {
                // Counted before the custom result is asked for, so failing clicks count too.
                ++clicks;
                if (click)
                    return click(arguments);
                return Value(OutcomeV2::make(OutcomeType::success));
            };
            return parts;
        };
        services.callSubtaskPlanner = planner.call();
        return services;
    }
};

TEST(RunnerTest, RequestBody) {
    struct Case {
        const char* name;
        AgentType type;
        json config;
        bool screen;
        json expected; // the keys checked
    };
    const Case cases[] = {
        {"flat policy with defaults",
         AgentType::flatPolicy,
         json::object(),
         true,
         {{"purpose", "get_flat_plan"},
          {"enable_knowledge_retrieval", true},
          {"model", "vertex-gemini-2.5-flash"},
          {"thinking_budget", 0}}},
        {"Orvane0 plans hierarchically; options override",
         AgentType::Orvane0,
         {{"model", "other-model"}, {"enableKnowledgeRetrieval", false}, {"thinkingBudget", 512}},
         true,
         {{"purpose", "get_hierarchical_plan"},
          {"enable_knowledge_retrieval", false},
          {"model", "other-model"},
          {"thinking_budget", 512}}},
        {"no screenshots",
         AgentType::flatPolicy,
         json::object(),
         false,
         {{"screenshot_full", ""}, {"screenshot_full_SoM", ""}}},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        fixture.screen = c.screen;
        // A reply without a code block ends its iteration with success, not done, so the loop goes
        // on and the stub repeats this reply.
        fixture.planner.replies = {std::string("Nothing to do.")};
        Runner runner({.agentConfig = c.config, .agentType = c.type}, fixture.services());
        const auto outcome = runner.run("Press the button", {});
        EXPECT_EQ(outcome->result(), OutcomeType::success) << c.name;
        // The options leave maxSteps at its default of 15, and no iteration ends the run early,
        // hence fifteen requests.
        ASSERT_EQ(fixture.planner.bodies.size(), 15u) << c.name;
        const json& body = fixture.planner.bodies.front();
        EXPECT_EQ(fixture.planner.paths.front(), "v1/planner/desktop") << c.name;
        // The count together with the key list below shows that the body has exactly these
        // fourteen keys and no others.
        EXPECT_EQ(body.size(), 14u) << c.name;
        for (const char* key :
             {"purpose", "query", "return_type", "top_level_plan_code", "action_history", "atree",
              "focused_element_description", "frontmost_app_name", "screenshot_full", "screenshot_full_SoM",
              "url", "enable_knowledge_retrieval", "model", "thinking_budget"})
            EXPECT_TRUE(body.contains(key)) << c.name << ": " << key;
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(body[key], value) << c.name << ": " << key;
        EXPECT_EQ(body["query"], "Press the button") << c.name;
        EXPECT_EQ(body["atree"], "<Window><Button id=0 title=\"Press Me\"></Button></Window>") << c.name;
        EXPECT_EQ(body["frontmost_app_name"], "Fixture") << c.name;
        EXPECT_EQ(body["focused_element_description"], "Press Me") << c.name;
        // The case without a screen checks its empty screenshots through its expected keys
        // instead.
        if (c.screen) {
            EXPECT_FALSE(body["screenshot_full"].get<std::string>().empty()) << c.name;
            EXPECT_LE(body["screenshot_full"].get<std::string>().size(), 1'000'000u) << c.name;
        }
    }
}

TEST(RunnerTest, Loop) {
    struct Case {
        const char* name;
        std::vector<llm::LLMResult<std::string>> replies;
        std::function<std::optional<Value>(const Dictionary&)> click;
        OutcomeType result;
        std::size_t plannerCalls;
        std::vector<std::string> messages;
    };
    // A program that returns a value ends the run as done, while one that only clicks leads to
    // another request. In the case of fifteen successes, the fifteenth click meets the
    // environment's own limit, so the result is timeout rather than success.
    const Case cases[] = {
        {"planner error stays unknown and says why",
         {std::unexpected(llm::LLMError::tokenLimit)},
         nullptr,
         OutcomeType::unknown,
         1,
         {"The desktop planner could not be reached: tokenLimit"}},
        {"done in the second iteration",
         {reply("click({id: 0})"), reply("click({id: 0});\nreturn 'ok'")},
         nullptr,
         OutcomeType::done,
         2,
         {}},
        {"fifteen successes", {reply("click({id: 0})")}, nullptr, OutcomeType::timeout, 15, {}},
        {"failure stops the loop",
         {reply("click({id: 0})")},
         [](const Dictionary&) {
             // The environment puts the primitive's name and result in front of this message, as
             // the expected text of the case shows.
             return std::optional<Value>(Value(OutcomeV2::make(OutcomeType::failure, {"gone"})));
         },
         OutcomeType::failure,
         1,
         {"Error: click: failure. \ngone"}},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        fixture.planner.replies.assign(c.replies.begin(), c.replies.end());
        fixture.click = c.click;
        Runner runner({.maxSteps = 15}, fixture.services());
        const auto outcome = runner.run("task", {});
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(fixture.planner.bodies.size(), c.plannerCalls) << c.name;
        // An empty list means that the case does not check messages, not that there must be none.
        if (!c.messages.empty())
            EXPECT_EQ(outcome->messages(), c.messages) << c.name;
    }
}

TEST(RunnerTest, FifteenSuccessesWithoutLimitHitMakeFifteenCalls) {
    // Each reply runs code without primitives, so the primitive limit is never met: the iteration
    // limit ends the run with the fifteenth outcome.
    Fixture fixture;
    fixture.planner.replies = {reply("let a = 1;")};
    Runner runner({.maxSteps = 15}, fixture.services());
    const auto outcome = runner.run("task", {});
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(fixture.planner.bodies.size(), 15u);
    // The history is read before each request, so the fifteenth body tells of the fourteen
    // iterations already finished.
    EXPECT_EQ(fixture.planner.bodies.back()["action_history"].get<std::string>().find("<step 14>") !=
                  std::string::npos,
              true);
}

TEST(RunnerTest, CancelWhilePlanningRunsNothing) {
    Fixture fixture;
    std::atomic<bool> cancelling{false};
    std::atomic<bool> marked{false};
    fixture.planner.replies = {reply("click({id: 0})")};
    // The flag turns true during the request, after the check at the top of the iteration has
    // passed, so only the check that follows the planner call can catch it.
    fixture.planner.onCall = [&] { cancelling = true; };
    Runner runner({}, fixture.services());
    const auto outcome = runner.run(
        "task", {.isCancelling = [&] { return cancelling.load(); }, .markCanceled = [&] { marked = true; }});
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    EXPECT_EQ(fixture.planner.bodies.size(), 1u);
    // The reply holds a click, so zero clicks and empty replay code show that it was dropped
    // unexecuted.
    EXPECT_EQ(fixture.clicks, 0);
    EXPECT_TRUE(marked);
    EXPECT_EQ(runner.overallCode(), "");
}

TEST(RunnerTest, ResetAndOverallCode) {
    Fixture fixture;
    fixture.planner.replies = {reply("click({id: 0});\nreturn 1")};
    Runner runner({.maxSteps = 15}, fixture.services());
    // The stub gives both runs the same reply, and each run is done after one iteration, so the
    // replay code has two equal entries.
    runner.run("first", {});
    runner.run("second", {});
    // Every run's replay code is kept, element ids replaced by their labels.
    EXPECT_EQ(runner.overallCode(),
              "click({concept: \"Press Me\"});\nreturn 1\nclick({concept: \"Press Me\"});\nreturn 1");
    // Both the runner's limit and the environment's must follow; the later reset without a value
    // leaves 3 in force.
    runner.reset(3);
    EXPECT_EQ(runner.maxSteps(), 3);
    EXPECT_EQ(runner.env().maxSteps(), 3);
    runner.reset(std::nullopt);
    EXPECT_EQ(runner.maxSteps(), 3);
}

TEST(RunnerTest, AProgramCannotStartANestedRun) {
    Fixture fixture;
    fixture.planner.replies = {reply("return click({id: 0})")};
    // The click callback is set up before the runner exists, so it reaches the runner through this
    // pointer, filled in before the outer run starts.
    Runner* self = nullptr;
    std::shared_ptr<OutcomeV2> nested;
    fixture.click = [&](const Dictionary&) -> std::optional<Value> {
        // Runs inside the outer run's program, while that run holds the mutex: reset must return
        // without effect and run must fail at once, or the test would hang.
        self->reset(1);
        nested = self->run("inner", {});
        return Value(OutcomeV2::make(OutcomeType::success));
    };
    Runner runner({.maxSteps = 15}, fixture.services());
    self = &runner;
    const auto outcome = runner.run("outer", {});
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->result(), OutcomeType::failure);
    EXPECT_EQ(nested->messages(), std::vector<std::string>{Runner::nestedRunText});
    EXPECT_EQ(outcome->result(), OutcomeType::done);
    // Still 15 although the program asked for 1, and the single request below belongs to the outer
    // run.
    EXPECT_EQ(runner.maxSteps(), 15);
    EXPECT_EQ(fixture.planner.bodies.size(), 1u);
}

} // namespace
} // namespace kv::agent
