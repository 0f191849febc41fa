// The program's own window as a person meets it: a user restored against the loopback stub back
// end, onboarding finished. The window shows the address bar, the tab list and the new-tab page
// greeting with the back end's suggestions; a typed loopback address loads in the page area beside
// the sidebar's chat panel, and a message typed into the chat input appears in the chat list. On a
// page with five matches Ctrl+F finds them one after another and Escape closes the find bar; the
// sidebar collapses and comes back; dragging the separator resizes the sidebar without moving the
// window. A task typed on a real page runs through the agents: without the two-level planner a fast
// program that fails hands the task to the planning agent, and a Stop while the fast agent waits for
// its plan ends the task without it; with the hosted computer-use option the model's click at Go's
// centre presses Go and its message without an action ends the run. Screenshots of each state go to the
// artefacts folder.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ProgramMachine.h"
#include "platform/input/Keysym.h"
#include "platform/input/linux/X11InputSink.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"
#include "tests/support/RunProgram.h"

#include <cairomm/surface.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keysym;
namespace fs = std::filesystem;

// Seconds of audio in a WAV file written by espeak-ng or GStreamer's wavenc (44-byte header).
double waveSeconds(const fs::path& path) {
    const std::string bytes = test::fileText(path);
    if (bytes.size() <= 44)
        return 0;
    std::uint32_t byteRate = 0;
    std::memcpy(&byteRate, bytes.data() + 28, 4);
    return byteRate ? double(bytes.size() - 44) / byteRate : 0;
}

class WindowContentDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(WindowContentDesktopTest, ARestoredUserOpensATypedAddressAndSeesASentMessageInTheSidebarChat) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    auto app = machine.start();

    auto address = shown(*app, "AXTextField", "Address", 20s);
    app->screenshot("window");
    ASSERT_TRUE(address) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXButton", "New Tab")) << "the tab list: " << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", "How can I help you?")) << "the new-tab greeting";
    app->screenshot("blank-tab");

    const std::string url = machine.stub.url("/pages/index.html");
    openAddress(*app, url);
    auto input = shown(*app, "AXTextArea", "query", 15s);
    ASSERT_TRUE(input) << "the sidebar's chat input beside the page: " << app->describeTree();
    app->screenshot("page-with-sidebar-chat");

    // The sidebar's body is rebuilt while the page settles (title, address): type into the input
    // that stands once the tab list shows the page's title.
    // An input replaced after it was found loses the typed words: type again until the one that
    // stands reads them.
    ASSERT_TRUE(shown(*app, "AXStaticText", "Fixture Pages", 15s)) << app->describeTree();
    const std::string message = "open the pricing page";
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        input = shown(*app, "AXTextArea", "query", 15s);
        typed = input && app->clickToFocus(*input) && app->type(message) &&
                eventually([&] { return app->text(*input, "AXValue") == message; }, 5s);
    }
    ASSERT_TRUE(typed) << "the chat input takes the typed words: " << app->describeTree();
    app->screenshot("typed-message");
    ASSERT_TRUE(app->press(keys::Return));
    EXPECT_TRUE(shown(*app, "AXStaticText", "open the pricing page", 15s))
        << "the user's bubble in the chat list: " << app->describeTree();
    app->screenshot("sent-message");
}

TEST_F(WindowContentDesktopTest, ABlankTabGreetsWithTheBackEndsSuggestionsAndAChipSendsItsTask) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}});
    auto app = machine.start();

    auto chip = shown(*app, "AXButton", "Compare phone prices", 20s);
    ASSERT_TRUE(chip) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXButton", "Plan a weekend trip", 2s));
    EXPECT_TRUE(shown(*app, "AXButton", "Summarise today's news", 2s));
    EXPECT_GE(machine.requestsTo("/staging/recommendation"), 1u);
    app->screenshot("suggestion-chips");

    ASSERT_TRUE(app->click(*chip));
    EXPECT_TRUE(shown(*app, "AXStaticText", "Compare phone prices", 15s))
        << "the chosen task in the chat: " << app->describeTree();
    app->screenshot("chip-sent");
}

TEST_F(WindowContentDesktopTest, DictationFillsTheTaskFieldAndTheDictatedTaskIsSent) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}});
    // The microphone is a sound file that espeak-ng speaks into.
    const std::string sentence = "book a table for two";
    const auto wave = machine.dir / "dictation.wav";
    ASSERT_TRUE(runProgram({"espeak-ng", "-v", "en-us", "-s", "160", "-w", wave.string(), sentence}));
    machine.configuration.emplace_back("voice.audioSource", wave.string());
    auto app = machine.start();

    auto start = shown(*app, "AXButton", "Start dictation", 20s);
    ASSERT_TRUE(start) << app->describeTree();
    ASSERT_TRUE(app->click(*start));
    // The live text fills the field, which then offers to send it; the controls beside the field
    // have moved since, so the stop control is looked up again.
    // The recogniser loads its model at the first dictation and decodes at about real time: on a
    // loaded machine the first words take a while.
    auto send = shown(*app, "AXButton", "Send", 30s);
    ASSERT_TRUE(send) << "no dictated text in the field: " << app->describeTree();
    app->screenshot("dictating");
    auto stop = shown(*app, "AXButton", "Stop dictation", 10s);
    ASSERT_TRUE(stop) << app->describeTree();
    ASSERT_TRUE(app->click(*stop));
    // A second after the stop the field holds the final text and the stop control is gone.
    EXPECT_TRUE(eventually([&] { return !shown(*app, "AXButton", "Stop dictation", 200ms); }, 5s))
        << app->describeTree();
    app->screenshot("dictated");
    send = shown(*app, "AXButton", "Send", 5s);
    ASSERT_TRUE(send);
    // The dictated task becomes the user's message in the chat: a text that was not there before.
    // Which words the recogniser makes of this synthetic voice varies from run to run (the voice
    // tests measure how well it hears), so the message is recognised as new, not by its words.
    const auto texts = [&] {
        std::set<std::string> lines;
        std::istringstream tree(app->describeTree());
        for (std::string line; std::getline(tree, line);) {
            const auto from = line.find_first_not_of(' ');
            // Roles and texts of everything but buttons, without the frame: rows move as the chat grows.
            if (from == std::string::npos || line.compare(from, 8, "AXButton") == 0 ||
                line.find("\"\" \"\"") != std::string::npos)
                continue;
            lines.insert(line.substr(from, line.rfind(" (") - from));
        }
        return lines;
    };
    const auto before = texts();
    ASSERT_TRUE(app->click(*send));
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& line : texts())
                if (!before.contains(line))
                    return true;
            return false;
        },
        10s))
        << app->describeTree();
    app->screenshot("dictated-task-sent");
}

TEST_F(WindowContentDesktopTest, FindInPageCountsFiveMatchesStepsWithReturnAndClosesWithEscape) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    auto app = machine.start();
    ASSERT_TRUE(shown(*app, "AXTextField", "Address", 20s)) << app->describeTree();
    openAddress(*app, machine.stub.url("/pages/find-five.html"));

    ASSERT_TRUE(app->press(platform::keysymForCharacter(U'f'), {keys::Control_L}));
    auto field = shown(*app, "AXTextField", "Find in page", 10s);
    ASSERT_TRUE(field) << app->describeTree();
    ASSERT_TRUE(app->clickToFocus(*field));
    // Typed letter by letter, as a person does: every letter is a search of its own, and each
    // changed text starts again at its first match.
    ASSERT_TRUE(app->type("kettle"));
    EXPECT_TRUE(shown(*app, "AXStaticText", "1/5", 10s)) << app->describeTree();
    const auto picture = app->screenshot("find-first");
    // The bar's own background lies between the field and the counter, over the page's heading:
    // the window background colour, not the page.
    const auto surface = Cairo::ImageSurface::create_from_png(picture.string());
    const int x = int(field->frame.maxX()) + 4;
    const int y = int(field->frame.midY());
    ASSERT_LT(x, surface->get_width());
    ASSERT_LT(y, surface->get_height());
    const unsigned char* pixel = surface->get_data() + y * surface->get_stride() + x * 4; // B, G, R, A
    EXPECT_NEAR(pixel[2], 246, 3) << "red at " << x << "," << y;
    EXPECT_NEAR(pixel[1], 246, 3) << "green at " << x << "," << y;
    EXPECT_NEAR(pixel[0], 248, 3) << "blue at " << x << "," << y;
    ASSERT_TRUE(app->press(keys::Return));
    EXPECT_TRUE(shown(*app, "AXStaticText", "2/5", 10s)) << app->describeTree();
    app->screenshot("find-second");
    ASSERT_TRUE(app->press(keys::Escape));
    EXPECT_TRUE(eventually([&] { return !shown(*app, "AXTextField", "Find in page", 200ms); }, 10s))
        << "the find bar closes";
    app->screenshot("find-closed");
}

TEST_F(WindowContentDesktopTest, TheSidebarCollapsesComesBackAndFollowsTheSeparator) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    auto app = machine.start();
    auto address = shown(*app, "AXTextField", "Address", 20s);
    ASSERT_TRUE(address) << app->describeTree();
    openAddress(*app, machine.stub.url("/pages/index.html"));
    address = shown(*app, "AXTextField", "Address");
    ASSERT_TRUE(address);

    // Dragging the separator: it lies just right of the sidebar, whose right edge the address bar's
    // end approaches. The window itself stays where it is.
    auto input = platform::X11InputSink::open();
    ASSERT_TRUE(input) << "no X display for input";
    // The sidebar's own button stays put at the window's left when only the sidebar changes.
    const auto anchorBefore = shown(*app, "AXButton", "Toggle sidebar");
    ASSERT_TRUE(anchorBefore) << app->describeTree();
    const platform::Rect before = address->frame;
    auto tabs = shown(*app, "AXButton", "New Tab");
    ASSERT_TRUE(tabs);
    // The separator (9 wide) lies between the sidebar, whose content ends 10 right of the address
    // bar, and the page area.
    const double x = before.maxX() + 20;
    const double y = tabs->frame.maxY() + 40;
    const auto seen = app->process().eventsMatching({{"event", "sidebar-fraction"}}).size();
    ASSERT_TRUE((*input)->moveTo({x, y}));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE((*input)->buttonDown(platform::MouseButton::left));
    for (int step = 1; step <= 10; ++step) {
        ASSERT_TRUE((*input)->moveTo({x + 12.0 * step, y}));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE((*input)->buttonUp(platform::MouseButton::left));
    const bool dragged = eventually(
        [&] {
            return app->process().eventsMatching({{"event", "sidebar-fraction"}}).size() > seen;
        },
        5s);
    ASSERT_TRUE(dragged) << "the separator did not follow the pointer";
    auto after = shown(*app, "AXTextField", "Address");
    ASSERT_TRUE(after);
    EXPECT_GT(after->frame.width(), before.width() + 60) << "the sidebar grew with the drag";
    const auto anchorAfter = shown(*app, "AXButton", "Toggle sidebar");
    ASSERT_TRUE(anchorAfter);
    EXPECT_EQ(anchorAfter->frame.origin, anchorBefore->frame.origin) << "the window did not move";
    app->screenshot("separator-dragged");
    const double remembered =
        app->process().eventsMatching({{"event", "sidebar-fraction"}}).back()["value"].get<double>();

    auto collapse = shown(*app, "AXButton", "Toggle sidebar");
    ASSERT_TRUE(collapse) << app->describeTree();
    ASSERT_TRUE(app->click(*collapse));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "full-content-mode"}, {"on", true}}));
    auto chat = shown(*app, "AXButton", "Chat", 10s);
    app->screenshot("sidebar-collapsed");
    ASSERT_TRUE(chat) << "the quick-actions strip: " << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXTextField", "Address", 500ms)) << "the sidebar is gone";

    ASSERT_TRUE(app->click(*chat));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "full-content-mode"}, {"on", false}}));
    const double restored =
        app->process().eventsMatching({{"event", "sidebar-fraction"}}).back()["value"].get<double>();
    EXPECT_NEAR(restored, remembered, 1e-9) << "the remembered width comes back";
    EXPECT_TRUE(shown(*app, "AXTextField", "Address", 10s));
    app->screenshot("sidebar-restored");
}

TEST_F(WindowContentDesktopTest, ASlowDownloadShowsItsRowAndItsCloseButtonCancelsIt) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    auto app = machine.start();
    ASSERT_TRUE(shown(*app, "AXTextField", "Address", 20s)) << app->describeTree();
    openAddress(*app, machine.stub.url("/pages/index.html"));

    ASSERT_NO_FATAL_FAILURE(typeAddress(*app, machine.stub.url("/files/slow.bin")));
    auto downloads = shown(*app, "AXButton", "Downloads", 20s);
    ASSERT_TRUE(downloads) << "the tool bar's downloads button: " << app->describeTree();
    ASSERT_TRUE(app->click(*downloads));
    auto row = shown(*app, "AXGroup", "slow.bin", 10s);
    ASSERT_TRUE(row) << app->describeTree();
    ASSERT_TRUE(app->hover(*row));
    auto cancel = shown(*app, "AXButton", "Cancel download", 5s);
    ASSERT_TRUE(cancel) << app->describeTree();
    app->screenshot("download-running");
    ASSERT_TRUE(app->click(*cancel));
    EXPECT_TRUE(eventually([&] { return !app->find("AXGroup", "slow.bin", 200ms, Presence::onScreen); }, 10s))
        << "the cancelled download's row goes";
    app->screenshot("download-cancelled");
}

namespace agents {

std::string geminiReply(const std::string& text) {
    return nlohmann::json{
        {"candidates",
         {{{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}}, {"finishReason", "STOP"}}}},
        {"usageMetadata", {{"promptTokenCount", 3}, {"candidatesTokenCount", 4}, {"totalTokenCount", 7}}},
        {"modelVersion", "gemini-2.0-flash"}}
        .dump();
}

// The fast agent's back end: the new-tab page suggests the task, the planner's program opens the Go
// page and clicks Go, the verifier agrees, and the run statuses, reports and uploads are accepted.
nlohmann::json system1Routes(const std::string& goPage) {
    const std::string reply = "<request>\nClick Go and tell me the number\n</request>\n"
                              "<explanation>\nI open the page and click Go.\n</explanation>\n"
                              "```javascript\nopen(" +
                              nlohmann::json(goPage).dump() + ");\nclick(\"Go\");\n```";
    const nlohmann::json ok = nlohmann::json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    return nlohmann::json::array(
        {route("POST", "/staging/recommendation",
               {{{"json",
                  {{"choices", {{{"message", {{"content", "1. Click Go and tell me the number"}}}}}}}}}}),
         route("POST", "/v2/planner", {{{"json", {{"text", reply}, {"session_id", "sess-w"}}}}}),
         route("POST", "/v1/subtask_planner",
               {{{"body", geminiReply("<conclusion>\nsuccess\n</conclusion>\n"
                                      "<explanation>\nThe page shows Done: 42.\n</explanation>")}}}),
         // The answer that closes the run, streamed by the language service.
         route(
             "POST", "/Language-service-with-streaming/language_service_3",
             {{{"headers", {{"Content-Type", "text/plain"}}}, {"body", "I clicked Go: the page shows 42."}}}),
         route("POST", "/staging/update_run_status", ok), route("POST", "/staging/run_complete", ok),
         route("POST", "/staging/create_verification_annotation_doc",
               {{{"status", 200}, {"json", {{"docId", "annotation-doc-w"}}}}}),
         route("POST", "/default/s3_annotator_service", ok)});
}

// The two-level planner's back end: the plan hands the task to a subtask, the subtask's program
// clicks Go and returns the number, both verifiers agree, and the reports are accepted.
nlohmann::json plannerRoutes() {
    const std::string plan = "<explanation>\nI hand the click to a subtask and return its number.\n"
                             "</explanation>\n```javascript\n"
                             "const r = subtask(\"Click Go and return the number\", \"number\");\n"
                             "console.log(r);\nreturn r;\n```";
    const std::string subtask = "<explanation>\nI press Go and read the number it shows.\n</explanation>\n"
                                "```javascript\nclick(\"Go\");\nreturn 42;\n```";
    const std::string verdict =
        "<conclusion>\nsuccess\n</conclusion>\n<explanation>\nThe page shows Done: 42.\n</explanation>";
    const nlohmann::json ok = nlohmann::json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    return nlohmann::json::array(
        {route("POST", "/v2/planner", {{{"json", {{"text", plan}, {"session_id", "plan-1"}}}}}),
         route("POST", "/v2/planner/system2", {{{"json", {{"text", subtask}, {"session_id", "sub-1"}}}}}),
         route("POST", "/v1/subtask_planner",
               {{{"json", {{"content", {{{"type", "text"}, {"text", verdict}}}}}}}}),
         route("POST", "/staging/update_run_status", ok), route("POST", "/staging/run_complete", ok),
         route("POST", "/staging/system2_subtask_event", ok),
         route("POST", "/staging/create_verification_annotation_doc",
               {{{"status", 200}, {"json", {{"docId", "annotation-doc-p"}}}}}),
         route("POST", "/default/s3_annotator_service", ok)});
}

// A language-service route for the requests whose body holds the marker.
nlohmann::json languageRoute(const std::string& marker, nlohmann::json reply) {
    auto made = route("POST", "/Language-service-with-streaming/language_service_3",
                      nlohmann::json::array({{{"json", std::move(reply)}}}));
    made["body_contains"] = marker;
    return made;
}

// The planning agent sees the task done and stops at once, its plan explained.
nlohmann::json planningAgentRoutes() {
    const std::string stop = "The page already answers the task.\n```javascript\nstop()\n```";
    return nlohmann::json::array(
        {route("POST", "/v2/planner/system2", {{{"json", {{"text", stop}, {"session_id", "sess-h"}}}}}),
         languageRoute(
             "rephrase_plan",
             {{"choices", {{{"message", {{"role", "assistant"}, {"content", "I stop here."}}}}}}})});
}

// The hosted computer-use model answers with a message and no action: the task is done.
nlohmann::json computerUseRoutes() {
    return nlohmann::json::array(
        {languageRoute("openai_cua", {{"response", {{"content", "The page shows a Go button."}}}})});
}

// The fast agent's planner never finishes its answer: the reply drips blanks until the program
// hangs up.
nlohmann::json endlessPlannerRoutes() {
    const nlohmann::json ok = nlohmann::json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    return nlohmann::json::array(
        {route("POST", "/v2/planner",
               {{{"headers", {{"Content-Type", "application/json"}}},
                 {"chunks", {{{"data", " "}, {"delay_ms", 100}, {"repeat", "forever"}}}}}}),
         route("POST", "/staging/update_run_status", ok), route("POST", "/staging/run_complete", ok)});
}

// Opens the Go page and sends the task from the chat's input.
void sendTaskOnGoPage(Machine& machine, AppDriver& app, const std::string& task) {
    ASSERT_NO_FATAL_FAILURE(openGoPage(machine, app));
    ASSERT_NO_FATAL_FAILURE(sendTask(app, task));
}

// The two-level planner's back end for a task answered from the page: the plan's explanation is the
// agent's reply in the chat, the verifier agrees, and the reports are accepted.
nlohmann::json answerRoutes(const std::string& answer) {
    const std::string plan =
        "<explanation>\n" + answer +
        "\n</explanation>\n```javascript\nconst page = pageContent();\nreturn \"booked\";\n```";
    const std::string verdict =
        "<conclusion>\nsuccess\n</conclusion>\n<explanation>\nThe task is answered.\n</explanation>";
    const nlohmann::json ok = nlohmann::json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    return nlohmann::json::array(
        {route("POST", "/v2/planner", {{{"json", {{"text", plan}, {"session_id", "plan-r"}}}}}),
         route("POST", "/v1/subtask_planner",
               {{{"json", {{"content", {{{"type", "text"}, {"text", verdict}}}}}}}}),
         route("POST", "/staging/update_run_status", ok), route("POST", "/staging/run_complete", ok),
         route("POST", "/staging/create_verification_annotation_doc",
               {{{"status", 200}, {"json", {{"docId", "annotation-doc-r"}}}}}),
         route("POST", "/default/s3_annotator_service", ok)});
}

std::vector<std::string> runStatuses(const StubServer& stub, const std::string& path) {
    std::vector<std::string> statuses;
    for (const auto& seen : stub.requests())
        if (seen.value("path", "") == path && seen.contains("json") && seen["json"].contains("run_status"))
            statuses.push_back(seen["json"]["run_status"].get<std::string>());
    return statuses;
}

} // namespace agents

TEST_F(WindowContentDesktopTest, ATaskSentFromTheChatRunsTheFastAgentOnARealPageAndALikeIsRecorded) {
    // The stub serves the page too; its address is known once the stub runs, so the routes are set
    // again with it.
    Machine machine(nlohmann::json{
        {"onboardingFinished", true}, {"showFullChat", false}, {"showDebug", true}, {"showWarning", true}});
    const std::string goPage = machine.stub.url("/pages/go.html");
    machine.setExtraRoutes(agents::system1Routes(goPage));
    auto app = machine.start();
    const std::string task = "Click Go and tell me the number";
    ASSERT_TRUE(shown(*app, "AXButton", task, 20s)) << app->describeTree();
    // The greeting settles its layout after the chips appear: a click that lands before misses.
    bool sent = false;
    for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
        auto chip = shown(*app, "AXButton", task, 5s);
        if (chip && app->click(*chip))
            // The greeting and its chips go once the task is on its way.
            sent = eventually([&] { return !shown(*app, "AXButton", task, 0ms); }, 5s);
    }
    ASSERT_TRUE(sent) << "the task in the chat: " << app->describeTree();

    // The session runs the fast agent: its program clicks Go on the real page, the verifier agrees
    // and the chat asks whether the task was done.
    auto asked = shown(*app, "AXStaticText", "Have I completed your task?", 90s);
    app->screenshot("fast-agent-done");
    ASSERT_TRUE(asked) << app->describeTree();
    EXPECT_EQ(machine.requestsTo("/v2/planner"), 1u);
    EXPECT_TRUE(
        eventually([&] { return !agents::runStatuses(machine.stub, "/staging/run_complete").empty(); }, 30s));
    EXPECT_EQ(agents::runStatuses(machine.stub, "/staging/run_complete"),
              std::vector<std::string>{"success"});
    // The verifier judged the page after the click.
    bool judgedAfterClick = false;
    for (const auto& seen : machine.stub.requests())
        if (seen.value("path", "") == "/v1/subtask_planner")
            judgedAfterClick = seen.value("body", "").find("Done: 42") != std::string::npos;
    EXPECT_TRUE(judgedAfterClick) << "the verifier's evidence holds the page's result";

    // The chat settles its rows after the feedback item appears: a click that lands before misses.
    bool liked = false;
    for (int attempt = 0; attempt < 3 && !liked; ++attempt) {
        auto like = shown(*app, "AXButton", "Thumbs up", 10s);
        if (like && app->click(*like))
            liked = static_cast<bool>(shown(*app, "AXStaticText", "Glad you liked it! 😊", 5s));
    }
    EXPECT_TRUE(liked) << app->describeTree();
    EXPECT_TRUE(eventually(
        [&] { return agents::runStatuses(machine.stub, "/staging/run_complete").size() == 2; }, 30s));
    EXPECT_EQ(agents::runStatuses(machine.stub, "/staging/run_complete"),
              (std::vector<std::string>{"success", "human.like"}));
    app->screenshot("fast-agent-liked");
}

TEST_F(WindowContentDesktopTest, TheTwoLevelPlannerHandsTheClickToASubtaskAndAnswersWithItsNumber) {
    Machine machine(nlohmann::json{{"onboardingFinished", true},
                                   {"showFullChat", false},
                                   {"showDebug", true},
                                   {"use2LevelPlanner", true}},
                    agents::plannerRoutes());
    auto app = machine.start();
    const std::string task = "Find the number behind Go";
    ASSERT_NO_FATAL_FAILURE(agents::sendTaskOnGoPage(machine, *app, task));

    EXPECT_EQ(sessionResult(*app, task, 60s), "42");
    // The feedback item, and above it (scrolled out of view) the plan's explanation and the subtask's.
    EXPECT_TRUE(shown(*app, "AXStaticText", "Have I completed your task?", 10s)) << app->describeTree();
    EXPECT_TRUE(app->find("AXStaticText", "I hand the click to a subtask and return its number.", 5s));
    EXPECT_TRUE(app->find("AXStaticText", "I press Go and read the number it shows.", 5s));
    app->screenshot("planner-done");
    EXPECT_EQ(machine.requestsTo("/v2/planner"), 1u);
    EXPECT_EQ(machine.requestsTo("/v2/planner/system2"), 1u);
    // Both verifiers judged the page after the click: the subtask's and the task's.
    int judgedAfterClick = 0;
    for (const auto& seen : machine.stub.requests())
        if (seen.value("path", "") == "/v1/subtask_planner")
            judgedAfterClick += seen.value("body", "").find("Done: 42") != std::string::npos;
    EXPECT_EQ(judgedAfterClick, 2);

    bool liked = false;
    for (int attempt = 0; attempt < 3 && !liked; ++attempt) {
        auto like = shown(*app, "AXButton", "Thumbs up", 5s);
        if (like && app->click(*like))
            liked = static_cast<bool>(shown(*app, "AXStaticText", "Glad you liked it! 😊", 3s));
    }
    EXPECT_TRUE(liked) << app->describeTree();
    EXPECT_TRUE(eventually(
        [&] {
            const auto statuses = agents::runStatuses(machine.stub, "/staging/run_complete");
            return std::find(statuses.begin(), statuses.end(), "human.like") != statuses.end();
        },
        10s));
}

TEST_F(WindowContentDesktopTest, AFailingFastProgramHandsTheTaskToThePlanningAgent) {
    Machine machine(
        nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}, {"showDebug", true}},
        handOverRoutes(agents::planningAgentRoutes()));
    auto app = machine.start();
    const std::string task = "Tell me what Go shows";
    ASSERT_NO_FATAL_FAILURE(agents::sendTaskOnGoPage(machine, *app, task));

    EXPECT_EQ(sessionResult(*app, task, 60s), "System2 succeeded.");
    app->screenshot("handed-over");
    EXPECT_EQ(machine.requestsTo("/v2/planner"), 1u);
    EXPECT_EQ(machine.requestsTo("/v2/planner/system2"), 1u);
    // The planning agent's result item closes the run.
    EXPECT_TRUE(shown(*app, "AXStaticText", "Have I completed your task?", 5s)) << app->describeTree();
}

TEST_F(WindowContentDesktopTest, AnInternalUserWithTheHostedComputerUseOptionGetsItAfterAFailingFastProgram) {
    Machine machine(nlohmann::json{{"onboardingFinished", true},
                                   {"showFullChat", false},
                                   {"showDebug", true},
                                   {"adminSystem2Option", "OpenAI"}},
                    handOverRoutes(agents::computerUseRoutes()));
    machine.configuration.emplace_back("app.auth.internalUserEmails", "ada@example.org");
    auto app = machine.start();
    const std::string task = "Tell me what Go shows";
    ASSERT_NO_FATAL_FAILURE(agents::sendTaskOnGoPage(machine, *app, task));

    EXPECT_EQ(sessionResult(*app, task, 60s), "System2 succeeded.");
    EXPECT_EQ(machine.requestsTo("/v2/planner/system2"), 0u);
    // One step: the model saw the tab's snapshot.
    std::vector<nlohmann::json> steps;
    for (const auto& seen : machine.stub.requests())
        if (seen.contains("json") && seen["json"].value("openai_cua", false))
            steps.push_back(seen["json"]);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]["model"], "OpenAI-CUA");
    EXPECT_GT(steps[0].value("width", 0), 0);
    const std::string image = steps[0]["messages"][0]["content"][1]["image_url"]["url"];
    EXPECT_TRUE(image.starts_with("data:image/jpeg;base64,"));
}

TEST_F(WindowContentDesktopTest, TheHostedComputerUseModelPressesGoAtItsPointAndEndsWithItsMessage) {
    Machine machine(nlohmann::json{{"onboardingFinished", true},
                                   {"showFullChat", false},
                                   {"showDebug", true},
                                   {"adminSystem2Option", "OpenAI"}});
    machine.configuration.emplace_back("app.auth.internalUserEmails", "ada@example.org");
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(openGoPage(machine, *app));

    // The model answers in web-view points: Go's centre, read from the page's own frames.
    auto page = app->find("AXWebArea", "Go", 10s, Presence::onScreen);
    auto go = app->find("AXButton", "Go", 10s, Presence::onScreen);
    ASSERT_TRUE(page && go) << app->describeTree();
    const platform::Point centre = go->frame.center();
    const int x = static_cast<int>(std::lround(centre.x - page->frame.origin.x));
    const int y = static_cast<int>(std::lround(centre.y - page->frame.origin.y));
    const std::string message = "I pressed Go and the page shows Done: 42.";
    const nlohmann::json click = {{"type", "click"}, {"x", x}, {"y", y}, {"button", "left"}};
    auto model = route("POST", "/Language-service-with-streaming/language_service_3",
                       {{{"json", {{"response", {{"action", click}}}}}},
                        {{"json", {{"response", {{"content", message}}}}}}});
    model["body_contains"] = "openai_cua";
    machine.setExtraRoutes(handOverRoutes(nlohmann::json::array({model})));
    const std::string task = "press Go";
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));

    EXPECT_EQ(sessionResult(*app, task, 60s), "System2 succeeded.");
    EXPECT_TRUE(app->findPageText("Done: 42", 5s)) << "the click reached Go";
    std::size_t steps = 0;
    for (const auto& seen : machine.stub.requests())
        steps += seen.contains("json") && seen["json"].value("openai_cua", false);
    EXPECT_EQ(steps, 2u) << "the message without an action ends the run";
    app->screenshot("computer-use-done");
}

TEST_F(WindowContentDesktopTest, AStopDuringTheFastAgentEndsTheTaskWithoutThePlanningAgent) {
    Machine machine(
        nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}, {"showDebug", true}},
        agents::endlessPlannerRoutes());
    auto app = machine.start();
    const std::string task = "Tell me what Go shows";
    ASSERT_NO_FATAL_FAILURE(agents::sendTaskOnGoPage(machine, *app, task));
    // Stop while the fast agent still waits for its plan.
    ASSERT_TRUE(eventually([&] { return machine.requestsTo("/v2/planner") == 1; }, 10s));
    auto stop = shown(*app, "AXButton", "Stop", 5s);
    ASSERT_TRUE(stop && app->click(*stop)) << app->describeTree();

    EXPECT_EQ(sessionResult(*app, task, 20s), "Execution was not fully successful.");
    EXPECT_EQ(machine.requestsTo("/v2/planner/system2"), 0u);
}

TEST_F(WindowContentDesktopTest, ReadAloudSpeaksAnAgentReplyWithTheServersVoiceAndAPressStopsIt) {
    Machine machine(
        nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}, {"use2LevelPlanner", true}});
    // The hosted voice's answer: about a second of speech, made with espeak-ng and encoded to MP3.
    const auto speech = machine.dir / "reply.wav";
    const auto mp3 = machine.dir / "reply.mp3";
    ASSERT_TRUE(
        runProgram({"espeak-ng", "-v", "en-us", "-s", "160", "-w", speech.string(), "booked for two"}));
    ASSERT_TRUE(
        runProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + speech.string(), "!", "wavparse", "!",
                    "audioconvert", "!", "lamemp3enc", "!", "filesink", "location=" + mp3.string()}));
    const double replySeconds = waveSeconds(speech);
    ASSERT_GT(replySeconds, 0.5);
    const std::string audio = test::fileText(mp3);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(audio.data()), audio.size());
    const nlohmann::json spoken = {{"body_base64", std::string(encoded)},
                                   {"headers", {{"Content-Type", "audio/mpeg"}}}};
    g_free(encoded);
    // The first answer is held back until the test lets it go, so that the person can stop it on
    // its way however slowly the presses arrive; the next comes at once.
    nlohmann::json held = spoken;
    const std::string hold = "first speech";
    held["hold"] = hold;
    const std::string answer = "Your table for two is booked for eight tonight.";
    auto routes = agents::answerRoutes(answer);
    routes.push_back(route("POST", "/v1/audio/speech", {held, spoken}));
    machine.setExtraRoutes(routes);
    const auto sink = machine.dir / "played.wav";
    machine.configuration = {{"voice.audioSink", sink.string()},
                             {"llm.openai.host", "127.0.0.1"},
                             {"llm.openai.port", std::to_string(machine.stub.port())},
                             {"llm.openai.scheme", "http"},
                             {"llm.openai.apiKey", "sk-test-voice-key"}};
    auto app = machine.start();

    openAddress(*app, machine.stub.url("/pages/go.html"));
    // The sidebar is rebuilt while the page settles: type once the tab list shows the page's title.
    ASSERT_TRUE(shown(*app, "AXStaticText", "Go", 15s)) << app->describeTree();
    const std::string task = "Book a table for two";
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        auto input = shown(*app, "AXTextArea", "query", 10s);
        typed = input && app->clickToFocus(*input) && app->type(task) && app->press(keys::Return) &&
                shown(*app, "AXStaticText", task, 5s);
    }
    ASSERT_TRUE(typed) << app->describeTree();
    ASSERT_TRUE(app->process().waitForEvent({{"event", "session-ended"}, {"message", task}}, 30s));

    // The reply row's speaker control shows while the pointer rests on the row beside the text.
    const auto readAloud = [&]() -> std::optional<FoundWidget> {
        auto reply = shown(*app, "AXStaticText", answer, 10s);
        if (!reply)
            return std::nullopt;
        return app->hoverUntilShown({reply->frame.maxX() + 25, reply->frame.midY()}, "AXButton", "Read aloud",
                                    20s);
    };
    const auto speechRequests = [&] { return machine.requestsTo("/v1/audio/speech"); };

    // A press asks the server for the reply's speech; a second press while it is on its way stops
    // it: the late answer plays nothing and nothing is asked again.
    const auto heldAnswers = [&](const char* state) {
        const nlohmann::json holds = machine.stub.holds();
        return holds.contains(hold) ? holds[hold].value(state, 0) : 0;
    };
    auto control = readAloud();
    ASSERT_TRUE(control) << app->describeTree();
    ASSERT_TRUE(app->click(*control));
    ASSERT_TRUE(eventually([&] { return heldAnswers("waiting") == 1; }, 20s)) << "no speech was asked for";
    ASSERT_TRUE(app->click(*control));
    // The program gives the request up, so its answer can never play; let it go for what it is worth.
    EXPECT_TRUE(eventually([&] { return heldAnswers("abandoned") == 1; }, 20s))
        << "the second press left the speech on its way: " << machine.stub.holds().dump();
    machine.stub.release(hold);
    EXPECT_EQ(waveSeconds(sink), 0) << "a stopped reply still played";
    EXPECT_EQ(speechRequests(), 1u) << "the second press spoke again instead of stopping";
    app->screenshot("read-aloud-stopped");
    for (const auto& seen : machine.stub.requests())
        if (seen.value("path", "") == "/v1/audio/speech") {
            EXPECT_EQ(seen["json"].value("input", "").substr(0, answer.size()), answer) << "the row's text";
            EXPECT_EQ(seen["json"].value("voice", ""), "nova");
            EXPECT_EQ(seen["headers"].value("authorization", ""), "Bearer sk-test-voice-key");
        }

    // Pressed again, the server's MP3 plays through to the sink.
    control = readAloud();
    ASSERT_TRUE(control) << app->describeTree();
    ASSERT_TRUE(app->click(*control));
    EXPECT_TRUE(eventually([&] { return waveSeconds(sink) >= replySeconds * 0.85; }, 30s))
        << "played " << waveSeconds(sink) << " s of " << replySeconds << " s";
    EXPECT_LE(waveSeconds(sink), replySeconds * 1.15);
    EXPECT_EQ(speechRequests(), 2u);
    app->screenshot("read-aloud-played");
}

} // namespace
} // namespace kv::test
