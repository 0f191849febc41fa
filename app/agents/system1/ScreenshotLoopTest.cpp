/*
 * Drives the screenshot loop and its prompt builder from scripts, with no browser or model behind
 * them. A LoopWorld holds queues of replies, run results and tab states; the services it gives the
 * loop take from the fronts of those queues and append what they receive to vectors. A loop test
 * therefore fills the queues first, calls run, and then reads the records. The prompt tests call
 * the builder directly, compare whole prompts with golden files and pin the places where two parts
 * of the text meet.
 */
#include "app/agents/system1/ScreenshotLoop.h"

#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <deque>

namespace kv::app {
namespace {

using Reply = ServerResult<std::string>;

// The newline before the closing fence stays in the code the loop hands on: click(4) fenced here
// reaches the runner as "click(4)\n", which is why the expected programs below end in a newline.
std::string fenced(const std::string& code) {
    return "```javascript\n" + code + "\n```\n";
}
Reply says(const std::string& text) {
    return text;
}
// The text is what tells two failures apart: three of fails("A") count as the same error, while
// "A" and "B" differ.
Reply fails(const std::string& text) {
    return std::unexpected(LLMError::unknownError(text));
}

// A tab, a model and a runner played from scripts; every call the loop makes is recorded.
struct LoopWorld {
    // Declared ahead of the loop, which keeps a reference to it: members are destroyed in reverse
    // order, so the loop goes first.
    ScreenshotAgentState agent;
    // One queue for both models, taken in the order of asking. Once it is empty, next() answers
    // with stop().
    std::deque<Reply> replies;
    // One result for each program run; an empty queue means success with an empty text.
    std::deque<std::expected<std::string, std::string>> runs;
    // One answer for each time the loop asks whether the tab is in front; an empty queue means
    // yes.
    std::deque<bool> frontmost;
    bool withImage = true;
    bool allowForeground = false;
    std::vector<std::string> prompts;
    std::vector<std::string> ran;
    std::vector<std::string> messages;
    std::vector<LoopReport> reports;
    // The control mode at the moment each program ran, index for index with ran.
    std::vector<ControlMode> modes;
    int imageAsks = 0;
    int textAsks = 0;

    // The lambdas capture this, so they are tied to the world they were built in. setMapping and
    // substituteElementIDs stay empty, and calling an empty std::function throws, so a loop that
    // runs programs here has to test for them first.
    ScreenshotLoop loop{agent,
                        ScreenshotLoopServices{
                            .waitForPageLoading = [] {},
                            .markedPage =
                                [this] {
                                    MarkedPage page;
                                    // Only whether this is empty matters to these tests: with text
                                    // the step goes to askWithImage, without it to askTextOnly.
                                    page.imageBase64 = withImage ? "aW1hZ2U=" : "";
                                    page.focusedElement = "<input name=q>";
                                    return page;
                                },
                            .pageURL = [] { return std::optional<std::string>("http://127.0.0.1/go.html"); },
                            .pageTitle = [] { return std::optional<std::string>("Go"); },
                            .askWithImage =
                                [this](const std::string& prompt, const std::string&) {
                                    ++imageAsks;
                                    return next(prompt);
                                },
                            .askTextOnly =
                                [this](const std::string& prompt) {
                                    ++textAsks;
                                    return next(prompt);
                                },
                            .agentMessage = [this](const std::string& text) { messages.push_back(text); },
                            .report = [this](const LoopReport& report) { reports.push_back(report); },
                            .reportExternalMessage = {},
                            .apiRequest = [] { return false; },
                            .allowForegroundControl = [this] { return allowForeground; },
                            .isFrontmostTab =
                                [this] {
                                    if (frontmost.empty())
                                        return true;
                                    const bool front = frontmost.front();
                                    frontmost.pop_front();
                                    return front;
                                },
                            .setMapping = {},
                            .runCode =
                                [this](const std::string& code) {
                                    ran.push_back(code);
                                    // Read during the run, because the loop may change the mode
                                    // between steps; a look after the last step would show only
                                    // the final one.
                                    modes.push_back(agent.mode);
                                    if (runs.empty())
                                        return std::expected<std::string, std::string>("");
                                    auto result = runs.front();
                                    runs.pop_front();
                                    return result;
                                },
                            .substituteElementIDs = {},
                            .promptContext =
                                [] {
                                    return ScreenshotPromptContext{"2025-01-31 09:05:00 GMT+01:00", {}};
                                },
                            .cancelled = [] { return false; },
                        }};

    // Records the prompt before it looks for a reply, so prompts.size() also counts the asks
    // answered by the default stop(). That default ends a run whose script is used up: with one
    // scripted click, the second ask gets stop(), which makes two asks and a natural stop.
    Reply next(const std::string& prompt) {
        prompts.push_back(prompt);
        if (replies.empty())
            return says(fenced("stop()"));
        auto reply = replies.front();
        replies.pop_front();
        return reply;
    }
    // Compares whole reports, so the picture flag counts too: a transition must ask for a picture
    // and a metric must not. Neither the order nor the number of equal reports is checked.
    bool reported(const std::string& kind, const std::string& response) const {
        return std::find(reports.begin(), reports.end(), LoopReport{kind, response, kind == "transition"}) !=
               reports.end();
    }
};

// Table test of the four ways a run can end, with the programs that ran and the number of asks
// each one takes.
TEST(ScreenshotLoopTest, HowTheLoopEnds) {
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        std::vector<std::expected<std::string, std::string>> runs;
        ScreenshotLoopEnd end;
        std::vector<std::string> ran;
        std::size_t asks;
    };
    // Fills steps 0 to 28, so that the reply withLast adds is the one for step 29, the last step;
    // that makes 30 asks.
    std::vector<Reply> waits(29, says(fenced("wait(1)")));
    auto withLast = [&](Reply last) {
        auto replies = waits;
        replies.push_back(last);
        return replies;
    };
    const std::vector<std::string> ranWaits(29, "wait(1)\n");
    auto ranPlus = [&](std::vector<std::string> more) {
        auto out = ranWaits;
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    // A, B, A, B and so on for 30 steps. Each text fails 15 times in all, yet the run must reach
    // the step limit, so errors that take turns do not add up to the limit of three.
    std::vector<Reply> alternating;
    for (int i = 0; i < 30; ++i)
        alternating.push_back(fails(i % 2 ? "B" : "A"));
    // The stop() rows differ by block: a stop() in a block of its own lets the block before it
    // run, while a stop() inside the same block keeps the whole block from running. In the last
    // row the cancelled service still answers false, so it is the runner's failure text, matched
    // without regard to case, that ends the run.
    const Case cases[] = {
        {"first block stop()", {says(fenced("stop()"))}, {}, ScreenshotLoopEnd::naturalStop, {}, 1},
        {"click(4) then stop()",
         {says("I click.\n" + fenced("click(4)") + fenced("stop()"))},
         {},
         ScreenshotLoopEnd::naturalStop,
         {"click(4)\n"},
         1},
        {"two blocks run as one program",
         {says(fenced("click(4)") + fenced("type(\"a\")"))},
         {},
         ScreenshotLoopEnd::naturalStop,
         {"click(4)\ntype(\"a\")\n"},
         2},
        {"summarize and stop() in one block: nothing runs",
         {says(fenced("summarize(\"hours\")\nstop()"))},
         {},
         ScreenshotLoopEnd::naturalStop,
         {},
         1},
        {"no code at step 29", withLast(says("thinking")), {}, ScreenshotLoopEnd::stepLimit, ranWaits, 30},
        {"code at step 29",
         withLast(says(fenced("click(1)"))),
         {},
         ScreenshotLoopEnd::stepLimit,
         ranPlus({"click(1)\n"}),
         30},
        {"three equal errors",
         {fails("A"), fails("A"), fails("A")},
         {},
         ScreenshotLoopEnd::repeatedModelErrors,
         {},
         3},
        {"alternating errors last to the step limit", alternating, {}, ScreenshotLoopEnd::stepLimit, {}, 30},
        {"a cancel in capitals disengages at the next step",
         {says(fenced("click(2)"))},
         {std::unexpected(std::string("CANCEL requested"))},
         ScreenshotLoopEnd::disengaged,
         {"click(2)\n"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row, because the error counter lives in the agent state and would
        // carry over from one row to the next.
        LoopWorld world;
        world.replies.assign(c.replies.begin(), c.replies.end());
        world.runs.assign(c.runs.begin(), c.runs.end());
        EXPECT_EQ(world.loop.run("Click Go"), c.end);
        EXPECT_EQ(world.ran, c.ran);
        EXPECT_EQ(world.prompts.size(), c.asks);
        EXPECT_FALSE(world.agent.isRunning);
    }
}

// Three steps: a click that works, typing that fails, and a click followed by stop(). Steps 0 and
// 1 leave history entries; the stop comes in step 2, which is also the number the metric reports.
TEST(ScreenshotLoopTest, ReportsAndHistory) {
    LoopWorld world;
    world.replies = {says(fenced("click(4)")), says(fenced("type(\"x\")")),
                     says(fenced("click(5)") + fenced("stop()"))};
    // Only two results for three programs: click(5) finds the queue empty and counts as a success.
    world.runs = {std::expected<std::string, std::string>(""),
                  std::unexpected(std::string("no \"field\" there"))};
    EXPECT_EQ(world.loop.run("Click Go"), ScreenshotLoopEnd::naturalStop);
    ASSERT_EQ(world.prompts.size(), 3u);
    EXPECT_NE(world.prompts[0].find("<action history>\n\n</action history>"), std::string::npos)
        << "the first prompt carries an empty history";
    EXPECT_NE(
        world.prompts[1].find("<action history>\nActions that I have taken in the past:\n<step 0>\n"
                              "pageURL: http://127.0.0.1/go.html\npageTitle: Go\n<action>\nclick(4)\n\n"
                              "</action>\n<outcome>\nsuccess\n</outcome>\n</step 0>\n\n</action history>"),
        std::string::npos)
        << world.prompts[1];
    // The history carries the failure as a quoted string with its inner quotes escaped, while the
    // metric checked below has the same text unescaped.
    EXPECT_NE(world.prompts[2].find("<outcome>\nfailure(\"no \\\"field\\\" there\")\n</outcome>\n</step 1>"),
              std::string::npos);
    EXPECT_EQ(world.loop.history().find("<step 2>"), std::string::npos) << "a stop step leaves no entry";
    EXPECT_TRUE(world.reported("transition", "click(4)\n"));
    EXPECT_TRUE(world.reported("metric", "sys2 execution error:no \"field\" there"));
    EXPECT_TRUE(world.reported("metric", "system2 outcome:natural stop"));
    EXPECT_TRUE(world.reported("metric", "system2 planning steps:2"));
    EXPECT_TRUE(world.reported("metric", "system2:natural stop"));
    EXPECT_EQ(world.imageAsks, 3);
    EXPECT_EQ(world.textAsks, 0);
}

// A single model error does not end the run: the next step asks again, here without a picture both
// times.
TEST(ScreenshotLoopTest, ModelErrorsAndTextOnlyRequests) {
    LoopWorld world;
    world.withImage = false;
    world.replies = {fails("quota"), says(fenced("stop()"))};
    EXPECT_EQ(world.loop.run("Click Go"), ScreenshotLoopEnd::naturalStop);
    EXPECT_EQ(world.textAsks, 2);
    EXPECT_EQ(world.imageAsks, 0);
    EXPECT_TRUE(
        world.reported("metric", "system2 chatAsync error:" + LLMError::unknownError("quota").description()));
    EXPECT_EQ(world.messages.front(), "Something went wrong.");
    EXPECT_TRUE(world.reported("transition", "natural stop"));
    EXPECT_EQ(world.agent.errorHandler.count(), 1) << "the counter belongs to the agent and is not reset";
}

// The tab is in front, then behind, then in front again. The first step runs in the foreground,
// the second drops to background, and the third stays there although the tab is back.
TEST(ScreenshotLoopTest, ForegroundModeIsLeftForGood) {
    LoopWorld world;
    world.allowForeground = true;
    world.agent.mode = ControlMode::foreground;
    world.frontmost = {true, false, true};
    world.replies = {says(fenced("click(1)")), says(fenced("click(2)")), says(fenced("click(3)"))};
    world.loop.run("Click Go");
    EXPECT_EQ(world.modes, (std::vector<ControlMode>{ControlMode::foreground, ControlMode::background,
                                                     ControlMode::background}));

    // The tab counts as in front here, but allowForeground is false, and that alone moves the
    // first step to background.
    LoopWorld unset;
    unset.agent.mode = ControlMode::foreground;
    unset.replies = {says(fenced("click(1)"))};
    unset.loop.run("Click Go");
    EXPECT_EQ(unset.modes, std::vector<ControlMode>{ControlMode::background});
}

// Uses a loop of its own with just two services set. The others are empty and would throw if
// called without a test, so the cancel check has to come before the loop waits for the page or
// asks a model.
TEST(ScreenshotLoopTest, DisengagedBeforeTheFirstStep) {
    LoopWorld world;
    ScreenshotLoopServices services;
    services.cancelled = [] { return true; };
    services.agentMessage = [&](const std::string& text) { world.messages.push_back(text); };
    ScreenshotLoop loop(world.agent, services);
    EXPECT_EQ(loop.run("Click Go"), ScreenshotLoopEnd::disengaged);
    EXPECT_EQ(world.messages, std::vector<std::string>{std::string(ScreenshotLoop::disengagedText)});
}

// The state has no "focusedElement", so its line must end right after the label. The customer's
// instructions, when present, go between the closing fence of the answer form and the output
// rules.
TEST(ScreenshotPromptTest, GoldenPrompts) {
    const std::map<std::string, std::string> state = {{"pageTitle", "Go"},
                                                      {"url", "http://127.0.0.1/go.html"}};
    ScreenshotPromptContext context{"2025-01-31 09:05:00 GMT+01:00", std::nullopt};
    const auto plain = buildScreenshotPrompt("Click Go", "", state, context);
    test::expectGolden("agents/screenshot-prompt.txt", plain);
    EXPECT_NE(plain.find("focused Element: \npageTitle: Go"), std::string::npos);
    EXPECT_NE(plain.find("sleep(3)\n```Your output should contain"), std::string::npos);
    context.userSystemPrompt = "Prefer the left button.";
    const auto withUser = buildScreenshotPrompt("Click Go", "", state, context);
    test::expectGolden("agents/screenshot-prompt-user.txt", withUser);
    EXPECT_NE(
        withUser.find("sleep(3)\n```Additional knowledge and instructions from customer:\nPrefer the left "
                      "button.Your output should contain"),
        std::string::npos);
}

// The moment is 08:05:00 UTC on a winter day, so Berlin shows 09:05:00 with +01:00. A zero offset
// prints as plain "GMT", without digits.
TEST(ScreenshotPromptTest, TimeText) {
    const auto time = std::chrono::system_clock::time_point{} + std::chrono::seconds(1738310700);
    EXPECT_EQ(screenshotPromptTime(time, "Europe/Berlin"), "2025-01-31 09:05:00 GMT+01:00");
    EXPECT_EQ(screenshotPromptTime(time, "UTC"), "2025-01-31 08:05:00 GMT");
}

} // namespace
} // namespace kv::app
