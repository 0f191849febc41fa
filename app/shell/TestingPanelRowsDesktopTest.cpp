// The developer testing panel's perception, model and sub-tab rows in the real program, as an
// internal user meets them: "SoM" shows the page's screenshot with numbered boxes in the image
// popover; "Create" opens child tabs of the page's tab and prints one timer line per child; the
// model chat to "gpt-4o" with "Stream" on shows the language service's lines as they arrive.
// Screenshots of the popover and the panel go to the artefacts folder.

#include "app/shell/testing/ProgramMachine.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/input/Keysym.h"
#include "tests/support/Eventually.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>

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
        EXPECT_TRUE(shown(*app, "AXButton", "SoM", 15s)) << app->describeTree();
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

    const auto som = shown(*app, "AXButton", "SoM");
    ASSERT_TRUE(som);
    ASSERT_TRUE(app->click(*som));
    PanelReader panel(app->process().pid());
    EXPECT_TRUE(eventually([&] { return panel.showsLargeImage(290); }, 15s))
        << "the image popover opens with the marked screenshot: " << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXStaticText", "displayedImage is nil. Try clicking again.", 100ms));
    app->screenshot("set-of-marks-popover");
    ASSERT_TRUE(app->press(keys::Escape));

    const auto wait = shown(*app, "AXTextField", "Min wait (us)");
    ASSERT_TRUE(wait);
    ASSERT_TRUE(app->setText(*wait, "200000"));
    const auto create = shown(*app, "AXButton", "Create");
    ASSERT_TRUE(create);
    ASSERT_TRUE(app->click(*create));
    const std::regex timerLine(
        R"(Execution time Wait time after creating subtab \(microseconds\): 200000: [0-9.]+ seconds)");
    EXPECT_TRUE(eventually([&] { return countMatches(output.text(), timerLine) == 3; }, 15s))
        << output.text();
    app->screenshot("three-subtabs");
}

TEST_F(TestingPanelRowsDesktopTest, StreamedModelChatShowsTheServicesLinesInTheEditor) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}},
                    languageServiceRoutes());
    auto app = startWithPanel(machine, "/pages/index.html");
    ASSERT_TRUE(app);

    const auto model = shown(*app, "AXPopUpButton", "Model");
    ASSERT_TRUE(model) << app->describeTree();
    ASSERT_TRUE(app->click(*model));
    const auto gpt = shown(*app, "AXMenuItem", "gpt-4o");
    ASSERT_TRUE(gpt) << app->describeTree();
    ASSERT_TRUE(app->click(*gpt));

    const auto features = shown(*app, "AXButton", "Model features");
    ASSERT_TRUE(features);
    ASSERT_TRUE(app->click(*features));
    const auto stream = shown(*app, "AXButton", "Stream");
    ASSERT_TRUE(stream) << app->describeTree();
    ASSERT_TRUE(app->click(*stream));
    app->screenshot("feature-menu");
    ASSERT_TRUE(app->press(keys::Escape));

    const auto query = shown(*app, "AXTextField", "Model query");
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

} // namespace
} // namespace kv::test
