/*
 * Drives the runner with a real agent whose loop is replaced by a recording one, so no model or
 * desktop is needed. The rig owns the agent and the loop, and its run method turns the runner's
 * callback into a blocking call. The tests cover a refused and an opened desktop, a stop in the
 * middle of a run, and the accepted type names.
 */
#include "app/agents/desktop/DesktopTaskRunner.h"

#include <gtest/gtest.h>

#include <future>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// A loop that reports the instruction it was given and, when asked to, waits for the run's
// cancellation.
struct RecordingLoop : agent::AgentLoop {
    // Keeps the step limit that came through the agent, for the test to compare with the task's.
    void reset(std::optional<int> steps) override { maxSteps = steps; }
    std::shared_ptr<agent::OutcomeV2> run(agent::Agent& agent, const std::string& instruction) override {
        instructions.push_back(instruction);
        if (waitForStop) {
            // Tells the test that the loop is running. A promise can be set only once, so a
            // waiting loop serves a single run.
            started.set_value();
            // The loop ends only when the agent is being cancelled, so a canceled outcome from
            // here shows that the stop reached the agent.
            while (!agent.isCancelling.load())
                std::this_thread::sleep_for(5ms);
            return agent::OutcomeV2::make(agent::OutcomeType::canceled, {"stopped"});
        }
        return agent::OutcomeV2::make(agent::OutcomeType::success, {"done: " + instruction});
    }
    std::string generatedCode() const override { return ""; }

    bool waitForStop = false;
    std::promise<void> started;
    std::optional<int> maxSteps;
    std::vector<std::string> instructions;
};

// The loop is installed for Orvane alone, while a DesktopTask defaults to Orvane0, so each task in
// these tests has to name Orvane to reach it.
struct Rig {
    Rig() {
        agent::Agent::Options options;
        options.monitorInstaller = [](auto) { return nullptr; };
        options.frontmostApp = [] {
            return std::make_pair(std::optional<std::string>(), std::optional<std::string>());
        };
        options.console = [](std::string_view) {};
        agent = std::make_unique<agent::Agent>(std::move(options));
        agent->setLoop(agent::AgentType::Orvane, loop);
    }
    // The callback runs on the runner's worker and fills the promise, while the test thread waits
    // on the future.
    std::shared_ptr<agent::OutcomeV2> run(DesktopTaskRunner& runner, DesktopTask task) {
        std::promise<std::shared_ptr<agent::OutcomeV2>> done;
        auto outcome = done.get_future();
        runner.run(std::move(task), [&](auto result) { done.set_value(std::move(result)); });
        EXPECT_EQ(outcome.wait_for(10s), std::future_status::ready);
        return outcome.get();
    }

    std::shared_ptr<RecordingLoop> loop = std::make_shared<RecordingLoop>();
    std::unique_ptr<agent::Agent> agent;
    int opened = 0;
};

// A task opens the desktop and runs the instruction through the loop of its type; without the
// desktop nothing runs.
TEST(DesktopTaskRunnerTest, OpensTheDesktopThenRunsTheLoopOfTheType) {
    Rig rig;
    bool desktop = false;
    // The runner is declared after the rig and the flag, so it is destroyed before them; its
    // functions refer to both.
    DesktopTaskRunner runner({.openDesktop =
                                  [&] {
                                      ++rig.opened;
                                      return desktop;
                                  },
                              .agent = [&]() -> agent::Agent& { return *rig.agent; }});
    const auto refused = rig.run(runner, {.instruction = "press it", .agentType = agent::AgentType::Orvane});
    EXPECT_EQ(refused->result(), agent::OutcomeType::failure);
    EXPECT_EQ(refused->messages(), std::vector<std::string>{"The agents' desktop could not be opened."});
    // The refused task must end before the agent is given the instruction, not merely report a
    // failure.
    EXPECT_TRUE(rig.loop->instructions.empty());

    desktop = true;
    const auto outcome =
        rig.run(runner, {.instruction = "press it", .maxSteps = 3, .agentType = agent::AgentType::Orvane});
    EXPECT_EQ(outcome->result(), agent::OutcomeType::success);
    EXPECT_EQ(outcome->messages(), std::vector<std::string>{"done: press it"});
    EXPECT_EQ(rig.loop->maxSteps, 3);
    // Two runs give two openings: the refused task counted one, and the next task asked again
    // rather than keeping the earlier answer.
    EXPECT_EQ(rig.opened, 2);
}

// Stopping the runner reaches the running task as the user's takeover does.
TEST(DesktopTaskRunnerTest, StopDisengagesTheRunningTask) {
    Rig rig;
    rig.loop->waitForStop = true;
    DesktopTaskRunner runner(
        {.openDesktop = [] { return true; }, .agent = [&]() -> agent::Agent& { return *rig.agent; }});
    std::promise<std::shared_ptr<agent::OutcomeV2>> done;
    auto outcome = done.get_future();
    runner.run({.instruction = "wait", .agentType = agent::AgentType::Orvane},
               [&](auto result) { done.set_value(std::move(result)); });
    // The stop has to wait until the loop has started. A stop before that could end the job at the
    // runner's own check, which also reports canceled, and the test would pass without the agent
    // being disengaged.
    ASSERT_EQ(rig.loop->started.get_future().wait_for(10s), std::future_status::ready);
    runner.stop();
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(outcome.get()->result(), agent::OutcomeType::canceled);
}

// The lower-case "orvane" is refused too, which pins the match as case-sensitive.
TEST(DesktopTaskRunnerTest, OnlyTheTwoDesktopLoopsAreTaskTypes) {
    EXPECT_EQ(desktopAgentType("Orvane"), agent::AgentType::Orvane);
    EXPECT_EQ(desktopAgentType("Orvane0"), agent::AgentType::Orvane0);
    EXPECT_EQ(desktopAgentType("Search"), std::nullopt);
    EXPECT_EQ(desktopAgentType("orvane"), std::nullopt);
}

} // namespace
} // namespace kv::app
