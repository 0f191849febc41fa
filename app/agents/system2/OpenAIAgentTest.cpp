/*
 * Runs the real OpenAIAgent and System2Runner over scripted services and checks what a run leaves
 * behind. A scripted reply enters through send, is decoded against two page boxes and ends as a
 * recorded native call, while the harness collects request bodies, calls, metrics and mapping
 * sizes. The tests compare these lists and the outcome for the ways a run can end, the external
 * reports and the request body. One test checks the numbering of page boxes by itself.
 */
#include "app/agents/system2/OpenAIAgent.h"

#include "agent/Core/ReturnValueText.h"

#include "app/agents/runners/fake/FakeScriptTab.h"
#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using nlohmann::json;

// Carries a message and an action, so it does not count as the end of the task, unlike
// contentOnly.
json clickAt(int x, int y) {
    return json{
        {"response", {{"content", "Clicking Go"}, {"action", {{"type", "click"}, {"x", x}, {"y", y}}}}}};
}
json contentOnly(std::string text) {
    return json{{"response", {{"content", std::move(text)}}}};
}
json typing(std::string text) {
    return json{{"response", {{"action", {{"type", "type"}, {"text", std::move(text)}}}}}};
}

// An agent over fake services: the page holds a large container and the Go button as aria-hidden
// page boxes (page rectangles, scrolled by 40 points), the service answers the scripted replies in
// order (an error once they run out), and the natives record their calls: `type` reports a stop
// when it is asked to type "stop".
struct OpenAIHarness {
    // Guards the lists below, which the fake services and natives fill. Their lambdas hold this,
    // so the harness must stay where it was built; the mutex member already rules out copying and
    // moving it.
    std::mutex mutex;
    std::deque<json> replies;
    std::vector<json> bodies;
    std::vector<std::string> calls;
    std::vector<std::string> metrics;
    std::vector<std::size_t> storedMappings;
    bool withScreenshot = true;
    // Its token goes to the runner and to the agent, so one cancel reaches both.
    platform::CancellationSource session;
    // Declared last so that it is destroyed first, while the lists its lambdas write to still
    // exist.
    std::unique_ptr<OpenAIAgent> agent;

    OpenAIHarness(int maxSteps, std::vector<json> scripted, bool apiTab = false)
        : replies(scripted.begin(), scripted.end()) {
        System2RunnerParts runnerParts;
        runnerParts.token = session.token();
        runnerParts.natives["click"] = record("click");
        runnerParts.natives["wait"] = record("wait");
        runnerParts.natives["type"] = [this](const agent::Value& v) {
            record("type")(v);
            // The canceled outcome makes the program fail with a text containing "cancel", which
            // the agent takes as a stop.
            if (v.string() && *v.string() == "stop")
                return OutcomeV2::make(OutcomeType::canceled, {"cancelled by request"});
            return OutcomeV2::make(OutcomeType::success);
        };
        auto runner = System2Runner::create(std::move(runnerParts));
        EXPECT_TRUE(runner);

        OpenAIAgentParts parts;
        parts.maxSteps = maxSteps;
        parts.token = session.token();
        parts.runner = std::move(*runner);
        auto& services = parts.services;
        services.observe = [] {
            ComputerUseObservation observation;
            // The boxes get the numbers 0 and 1. Taking off the scroll of 40 moves Go from 100,
            // 140 on the page to 100, 100 in the web view; at 60 x 24 its centre is 130, 112, the
            // point the click case uses. The container covers that point too, and the smaller box
            // wins.
            appendPageBoxes(observation.mapping,
                            {BrowserBoundingBox(ElementType::HTML, platform::Rect(0, 40, 800, 600), "main"),
                             BrowserBoundingBox(ElementType::HTML, platform::Rect(100, 140, 60, 24), "Go")});
            observation.placement.scrollOffset = {0, 40};
            return observation;
        };
        services.storeMapping = [this](const ElementMapping& mapping) {
            std::lock_guard lock(mutex);
            storedMappings.push_back(mapping.size());
        };
        services.screenshot = [this]() -> std::optional<platform::Image> {
            if (!withScreenshot)
                return std::nullopt;
            return platform::Image(80, 60, platform::Rgba{255, 255, 255, 255});
        };
        services.userId = [] { return std::string("user-1"); };
        services.modelKey = [] { return std::string("key-from-store"); };
        services.send = [this](const json& body) -> ServerResult<json> {
            std::lock_guard lock(mutex);
            bodies.push_back(body);
            // Running out of replies is a failed request and not a failed test, so a case can
            // leave later steps unanswered.
            if (replies.empty())
                return std::unexpected(LLMError::noResponse());
            json reply = replies.front();
            replies.pop_front();
            return reply;
        };
        // Without apiTab the function stays empty, and the agent then skips its reports.
        if (apiTab)
            services.reportMetric = [this](const nlohmann::ordered_json& information) {
                std::lock_guard lock(mutex);
                metrics.push_back(information["response"].get<std::string>());
            };
        agent = std::make_unique<OpenAIAgent>(std::move(parts));
    }

    NativeFunction record(std::string name) {
        return [this, name](const agent::Value& v) {
            std::lock_guard lock(mutex);
            calls.push_back(name + "(" + (v.string() ? *v.string() : agent::stringifyValue(v)) + ")");
            return OutcomeV2::make(OutcomeType::success);
        };
    }
};

TEST(OpenAIAgentTest, HowRunsEnd) {
    struct Case {
        const char* name;
        int maxSteps;
        std::vector<json> replies;
        bool cancelFirst;
        OutcomeType result;
        std::size_t requests;
        std::vector<std::string> calls;
    };
    // The request count shows where a run stopped asking. With the steps used up, the fourth reply
    // is never fetched; where every step fails, the count is 2 although one reply is scripted,
    // because the second request gets noResponse. In the stop row the first step clears the run
    // flag, so the loop ends before a second request.
    const Case cases[] = {
        {"no steps", 0, {}, false, OutcomeType::timeout, 0, {}},
        {"cancelled before the run", 3, {clickAt(110, 110)}, true, OutcomeType::canceled, 0, {}},
        {"a click at Go's centre in the web view, then a message only",
         5,
         {clickAt(130, 112), contentOnly("Done")},
         false,
         OutcomeType::success,
         2,
         {"click(1)"}},
        {"steps used up",
         3,
         {typing("a"), typing("b"), typing("c"), typing("d")},
         false,
         OutcomeType::timeout,
         3,
         {"type(a)", "type(b)", "type(c)"}},
        {"every step fails", 2, {json{{"error", "overloaded"}}}, false, OutcomeType::failure, 2, {}},
        {"some steps fail",
         2,
         {json{{"error", "overloaded"}}, typing("x")},
         false,
         OutcomeType::timeout,
         2,
         {"type(x)"}},
        {"a stop text in a step ends the run at the next one",
         5,
         {typing("stop"), typing("never")},
         false,
         OutcomeType::canceled,
         1,
         {"type(stop)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAIHarness h(c.maxSteps, c.replies);
        // run sets the run flag even after this cancel, so the token alone has to stop the loop
        // before step 0.
        if (c.cancelFirst)
            h.session.cancel();
        const auto outcome = h.agent->run("press Go", {}, json::object());
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_TRUE(outcome->messages().empty());
        EXPECT_EQ(h.bodies.size(), c.requests);
        EXPECT_EQ(h.calls, c.calls);
        EXPECT_FALSE(h.agent->isRunning());
        EXPECT_EQ(h.agent->type(), System2AgentOption::openAI);
    }
}

// Only step number 4 passes the last-step check, so five successful steps yield exactly two
// reports.
TEST(OpenAIAgentTest, TheLastStepReportsToTheExternalClient) {
    OpenAIHarness h(5, {typing("a"), typing("b"), typing("c"), typing("d"), typing("e")}, true);
    EXPECT_EQ(h.agent->run("q", {}, json::object())->result(), OutcomeType::timeout);
    EXPECT_EQ(h.metrics,
              (std::vector<std::string>{"system2 outcome:exhaust maxSteps", "system2 planning steps:4"}));
}

// The second request finds no reply, and step returns before it gets to the report. One of the two
// steps succeeded, so the run is a timeout and not a failure.
TEST(OpenAIAgentTest, AFailedLastRequestSendsNoLastStepReport) {
    OpenAIHarness h(2, {typing("a")}, true);
    EXPECT_EQ(h.agent->run("q", {}, json::object())->result(), OutcomeType::timeout);
    EXPECT_TRUE(h.metrics.empty());
}

TEST(OpenAIAgentTest, AFailedScriptIsReportedAndAStopTextStopsTheRun) {
    OpenAIHarness h(5, {typing("stop")}, true);
    EXPECT_EQ(h.agent->run("q", {}, json::object())->result(), OutcomeType::canceled);
    // Only the failed program is reported: the run ends after its first step, so the two last-step
    // reports are not sent.
    ASSERT_EQ(h.metrics.size(), 1u);
    EXPECT_EQ(h.metrics.front(), "sys2 execution error:Error: type: canceled. \ncancelled by request");
}

TEST(OpenAIAgentTest, WithoutAScreenshotNothingIsSent) {
    ScopedLoggerCapture capture;
    OpenAIHarness h(1, {clickAt(1, 1)});
    h.withScreenshot = false;
    // The single step failed, so failed and executed steps are equal and the run counts as a
    // failure.
    EXPECT_EQ(h.agent->run("q", {}, json::object())->result(), OutcomeType::failure);
    EXPECT_TRUE(h.bodies.empty());
    EXPECT_TRUE(capture.contains("error during calling computerUse: \"unable to get image data\""));
}

TEST(OpenAIAgentTest, TheRequestBody) {
    ScopedLoggerCapture capture;
    OpenAIHarness h(1, {contentOnly("ok")});
    // A message without an action ends the run after one request, which leaves exactly one body to
    // look at.
    ASSERT_EQ(h.agent->run("press Go", {}, json::object())->result(), OutcomeType::success);
    ASSERT_EQ(h.bodies.size(), 1u);
    const json& body = h.bodies.front();
    EXPECT_EQ(body["category"], "testingView");
    EXPECT_EQ(body["user_id"], "user-1");
    EXPECT_EQ(body["app_version"], "0");
    EXPECT_EQ(body["model"], "OpenAI-CUA");
    EXPECT_EQ(body["model_api_key"], "key-from-store");
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["api_base"], "");
    EXPECT_EQ(body["openai_cua"], true);
    EXPECT_EQ(body["width"], 80);
    EXPECT_EQ(body["height"], 60);
    const json& content = body["messages"][0]["content"];
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_EQ(
        content[0]["text"],
        "Avaliable actions: \nclick(x, y, button=\"left\")\nscroll(x, y, scroll_x, scroll_y)\ntype(text)\n"
        "wait(ms=1000)\nkeypress(keys)\n\n\nQuery: press Go\nThe browser is running on macOS environment\n"
        "Only produce action from the avaliable actions");
    const std::string url = content[1]["image_url"]["url"];
    // With position 0, rfind tests only whether the URL starts with this text.
    EXPECT_EQ(url.rfind("data:image/jpeg;base64,/9j/", 0), 0u);
    // The key reaches the wire only.
    EXPECT_FALSE(capture.contains("key-from-store"));
    EXPECT_EQ(h.storedMappings, (std::vector<std::size_t>{2}));
}

// Numbering goes on from the largest key and not from the count: with keys 0 and 5 the new boxes
// get 6 and 7, and the gap from 1 to 4 stays open.
TEST(OpenAIAgentTest, PageBoxesAreNumberedAfterTheLargestStoredNumber) {
    ElementMapping mapping;
    mapping.emplace(0, BrowserBoundingBox(ElementType::HTML, platform::Rect(0, 0, 1, 1), "a"));
    mapping.emplace(5, BrowserBoundingBox(ElementType::HTML, platform::Rect(0, 0, 1, 1), "b"));
    appendPageBoxes(mapping, {BrowserBoundingBox(ElementType::HTML, platform::Rect(0, 0, 1, 1), "c"),
                              BrowserBoundingBox(ElementType::HTML, platform::Rect(0, 0, 1, 1), "d")});
    std::vector<std::string> order;
    for (const auto& [number, box] : mapping)
        order.push_back(std::to_string(number) + box.description);
    EXPECT_EQ(order, (std::vector<std::string>{"0a", "5b", "6c", "7d"}));
}

} // namespace
} // namespace kv::app
