#pragma once
// How the bench times its steps: the clock that keeps the pauses a step takes, the signs its presses
// were confirmed by, the main loop served while a step runs on a worker, and the runs of Click, Type
// and GetContent steps with the spread of their times.

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "platform/core/Clock.h"
#include "platform/input/AnimatedMove.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv::bench {

using nlohmann::ordered_json;
using Milliseconds = std::chrono::duration<double, std::milli>;

// The pauses a Click step must take: each step of the pointer's motion, and the fixed pause after the
// pointer arrived and after the press (at most two of those a step).
constexpr platform::Clock::Duration motionStepPause = platform::MoveOptions{}.pause;
constexpr platform::Clock::Duration settlePause = std::chrono::milliseconds(60);
constexpr int settlePausesPerStep = 2;
// What a model's answer takes between two steps of a task: the paused runs wait this long before each
// Click, so that what the agent keeps of the page or window has aged as it has in a user's task.
constexpr std::chrono::seconds thinkTime(3);

// The system clock, keeping the lengths of the pauses taken on it.
class PauseRecordingClock final : public platform::Clock {
public:
    TimePoint now() const override { return platform::systemClock().now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return platform::systemClock().wallNow();
    }
    bool sleepFor(Duration d, const platform::CancellationToken& token) override {
        {
            std::lock_guard lock(mutex_);
            pauses_.push_back(d);
        }
        return platform::systemClock().sleepFor(d, token);
    }
    std::vector<Duration> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        pauses_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Duration> pauses_;
};

// How the presses of the timed steps were confirmed: the step's own log line for each press.
class PressSigns {
public:
    void see(std::string_view line) {
        constexpr std::string_view said = "The press was ";
        if (!line.starts_with(said))
            return;
        std::lock_guard lock(mutex_);
        ++counts_[std::string(line.substr(said.size()))];
    }
    void reset() {
        std::lock_guard lock(mutex_);
        counts_.clear();
    }
    ordered_json json() const {
        std::lock_guard lock(mutex_);
        ordered_json out = ordered_json::object();
        for (const auto& [sign, count] : counts_)
            out[sign] = count;
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
};

extern PressSigns pressSigns;

// Serves the main loop until the worker's result is ready.
template <class F> auto onWorker(F work) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return future.get();
}

void serveFor(std::chrono::milliseconds span);

ordered_json spreadOf(const std::vector<double>& values);

std::optional<agent::Value> clickOn(agent::ForegroundPrimitiveActions& controller, const std::string& at);
bool replySucceeded(const std::optional<agent::Value>& reply);

// Times `steps` runs of one primitive (a click on the named control of the front application, unless
// `act` says otherwise); `beforeEach` runs on this thread before every step.
using Primitive = std::function<std::optional<agent::Value>(agent::ForegroundPrimitiveActions&)>;
ordered_json timeSteps(agent::ForegroundPrimitiveActions& controller, PauseRecordingClock& clock,
                       const std::string& at, int steps, const std::function<void()>& beforeEach,
                       const Primitive& act);

ordered_json timeClicks(agent::ForegroundPrimitiveActions& controller, PauseRecordingClock& clock,
                        const std::string& at, int steps, const std::function<void()>& beforeEach = {});

// Times `steps` clicks with the focus taken from the page before each (takeFocus, on a worker); none
// when the page kept it.
std::optional<ordered_json> timeClicksFocusTaken(agent::ForegroundPrimitiveActions& controller,
                                                 PauseRecordingClock& clock, const std::string& at, int steps,
                                                 const std::function<bool()>& takeFocus);

// Times `steps` reads of the front window's content as JSON.
ordered_json timeContent(agent::ForegroundPrimitiveActions& controller, int steps);

} // namespace kv::bench
