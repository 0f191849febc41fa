#pragma once
// Drives a program as a person would, for desktop tests of views: starts it with private HOME and
// XDG folders, the file backend of the secret store and (when asked) the loopback stub back end;
// finds its widgets by accessibility role and name through the platform's AT-SPI backend; moves the
// real pointer and presses real keys through XTest; saves screenshots as test artefacts.
//
//   auto app = kv::test::AppDriver::start({.program = kv::test::uiKitHostProgram(),
//                                          .arguments = {"--show", "gallery"}});
//   auto replay = app->find("AXButton", "Replay the action");
//   app->hover(*replay);
//   EXPECT_TRUE(app->process().waitForEvent({{"event", "tooltip"}, {"visible", true}}));
//   app->screenshot("replay-tooltip");
//
// Screenshots go to $KV_ARTEFACT_DIR (or <build>/artefacts) / <test suite>.<test name> / <name>.png;
// CI keeps that folder. start() throws std::runtime_error when the program does not come up.

#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/input/Keysym.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::platform {
class InputSink;
}

namespace kv::test {

enum class StubBackend { none, start };

// Whether find() takes any widget of the tree, or only one that has a place on screen (a closed
// popover's children stay in the tree with an empty frame).
enum class Presence { inTree, onScreen };

// The setting the application's back-end client reads its base address from.
inline constexpr std::string_view kBackendUrlSetting = "app.server.productionURL";

struct AppDriverOptions {
    std::filesystem::path program;
    std::vector<std::string> arguments; // after --log FILE
    // Over the private folders and the secret store file (a name given here wins).
    std::vector<std::pair<std::string, std::string>> environment;
    StubBackend stub = StubBackend::none;
    nlohmann::json stubScenario;         // routes for the stub (null: none yet)
    std::filesystem::path stubStaticDir; // pages the stub serves under /pages/ (empty: none)
    // The setting that tells the program where the back end is; the driver sets it to the stub's
    // base URL through the setting's environment variable (llm/Configuration.h).
    std::string backendUrlSetting = std::string(kBackendUrlSetting);
    std::string windowTitle;                       // wait for this window too (empty: any "ready" will do)
    std::chrono::milliseconds readyTimeout{60000}; // until the program logs "ready" (a hang guard)
    ProcessOptions::ErrorOutput errorOutput = ProcessOptions::ErrorOutput::inherit;
};

// A widget found on screen.
struct FoundWidget {
    platform::NodeHandle node;
    std::string role;
    std::string name;
    platform::Rect frame; // screen pixels
};

class AppDriver {
public:
    static std::unique_ptr<AppDriver> start(AppDriverOptions options);
    ~AppDriver();
    AppDriver(const AppDriver&) = delete;
    AppDriver& operator=(const AppDriver&) = delete;

    FixtureProcess& process() { return *process_; }
    StubServer* stub() { return stub_.get(); }
    const std::filesystem::path& home() const { return home_; }
    unsigned long window() const { return window_; }

    // The first widget in the program's accessibility tree with this AX role ("AXButton",
    // "AXTextArea", ...) whose title or description is name (for static text: its text), polling
    // until timeout.
    std::optional<FoundWidget> find(const std::string& role, const std::string& name,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                    Presence presence = Presence::inTree);
    // The first run of web page text that reads text, polling until timeout (page text sits in runs
    // between the page's elements, which find leaves unread).
    std::optional<FoundWidget> findPageText(const std::string& text,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every such widget at this moment, in tree order (no waiting).
    std::vector<FoundWidget> findAll(const std::string& role, const std::string& name,
                                     Presence presence = Presence::inTree);
    // Every widget of these roles at this moment, in tree order (no waiting), named by its text (static
    // text) or else its title or description.
    std::vector<FoundWidget> findEvery(const std::vector<std::string>& roles,
                                       Presence presence = Presence::inTree);
    // Whether the widget takes input now (AXEnabled); none when it cannot be read.
    std::optional<bool> enabled(const FoundWidget& widget);
    // A text attribute of the widget ("AXHelp", "AXValue", ...); none when it has none.
    std::optional<std::string> text(const FoundWidget& widget, const std::string& attribute);
    // The widget's children in the accessibility tree, in order, with their roles, names (title, else
    // description, else static text) and frames.
    std::vector<FoundWidget> childrenOf(const FoundWidget& parent) { return below(parent, 1); }
    // Every widget under parent (parent left out), in tree order, depth first.
    std::vector<FoundWidget> descendantsOf(const FoundWidget& parent) { return below(parent, 256); }
    // Every widget's role, name and frame, for failure messages.
    std::string describeTree();

    bool moveTo(platform::Point point);
    // The widget's frame once it stopped moving (its first one when it cannot be read).
    platform::Rect settledFrame(const FoundWidget& widget);
    bool hover(const FoundWidget& widget) { return moveTo(settledFrame(widget).center()); }
    // Moves the pointer to the screen's top-left corner, away from the window.
    bool moveAway() { return moveTo({1, 1}); }
    // Rests the pointer at point until the widget that shows on hover is on screen, moving it again (a
    // pixel aside and back) while it is not: a row that missed the pointer's arrival (a relayout under
    // it, a main loop too busy to hear the motion) shows its control only on the next move.
    std::optional<FoundWidget> hoverUntilShown(platform::Point point, const std::string& role,
                                               const std::string& name, std::chrono::milliseconds timeout);
    bool click(const FoundWidget& widget);
    // Clicks a text field and waits until it holds the keyboard focus. Under a window manager the
    // click reaches the program after the manager has seen it, so keys typed right after a plain
    // click can arrive first and go to whatever had the focus before.
    bool clickToFocus(const FoundWidget& widget, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Presses key with the modifier keys held (Shift_L, Control_L, ...).
    bool press(platform::Keysym key, std::initializer_list<platform::Keysym> modifiers = {});
    bool type(const std::string& utf8);
    // Replaces an editable text's whole content in one change, as a paste does.
    bool setText(const FoundWidget& widget, const std::string& text);

    // Saves the program's window (the whole screen when it has none) and returns the file.
    std::filesystem::path screenshot(const std::string& name);

private:
    std::optional<FoundWidget> findNode(const std::string& role, const std::string& name,
                                        std::chrono::milliseconds timeout, Presence presence,
                                        platform::PrefetchSpec::TextRuns runs);
    // The widgets of one walk of the tree that findNode looks for.
    std::vector<FoundWidget> matching(const std::string& role, const std::string& name, Presence presence,
                                      platform::PrefetchSpec::TextRuns runs);
    // The widgets under parent down to depth levels: only those of that level when it is 1.
    std::vector<FoundWidget> below(const FoundWidget& parent, int depth);
    AppDriver() = default;

    TempDir folder_;
    std::filesystem::path home_;
    std::unique_ptr<StubServer> stub_;
    std::unique_ptr<FixtureProcess> process_;
    std::unique_ptr<platform::AccessibilityBackend> accessibility_;
    std::unique_ptr<platform::InputSink> input_;
    unsigned long window_ = 0;
};

// Where screenshots of the running test go (created on demand).
std::filesystem::path artefactDir();
// The view host program (tests/fixtures/ui-kit) inside the build tree.
std::filesystem::path uiKitHostProgram();

} // namespace kv::test
