#include "agent/ActionSpace/Agent.h"

#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "agent/KevoLang/Action.h"
#include "agent/KevoLang/tests/FakePrimitives.h"
#include "agent/Utilities/ResultManager.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "llm/LLM.h"
#include "platform/clipboard/fake/FakeClipboard.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kv::agent {
namespace {

using KevoLang::test::FakePrimitives;

// A monitor installer that hands the test the handler and counts installs and removals.
struct FakeMonitors {
    struct Monitor : PointerMonitor {
        explicit Monitor(FakeMonitors& owner) : owner(owner) {}
        ~Monitor() override { ++owner.removed; }
        FakeMonitors& owner;
    };
    int installed = 0;
    int removed = 0;
    std::function<void(const PointerSample&)> handler;

    PointerMonitorInstaller installer() {
        return [this](std::function<void(const PointerSample&)> onMove) -> std::unique_ptr<PointerMonitor> {
            ++installed;
            handler = std::move(onMove);
            return std::make_unique<Monitor>(*this);
        };
    }
    void moveTo(double x, double y) { handler({{x, y}, platform::Rect(0, 0, 1280, 800)}); }
};

class AgentTest : public ::testing::Test {
protected:
    AgentTest() {
        Agent::Options options;
        options.environment = devices.environment;
        options.monitorInstaller = monitors.installer();
        options.console = [this](std::string_view line) {
            std::lock_guard lock(consoleMutex);
            console.emplace_back(line);
        };
        options.recordOutcome = [this](OutcomeType kind) {
            std::lock_guard lock(consoleMutex);
            recorded.push_back(kind);
            steps.push_back(ResultManager::shared().titleAndTimestep().second);
        };
        agent = std::make_unique<Agent>(std::move(options));
        agent->setPrimitiveController(primitives);
    }
    // Runs off the test thread, as a program must never run on the main thread.
    Agent::RunResult run(const std::string& code, std::optional<bool> debug = std::nullopt) {
        return std::async(std::launch::async,
                          [&] { return agent->runCode(code, nullptr, std::nullopt, debug); })
            .get();
    }
    std::vector<std::string> consoleLines() {
        std::lock_guard lock(consoleMutex);
        return console;
    }

    testing::FakeEnvironment devices{testing::WithDevices::no};
    FakeMonitors monitors;
    std::shared_ptr<FakePrimitives> primitives = std::make_shared<FakePrimitives>();
    std::mutex consoleMutex;
    std::vector<std::string> console;
    std::vector<OutcomeType> recorded;
    std::vector<long long> steps; // the run step each outcome was recorded under
    std::unique_ptr<Agent> agent;
};

TEST_F(AgentTest, RunCodeRecordsOutcomeProgramAndCounters) {
    auto [kind, outcome] = run("click(at: \"OK\")\nvar t = getText()\nclick(at: t)");
    EXPECT_EQ(kind, OutcomeType::success);
    EXPECT_EQ(agent->outcome(), outcome);
    EXPECT_EQ(agent->numPrimitiveActionCalls(), 3);
    ASSERT_TRUE(agent->tool());
    const Dictionary variables = agent->tool()->getAllVariables();
    const Value* t = variables.find(std::string("t"));
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->string());
    EXPECT_EQ(*t->string(), "hello");
    EXPECT_EQ(primitives->callNames(), (std::vector<std::string>{"click", "getText", "click"}));
    auto lines = consoleLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Token usage:TokenUsage(promptTokens: 0, completionTokens: 0, totalTokens: 0)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Number of primitive action calls:3"), lines.end());

    run("click(at: \"again\")");
    EXPECT_EQ(agent->numPrimitiveActionCalls(), 4); // counters add up over runs
    agent->resetCounters();
    EXPECT_EQ(agent->numPrimitiveActionCalls(), 0);
    EXPECT_TRUE(agent->tool()); // kept
}

TEST_F(AgentTest, MonitorBelongsToTheOutermostRun) {
    EXPECT_FALSE(agent->monitorInstalled());
    primitives->add("nested", [this](const Dictionary&) -> std::optional<Value> {
        EXPECT_TRUE(agent->monitorInstalled());
        agent->runCode("click(at: \"inner\")"); // a program of a loop: finds the monitor installed
        EXPECT_TRUE(agent->monitorInstalled());
        return std::nullopt;
    });
    run("nested()");
    EXPECT_EQ(monitors.installed, 1);
    EXPECT_EQ(monitors.removed, 1);
    EXPECT_FALSE(agent->monitorInstalled());
    EXPECT_FALSE(agent->isCancelling.load());
}

TEST_F(AgentTest, PointerAgainstTheScreenEdgeCancelsTheRun) {
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    primitives->add("slow", [&, released](const Dictionary&) -> std::optional<Value> {
        started.set_value();
        released.wait();
        return std::nullopt;
    });
    auto result =
        std::async(std::launch::async, [&] { return agent->runCode("slow()\nclick(at: \"after\")"); });
    started.get_future().wait();
    monitors.moveTo(640, 400); // inside the screen: nothing
    EXPECT_FALSE(agent->isCancelling.load());
    monitors.moveTo(0, 400); // the left edge
    monitors.moveTo(0, 300); // a second move reports nothing more
    EXPECT_TRUE(agent->isCancelling.load());
    auto [kind, outcome] = result.get(); // the walk gives up on the hung primitive
    release.set_value();
    EXPECT_EQ(kind, OutcomeType::canceled);
    EXPECT_EQ(outcome->messages().back(), "Cancelled by user");
    EXPECT_EQ(primitives->callNames(), std::vector<std::string>{"slow"});
    auto lines = consoleLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Detected external mouse control. Disengaging autopilot mode."),
              1);
    // After the run: no monitor, flag cleared.
    EXPECT_FALSE(agent->monitorInstalled());
    EXPECT_FALSE(agent->isCancelling.load());
}

TEST_F(AgentTest, CornerAndEdgeRule) {
    struct Case {
        double x, y;
        PointerMover mover;
        bool cancels;
    };
    constexpr auto user = PointerMover::user, own = PointerMover::agent;
    // A 1280x800 main screen in root-window pixels (top-left origin). The agent's own motion to an
    // edge or corner (a click on something there) never stops its run.
    const Case cases[] = {
        {0, 400, user, true},    {640, 799, user, true},   {1279, 0, user, true}, {1279, 799, user, true},
        {0, 0, user, true},      {640, 400, user, false},  {1, 1, user, false},   {1278, 1, user, false},
        {640, 0, user, false},   {1279, 400, user, false}, {0, 400, own, false},  {640, 799, own, false},
        {1279, 799, own, false}, {0, 0, own, false},
    };
    for (const Case& c : cases) {
        Agent::Options options;
        options.console = [](std::string_view) {};
        Agent fresh(std::move(options));
        fresh.checkExternalMouseControl({{c.x, c.y}, platform::Rect(0, 0, 1280, 800), c.mover});
        EXPECT_EQ(fresh.isCancelling.load(), c.cancels)
            << c.x << "," << c.y << (c.mover == own ? " (agent)" : " (user)");
    }
}

TEST_F(AgentTest, CancelledBeforeTheFirstCall) {
    primitives->add("cancelNow", [this](const Dictionary&) -> std::optional<Value> {
        agent->disengage();
        return std::nullopt;
    });
    auto [kind, outcome] = run("cancelNow()\nclick(at: \"x\")");
    EXPECT_EQ(kind, OutcomeType::canceled);
    EXPECT_EQ(outcome->messages().back(), "Cancelled by user");
    EXPECT_EQ(primitives->callNames(), std::vector<std::string>{"cancelNow"});
}

TEST_F(AgentTest, DebugRunsAreLimitedToSixtySecondsOfTheirOwn) {
    platform::FakeClock clock;
    Agent::Options options;
    options.monitorInstaller = monitors.installer();
    options.clock = &clock;
    options.console = [](std::string_view) {};
    options.recordOutcome = [](OutcomeType) {};
    Agent timed(std::move(options));
    auto tick = std::make_shared<FakePrimitives>();
    tick->add("tick", [&clock](const Dictionary&) -> std::optional<Value> {
        clock.advance(std::chrono::seconds(31));
        return std::nullopt;
    });
    auto runOn = [&](const std::string& code, bool debug) {
        return std::async(std::launch::async, [&] { return timed.runCode(code, tick, std::nullopt, debug); })
            .get();
    };
    // 31 + 31 seconds: the third call is past the limit.
    auto [kind, outcome] = runOn("tick()\ntick()\ntick()", true);
    EXPECT_EQ(kind, OutcomeType::timeout);
    EXPECT_EQ(outcome->messages().back(), "action reaches maximumTime 60.0, quit.");
    // A later run that is not a debug run has no limit, whatever the earlier debug run measured.
    EXPECT_EQ(runOn("tick()\ntick()\ntick()", false).first, OutcomeType::success);
}

TEST_F(AgentTest, InstructionsForOtherAgentTypesFail) {
    auto outcome = agent->runInstruction("open mail", std::nullopt, AgentType::general);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_TRUE(outcome->messages().empty());
    EXPECT_EQ(monitors.installed, 0);
}

TEST_F(AgentTest, InstructionRunsItsLoopWithTheMonitorOnce) {
    struct ScriptLoop : AgentLoop {
        void reset(std::optional<int> steps) override { resetWith = steps; }
        std::shared_ptr<OutcomeV2> run(Agent& a, const std::string&) override {
            a.runCode("click(at: \"one\")");
            return a.runCode("click(at: \"two\")").second;
        }
        std::string generatedCode() const override { return "click(at: \"one\")\nclick(at: \"two\")"; }
        std::optional<int> resetWith;
    };
    auto loop = std::make_shared<ScriptLoop>();
    agent->setLoop(AgentType::Orvane, loop);
    agent->setFrontmostAppReader([] {
        return std::make_pair(std::optional<std::string>("Safari"),
                              std::optional<std::string>("https://a.example"));
    });
    auto outcome = std::async(std::launch::async, [&] {
                       return agent->runInstruction("do it", 5, AgentType::Orvane);
                   }).get();
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(loop->resetWith, 5);
    EXPECT_EQ(monitors.installed, 1);
    EXPECT_EQ(monitors.removed, 1);
    EXPECT_EQ(agent->appName(), "Safari");
    auto finished = agent->finishedTaskCode("do it", false);
    EXPECT_EQ(finished.code, loop->generatedCode());
    EXPECT_EQ(finished.replayCode, "Open(url: \"https://a.example\")\n\n" + loop->generatedCode());
    EXPECT_FALSE(finished.generalizedTask);
}

// A debug run records the outcome kind of every primitive call; other runs record nothing.
TEST_F(AgentTest, DebugRunRecordsEachPrimitiveOutcome) {
    run("click(at: \"a\")\nstate()\nclick(at: \"b\")", false);
    EXPECT_TRUE(recorded.empty());
    run("click(at: \"a\")\ntry state()\nclick(at: \"b\")", true);
    EXPECT_EQ(recorded, (std::vector<OutcomeType>{OutcomeType::success, OutcomeType::wrongState,
                                                  OutcomeType::success}));
    // Each outcome is recorded under a step of its own, so no file replaces another.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1], steps[0] + 1);
    EXPECT_EQ(steps[2], steps[1] + 1);
}

// A stop by the user is final: neither `try` nor `catch` turns the cancelled run back into a
// success, even when nothing after them calls a primitive.
TEST_F(AgentTest, TryAndCatchDoNotUndoACancellation) {
    primitives->add("cancelNow", [this](const Dictionary&) -> std::optional<Value> {
        agent->disengage();
        return Value(OutcomeV2::make(OutcomeType::canceled, {"stopped"})); // as a primitive that saw the flag
    });
    struct Case {
        const char* code;
    };
    const Case cases[] = {
        {"cancelNow()\ntry click(at: \"x\")"},
        {"do {\n  cancelNow()\n} catch {\n  let a = 1\n}"},
        {"cancelNow()\nlet x = 1\ntry x"},
    };
    for (const Case& c : cases) {
        auto [kind, outcome] = run(c.code);
        EXPECT_EQ(kind, OutcomeType::canceled) << c.code;
        EXPECT_EQ(outcome->result(), OutcomeType::canceled) << c.code;
        EXPECT_FALSE(agent->isCancelling.load()) << c.code; // cleared when the run ended
    }
    const std::vector<std::string> calls = primitives->callNames();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "click"), 0);
}

// A primitive that notices the cancellation gets to return before the run ends, so the flag is
// still raised when it looks: it does not go on acting after the run was stopped.
TEST_F(AgentTest, CancelledPrimitiveSeesTheFlagBeforeTheRunEnds) {
    std::promise<void> started;
    std::atomic<bool> sawCancellation{false};
    std::atomic<bool> actedAfterwards{false};
    primitives->add("steps", [&](const Dictionary&) -> std::optional<Value> {
        started.set_value();
        for (int i = 0; i < 400; ++i) { // up to four seconds of small steps
            if (agent->isCancelling.load()) {
                sawCancellation = true;
                return Value(OutcomeV2::make(OutcomeType::canceled, {"stopped"}));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        actedAfterwards = true;
        return std::nullopt;
    });
    auto result = std::async(std::launch::async, [&] { return agent->runCode("steps()"); });
    started.get_future().wait();
    monitors.moveTo(0, 10);
    auto [kind, outcome] = result.get();
    EXPECT_EQ(kind, OutcomeType::canceled);
    EXPECT_TRUE(sawCancellation.load());
    EXPECT_FALSE(actedAfterwards.load());
    EXPECT_FALSE(agent->isCancelling.load());
}

// A controller's table reaches programs through Agent::lookupFor: read once per program, however
// many primitives the program calls, and afresh for the next program.
TEST_F(AgentTest, ControllerTableIsReadOncePerProgram) {
    platform::FakeClock clock;
    auto clipboard = std::make_shared<platform::FakeClipboard>();
    PrimitiveEnvironment env;
    env.clock = &clock;
    env.clipboard = clipboard;
    auto controller = std::make_shared<test::TestController>(env);
    auto lookup = Agent::lookupFor(controller);
    const std::string code = "CopyToClipboard(text: \"from a script\")\n"
                             "Wait(waitTime: 2)\n"
                             "CopyToClipboard(text: \"again\")\n";
    auto runWith = [&](std::shared_ptr<KevoLang::PrimitiveLookup> table) {
        return std::async(std::launch::async, [&, table] { return agent->runCode(code, table); }).get();
    };
    EXPECT_EQ(runWith(lookup).first, OutcomeType::success);
    EXPECT_EQ(*clipboard->text(), "again");
    EXPECT_EQ(clock.secondsSince(platform::Clock::TimePoint{}), 2.0);
    EXPECT_EQ(controller->tableReads, 1);
    runWith(lookup);
    EXPECT_EQ(controller->tableReads, 2);
    // Installed as the agent's controller, it behaves the same.
    agent->setPrimitiveController(lookup);
    runWith(nullptr);
    EXPECT_EQ(controller->tableReads, 3);
    // A name the table does not hold is a missing primitive.
    auto missing = std::async(std::launch::async, [&] { return agent->runCode("NoSuchPrimitive()"); }).get();
    EXPECT_EQ(missing.first, OutcomeType::missingPrimitive);
}

TEST(SharedAgent, CreatedOnceAcrossThreads) {
    Agent* a = nullptr;
    Agent* b = nullptr;
    std::thread t1([&] { a = &sharedAgent(); });
    std::thread t2([&] { b = &sharedAgent(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
}

// An agent given no controller for a program runs it against its own foreground controller (made
// over its environment's devices), unless it was made without one.
TEST(AgentOwnController, ProgramsGivenNoControllerRunAgainstTheAgentsOwn) {
    struct Case {
        const char* name;
        OwnController own;
        OutcomeType expected;
        std::optional<std::string> copied;
    };
    const Case cases[] = {
        {"its own foreground controller", OwnController::foreground, OutcomeType::success, "from the agent"},
        {"made without one", OwnController::none, OutcomeType::missingPrimitive, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::FakeEnvironment devices;
        Agent::Options options;
        options.environment = devices.environment;
        options.ownController = c.own;
        options.monitorInstaller = [](auto) { return nullptr; };
        options.recordOutcome = [](OutcomeType) {};
        options.console = [](std::string_view) {};
        Agent agent(std::move(options));
        auto [kind, outcome] = std::async(std::launch::async, [&] {
                                   return agent.runCode("CopyToClipboard(text: \"from the agent\")");
                               }).get();
        EXPECT_EQ(kind, c.expected) << c.name;
        const auto copied = devices.clipboard->text(); // through the environment's devices
        EXPECT_EQ(copied ? std::optional<std::string>(*copied) : std::nullopt, c.copied) << c.name;
    }
}

// The agent hands the environment it acts in its cancellation for as long as it lives: raising
// isCancelling cancels the environment's run token (what the input steps and primitives check), and
// clearing it gives the next run a fresh one.
TEST(AgentEnvironment, CarriesTheAgentsCancellationWhileTheAgentLives) {
    auto environment = std::make_shared<AgentEnvironment>();
    {
        Agent::Options options;
        options.environment = environment;
        options.monitorInstaller = [](auto) { return nullptr; };
        options.console = [](std::string_view) {};
        options.recordOutcome = [](OutcomeType) {};
        Agent agent(std::move(options));
        EXPECT_EQ(environment->cancellation, &agent.isCancelling);
        EXPECT_EQ(agent.environment(), environment);

        // A primitive of a run sees the user's takeover through the agent's environment.
        auto table = std::make_shared<FakePrimitives>();
        bool seenByThePrimitive = false;
        table->add("takeOver", [&](const Dictionary&) -> std::optional<Value> {
            const platform::CancellationToken token = environment->runToken();
            agent.disengage();
            seenByThePrimitive = token.isCancelled();
            return std::nullopt;
        });
        auto [kind, outcome] =
            std::async(std::launch::async, [&] { return agent.runCode("takeOver()\nclick()", table); }).get();
        EXPECT_EQ(kind, OutcomeType::canceled);
        EXPECT_TRUE(seenByThePrimitive);
        EXPECT_EQ(table->callNames(), std::vector<std::string>{"takeOver"});
        EXPECT_FALSE(environment->runToken().isCancelled()); // the run ended: a fresh source
    }
    EXPECT_EQ(environment->cancellation, nullptr);
}

// An instruction run records the front application (read through the environment by default), so
// the replay code of the finished task opens it first.
TEST_F(AgentTest, InstructionRunReadsTheFrontApplicationByDefault) {
    auto desktop = std::make_shared<StaticDesktopApplications>();
    desktop->front = RunningApplication{5, "Mail", "mail", false};
    desktop->running = {*desktop->front};
    devices->workspace = desktop;
    struct OneStep : AgentLoop {
        void reset(std::optional<int>) override {}
        std::shared_ptr<OutcomeV2> run(Agent& a, const std::string&) override {
            return a.runCode("click(at: \"Send\")").second;
        }
        std::string generatedCode() const override { return "click(at: \"Send\")"; }
    };
    agent->setLoop(AgentType::Orvane, std::make_shared<OneStep>());
    std::async(std::launch::async, [&] {
        return agent->runInstruction("send it", std::nullopt, AgentType::Orvane);
    }).get();
    EXPECT_EQ(agent->appName(), "Mail");
    EXPECT_EQ(agent->url(), std::nullopt);
    EXPECT_EQ(agent->finishedTaskCode("send it", false).replayCode,
              "Open(app: \"Mail\")\n\nclick(at: \"Send\")");
}

// configure takes the given model and settings and rebuilds the graph-search loop (whose finished
// code starts empty again); without a model the agent keeps its own.
TEST_F(AgentTest, ConfigureTakesTheModelAndSettingsItIsGiven) {
    struct Done : AgentLoop {
        void reset(std::optional<int>) override {}
        std::shared_ptr<OutcomeV2> run(Agent&, const std::string&) override { return nullptr; }
        std::string generatedCode() const override { return "click(at: \"x\")"; }
    };
    agent->setLoop(AgentType::Orvane, std::make_shared<Done>());
    EXPECT_EQ(agent->finishedTaskCode("t", false).code, "click(at: \"x\")");
    const std::shared_ptr<kv::llm::LLM> model = agent->llm();

    AgentConfiguration settings;
    settings.maxNumSteps = 7;
    settings.languageModel = kv::llm::LanguageModel(kv::llm::LanguageModel::Case::gpt4o_mini);
    settings.directory = "kb-elsewhere";
    agent->configure(nullptr, settings);
    EXPECT_EQ(agent->configuration().maxNumSteps, 7);
    EXPECT_EQ(agent->configuration().languageModel, settings.languageModel);
    EXPECT_EQ(agent->configuration().embeddingModel, settings.embeddingModel);
    EXPECT_EQ(agent->configuration().directory, "kb-elsewhere");
    EXPECT_EQ(agent->llm(), model);
    EXPECT_EQ(agent->finishedTaskCode("t", false).code, "");

    const std::shared_ptr<kv::llm::LLM> other =
        agent->models().makeLLM(kv::llm::LanguageModel(kv::llm::LanguageModel::Case::gpt4o));
    agent->configure(other);
    EXPECT_EQ(agent->llm(), other);
    EXPECT_EQ(agent->configuration().maxNumSteps, 15); // the defaults again
}

} // namespace
} // namespace kv::agent
