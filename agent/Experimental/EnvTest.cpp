/*
 * Checks Env against a fake desktop and a fake clock: what an observation contains, and what a
 * step reports for a given reply. The desktop is a plain struct whose fields are turned into
 * observation callbacks, so a test sets the fields first and builds the Env afterwards. The step
 * test is a table; its loop brings a new Env to the wanted starting state, runs the one reply
 * under test and compares outcome, history, replay code, waits and trajectory with what the case
 * expects. The scripts run through JSActionRunner, with click as the only primitive supplied.
 */
#include "agent/Experimental/Env.h"

#include "agent/Core/AgentEnvironment.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kv::agent {
namespace {

BoundingBox uiBox(std::string description, Rect frame) {
    return BoundingBox(*emptyAgentEnvironment(), ElementType::UI, frame, std::move(description));
}

// A window of the given labels, each element numbered from the running counter.
WindowRendering window(std::string name, std::vector<std::string> labels, double y = 0) {
    // Captures copies because the rendering is called after window has returned. It keeps the
    // contract Env relies on: number each element from nextId, enter it in boxes under that number
    // and leave nextId one past the last.
    return [name, labels, y](long long& nextId, std::map<long long, BoundingBox>& boxes, std::string& focused,
                             bool) {
        std::string text = "<Window title=\"" + name + "\">";
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // Label i starts at x = 10 + 30i and is 20 wide, so neighbours are 10 apart; label 1
            // spans 40 to 60. Adding y moves a second window clear of the first.
            BoundingBox made = uiBox(labels[i], Rect{{10.0 + 30 * double(i), 20 + y}, {20, 10}});
            made.intId = nextId;
            text += "<Button id=" + std::to_string(nextId) + " title=\"" + labels[i] + "\"></Button>";
            boxes.emplace(nextId++, made);
            if (i == 0)
                focused = labels[i];
        }
        return text + "</Window>";
    };
}

// A desktop made of plain fields. With the defaults it has a screen and a window frame but no
// focused window tree, and the frame has no tie to the positions of the labels.
struct EnvDesk {
    std::optional<WindowRendering> focused;
    std::vector<SpecialWindow> special;
    bool screen = true;
    std::optional<Rect> windowFrame = Rect{{100, 100}, {200, 100}};
    std::filesystem::path desktop;
    // Copies the fields into the callbacks, so a field changed after this call has no effect on an
    // Env already built.
    ObservationSources sources() const {
        ObservationSources s;
        s.frontmostAppName = [] { return std::optional<std::string>("Fixture"); };
        s.browserURL = [] { return std::optional<std::string>(); };
        s.focusedWindow = [f = focused] { return f; };
        s.specialWindows = [w = special] { return w; };
        s.captureScreen = [screen = screen]() -> std::optional<ScreenImage> {
            if (!screen)
                return std::nullopt;
            return ScreenImage{platform::Image(400, 300, platform::Rgba{200, 200, 200, 255}),
                               Rect{{0, 0}, {400, 300}}};
        };
        s.focusedWindowFrame = [f = windowFrame] { return f; };
        s.desktopFolder = [d = desktop] { return std::optional<std::filesystem::path>(d); };
        return s;
    }
};

TEST(EnvObservationTest, IdsRunOnAcrossWindows) {
    EnvDesk desk;
    desk.focused = window("Main", {"Press Me", "Cancel"});
    // The main window's two labels take ids 0 and 1, so this one must go on with 2. The y of 200
    // keeps its box away from the first two.
    desk.special = {{"Notification", window("Note", {"Dismiss"}, 200)}};
    Env env({}, {.observations = desk.sources()});
    const ObservationV2 observation = env.observe(false);
    const TextObservation& text = observation.textObservation;
    EXPECT_EQ(*text.a11yTree,
              "<Window title=\"Main\"><Button id=0 title=\"Press Me\"></Button><Button id=1 "
              "title=\"Cancel\"></Button>"
              "</Window>\n<Window title=\"Note\"><Button id=2 title=\"Dismiss\"></Button></Window>");
    ASSERT_EQ(text.idToBoundingBox.size(), 3u);
    EXPECT_EQ(text.idToBoundingBox.at(2).description, "Dismiss");
    EXPECT_EQ(text.frontmostAppName, "Fixture");
    EXPECT_FALSE(text.browserURL);
    const ImageObservation& images = observation.imageObservation;
    EXPECT_TRUE(images.full && images.fullWithSetOfMarks && images.frontmostApp &&
                images.frontmostAppWithSetOfMarks);
    // The crop is the window grown by 20 points on every side.
    const auto crop = platform::Image::decode(*images.frontmostApp);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width(), 240);
    EXPECT_EQ(crop->height(), 140);
}

TEST(EnvObservationTest, CropsFollowThePixelScale) {
    struct Case {
        const char* name;
        int imageWidth, imageHeight; // the capture of a 400 x 300 point screen
        Rect window;
        int cropWidth, cropHeight;
        // A pixel of the crop that lies outside the capture stays transparent.
        std::optional<std::pair<int, int>> outside;
    };
    // The crop is the window plus 20 points on both sides, times pixels per point: 200 by 100
    // becomes 240 by 140, and 480 by 280 at two pixels per point. The corner window's crop starts
    // at -20, so its first 20 columns and rows lie off the screen, and pixel (5, 5) is among them.
    const Case cases[] = {
        {"one pixel per point", 400, 300, Rect{{100, 100}, {200, 100}}, 240, 140, std::nullopt},
        {"two pixels per point", 800, 600, Rect{{100, 100}, {200, 100}}, 480, 280, std::nullopt},
        {"window at the top-left corner", 400, 300, Rect{{0, 0}, {100, 50}}, 140, 90, std::pair{5, 5}},
    };
    for (const auto& c : cases) {
        ObservationSources sources;
        sources.captureScreen = [&]() -> std::optional<ScreenImage> {
            return ScreenImage{
                platform::Image(c.imageWidth, c.imageHeight, platform::Rgba{200, 200, 200, 255}),
                Rect{{0, 0}, {400, 300}}};
        };
        sources.focusedWindowFrame = [&] { return std::optional<Rect>(c.window); };
        Env env({}, {.observations = sources});
        const ImageObservation images = env.imageObservation({}, false);
        ASSERT_TRUE(images.frontmostApp) << c.name;
        const auto crop = platform::Image::decode(*images.frontmostApp);
        ASSERT_TRUE(crop) << c.name;
        EXPECT_EQ(crop->width(), c.cropWidth) << c.name;
        EXPECT_EQ(crop->height(), c.cropHeight) << c.name;
        EXPECT_EQ(crop->pixel(crop->width() - 1, crop->height() - 1).a, 255) << c.name;
        if (c.outside)
            EXPECT_EQ(crop->pixel(c.outside->first, c.outside->second).a, 0) << c.name;
    }
}

// The focused tree is missing as well as its frame, while the screen can still be captured. The
// text is then an empty string rather than unset, and only the full screenshot exists: no boxes
// means no marks, and no frame means no crops.
TEST(EnvObservationTest, NoWindow) {
    EnvDesk desk;
    desk.windowFrame.reset();
    Env env({}, {.observations = desk.sources()});
    const ObservationV2 observation = env.observe(false);
    EXPECT_EQ(observation.textObservation.a11yTree, "");
    EXPECT_TRUE(observation.textObservation.idToBoundingBox.empty());
    EXPECT_EQ(observation.textObservation.focusedElementDescription, "");
    EXPECT_TRUE(observation.imageObservation.full);
    EXPECT_FALSE(observation.imageObservation.fullWithSetOfMarks);
    EXPECT_FALSE(observation.imageObservation.frontmostApp);
    EXPECT_FALSE(observation.imageObservation.frontmostAppWithSetOfMarks);
}

TEST(EnvObservationTest, DebugSavesTheMarkedScreenshotPerPlanningStep) {
    EnvDesk desk;
    desk.focused = window("Main", {"Press Me"});
    // The process id keeps parallel test processes out of each other's folder. Removing the folder
    // first matters because a leftover env_step_4.png would fail the last check.
    desk.desktop = std::filesystem::temp_directory_path() / ("kv-env-desktop-" + std::to_string(::getpid()));
    std::filesystem::remove_all(desk.desktop);
    auto clock = std::make_shared<platform::FakeClock>();
    Env env({.waitTimeAfterAction = 0, .debug = true}, {.observations = desk.sources(), .clock = clock});
    // Reset saves image 0 and the three steps save 1 to 3, as step raises planningStep_ before it
    // observes. The script calls no primitive, so the Env needs no runnerParts.
    ObservationV2 observation = env.reset();
    for (int i = 0; i < 3; ++i)
        observation = env.step("```javascript\nlet a = 1;\n```", observation).first;
    EXPECT_TRUE(std::filesystem::exists(desk.desktop / "env_step_0.png"));
    EXPECT_TRUE(std::filesystem::exists(desk.desktop / "env_step_3.png"));
    EXPECT_FALSE(std::filesystem::exists(desk.desktop / "env_step_4.png"));
    std::filesystem::remove_all(desk.desktop);
}

// The table of one step: a reply and what the primitives do, against what the step reports.
struct StepCase {
    const char* name;
    std::string reply;
    OutcomeType clickResult = OutcomeType::success;
    // Number of one-click steps run before the reply under test, each raising the primitive count
    // by one.
    int primitiveStepBefore = 0;
    int maxSteps = 15;
    // Cancels after the preparing steps, so only the reply under test sees it.
    bool cancelBefore = false;
    // Expected.
    OutcomeType result;
    std::string lastOutcome;
    std::vector<std::string> messages;
    std::string historyEntry; // "" when the history stays as it was
    // Unset leaves the replay list unchecked; a value also requires that exactly one entry was
    // added.
    std::optional<std::string> replayCode;
    std::string transitionAction;
};

// A reply in the shape step parses. The explanation is the fixed word why, which the last check of
// the loop expects back.
std::string fenced(const std::string& code) {
    return "<explanation>\nwhy\n</explanation>\n```javascript\n" + code + "\n```";
}

TEST(EnvStepTest, RepliesGiveOutcomes) {
    // The frame of label 0 as window() places it: x = 10 + 30 * 0, y = 20 + 0, and 20 by 10 in
    // size.
    const std::string boxAnnotation = "// id: 0, frame: (10.0, 20.0, 20.0, 10.0)";
    // Two cases sit at the step limit of 15. After 15 calls the click is refused and the error
    // text gives the timeout; after 14 the click succeeds, and the count reaching 15 without a
    // return gives it. In the return cases the word counts even in a comment, but only as a whole
    // lower-case word and only when the run succeeded.
    const StepCase cases[] = {
        {.name = "natural stop",
         .reply = "All done, nothing to run.",
         .result = OutcomeType::success,
         .lastOutcome = "natural stop",
         .messages = {"natural stop"},
         .transitionAction = ""},
        {.name = "click succeeds",
         .reply = fenced("click({id: 0})"),
         .result = OutcomeType::success,
         .lastOutcome = "success",
         .historyEntry = "<step 1>\n<action>\n" + fenced("click({id: 0}) // element 0: Press Me") +
                         "\n</action>\n</step 1>",
         .replayCode = "click({concept: \"Press Me\"})",
         .transitionAction = "click({concept: \"Press Me\"})" + boxAnnotation},
        {.name = "failing primitive",
         .reply = fenced("click({id: 0})"),
         .clickResult = OutcomeType::failure,
         .result = OutcomeType::failure,
         .lastOutcome = "fail",
         .messages = {"Error: click: failure. \nmissed"},
         .historyEntry = "<step 1>\n<action>\n" + fenced("click({id: 0}) // element 0: Press Me") +
                         "\n</action><outcome>fail</outcome>\n</step 1>",
         .replayCode = "click({concept: \"Press Me\"})",
         .transitionAction = "click({concept: \"Press Me\"})" + boxAnnotation},
        {.name = "failed code with return stays a failure",
         .reply = fenced("click({id: 0});\nreturn 1"),
         .clickResult = OutcomeType::failure,
         .result = OutcomeType::failure,
         .lastOutcome = "fail",
         .messages = {"Error: click: failure. \nmissed"},
         .historyEntry = "<step 1>\n<action>\n" + fenced("click({id: 0}); // element 0: Press Me\nreturn 1") +
                         "\n</action><outcome>fail</outcome>\n</step 1>",
         .replayCode = "click({concept: \"Press Me\"});\nreturn 1",
         .transitionAction = "click({concept: \"Press Me\"});" + boxAnnotation + "\nreturn 1"},
        {.name = "return ends the task",
         .reply = fenced("click({id: 0});\nreturn 'ok'"),
         .result = OutcomeType::done,
         .lastOutcome = "natural stop",
         .replayCode = "click({concept: \"Press Me\"});\nreturn 'ok'"},
        {.name = "return in a comment ends it too",
         .reply = fenced("click({id: 0}) // and return"),
         .result = OutcomeType::done,
         .lastOutcome = "natural stop"},
        {.name = "returnValue is no return",
         .reply = fenced("const returnValue = 1"),
         .result = OutcomeType::success,
         .lastOutcome = "success"},
        {.name = "Return is no return",
         .reply = fenced("const Return = 1"),
         .result = OutcomeType::success,
         .lastOutcome = "success"},
        {.name = "cancelled run",
         .reply = fenced("click({id: 0})"),
         .cancelBefore = true,
         .result = OutcomeType::canceled,
         .lastOutcome = "user cancel",
         .messages = {"user cancel"}},
        {.name = "cancelled run with return stays cancelled",
         .reply = fenced("click({id: 0}); return 1"),
         .cancelBefore = true,
         .result = OutcomeType::canceled,
         .lastOutcome = "user cancel",
         .messages = {"user cancel"}},
        {.name = "disengaged",
         .reply = fenced("throw new Error('Disengaged agent per user request.')"),
         .result = OutcomeType::canceled,
         .lastOutcome = "user cancel",
         .messages = {"user cancel"}},
        {.name = "refused at the limit",
         .reply = fenced("click({id: 0})"),
         .primitiveStepBefore = 15,
         .result = OutcomeType::timeout,
         .lastOutcome = "timeout",
         .messages = {"timeout"}},
        {.name = "fifteenth call without return",
         .reply = fenced("click({id: 0})"),
         .primitiveStepBefore = 14,
         .result = OutcomeType::timeout,
         .lastOutcome = "timeout"},
        {.name = "script loop ended by the watchdog",
         .reply = fenced("while (true) {}"),
         .result = OutcomeType::failure,
         .lastOutcome = "fail",
         .messages = {"JavaScript execution terminated."}},
    };
    for (const auto& c : cases) {
        // New objects per case keep counters, history and recorded sleeps from leaking between
        // cases.
        EnvDesk desk;
        desk.focused = window("Main", {"Press Me"});
        auto clock = std::make_shared<platform::FakeClock>();
        platform::CancellationSource source;
        EnvServices services;
        services.observations = desk.sources();
        services.clock = clock;
        services.cancellation = [&source] { return source.token(); };
        services.runnerParts = [&](const std::map<long long, BoundingBox>&) {
            JSActionRunnerParts parts;
            // The same source feeds the runner here and the wait through services.cancellation, so
            // one cancel reaches both.
            parts.cancellation = source.token();
            // Returns an outcome instead of throwing; a failed one comes back from the runner as
            // the error text that the failing cases expect, with missed as its last part.
            parts.primitives["click"] = [result = c.clickResult](const Dictionary&) -> std::optional<Value> {
                return Value(OutcomeV2::make(result, {"missed"}));
            };
            return parts;
        };
        Env env({.maxSteps = c.maxSteps}, services);
        ObservationV2 observation = env.reset();
        // Bring the primitive count to its starting value with steps of their own.
        for (int i = 0; i < c.primitiveStepBefore; ++i)
            observation = env.step(fenced("click({id: 0})"), observation).first;
        // Guards the limit cases: had a preparing click not been counted, the reply under test
        // would start from a different count and its result would prove nothing.
        ASSERT_EQ(env.primitiveStep(), c.primitiveStepBefore) << c.name;
        const std::string historyBefore = env.actionHistory();
        const std::size_t replayBefore = env.codeForReplay().size();
        const std::size_t sleepsBefore = clock->sleeps().size();
        if (c.cancelBefore)
            source.cancel();

        const auto [next, outcome] = env.step(c.reply, observation);

        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(env.lastOutcome(), c.lastOutcome) << c.name;
        if (!c.messages.empty())
            EXPECT_EQ(outcome->messages(), c.messages) << c.name;
        // Compares the whole history, heading included, so an entry can be given only in cases
        // without preparing steps.
        if (!c.historyEntry.empty())
            EXPECT_EQ(env.actionHistory(), "Actions that I have taken in the past:\n" + c.historyEntry)
                << c.name;
        if (c.replayCode) {
            ASSERT_EQ(env.codeForReplay().size(), replayBefore + 1) << c.name;
            EXPECT_EQ(env.codeForReplay().back(), *c.replayCode) << c.name;
        }
        ASSERT_FALSE(env.trajectory().empty()) << c.name;
        // The outcome text alone would not do: a script with a return also ends as natural stop,
        // but with the result done and after running code.
        if (c.lastOutcome == "natural stop" && c.result == OutcomeType::success) {
            // Nothing ran: no wait, same observation, history and replay code untouched.
            EXPECT_EQ(env.actionHistory(), historyBefore) << c.name;
            EXPECT_EQ(env.codeForReplay().size(), replayBefore) << c.name;
            EXPECT_EQ(clock->sleeps().size(), sleepsBefore) << c.name;
            EXPECT_TRUE(env.trajectory().back().finalObservation) << c.name;
        } else {
            // The wait after the code; a cancelled run's token cuts it short.
            EXPECT_EQ(clock->sleeps().size(), sleepsBefore + (c.cancelBefore ? 0 : 1)) << c.name;
            EXPECT_FALSE(env.trajectory().back().finalObservation) << c.name;
        }
        if (!c.transitionAction.empty() || c.lastOutcome == "natural stop")
            if (c.result == OutcomeType::success)
                EXPECT_EQ(env.trajectory().back().action, c.transitionAction) << c.name;
        // The plain reply has no explanation tag, so its explanation is empty; the other replies
        // come from fenced.
        EXPECT_EQ(env.trajectory().back().explanation,
                  c.lastOutcome == "natural stop" && c.result == OutcomeType::success ? "" : "why")
            << c.name;
    }
}

TEST(EnvStepTest, ResetKeepsTheReplayCode) {
    EnvDesk desk;
    desk.focused = window("Main", {"Press Me"});
    Env env({.waitTimeAfterAction = 0},
            {.observations = desk.sources(), .clock = std::make_shared<platform::FakeClock>()});
    ObservationV2 observation = env.reset();
    env.step("```javascript\nlet a = 1\n```", observation);
    // Shows that there was something to clear; without it the emptiness checks after the second
    // reset would prove nothing.
    ASSERT_FALSE(env.actionHistory().empty());
    env.reset();
    EXPECT_TRUE(env.actionHistory().empty());
    EXPECT_TRUE(env.trajectory().empty());
    EXPECT_EQ(env.planningStep(), 0);
    // The code holds no ids, so it enters the replay list unchanged.
    EXPECT_EQ(env.codeForReplay(), std::vector<std::string>{"let a = 1"});
}

} // namespace
} // namespace kv::agent
