// The developer testing panel's perception, model and sub-tab rows in the real program, as an
// internal user meets them: "SoM" shows the page's screenshot with numbered boxes in the image
// popover; "Create" opens child tabs of the page's tab and prints one timer line per child; the
// model chat to "gpt-4o" with "Stream" on shows the language service's lines as they arrive; an
// action program in the editor run with "Debug run on desktop" leaves one numbered result file per
// step in the agent's cache folder, each holding the screen.
// Screenshots of the popover and the panel go to the artefacts folder.

#include "app/shell/testing/ProgramMachine.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/core/Base64.h"
#include "platform/core/Image.h"
#include "platform/input/Keysym.h"
#include "platform/input/linux/X11InputSink.h"
#include "tests/support/Eventually.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keysym;

// The program writes its timings and dumps to standard output; it inherits ours, so ours goes to a
// file while the program starts.
class StandardOutputFile {
public:
    explicit StandardOutputFile(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Gives standard output back to the test; the program keeps writing to the file.
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    ~StandardOutputFile() { restore(); }
    std::string text() const {
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

std::size_t countMatches(const std::string& text, const std::regex& pattern) {
    return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator());
}

// The result files of a folder by step: the outcome suffix of the step's file and the file's text.
std::map<int, std::pair<std::string, std::string>> resultFiles(const std::filesystem::path& folder) {
    std::map<int, std::pair<std::string, std::string>> files;
    const std::regex name(R"((.*)_([0-9]+)_(success|fail|cancel)\.txt)");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::smatch match;
        const std::string file = entry.path().filename().string();
        if (!std::regex_match(file, match, name))
            continue;
        std::ifstream in(entry.path());
        files[std::stoi(match[2])] = {match[3], std::string(std::istreambuf_iterator<char>(in), {})};
    }
    return files;
}

// What the panel shows, read from the program's accessibility tree.
class PanelReader {
public:
    explicit PanelReader(pid_t pid) : pid_(pid) {
        auto backend = platform::AtspiBackend::create();
        if (backend)
            accessibility_ = std::move(*backend);
    }
    // Whether an image at least `side` pixels wide and high is on screen (the popover's picture).
    bool showsLargeImage(double side) {
        return find("AXImage", [&](const platform::NodeSnapshot& node) {
            const auto* frame = value<platform::Rect>(node, "AXFrame");
            return frame && frame->width() >= side && frame->height() >= side;
        });
    }
    // The frames of the widgets of a role, in tree order.
    std::vector<platform::Rect> frames(const std::string& role) {
        std::vector<platform::Rect> found;
        find(role, [&](const platform::NodeSnapshot& node) {
            if (const auto* frame = value<platform::Rect>(node, "AXFrame"))
                found.push_back(*frame);
            return false;
        });
        return found;
    }
    // The value of the text area with the name.
    std::optional<std::string> text(const std::string& name) {
        std::optional<std::string> found;
        find("AXTextArea", [&](const platform::NodeSnapshot& node) {
            const auto* title = value<std::string>(node, "AXTitle");
            const auto* description = value<std::string>(node, "AXDescription");
            if ((!title || *title != name) && (!description || *description != name))
                return false;
            const auto* text = value<std::string>(node, "AXValue");
            found = text ? *text : std::string();
            return true;
        });
        return found;
    }

private:
    template <class T> static const T* value(const platform::NodeSnapshot& node, const char* attribute) {
        const auto* read = node.find(attribute);
        return read && *read ? (*read)->as<T>() : nullptr;
    }
    bool find(const std::string& role, const std::function<bool(const platform::NodeSnapshot&)>& match) {
        if (!accessibility_)
            return false;
        auto app = accessibility_->application(pid_);
        if (!app)
            return false;
        platform::PrefetchSpec spec;
        spec.attributes = {"AXRole", "AXTitle", "AXDescription", "AXValue", "AXFrame"};
        spec.textRuns = platform::PrefetchSpec::TextRuns::skip;
        auto nodes = accessibility_->prefetchSubtree(*app, spec);
        if (!nodes)
            return false;
        for (const auto& node : *nodes) {
            const auto* nodeRole = value<std::string>(node, "AXRole");
            if (nodeRole && *nodeRole == role && match(node))
                return true;
        }
        return false;
    }

    pid_t pid_;
    std::unique_ptr<platform::AtspiBackend> accessibility_;
};

class TestingPanelRowsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }

    // The panel sits in the narrow side panel: its lower rows are reached with the wheel, as a
    // person scrolls to them. The widget found has its centre inside the panel's visible area.
    std::optional<FoundWidget> reveal(AppDriver& app, const std::string& role, const std::string& name) {
        PanelReader reader(app.process().pid());
        if (!panelArea_) {
            const auto first = shown(app, "AXButton", "Reset onboarding");
            if (!first)
                return std::nullopt;
            for (const auto& frame : reader.frames("AXScrollArea"))
                if (frame.contains(first->frame.center()) &&
                    (!panelArea_ || frame.width() > panelArea_->width()))
                    panelArea_ = frame;
            if (!panelArea_)
                return std::nullopt;
        }
        if (!input_) {
            auto opened = platform::X11InputSink::open();
            if (!opened)
                return std::nullopt;
            input_ = std::move(*opened);
        }
        // The wheel turns over the panel's left margin, where no control takes it.
        const platform::Point margin{panelArea_->minX() + 3, panelArea_->midY()};
        for (int step = 0; step < 60; ++step) {
            auto widget = shown(app, role, name, 200ms);
            if (widget && panelArea_->contains(widget->frame.center()))
                return widget;
            app.moveTo(margin);
            const bool above = widget && widget->frame.center().y < panelArea_->minY();
            if (!input_->wheel(above ? platform::WheelDirection::up : platform::WheelDirection::down))
                return std::nullopt;
        }
        app.screenshot("not-revealed-" + name);
        return std::nullopt;
    }

    // Drags the separator right of the side panel (just right of the address bar's end) so that the
    // panel's rows fit across.
    void widenSidePanel(AppDriver& app) {
        const auto address = shown(app, "AXTextField", "Address");
        const auto tabs = shown(app, "AXButton", "New Tab");
        auto input = platform::X11InputSink::open();
        ASSERT_TRUE(address && tabs && input);
        const double x = address->frame.maxX() + 20;
        const double y = tabs->frame.maxY() + 40;
        const auto seen = app.process().eventsMatching({{"event", "sidebar-fraction"}}).size();
        ASSERT_TRUE((*input)->moveTo({x, y}));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE((*input)->buttonDown(platform::MouseButton::left));
        for (int step = 1; step <= 12; ++step) {
            ASSERT_TRUE((*input)->moveTo({x + 50.0 * step, y}));
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE((*input)->buttonUp(platform::MouseButton::left));
        EXPECT_TRUE(eventually(
            [&] {
                return app.process().eventsMatching({{"event", "sidebar-fraction"}}).size() > seen;
            },
            5s));
    }

    std::optional<platform::Rect> panelArea_;
    std::unique_ptr<platform::InputSink> input_;

    // The language service streams two lines, one chunk each.
    static nlohmann::json languageServiceRoutes() {
        return nlohmann::json::array(
            {{{"method", "POST"},
              {"path", "/Language-service-with-streaming/language_service_3"},
              {"replies",
               {{{"headers", {{"Content-Type", "text/plain"}}},
                 {"chunks", {{{"data", "a\n"}}, {{"data", "b\n"}, {"delay_ms", 100}}}}}}}}});
    }

    std::unique_ptr<AppDriver> startWithPanel(Machine& machine, const std::string& page) {
        machine.configuration.emplace_back("app.auth.internalUserEmails", "ada@example.org");
        auto app = machine.start();
        openAddress(*app, machine.stub.url(page));
        const auto develop = app->find("AXMenuBarItem", "Develop", 20s);
        EXPECT_TRUE(develop) << app->describeTree();
        if (!develop || !app->click(*develop))
            return nullptr;
        const auto open = shown(*app, "AXMenuItem", "Open Testing View");
        EXPECT_TRUE(open) << app->describeTree();
        if (!open || !app->click(*open))
            return nullptr;
        EXPECT_TRUE(shown(*app, "AXButton", "Reset onboarding", 15s)) << app->describeTree();
        widenSidePanel(*app);
        return app;
    }
};

TEST_F(TestingPanelRowsDesktopTest, SetOfMarksShowsNumberedBoxesAndCreateOpensThreeTimedSubtabs) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    TempDir out;
    StandardOutputFile output(out / "stdout.txt");
    auto app = startWithPanel(machine, "/pages/inline-links.html");
    output.restore();
    ASSERT_TRUE(app);

    const auto som = reveal(*app, "AXButton", "SoM");
    ASSERT_TRUE(som);
    ASSERT_TRUE(app->click(*som));
    PanelReader panel(app->process().pid());
    EXPECT_TRUE(eventually([&] { return panel.showsLargeImage(200); }, 15s))
        << "the image popover opens with the marked screenshot: " << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXStaticText", "displayedImage is nil. Try clicking again.", 100ms));
    app->screenshot("set-of-marks-popover");
    ASSERT_TRUE(app->press(keys::Escape));

    const auto wait = reveal(*app, "AXTextField", "Min wait (us)");
    ASSERT_TRUE(wait);
    ASSERT_TRUE(app->setText(*wait, "200000"));
    const auto create = reveal(*app, "AXButton", "Create");
    ASSERT_TRUE(create);
    ASSERT_TRUE(app->click(*create));
    const std::regex timerLine(
        R"(Execution time Wait time after creating subtab \(microseconds\): 200000: [0-9.]+ seconds)");
    EXPECT_TRUE(eventually([&] { return countMatches(output.text(), timerLine) == 3; }, 15s))
        << output.text();
    app->screenshot("three-subtabs");
}

// "OCR Image" shows the boxes the text recognition found on the tab, drawn on their own; "OCR+SS"
// shows them over the tab's window. Each opens the image popover with a picture, never the nil text.
TEST_F(TestingPanelRowsDesktopTest, OcrButtonsShowTheRecognisedTextBoxes) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    auto app = startWithPanel(machine, "/pages/inline-links.html");
    ASSERT_TRUE(app);
    PanelReader panel(app->process().pid());
    for (const std::string button : {"OCR Image", "OCR+SS"}) {
        SCOPED_TRACE(button);
        const auto control = reveal(*app, "AXButton", button);
        ASSERT_TRUE(control);
        ASSERT_TRUE(app->click(*control));
        // Boxes alone are drawn on their extent plus a 100-pixel margin: a larger picture means
        // the recognition found text.
        EXPECT_TRUE(eventually([&] { return panel.showsLargeImage(150); }, 30s)) << app->describeTree();
        EXPECT_FALSE(shown(*app, "AXStaticText", "displayedImage is nil. Try clicking again.", 100ms));
        app->screenshot("ocr-popover-" + std::string(button == "OCR+SS" ? "screenshot" : "boxes"));
        ASSERT_TRUE(app->press(keys::Escape));
        EXPECT_TRUE(eventually([&] { return !panel.showsLargeImage(150); }, 10s));
    }
}

// The page replaces querySelector and querySelectorAll to hand back its decoy; the panel's JS click,
// the agent's own page click, still clicks the element the selector names.
TEST_F(TestingPanelRowsDesktopTest, JSClickOnAPageThatReplacesItsSelectorFunctionsClicksTheNamedElement) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    auto app = startWithPanel(machine, "/pages/hostile-world.html");
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->findPageText("Nothing clicked", 15s)) << app->describeTree();

    const auto identifier = reveal(*app, "AXTextField", "Identifier for JS click");
    ASSERT_TRUE(identifier);
    ASSERT_TRUE(app->setText(*identifier, "#real"));
    // Its row's own "Run": the one level with the field, right of it.
    std::optional<FoundWidget> run;
    for (auto& button : app->findAll("AXButton", "Run"))
        if (std::abs(button.frame.midY() - identifier->frame.midY()) < identifier->frame.height() &&
            button.frame.minX() > identifier->frame.minX())
            run = button;
    ASSERT_TRUE(run) << app->describeTree();
    ASSERT_TRUE(app->click(*run));
    EXPECT_TRUE(app->findPageText("Real clicked", 15s))
        << "the page's querySelector chose the element: " << app->describeTree();
    EXPECT_FALSE(app->findPageText("Decoy clicked", 100ms));
    app->screenshot("hostile-page-js-click");
}

TEST_F(TestingPanelRowsDesktopTest, StreamedModelChatShowsTheServicesLinesInTheEditor) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}},
                    languageServiceRoutes());
    auto app = startWithPanel(machine, "/pages/index.html");
    ASSERT_TRUE(app);

    const auto model = reveal(*app, "AXPopUpButton", "Model");
    ASSERT_TRUE(model) << app->describeTree();
    ASSERT_TRUE(app->click(*model));
    const auto gpt = shown(*app, "AXMenuItem", "gpt-4o");
    ASSERT_TRUE(gpt) << app->describeTree();
    ASSERT_TRUE(app->click(*gpt));

    const auto features = reveal(*app, "AXCheckBox", "Model features");
    ASSERT_TRUE(features);
    ASSERT_TRUE(app->click(*features));
    // The menu opens with the focus on its first item; the keyboard moves to "Stream" and presses it.
    ASSERT_TRUE(shown(*app, "AXButton", "Stream"));
    ASSERT_TRUE(app->press(keys::Down));
    ASSERT_TRUE(app->press(keys::Return));
    app->screenshot("feature-menu");
    ASSERT_TRUE(app->press(keys::Escape));

    const auto query = reveal(*app, "AXTextField", "Model query");
    ASSERT_TRUE(query);
    ASSERT_TRUE(app->clickToFocus(*query));
    ASSERT_TRUE(app->type("hello"));
    ASSERT_TRUE(app->press(keys::Return));

    ASSERT_TRUE(eventually(
        [&] { return machine.requestsTo("/Language-service-with-streaming/language_service_3") == 1; }, 15s));
    nlohmann::json sent;
    for (const auto& seen : machine.stub.requests())
        if (seen.value("path", "") == "/Language-service-with-streaming/language_service_3")
            sent = seen["json"];
    EXPECT_EQ(sent["model"], "gpt-4o");
    EXPECT_EQ(sent["stream"], true);
    EXPECT_EQ(sent["user_id"], "user-9");
    EXPECT_EQ(sent["model_api_key"], "") << "no OpenAI key of the user's is stored";
    EXPECT_EQ(sent["messages"][0]["content"][0]["text"], "hello");
    PanelReader panel(app->process().pid());
    EXPECT_TRUE(eventually([&] { return panel.text("Script editor") == "\na\nb"; }, 15s))
        << "each streamed line follows a line break in the editor: "
        << panel.text("Script editor").value_or("none");
    app->screenshot("streamed-reply");
}

TEST_F(TestingPanelRowsDesktopTest, ADebugRunOnTheDesktopKeepsEachStepsOutcomeWithTheScreen) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    auto app = startWithPanel(machine, "/pages/index.html");
    ASSERT_TRUE(app);
    // Two steps that succeed, then one that fails and ends the program.
    const auto editor = reveal(*app, "AXTextArea", "Script editor");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(app->setText(*editor, "Wait(waitTime: 1, unit: \"ms\")\nWait(waitTime: 1, unit: \"ms\")\n"
                                      "Wait(waitTime: 0)"));
    const auto run = reveal(*app, "AXButton", "Debug run on desktop");
    ASSERT_TRUE(run);
    ASSERT_TRUE(app->click(*run));
    const auto outcome = app->find("AXStaticText", "Desktop task outcome");
    ASSERT_TRUE(outcome) << app->describeTree();
    EXPECT_TRUE(
        eventually([&] { return app->text(*outcome, "AXValue").value_or("").starts_with("Failure"); }, 60s))
        << "the debug run did not end: " << app->text(*outcome, "AXValue").value_or("<unreadable>");
    app->screenshot("debug-run-on-desktop");

    // One file per step, numbered in order, each holding the screen as base-64 image data.
    const auto files = resultFiles(app->home() / ".cache" / "com.kevolta.KevoltaAgent");
    ASSERT_EQ(files.size(), 3u) << "result files of the three steps";
    const int first = files.begin()->first;
    const char* suffixes[] = {"success", "success", "fail"};
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE("step " + std::to_string(first + step));
        const auto file = files.find(first + step);
        ASSERT_NE(file, files.end());
        EXPECT_EQ(file->second.first, suffixes[step]);
        const auto bytes = platform::base64Decode(file->second.second);
        ASSERT_TRUE(bytes && !bytes->empty()) << "no base-64 data";
        const auto screen = platform::Image::decode(*bytes);
        ASSERT_TRUE(screen) << "no image";
        EXPECT_GT(screen->width(), 0);
    }
}

} // namespace
} // namespace kv::test
