// A loopback page in our own browser window, read through the accessibility backend: the web view's
// page is a web area ("HTML content") whose buttons, links and entries carry their names and screen
// frames inside the window. The window runs in this process on the GTK main loop; the backend refuses
// the main thread, so a worker thread drives it while the main loop keeps the window answering.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/element/UIElement.h"
#include "app/shell/BrowserWindow.h"
#include "platform/accessibility/ActionNamesAttribute.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/accessibility/linux/X11WindowStack.h"
#include "platform/core/MainActor.h"
#include "tests/integration/WebPageLoop.h"
#include "tests/support/Desktop.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kv::platform::AccessibilityBackend;
using kv::platform::AtspiBackend;
using kv::platform::AxError;
using kv::platform::AxResult;
using kv::platform::AxValue;
using kv::platform::BulkReads;
using kv::platform::NodeHandle;
using kv::platform::NodeSnapshot;
using kv::platform::PrefetchSpec;
using kv::platform::Rect;

// The tests' expected values are tied to this text: the window's title comes from the page's, a
// press is seen through the title its handler sets, and the links are expected in this order. The
// last paragraph has text on both sides of a link, so it gives two runs.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Controls</title></head>
<body>
<h1>Controls</h1>
<p><button type="button" id="go" onclick="document.title = 'Pressed'">Go ahead</button></p>
<p><a href="#details">Read the details</a></p>
<p><input type="text" id="name" placeholder="Your name"></p>
<p><input type="password" id="secret" value="hunter2"></p>
<p id="story">Before the link <a href="#more">the middle link</a> and after it.</p>
</body></html>
)";

// A button far down a tall page, brought into view by scrolling the page.
constexpr const char* kTallPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Tall</title></head>
<body>
<div style="height: 4000px">Top</div>
<p><button type="button">Far away</button></p>
<div style="height: 4000px">Bottom</div>
</body></html>
)";

// An attribute that is absent and one whose read failed both come out as null; a caller that needs
// the error uses find() itself. The pointer refers into the snapshot and is good only while that
// lives unchanged.
const AxValue* value(const NodeSnapshot& n, const char* name) {
    auto v = n.find(name);
    return v && *v ? &**v : nullptr;
}

bool hasValue(const NodeSnapshot& n, const char* name, const AxValue& expected) {
    auto v = value(n, name);
    return v && *v == expected;
}

// The order of the names matters: the test of text runs passes the same list to single reads and
// compares the results with the snapshot by position. Text runs stay at the spec's default, which
// includes them; a test that wants elements only sets skip.
PrefetchSpec pageSpec() {
    PrefetchSpec spec;
    spec.attributes = {"AXRole",        "AXSubrole", "AXRoleDescription",  "AXTitle",
                       "AXDescription", "AXValue",   "AXPlaceholderValue", "AXFrame"};
    return spec;
}

// The snapshot of our application once the page's controls are in it.
std::vector<NodeSnapshot> waitForPage(AccessibilityBackend& ax, std::chrono::seconds timeout) {
    // The page is recognised by its "Go ahead" button, so a page without one would use up the
    // whole timeout. The last snapshot is then returned as it is: empty if no nodes were read, but
    // possibly without the page's controls if not. Callers therefore still look for the nodes they
    // need.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<NodeSnapshot> last;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto app = ax.application(getpid())) {
            if (auto nodes = ax.prefetchSubtree(*app, pageSpec())) {
                last = std::move(*nodes);
                for (const auto& n : last)
                    if (hasValue(n, "AXRole", AxValue("AXButton")) &&
                        hasValue(n, "AXTitle", AxValue("Go ahead")))
                        return last;
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    return last;
}

// Buttons whose labels the page changes without the web engine sending any event for them.
constexpr const char* kLabelsPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Labels</title></head>
<body>
<p><button type="button" id="text">Go ahead</button></p>
<p><button type="button" id="node">Open the door</button></p>
<p><button type="button" id="aria" aria-label="Close the window">x</button></p>
<p><button type="button" id="inner"><span>Print</span> the page</button></p>
<p><button type="button" id="settle">Settle</button></p>
</body></html>
)";

// The node's role and title, and its frame.
std::string describe(AccessibilityBackend& ax, const NodeHandle& node) {
    std::string text = node.debugText();
    for (const char* name : {"AXRole", "AXTitle", "AXFrame"})
        if (auto v = ax.attribute(node, name); v && v->is<std::string>())
            text += " " + *v->as<std::string>();
        else if (v && v->is<Rect>())
            text += " " + kv::platform::toString(*v->as<Rect>());
    return text;
}

// The directory, the server and the window are declared in the order they depend on each other, so
// destruction runs the other way and the page's source outlives its viewer. TearDown drops the
// window earlier still, while the main loop can be served.
class AccessibilityWeb : public ::testing::Test {
protected:
    // Runs once, before the first test. It must not go on without a desktop, because gtk_init ends
    // the process when it cannot open a display.
    static void SetUpTestSuite() {
        if (!kv::test::missingDesktopPieces().empty())
            return; // each test reports it through KV_REQUIRE_DESKTOP
        gtk_init(nullptr, nullptr);
        // GTK was started through its C function, which does not set up the C++ wrappers; they
        // must be registered before the first gtkmm window is made.
        Gtk::Main::init_gtkmm_internals();
        kv::platform::MainActor::adoptCurrentThread();
        // This setting has to be made before the first web process starts, so it cannot wait for
        // showPage().
        webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    }

    // Shows the page in a new window and waits for its load.
    void showPage(const char* html = kPage) {
        { std::ofstream(pages / "controls.html") << html; }
        // The stream above lives in a block of its own, so the file is written out and closed
        // before the server can be asked for it.
        kv::test::StubServer::Options options;
        options.staticDir = pages.path();
        stub = std::make_unique<kv::test::StubServer>(options);
        window = std::make_unique<kv::app::BrowserWindow>();
        window->show();
        bool finished = false;
        auto handler = g_signal_connect(window->webView(), "load-changed",
                                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                            if (event == WEBKIT_LOAD_FINISHED)
                                                *static_cast<bool*>(done) = true;
                                        }),
                                        &finished);
        window->load(stub->url("/pages/controls.html"));
        // A fatal failure here ends only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well. The wait serves the main loop because
        // the load signal is delivered on it.
        ASSERT_TRUE(kv::test::serveMainLoopUntil([&] { return finished; }, 30s));
        // The handler holds the address of a local variable; left connected, a later load in the
        // same view would write to it after this function has returned.
        g_signal_handler_disconnect(window->webView(), handler);
    }

    void TearDown() override {
        // The condition in the next call never holds, so the main loop is served for the full 100
        // ms. That gives the closing of the window time to be worked off before the next test
        // opens its own.
        window.reset();
        kv::test::serveMainLoopUntil([] { return false; }, 100ms);
    }

    kv::test::TempDir pages;
    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<kv::app::BrowserWindow> window;
};

TEST_F(AccessibilityWeb, PageIsAWebAreaWithControlsInsideTheWindow) {
    KV_REQUIRE_DESKTOP();
    ASSERT_NO_FATAL_FAILURE(showPage());
    std::vector<unsigned long> windows;
    // The window's title follows the page's, so the search by title also waits until the title has
    // reached the X server. The assignment inside the condition keeps the last list for the checks
    // after the wait.
    kv::test::serveMainLoopUntil(
        [&] { return !(windows = kv::test::x11WindowsOf(getpid(), "Controls — Kevolta")).empty(); }, 10s);
    ASSERT_EQ(windows.size(), 1u);
    auto x11 = kv::test::x11WindowFrame(windows.front());
    ASSERT_TRUE(x11);
    const Rect client(x11->x, x11->y, x11->width, x11->height);

    auto nodes = kv::test::onWorker([] {
        auto ax = AtspiBackend::create();
        return ax ? waitForPage(**ax, 60s) : std::vector<NodeSnapshot>{};
    });
    ASSERT_FALSE(nodes.empty()) << "our application is not on the accessibility bus";

    const NodeSnapshot* webArea = nullptr;
    for (const auto& n : nodes)
        if (hasValue(n, "AXRole", AxValue("AXWebArea")))
            webArea = &n;
    ASSERT_TRUE(webArea) << "no web area among " << nodes.size() << " nodes";
    EXPECT_TRUE(hasValue(*webArea, "AXRoleDescription", AxValue("HTML content")));

    struct Case {
        const char* what;
        const char* role;
        const char* subrole; // nullptr: none expected
        const char* key;     // the attribute that names it
        const char* text;
    };
    const Case cases[] = {
        {"button", "AXButton", nullptr, "AXTitle", "Go ahead"},
        {"link", "AXLink", nullptr, "AXTitle", "Read the details"},
        {"text entry", "AXTextField", nullptr, "AXPlaceholderValue", "Your name"},
        {"password entry", "AXTextField", "AXSecureTextField", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NodeSnapshot* found = nullptr;
        for (const auto& n : nodes) {
            if (!hasValue(n, "AXRole", AxValue(c.role)))
                continue;
            // Both entries have the role AXTextField. Where no subrole is expected it must be
            // absent, which keeps the password entry from being taken for the plain one.
            if (c.subrole ? !hasValue(n, "AXSubrole", AxValue(c.subrole)) : value(n, "AXSubrole") != nullptr)
                continue;
            if (c.key && !hasValue(n, c.key, AxValue(c.text)))
                continue;
            found = &n;
        }
        ASSERT_TRUE(found);
        const AxValue* frame = value(*found, "AXFrame");
        ASSERT_TRUE(frame && frame->is<Rect>());
        const Rect r = *frame->as<Rect>();
        // An empty rectangle could lie inside the window and pass the check below, so the size is
        // tested too.
        EXPECT_GT(r.size.width, 0);
        EXPECT_GT(r.size.height, 0);
        EXPECT_TRUE(client.contains(r)) << toString(r) << " not inside the window " << toString(client);
        // The node hangs below the web area.
        int up = found->parentIndex;
        // Climbs by index until it meets the web area or passes the root, whose parent index is
        // negative. With the web area at 3 and a control under node 7, itself a child of 3, up
        // goes from 7 to 3 and stops; a control outside the page ends below 0.
        while (up >= 0 && &nodes[std::size_t(up)] != webArea)
            up = nodes[std::size_t(up)].parentIndex;
        EXPECT_GE(up, 0) << "not under the web area";
    }
    // The password never comes out.
    for (const auto& n : nodes) {
        if (hasValue(n, "AXSubrole", AxValue("AXSecureTextField"))) {
            // pageSpec() asks for AXValue, so find() is expected to give an entry, which here
            // holds an error instead of a value. value() would hide that difference.
            EXPECT_EQ(n.find("AXValue")->error(), AxError::noValue);
        }
    }
}

const NodeSnapshot* byNode(const std::vector<NodeSnapshot>& nodes, const NodeHandle& node) {
    for (const auto& n : nodes)
        if (n.node == node)
            return &n;
    return nullptr;
}

// A missing frame becomes a default rectangle, so a caller's size check fails with a message and
// no null is dereferenced.
Rect frameOf(const NodeSnapshot& n) {
    const AxValue* frame = value(n, "AXFrame");
    return frame && frame->is<Rect>() ? *frame->as<Rect>() : Rect();
}

// A page's text is not made of objects on this platform: a paragraph keeps "Before the link \uFFFC and
// after it." in its own text. The backend shows each run of text as a static text child in its place:
// text, link, text; the link's own text is a static text under the link.
TEST_F(AccessibilityWeb, TextRunsAreStaticTextChildrenBetweenTheLinks) {
    KV_REQUIRE_DESKTOP();
    ASSERT_NO_FATAL_FAILURE(showPage());
    std::vector<unsigned long> windows;
    kv::test::serveMainLoopUntil(
        [&] { return !(windows = kv::test::x11WindowsOf(getpid(), "Controls — Kevolta")).empty(); }, 10s);
    ASSERT_EQ(windows.size(), 1u);
    auto x11 = kv::test::x11WindowFrame(windows.front());
    ASSERT_TRUE(x11);
    const Rect client(x11->x, x11->y, x11->width, x11->height);

    // Whatever needs the backend is read in one worker call and checked afterwards on the main
    // thread. Apart from nodes, the vectors run in parallel: entry i of each belongs to the same
    // text run, so a new one must be filled once per run too.
    struct Read {
        std::vector<NodeSnapshot> nodes;
        // Single reads of every text run: the snapshot's attributes, AXParent, actions, focusing.
        std::vector<std::pair<NodeHandle, std::vector<AxResult<AxValue>>>> runs;
        std::vector<std::pair<NodeHandle, AxResult<AxValue>>> parents;
        std::vector<std::pair<NodeHandle, AxResult<AxValue>>> childLists; // of the runs' parents
        std::vector<AxResult<std::vector<std::string>>> actions;
        std::vector<kv::platform::AxStatus> focusing;
    };
    auto read = kv::test::onWorker([] {
        Read out;
        auto ax = AtspiBackend::create();
        if (!ax)
            return out;
        out.nodes = waitForPage(**ax, 60s);
        const auto names = pageSpec().attributes;
        for (const auto& n : out.nodes) {
            if (!n.node.isTextRun())
                continue;
            out.runs.emplace_back(n.node, (*ax)->attributes(n.node, names));
            out.parents.emplace_back(n.node, (*ax)->attribute(n.node, "AXParent"));
            // Dropping the run from the handle leaves the element that owns the text, with no call
            // to the backend. Its live child list is read as well, so the link between run and
            // parent is checked in both directions.
            const NodeHandle parent = n.node.withoutTextRun();
            out.childLists.emplace_back(parent, (*ax)->attribute(parent, "AXChildren"));
            out.actions.push_back((*ax)->actionNames(n.node));
            // Tried only to see it refused: a run is no object of its own that could take the
            // focus.
            out.focusing.push_back((*ax)->setAttribute(n.node, "AXFocused", AxValue(true)));
        }
        return out;
    });
    const auto& nodes = read.nodes;
    ASSERT_FALSE(nodes.empty()) << "our application is not on the accessibility bus";

    const NodeSnapshot* link = nullptr;
    for (const auto& n : nodes)
        if (hasValue(n, "AXRole", AxValue("AXLink")) && hasValue(n, "AXTitle", AxValue("the middle link")))
            link = &n;
    ASSERT_TRUE(link);
    ASSERT_GE(link->parentIndex, 0);
    // The paragraph is reached from the link, so nothing is assumed about its own role or name.
    // Its children must be the run before the link, the link and the run after it, which fixes the
    // indices used in the cases.
    const NodeSnapshot& paragraph = nodes[std::size_t(link->parentIndex)];
    ASSERT_EQ(paragraph.children.size(), 3u);
    EXPECT_EQ(paragraph.children[1], link->node);

    struct Case {
        const char* what;
        NodeHandle node;
        const NodeSnapshot* parent;
        const char* text;
    };
    ASSERT_EQ(link->children.size(), 1u);
    // The spaces next to the link belong to the runs: the first ends with one and the second
    // starts with one, so the three texts joined give the sentence back.
    const Case cases[] = {
        {"text before the link", paragraph.children[0], &paragraph, "Before the link "},
        {"text after the link", paragraph.children[2], &paragraph, " and after it."},
        {"the link's own text", link->children[0], link, "the middle link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.node.isTextRun()) << c.node;
        const NodeSnapshot* run = byNode(nodes, c.node);
        ASSERT_TRUE(run) << "the run is not in the snapshot";
        // Compares addresses, not contents: both sides point into nodes, so only the very same
        // parent node passes.
        EXPECT_EQ(&nodes[std::size_t(run->parentIndex)], c.parent);
        EXPECT_TRUE(hasValue(*run, "AXRole", AxValue("AXStaticText")));
        EXPECT_TRUE(hasValue(*run, "AXRoleDescription", AxValue("text")));
        EXPECT_TRUE(hasValue(*run, "AXValue", AxValue(c.text)));
        EXPECT_EQ(value(*run, "AXTitle"), nullptr);
        EXPECT_TRUE(run->children.empty());
        const Rect r = frameOf(*run);
        EXPECT_GT(r.size.width, 0);
        EXPECT_GT(r.size.height, 0);
        EXPECT_TRUE(client.contains(r)) << toString(r) << " not inside the window " << toString(client);
        EXPECT_TRUE(frameOf(*c.parent).contains(r.center()))
            << toString(r) << " not on its parent " << toString(frameOf(*c.parent));
    }
    // Reading order on one line: text, link, text.
    const Rect before = frameOf(*byNode(nodes, cases[0].node));
    const Rect after = frameOf(*byNode(nodes, cases[1].node));
    EXPECT_LT(before.center().x, frameOf(*link).center().x);
    EXPECT_LT(frameOf(*link).center().x, after.center().x);

    // Read one at a time, a run is what the snapshot says it is, and it is text only.
    ASSERT_FALSE(read.runs.empty());
    for (std::size_t i = 0; i < read.runs.size(); ++i) {
        const auto& [node, values] = read.runs[i];
        SCOPED_TRACE(node.debugText());
        const NodeSnapshot* snap = byNode(nodes, node);
        ASSERT_TRUE(snap);
        // The lengths must agree before the lists are compared by index. Whole results are
        // compared, so an attribute that fails in one read has to fail with the same error in the
        // other.
        ASSERT_EQ(values.size(), snap->attributes.size());
        for (std::size_t a = 0; a < values.size(); ++a)
            EXPECT_EQ(values[a], snap->attributes[a].second) << snap->attributes[a].first;
        ASSERT_TRUE(read.parents[i].second);
        EXPECT_EQ(*read.parents[i].second, AxValue(nodes[std::size_t(snap->parentIndex)].node));
        const auto& children = read.childLists[i].second;
        ASSERT_TRUE(children);
        EXPECT_EQ(children->nodes(), nodes[std::size_t(snap->parentIndex)].children);
        ASSERT_TRUE(read.actions[i]);
        EXPECT_TRUE(read.actions[i]->empty());
        EXPECT_EQ(read.focusing[i].error(), AxError::attributeUnsupported);
    }
    // A password field keeps its text inside: no run shows it, not even as bullets.
    for (const auto& n : nodes) {
        if (hasValue(n, "AXSubrole", AxValue("AXSecureTextField"))) {
            EXPECT_TRUE(n.children.empty());
        }
        if (const AxValue* v = value(n, "AXValue"); v && v->is<std::string>()) {
            EXPECT_EQ(v->as<std::string>()->find("hunter2"), std::string::npos);
            EXPECT_EQ(v->as<std::string>()->find("\u2022"), std::string::npos);
        }
    }
}

// The bulk read through the web process's cache and the level-by-level walk must give the same
// snapshot: same nodes, same order, same parents and children, same values.
TEST_F(AccessibilityWeb, BulkReadEqualsTheWalk) {
    KV_REQUIRE_DESKTOP();
    ASSERT_NO_FATAL_FAILURE(showPage());
    struct Both {
        std::vector<NodeSnapshot> bulk, walk, elementsOnly;
    };
    // An early return leaves the vectors empty, and the equality checks would then compare nothing
    // with nothing. The later assertion that the walk is not empty turns that case into a failure.
    auto both = kv::test::onWorker([] {
        Both out;
        auto bulk = AtspiBackend::create(BulkReads::cache);
        auto walk = AtspiBackend::create(BulkReads::walkOnly);
        if (!bulk || !walk)
            return out;
        // The page has to be complete before either read: the snapshots are taken one after the
        // other, and a page still filling up would look like a difference between the two ways.
        if (waitForPage(**walk, 60s).empty())
            return out;
        auto app = (*walk)->application(getpid());
        if (!app)
            return out;
        if (auto nodes = (*bulk)->prefetchSubtree(*app, pageSpec()))
            out.bulk = std::move(*nodes);
        if (auto nodes = (*walk)->prefetchSubtree(*app, pageSpec()))
            out.walk = std::move(*nodes);
        // This read goes through the bulk backend but is compared with the elements of the walk,
        // so it checks the skipping across both ways of reading.
        PrefetchSpec noRuns = pageSpec();
        noRuns.textRuns = PrefetchSpec::TextRuns::skip;
        if (auto nodes = (*bulk)->prefetchSubtree(*app, noRuns))
            out.elementsOnly = std::move(*nodes);
        return out;
    });
    // Skipping text runs leaves exactly the element nodes of the full read.
    std::vector<NodeHandle> elements, elementsOnly;
    for (const auto& n : both.walk)
        if (!n.node.isTextRun())
            elements.push_back(n.node);
    for (const auto& n : both.elementsOnly)
        elementsOnly.push_back(n.node);
    EXPECT_EQ(elementsOnly, elements);
    ASSERT_FALSE(both.walk.empty());
    EXPECT_TRUE(std::any_of(both.walk.begin(), both.walk.end(), [](const auto& n) {
        return n.node.isTextRun();
    })) << "the comparison should cover text runs";
    ASSERT_EQ(both.bulk.size(), both.walk.size());
    for (std::size_t i = 0; i < both.walk.size(); ++i) {
        const auto& b = both.bulk[i];
        const auto& w = both.walk[i];
        SCOPED_TRACE("node " + std::to_string(i) + " " + w.node.debugText());
        EXPECT_EQ(b.node, w.node);
        EXPECT_EQ(b.parentIndex, w.parentIndex);
        EXPECT_EQ(b.depth, w.depth);
        EXPECT_EQ(b.children, w.children);
        ASSERT_EQ(b.attributes.size(), w.attributes.size());
        for (std::size_t a = 0; a < w.attributes.size(); ++a)
            EXPECT_EQ(b.attributes[a].second, w.attributes[a].second) << w.attributes[a].first;
    }
}

// Action names and link targets come with the bulk read, equal to what a live read of each element
// gives: the button presses, each link carries its target, the web area the page's address.
TEST_F(AccessibilityWeb, ActionNamesAndLinkTargetsComeWithTheBulkRead) {
    KV_REQUIRE_DESKTOP();
    ASSERT_NO_FATAL_FAILURE(showPage());
    struct Read {
        std::vector<std::string> mismatches;
        std::vector<std::string> links; // every link target, in page order
        std::string pageAddress;
        std::vector<std::string> buttonActions;
    };
    auto read = kv::test::onWorker([] {
        Read out;
        auto ax = AtspiBackend::create();
        if (!ax || waitForPage(**ax, 60s).empty())
            return out;
        auto app = (*ax)->application(getpid());
        if (!app)
            return out;
        PrefetchSpec spec;
        spec.attributes = {"AXRole", "AXTitle", kv::platform::kActionNamesAttribute, "AXURL"};
        spec.textRuns = PrefetchSpec::TextRuns::skip;
        // The first read keeps the action names it read in the tree mirror; the second takes them
        // from there. Both must say what a live read says.
        auto first = (*ax)->prefetchSubtree(*app, spec);
        auto nodes = (*ax)->prefetchSubtree(*app, spec);
        if (!first || !nodes)
            return out;
        // A difference in length is noted and the common part is still compared, so differences
        // inside it are reported as well.
        if (first->size() != nodes->size())
            out.mismatches.push_back("the second read found " + std::to_string(nodes->size()) +
                                     " nodes, the first " + std::to_string(first->size()));
        for (std::size_t i = 0; i < std::min(first->size(), nodes->size()); ++i) {
            const auto* before = (*first)[i].find(kv::platform::kActionNamesAttribute);
            const auto* after = (*nodes)[i].find(kv::platform::kActionNamesAttribute);
            if (!before || !after || *before != *after)
                out.mismatches.push_back("actions of " + (*nodes)[i].node.debugText() + " between the reads");
        }
        for (const auto& n : *nodes) {
            const auto* bulkActions = n.find(kv::platform::kActionNamesAttribute);
            const auto* bulkUrl = n.find("AXURL");
            auto liveActions = (*ax)->actionNames(n.node);
            // The live names are packed into the form the bulk read delivers and an error is
            // carried over, so one comparison covers both outcomes.
            const AxResult<AxValue> liveValue =
                liveActions ? AxResult<AxValue>(kv::platform::actionNamesValue(*liveActions))
                            : AxResult<AxValue>(std::unexpected(liveActions.error()));
            if (!bulkActions || *bulkActions != liveValue)
                out.mismatches.push_back("actions of " + n.node.debugText());
            if (!bulkUrl || *bulkUrl != (*ax)->attribute(n.node, "AXURL"))
                out.mismatches.push_back("link target of " + n.node.debugText());
            const auto* url = bulkUrl && *bulkUrl ? (*bulkUrl)->as<std::string>() : nullptr;
            if (url && hasValue(n, "AXRole", AxValue("AXLink")))
                out.links.push_back(*url);
            if (url && hasValue(n, "AXRole", AxValue("AXWebArea")))
                out.pageAddress = *url;
            if (hasValue(n, "AXRole", AxValue("AXButton")) && hasValue(n, "AXTitle", AxValue("Go ahead")) &&
                bulkActions && *bulkActions)
                out.buttonActions = kv::platform::actionNamesFrom(**bulkActions).value_or(out.buttonActions);
        }
        return out;
    });
    EXPECT_TRUE(read.mismatches.empty())
        << read.mismatches.size()
        << " mismatches, first: " << (read.mismatches.empty() ? "" : read.mismatches.front());
    // Asserted first because the next lines index into the list. Only the ends of the addresses
    // are compared, since the part before them depends on where the stub server listens.
    ASSERT_EQ(read.links.size(), 2u);
    EXPECT_TRUE(read.links[0].ends_with("#details")) << read.links[0];
    EXPECT_TRUE(read.links[1].ends_with("#more")) << read.links[1];
    EXPECT_TRUE(read.pageAddress.ends_with("/pages/controls.html")) << read.pageAddress;
    EXPECT_NE(std::find(read.buttonActions.begin(), read.buttonActions.end(), "AXPress"),
              read.buttonActions.end());
}

// The web engine sends no event when a page relabels a button, so the element query reads the
// names of its candidates again on every query: the next query finds a relabelled button under its
// new label and no longer under its old one, with the mirror of the page's tree warm.
TEST_F(AccessibilityWeb, AQueryAfterThePageRelabelsAButtonFindsItByItsNewLabelOnly) {
    KV_REQUIRE_DESKTOP();
    ASSERT_NO_FATAL_FAILURE(showPage(kLabelsPage));
    struct Case {
        const char* script;
        const char* before;
        const char* after;
    };
    // Each script relabels in another way: replacing the button's text, editing its text node in
    // place, setting the attribute that names it, and changing a child's text so that only part of
    // the name differs, as when "Print the page" becomes "Share the page".
    const Case cases[] = {
        {"document.getElementById('text').textContent = 'Fetch the mail';", "Go ahead", "Fetch the mail"},
        {"document.getElementById('node').firstChild.data = 'Water plants';", "Open the door",
         "Water plants"},
        {"document.getElementById('aria').setAttribute('aria-label', 'Mute sound');", "Close the window",
         "Mute sound"},
        {"document.querySelector('#inner span').textContent = 'Share';", "Print the page", "Share the page"},
    };
    // Both outlive the single worker calls because the queries have to share one backend: a new
    // one for each query would start with no mirror that could still hold an old label.
    std::shared_ptr<AtspiBackend> ax;
    std::optional<kv::agent::UIElement> app;
    ASSERT_TRUE(kv::test::onWorker([&] {
        auto created = AtspiBackend::create();
        if (!created)
            return false;
        ax = std::move(*created);
        auto found = ax->application(getpid());
        // Up to 300 pauses of 100 ms, about 30 seconds, for the application to appear on the bus.
        for (int attempt = 0; attempt < 300 && !found; ++attempt) {
            std::this_thread::sleep_for(100ms);
            found = ax->application(getpid());
        }
        if (!found)
            return false;
        app.emplace(ax, *found);
        return true;
    })) << "our application is not on the accessibility bus";
    // The buttons of the query's answer whose description holds the words.
    auto buttonsCalled = [&](const std::string& words) {
        // A query that fails and one that finds nothing both give an empty list. An empty answer
        // therefore proves something only next to a query that did find its button, which is why
        // each case also looks for the other label.
        return kv::test::onWorker([&] {
            kv::agent::Kevolax::GetElementsArguments query;
            query.elementRoles = {kv::agent::Role::button};
            query.elemOverallDescription = words;
            query.returnType = kv::agent::Kevolax::GetElementsReturnType::stringArray;
            query.root = *app;
            std::vector<std::string> found;
            auto result = kv::agent::Kevolax::getElements(*kv::agent::emptyAgentEnvironment(), query);
            if (auto* keys = result ? std::get_if<std::vector<std::string>>(&*result) : nullptr)
                for (const auto& k : *keys)
                    if (k.find(words) != std::string::npos)
                        found.push_back(k);
            return found;
        });
    };
    // No script touches the "Settle" button, the last on the page, so finding it shows that the
    // page is in the tree before the first case. The condition that never holds makes the call a
    // 200 ms pause in which the window is still served.
    for (int attempt = 0; attempt < 100 && buttonsCalled("Settle").empty(); ++attempt)
        kv::test::serveMainLoopUntil([] { return false; }, 200ms);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Finding the old label first shows that the query works, and gives the mirror the chance
        // to hold a name that the script then makes outdated.
        EXPECT_EQ(buttonsCalled(c.before).size(), 1u);
        bool done = false;
        // The callback runs once the script is done, and only while the main loop is served. A
        // query started before that could rightly find the old label.
        webkit_web_view_evaluate_javascript(
            window->webView(), c.script, -1, nullptr, nullptr, nullptr,
            +[](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
        ASSERT_TRUE(kv::test::serveMainLoopUntil([&] { return done; }, 10s));
        EXPECT_EQ(buttonsCalled(c.after).size(), 1u) << "by its new label";
        EXPECT_TRUE(buttonsCalled(c.before).empty()) << "by its old label";
    }
    kv::test::onWorker([&] { // the backend ends off the main thread, as it began
        app.reset();
        ax.reset();
        return true;
    });
}

// Judges the press by its effect in the page and not only by the result of the call: the handler
// sets the document's title, and the window's title follows.
TEST_F(AccessibilityWeb, PressOnAPageButtonRunsItsHandler) {
    KV_REQUIRE_DESKTOP();
    ASSERT_NO_FATAL_FAILURE(showPage());
    auto pressed = kv::test::onWorker([] {
        auto ax = AtspiBackend::create();
        // The two errors keep the failures apart: cannotComplete if there is no backend, noValue
        // if the button was not found in time.
        if (!ax)
            return AxResult<void>(std::unexpected(AxError::cannotComplete));
        for (const auto& n : waitForPage(**ax, 60s))
            if (hasValue(n, "AXRole", AxValue("AXButton")) && hasValue(n, "AXTitle", AxValue("Go ahead")))
                return (*ax)->performAction(n.node, "AXPress");
        return AxResult<void>(std::unexpected(AxError::noValue));
    });
    ASSERT_TRUE(pressed) << toString(pressed.error());
    EXPECT_TRUE(kv::test::serveMainLoopUntil([&] { return window->get_title() == "Pressed — Kevolta"; }, 10s))
        << window->get_title();
}

// A scrolled page reports its root's frame moved with its content, so the frame of the page's root no
// longer holds a point in view: the hit test still goes from the web view into the page, and finds
// the button under the point.
TEST_F(AccessibilityWeb, AHitInAScrolledPageFindsTheButtonUnderThePoint) {
    KV_REQUIRE_DESKTOP();
    ASSERT_NO_FATAL_FAILURE(showPage(kTallPage));
    // No callback is given, so nothing here tells when the scrolling is done; the worker finds out
    // by reading the button's frame again in each round.
    webkit_web_view_evaluate_javascript(window->webView(),
                                        "document.querySelector('button').scrollIntoView({block: 'center'});",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // An empty string means success and anything else is the reason for the failure, since gtest's
    // fatal assertions cannot be used in a function that returns a value.
    const std::string failure = kv::test::onWorker([]() -> std::string {
        auto ax = AtspiBackend::create();
        if (!ax)
            return "no accessibility bus";
        std::string seen = "the button never came into view";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::this_thread::sleep_for(100ms);
            auto app = (*ax)->application(getpid());
            if (!app)
                continue;
            auto nodes = (*ax)->prefetchSubtree(*app, pageSpec());
            if (!nodes)
                continue;
            std::optional<Rect> window;
            // One pass is enough only because the window's node comes before the button's in the
            // snapshot; if the button came first, window would still be unset and the round would
            // be given up.
            for (const auto& n : *nodes) {
                if (hasValue(n, "AXRole", AxValue("AXWindow")))
                    if (const auto* frame = value(n, "AXFrame"); frame && frame->is<Rect>())
                        window = *frame->as<Rect>();
                if (!hasValue(n, "AXRole", AxValue("AXButton")) ||
                    !hasValue(n, "AXTitle", AxValue("Far away")))
                    continue;
                const auto* frame = value(n, "AXFrame");
                // Until the page has scrolled, the button lies below 4000 px of filler and its
                // centre is outside the window, where a hit would say nothing about the page. The
                // break gives up this snapshot only; the next round reads a new one.
                if (!window || !frame || !frame->is<Rect>() || !window->contains(frame->as<Rect>()->center()))
                    break;
                const auto centre = frame->as<Rect>()->center();
                auto hit =
                    (*ax)->elementAtPosition(NodeHandle::systemWide(), float(centre.x), float(centre.y));
                // The hit has to be the button's own node; the web area around it or a text run
                // inside it does not count. A wrong hit is only noted and tried again, as the page
                // may still be moving.
                if (hit && *hit == n.node)
                    return "";
                seen = "the hit at the button's centre " + kv::platform::toString(centre) + " found " +
                       (hit ? describe(**ax, *hit) : toString(hit.error()));
            }
        }
        return seen;
    });
    EXPECT_EQ(failure, "");
}

// The page's entry holds the page's focus while the web view holds the window's: the focused element
// of our application is the entry, both for a backend that saw the focus move (its events come from
// the web process's bus) and for one made afterwards (which finds the focused web view and asks its
// page). The focused application is ours, not the web process.
TEST_F(AccessibilityWeb, FocusedElementIsThePageEntry) {
    KV_REQUIRE_DESKTOP();
    ASSERT_NO_FATAL_FAILURE(showPage());
    // This backend must exist before the focus moves, otherwise it would test the same as the one
    // made later. It is handed out of the worker and used again in the next worker call.
    std::shared_ptr<AccessibilityBackend> watching =
        kv::test::onWorker([]() -> std::shared_ptr<AccessibilityBackend> {
            auto ax = AtspiBackend::create();
            if (!ax || waitForPage(**ax, 60s).empty())
                return nullptr;
            return std::move(*ax);
        });
    ASSERT_TRUE(watching);

    std::vector<unsigned long> windows;
    kv::test::serveMainLoopUntil(
        [&] { return !(windows = kv::test::x11WindowsOf(getpid(), "Controls — Kevolta")).empty(); }, 10s);
    ASSERT_EQ(windows.size(), 1u);
    kv::platform::X11WindowStack x11;
    // The order matters: the window becomes active, the web view takes the focus within it, and
    // then the page gives its focus to the entry. Without the outer steps the entry would have
    // only the page's focus, not the window's.
    ASSERT_TRUE(x11.activate(windows.front()));
    ASSERT_TRUE(kv::test::serveMainLoopUntil([&] { return window->is_active(); }, 10s));
    gtk_widget_grab_focus(GTK_WIDGET(window->webView()));
    webkit_web_view_evaluate_javascript(window->webView(), "document.getElementById('name').focus()", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);

    struct Found {
        std::string problem;
        std::vector<std::pair<std::string, AxResult<NodeHandle>>> focused; // per backend
        AxResult<AxValue> focusedApplication = std::unexpected(AxError::noValue);
        NodeHandle application;
    };
    auto found = kv::test::onWorker([&] {
        Found out;
        auto app = watching->application(getpid());
        if (!app)
            return Found{"no application for our process"};
        out.application = *app;
        // Recognises the entry by its placeholder, which no other control of the page has, and
        // asks the backend that gave the node. A failed lookup counts as not being the entry.
        auto isEntry = [&](AccessibilityBackend& ax, const AxResult<NodeHandle>& node) {
            auto placeholder = node ? ax.attribute(*node, "AXPlaceholderValue") : AxResult<AxValue>();
            return placeholder && *placeholder == AxValue("Your name");
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        AxResult<NodeHandle> seen = std::unexpected(AxError::noValue);
        // The assignment in the condition keeps the latest answer, so after the deadline the
        // message can say what had the focus instead. Only the watching backend is polled; the
        // second one is asked once, when the focus is expected to be in place.
        while (!isEntry(*watching, seen = watching->focusedElement(*app)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        out.focused.emplace_back("watching", seen);
        // Made once the focus is in place, it has seen no focus event.
        auto fresh = AtspiBackend::create();
        if (!fresh)
            return Found{"no second backend"};
        out.focused.emplace_back("made afterwards", (*fresh)->focusedElement(*app));
        out.focusedApplication = watching->attribute(watching->systemWide(), "AXFocusedApplication");
        // Each node is checked through the backend that reported it. Problems are added up, so one
        // message can name both.
        for (auto& [name, node] : out.focused)
            if (!isEntry(name == std::string("watching") ? *watching : **fresh, node))
                out.problem +=
                    name + ": not the entry (" + (node ? node->debugText() : toString(node.error())) + "); ";
        return out;
    });
    EXPECT_EQ(found.problem, "");
    ASSERT_TRUE(found.focusedApplication) << toString(found.focusedApplication.error());
    EXPECT_EQ(*found.focusedApplication, AxValue(found.application));
}

} // namespace
