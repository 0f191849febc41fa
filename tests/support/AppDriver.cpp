/*
 * Runs a program in a private home folder and works it through two channels: the accessibility
 * tree to find and read widgets, and synthetic X input to point, click and type. start() comes
 * first, as it fills the process, accessibility and input members that the other methods use
 * unchecked. A lookup takes a snapshot of the tree, filters it by role, name and frame, and
 * returns FoundWidget values whose node serves later live reads. Their frames are as old as the
 * snapshot, so hover and click read the position again through settledFrame. start() throws on
 * failure; later steps answer with false or an empty result.
 */
#include "tests/support/AppDriver.h"

#include "llm/Configuration.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/input/linux/X11InputSink.h"
#include "platform/screen/X11ScreenCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kv::test {

namespace {

using namespace std::chrono_literals;

// An attribute absent from the snapshot, one without a value and one that is not a string all give
// an empty string, so callers cannot tell a missing title from an empty one.
std::string textOf(const platform::NodeSnapshot& node, const char* attribute) {
    const auto* value = node.find(attribute);
    if (!value || !*value)
        return {};
    const std::string* text = (*value)->as<std::string>();
    return text ? *text : std::string();
}

platform::Rect frameOf(const platform::NodeSnapshot& node) {
    const auto* value = node.find("AXFrame");
    if (!value || !*value)
        return {};
    const platform::Rect* frame = (*value)->as<platform::Rect>();
    return frame ? *frame : platform::Rect();
}

// Keeps a test or screenshot name to a single path component: "menu/open item" becomes
// "menu_open_item". Different names can meet in one result, as "a b" and "a/b" both give "a_b".
std::string safeName(std::string name) {
    // The cast matters for bytes above 0x7f: std::isalnum is undefined for a negative char.
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            c = '_';
    return name.empty() ? "unnamed" : name;
}

// Whether a program that never got ready still runs, and the last events it logged on the way.
std::string howFar(FixtureProcess& process) {
    std::ostringstream out;
    // A status of -1 here means that no exit status was available.
    if (process.running())
        out << "(still running";
    else
        out << "(exited with status " << process.exitStatus().value_or(-1);
    const auto events = process.events();
    out << "; " << events.size() << " events logged";
    if (!events.empty())
        out << ", the last " << events.back().dump();
    out << ")";
    return out.str();
}

} // namespace

// An empty KV_ARTEFACT_DIR counts as unset. Outside a running test there is no test info, and the
// base folder itself is returned. A parameterised test such as "Views/Gallery.Shows/0" gets the
// folder "Views_Gallery.Shows_0".
std::filesystem::path artefactDir() {
    const char* configured = std::getenv("KV_ARTEFACT_DIR");
    std::filesystem::path dir = configured && *configured ? configured : binaryDir() / "artefacts";
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
        dir /= safeName(std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::create_directories(dir);
    return dir;
}

// Only builds the path; whether the program is there shows when it is started.
std::filesystem::path uiKitHostProgram() {
    return binaryDir() / "tests" / "fixtures" / "kv-ui-kit-host";
}

// The driver object exists from the first step, so a throw at any later one runs its destructor,
// which stops a process already launched.
std::unique_ptr<AppDriver> AppDriver::start(AppDriverOptions options) {
    std::unique_ptr<AppDriver> driver(new AppDriver());
    const auto& root = driver->folder_.path();
    driver->home_ = root / "home";
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"HOME", driver->home_},
        {"XDG_CONFIG_HOME", driver->home_ / ".config"},
        {"XDG_DATA_HOME", driver->home_ / ".local/share"},
        {"XDG_CACHE_HOME", driver->home_ / ".cache"},
        {"XDG_STATE_HOME", driver->home_ / ".local/state"},
    };
    // Variables are appended in order, the driver's own first and the caller's last.
    ProcessOptions process;
    for (const auto& [name, path] : folders) {
        std::filesystem::create_directories(path);
        process.environment.emplace_back(name, path.string());
    }
    // The file backend keeps secrets inside the temporary folder, so a run neither reads nor
    // changes the desktop's keyring.
    process.environment.emplace_back("SECRET_BACKEND", "file");
    process.environment.emplace_back("SECRET_FILE_TEST_PATH", (root / "secrets.keyring").string());
    process.environment.emplace_back("SECRET_FILE_TEST_PASSWORD", "test-only");
    // The window has to be an X11 one, since XTest input and the X11 screen capture cannot reach a
    // native Wayland window; the next two settings put its widgets on the AT-SPI bus that the
    // lookups read.
    process.environment.emplace_back("GDK_BACKEND", "x11");
    process.environment.emplace_back("GTK_A11Y", "atspi");
    process.environment.emplace_back("NO_AT_BRIDGE", "0");
    // Words typed into an address bar go to a closed loopback port, never to the default engine.
    process.environment.emplace_back(llm::environmentName("app.search.host"), "127.0.0.1:9");
    process.environment.emplace_back(llm::environmentName("app.search.allowLoopbackHttp"), "true");
    // The stub has to be up before the launch, because its base URL reaches the program only
    // through the environment.
    if (options.stub == StubBackend::start) {
        driver->stub_ = std::make_unique<StubServer>(
            StubServer::Options{.scenario = options.stubScenario, .staticDir = options.stubStaticDir});
        process.environment.emplace_back(llm::environmentName(options.backendUrlSetting),
                                         driver->stub_->baseUrl());
    }
    for (auto& variable : options.environment)
        process.environment.push_back(std::move(variable));
    process.arguments = std::move(options.arguments);
    process.errorOutput = options.errorOutput;

    // options.program is passed on without a move, as the error message below still reads it.
    driver->process_ = std::make_unique<FixtureProcess>(options.program, std::move(process));
    // The program's own "ready" event comes before the search for its window and the connection to
    // the accessibility bus, so a failed start is reported with its last logged event.
    if (!driver->process_->waitForEvent({{"event", "ready"}}, options.readyTimeout))
        throw std::runtime_error("the program did not get ready: " + options.program.string() + " " +
                                 howFar(*driver->process_));
    driver->window_ = driver->process_->waitForWindow(options.windowTitle);

    auto accessibility = platform::AtspiBackend::create();
    if (!accessibility)
        throw std::runtime_error("no accessibility bus: " + platform::toString(accessibility.error()));
    driver->accessibility_ = std::move(*accessibility);
    auto input = platform::X11InputSink::open();
    if (!input)
        throw std::runtime_error("no XTest input: " + platform::toString(input.error()));
    driver->input_ = std::move(*input);
    return driver;
}

// process_ is null when start() threw before the launch. Stopping the program in the body ends it
// before the members go, among them the stub it talks to and the folder it writes in.
AppDriver::~AppDriver() {
    if (process_)
        process_->stop();
}

std::optional<FoundWidget> AppDriver::find(const std::string& role, const std::string& name,
                                           std::chrono::milliseconds timeout, Presence presence) {
    return findNode(role, name, timeout, presence, platform::PrefetchSpec::TextRuns::skip);
}

std::optional<FoundWidget> AppDriver::findPageText(const std::string& text,
                                                   std::chrono::milliseconds timeout) {
    // Asks for presence in the tree only, so page text with an empty frame is found as well.
    return findNode("AXStaticText", text, timeout, Presence::inTree,
                    platform::PrefetchSpec::TextRuns::include);
}

std::optional<FoundWidget> AppDriver::findNode(const std::string& role, const std::string& name,
                                               std::chrono::milliseconds timeout, Presence presence,
                                               platform::PrefetchSpec::TextRuns runs) {
    // The deadline is checked only after a walk and a pause, so even a zero timeout gets one full
    // walk. With 250 ms and quick walks, the tree is read at 0, 100 and 200 ms, and the pause that
    // ends at 300 ms finishes the search.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (auto found = matching(role, name, presence, runs); !found.empty())
            return found.front();
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::vector<FoundWidget> AppDriver::findAll(const std::string& role, const std::string& name,
                                            Presence presence) {
    return matching(role, name, presence, platform::PrefetchSpec::TextRuns::skip);
}

std::vector<FoundWidget> AppDriver::findEvery(const std::vector<std::string>& roles, Presence presence) {
    std::vector<FoundWidget> found;
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle", "AXDescription", "AXValue", "AXFrame"};
    spec.textRuns = platform::PrefetchSpec::TextRuns::skip;
    auto app = accessibility_->application(process_->pid());
    auto nodes = app ? accessibility_->prefetchSubtree(*app, spec) : std::unexpected(app.error());
    if (!nodes)
        return found;
    for (const auto& node : *nodes) {
        const std::string role = textOf(node, "AXRole");
        if (std::find(roles.begin(), roles.end(), role) == roles.end())
            continue;
        const platform::Rect frame = frameOf(node);
        // A widget with no width or no height has no place to point at, so it does not count as on
        // screen.
        if (presence == Presence::onScreen && (frame.width() <= 0 || frame.height() <= 0))
            continue;
        // Static text prefers its value; the loop then fills a name that is still empty, first
        // from the title and then from the description.
        std::string name = role == "AXStaticText" ? textOf(node, "AXValue") : std::string();
        for (const char* attribute : {"AXTitle", "AXDescription"})
            if (name.empty())
                name = textOf(node, attribute);
        found.push_back(FoundWidget{node.node, role, std::move(name), frame});
    }
    return found;
}

std::vector<FoundWidget> AppDriver::matching(const std::string& role, const std::string& name,
                                             Presence presence, platform::PrefetchSpec::TextRuns runs) {
    std::vector<FoundWidget> found;
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle", "AXDescription", "AXValue", "AXFrame"};
    spec.textRuns = runs;
    auto app = accessibility_->application(process_->pid());
    // A failed application lookup is carried into nodes as its error, so one check covers both
    // failures. The result is an empty list, the same as for no match, which lets findNode simply
    // try again while a program is still registering.
    auto nodes = app ? accessibility_->prefetchSubtree(*app, spec) : std::unexpected(app.error());
    if (!nodes)
        return found;
    for (const auto& node : *nodes) {
        if (textOf(node, "AXRole") != role)
            continue;
        const std::string title = textOf(node, "AXTitle");
        const std::string description = textOf(node, "AXDescription");
        // Static text is named by the text it shows.
        const bool text = role == "AXStaticText" && textOf(node, "AXValue") == name;
        // AXValue counts for static text alone: a text field that contains "Save" is not a match
        // for "Save". An empty name matches any widget of the role that lacks a title or a
        // description, since a missing attribute reads as empty.
        if (title != name && description != name && !text)
            continue;
        const platform::Rect frame = frameOf(node);
        if (presence == Presence::onScreen && (frame.width() <= 0 || frame.height() <= 0))
            continue;
        found.push_back(FoundWidget{node.node, role, name, frame});
    }
    return found;
}

// Reads the live attribute, not the snapshot. Comparing with both true and false keeps a value of
// another type apart from "disabled": it gives none.
std::optional<bool> AppDriver::enabled(const FoundWidget& widget) {
    auto value = accessibility_->attribute(widget.node, "AXEnabled");
    if (!value)
        return std::nullopt;
    if (*value == platform::AxValue(true))
        return true;
    if (*value == platform::AxValue(false))
        return false;
    return std::nullopt;
}

std::optional<std::string> AppDriver::text(const FoundWidget& widget, const std::string& attribute) {
    auto value = accessibility_->attribute(widget.node, attribute);
    const std::string* text = value ? value->as<std::string>() : nullptr;
    // The pointer leads into value, which ends with this call, so the string is copied out. An
    // attribute that is present but empty comes back as an empty string, not as none.
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::vector<FoundWidget> AppDriver::below(const FoundWidget& parent, int depth) {
    std::vector<FoundWidget> children;
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle", "AXDescription", "AXValue", "AXFrame"};
    spec.textRuns = platform::PrefetchSpec::TextRuns::skip;
    spec.maxDepth = depth;
    auto nodes = accessibility_->prefetchSubtree(parent.node, spec);
    if (!nodes)
        return children;
    for (const auto& node : *nodes) {
        // Depth is counted from parent, which is 0 and left out. For a parent holding a row that
        // holds a label, depth 1 keeps the row alone and depth 256 keeps both.
        if (node.depth == 0 || (depth == 1 && node.depth != 1))
            continue;
        // Unlike in findEvery, the value comes last and for every role, so an untitled text field
        // is named by its content.
        std::string name = textOf(node, "AXTitle");
        if (name.empty())
            name = textOf(node, "AXDescription");
        if (name.empty())
            name = textOf(node, "AXValue");
        children.push_back(FoundWidget{node.node, textOf(node, "AXRole"), name, frameOf(node)});
    }
    return children;
}

std::string AppDriver::describeTree() {
    std::ostringstream out;
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle", "AXDescription", "AXFrame"};
    spec.textRuns = platform::PrefetchSpec::TextRuns::skip;
    auto app = accessibility_->application(process_->pid());
    if (!app)
        return "no application";
    auto nodes = accessibility_->prefetchSubtree(*app, spec);
    if (!nodes) // the error tells a stale registration (invalidElement) from a busy program (cannotComplete)
        return "no tree (accessibility error " + std::to_string(int(nodes.error())) + ")";
    for (const auto& node : *nodes) {
        const auto frame = frameOf(node);
        // Two spaces of indent per level, then role, title, description and frame: a button at
        // depth 2 reads as four spaces and AXButton "Save" "" (10, 20, 80, 24).
        out << std::string(node.depth * 2, ' ') << textOf(node, "AXRole") << " \"" << textOf(node, "AXTitle")
            << "\" \"" << textOf(node, "AXDescription") << "\" (" << frame.minX() << ", " << frame.minY()
            << ", " << frame.width() << ", " << frame.height() << ")\n";
    }
    return out.str();
}

bool AppDriver::moveTo(platform::Point point) {
    return input_->moveTo(point).has_value();
}

// The x coordinate alternates between the point and one pixel to its right: for x = 200 the moves
// go to 200, 201, 200. Each move is followed by a search of about a second, and the deadline is
// checked after that search, so the call can outlast timeout by roughly one round. A failed move
// ends it at once.
std::optional<FoundWidget> AppDriver::hoverUntilShown(platform::Point point, const std::string& role,
                                                      const std::string& name,
                                                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int move = 0;; ++move) {
        if (!moveTo({point.x + move % 2, point.y}))
            return std::nullopt;
        // Presence in the tree would not do here: a control that is still hidden may already be
        // there with an empty frame.
        if (auto found = find(role, name, 1s, Presence::onScreen))
            return found;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
    }
}

// Writes to the node directly, without the pointer, key events or the keyboard focus.
bool AppDriver::setText(const FoundWidget& widget, const std::string& text) {
    return accessibility_->setAttribute(widget.node, "AXValue", platform::AxValue(text)).has_value();
}

platform::Rect AppDriver::settledFrame(const FoundWidget& widget) {
    // A popover slides in over a few frames after its widgets are already on screen, and a click
    // at the first place it reported can miss: wait until three reads in a row agree.
    const auto read = [&] {
        // When the frame cannot be read, the one from the lookup stands in; repeated failures then
        // agree with each other and end the wait early.
        auto value = accessibility_->attribute(widget.node, "AXFrame");
        const platform::Rect* frame = value ? value->as<platform::Rect>() : nullptr;
        return frame ? *frame : widget.frame;
    };
    platform::Rect last = read();
    int agreeing = 0;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // agreeing counts matches with the read before, so 2 means three equal reads, and a change
    // sets it back to 0. Tops of 10, 14, 18, 18, 18 return after four pauses, 160 ms. A widget
    // still moving after two seconds gives its latest frame.
    while (agreeing < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(40ms);
        const platform::Rect now = read();
        agreeing = now == last ? agreeing + 1 : 0;
        last = now;
    }
    return last;
}

bool AppDriver::click(const FoundWidget& widget) {
    if (!hover(widget))
        return false;
    std::this_thread::sleep_for(50ms); // let the widget see the pointer arrive before the press
    // The release is sent only when the press went through.
    return input_->buttonDown(platform::MouseButton::left) && input_->buttonUp(platform::MouseButton::left);
}

bool AppDriver::clickToFocus(const FoundWidget& widget, std::chrono::milliseconds timeout) {
    if (!click(widget))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A failed read counts as not focused yet and is tried again until the deadline.
        auto focused = accessibility_->attribute(widget.node, "AXFocused");
        if (focused && *focused == platform::AxValue(true))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool AppDriver::press(platform::Keysym key, std::initializer_list<platform::Keysym> modifiers) {
    bool ok = true;
    for (auto modifier : modifiers)
        ok = ok && input_->keyDown(modifier).has_value();
    ok = ok && input_->keyDown(key).has_value() && input_->keyUp(key).has_value();
    // Releases in reverse order: Control_L, Shift_L go down in that order and come up as Shift_L,
    // Control_L. keyUp stands before ok so that it runs even after a failure; the other way round,
    // && would skip it and leave a modifier held for all later input.
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        ok = input_->keyUp(*it).has_value() && ok;
    return ok;
}

// Decodes the text, which has to be valid UTF-8, into code points and sends them one at a time,
// stopping at the first that fails. An empty text sends none and succeeds.
bool AppDriver::type(const std::string& utf8) {
    bool ok = true;
    for (std::size_t i = 0; i < utf8.size() && ok;) {
        const unsigned char lead = utf8[i];
        const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // The mask strips the length bits from the lead byte: 0x1f for two bytes, 0x0f for three,
        // 0x07 for four. For "é" (0xc3 0xa9), 0xc3 & 0x1f is 3, and shifting that by 6 and adding
        // 0x29 gives 0xe9.
        char32_t c = length == 1 ? lead : lead & (0xff >> (length + 1));
        // The second bound keeps a sequence cut off at the end of the string from reading past it.
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (utf8[i + k] & 0x3f);
        i += length;
        // A line feed is sent as the Return key, as a person would enter it.
        if (c == U'\n')
            ok = input_->keyDown(platform::keysym::Return) && input_->keyUp(platform::keysym::Return);
        else
            ok = input_->typeSymbol(platform::keysymForCharacter(c)).has_value();
    }
    // Reached after a failure too, since the loop ends on ok instead of returning.
    input_->endTyping();
    return ok;
}

std::filesystem::path AppDriver::screenshot(const std::string& name) {
    const auto file = artefactDir() / (safeName(name) + ".png");
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return {};
    // A window that cannot be captured falls back to the whole screen, so a failing test still
    // leaves a picture.
    auto image = window_ ? capture->captureWindow(window_) : capture->captureScreen();
    if (!image)
        image = capture->captureScreen();
    if (!image)
        return {};
    auto png = image->encodePng();
    if (!png)
        return {};
    // A second screenshot of the same name within one test replaces the first.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return out ? file : std::filesystem::path();
}

} // namespace kv::test
