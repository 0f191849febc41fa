/*
 * Measures single steps of the agent's primitives and reduces the samples to percentiles. Each
 * step runs on a worker and is timed there, while the shared clock records the pauses it takes;
 * those pauses are then split into mandated and other ones, and the mandated part is taken off to
 * give the work. The clock has to be reset before each step and the press signs before each run,
 * or figures of earlier ones would mix in.
 */
#include "bench/step/StepTiming.h"

#include <algorithm>

namespace kv::bench {

using namespace agent;

namespace {

struct PauseSums {
    double mandatedMs = 0, otherMs = 0;
};

// Tells pauses apart by their length alone. Every motion pause counts as mandated, but settle
// pauses do so only up to settlePausesPerStep: with a limit of 2, a third pause of that length
// goes to the other sum, as a retry's wait would.
PauseSums sumPauses(const std::vector<platform::Clock::Duration>& pauses) {
    PauseSums sums;
    int settles = 0;
    for (const auto pause : pauses) {
        const double ms = Milliseconds(pause).count();
        if (pause == motionStepPause || (pause == settlePause && settles++ < settlePausesPerStep))
            sums.mandatedMs += ms;
        else
            sums.otherMs += ms;
    }
    return sums;
}

// Takes its own copy because it sorts. The index is cut down to a whole number without
// interpolation: of 20 values, 0.5 gives index 9 and 0.95 gives index 18, the second largest. No
// values give 0, and p has to lie within 0 to 1.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

struct Step {
    double ms = 0;
    PauseSums pauses;
    bool success = false;
};

} // namespace

// Shared by all runs: the log sink set up in main feeds it each line, and timeSteps empties it and
// reads the counts.
PressSigns pressSigns;

void serveFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    // Iterates without blocking, so that the deadline is still checked when no events come; the
    // short sleep keeps an idle loop from spinning.
    while (std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ordered_json spreadOf(const std::vector<double>& values) {
    return {{"p50", percentile(values, 0.5)},
            {"p95", percentile(values, 0.95)},
            {"min", percentile(values, 0)},
            {"max", percentile(values, 1)}};
}

std::optional<Value> clickOn(ForegroundPrimitiveActions& controller, const std::string& at) {
    return controller.click(Dictionary{{"at", Value(at)}});
}

// No reply, a value that holds no outcome and a null outcome all count as failure.
bool replySucceeded(const std::optional<Value>& reply) {
    const OutcomePtr* outcome = reply ? reply->get<OutcomePtr>() : nullptr;
    return outcome && *outcome && (*outcome)->result() == OutcomeType::success;
}

ordered_json timeClicks(ForegroundPrimitiveActions& controller, PauseRecordingClock& clock,
                        const std::string& at, int steps, const std::function<void()>& beforeEach) {
    return timeSteps(controller, clock, at, steps, beforeEach,
                     [&](ForegroundPrimitiveActions& c) { return clickOn(c, at); });
}

ordered_json timeSteps(ForegroundPrimitiveActions& controller, PauseRecordingClock& clock,
                       const std::string& at, int steps, const std::function<void()>& beforeEach,
                       const Primitive& act) {
    std::vector<double> total, work, mandated, other;
    int succeeded = 0;
    std::map<long long, int> lengths;
    // The signs add up over all steps of the run, so they are cleared once here, unlike the clock.
    pressSigns.reset();
    for (int i = 0; i < steps; ++i) {
        if (beforeEach)
            beforeEach();
        // Comes after beforeEach, so that pauses taken while preparing the step are not charged to
        // it.
        clock.reset();
        const Step step = onWorker([&] {
            const auto start = std::chrono::steady_clock::now();
            auto reply = act(controller);
            Step s;
            // The time is taken before the pauses are summed, which keeps that bookkeeping out of
            // the step.
            s.ms = Milliseconds(std::chrono::steady_clock::now() - start).count();
            s.pauses = sumPauses(clock.pauses());
            s.success = replySucceeded(reply);
            return s;
        });
        for (const auto pause : clock.pauses())
            ++lengths[std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()];
        total.push_back(step.ms);
        mandated.push_back(step.pauses.mandatedMs);
        other.push_back(step.pauses.otherMs);
        // A step of 900 ms with 600 ms of mandated pauses has 300 ms of work, and its other pauses
        // are still within those 300.
        work.push_back(step.ms - step.pauses.mandatedMs);
        succeeded += step.success ? 1 : 0;
        serveFor(std::chrono::milliseconds(200)); // the page or window settles between steps
    }
    ordered_json pauseLengths = ordered_json::object();
    // Gives the mean count per step: 60 pauses of one length over 20 steps show as 3. The map's
    // numeric keys put 50 ms before 200 ms, and ordered_json keeps that order.
    for (const auto& [length, count] : lengths)
        pauseLengths[std::to_string(length) + " ms"] = double(count) / steps;
    return {{"control", at},
            {"steps", steps},
            {"succeeded", succeeded},
            {"stepMs", spreadOf(total)},
            {"workMs", spreadOf(work)},
            {"mandatedPausesMs", spreadOf(mandated)},
            {"otherPausesMs", spreadOf(other)},
            {"pausesPerStep", pauseLengths},
            {"pressesConfirmed", pressSigns.json()}};
}

// Times `steps` clicks with the focus taken from the page before each (takeFocus, on a worker); none
// when the page kept it.
std::optional<ordered_json> timeClicksFocusTaken(ForegroundPrimitiveActions& controller,
                                                 PauseRecordingClock& clock, const std::string& at, int steps,
                                                 const std::function<bool()>& takeFocus) {
    // Once taking the focus has failed, it is not tried again; the remaining clicks still run, but
    // their figures are dropped.
    bool taken = true;
    ordered_json timed =
        timeClicks(controller, clock, at, steps, [&] { taken = taken && onWorker(takeFocus); });
    if (!taken)
        return std::nullopt;
    return timed;
}

// Times `steps` reads of the front window's content as JSON.
ordered_json timeContent(ForegroundPrimitiveActions& controller, int steps) {
    std::vector<double> total;
    std::size_t length = 0;
    for (int i = 0; i < steps; ++i) {
        const auto [ms, text] = onWorker([&] {
            const auto start = std::chrono::steady_clock::now();
            auto reply = controller.getContent(Dictionary{{"format", Value(std::string("json"))}});
            // Stops the time before the text is copied out of the reply.
            const double elapsed = Milliseconds(std::chrono::steady_clock::now() - start).count();
            std::string content;
            // A read without a string result leaves the content empty, yet its time still counts.
            if (const OutcomePtr* outcome = reply ? reply->get<OutcomePtr>() : nullptr; outcome && *outcome) {
                const Value value = (*outcome)->returnValue();
                if (const std::string* s = value.string())
                    content = *s;
            }
            return std::make_pair(elapsed, content);
        });
        total.push_back(ms);
        // Keeps the length of the last read only.
        length = text.size();
    }
    return {{"steps", steps},
            {"jsonLength", length},
            {"stepP50ms", percentile(total, 0.5)},
            {"stepP95ms", percentile(total, 0.95)}};
}

} // namespace kv::bench
