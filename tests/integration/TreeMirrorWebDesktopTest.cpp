// The tree mirror against a real page: a loopback page in our own browser window changes its labels,
// removes, adds and moves buttons, and a backend reading through its mirror sees exactly what a
// backend walking the live tree sees, on its first read after the change, also when the page's events
// are dropped (missed events) or the mirror was invalidated; an element's parent and role, which the
// mirror answers alone, follow the page's events.

#include "app/shell/BrowserWindow.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/core/MainActor.h"
#include "tests/integration/WebPageLoop.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kv::platform::AccessibilityBackend;
using kv::platform::AtspiBackend;
using kv::platform::AxValue;
using kv::platform::BulkReads;
using kv::platform::NodeHandle;
using kv::platform::PrefetchSpec;
using kv::platform::TreeEvents;
using kv::platform::TreeMirrorLimits;
using kv::test::eventually;
using kv::test::loadPage;
using kv::test::onWorker;

// The titles of every button of our application, in tree order; empty when the read failed.
std::vector<std::string> buttonTitles(AccessibilityBackend& ax, const NodeHandle& app) {
    PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle"};
    spec.textRuns = PrefetchSpec::TextRuns::skip;
    auto nodes = ax.prefetchSubtree(app, spec);
    std::vector<std::string> titles;
    if (!nodes)
        return titles;
    for (const auto& n : *nodes) {
        auto role = n.find("AXRole");
        auto title = n.find("AXTitle");
        if (role && *role && **role == AxValue("AXButton") && title && *title && (*title)->is<std::string>())
            titles.push_back(*(*title)->as<std::string>());
    }
    return titles;
}

// The same, read as an element query reads them: a bulk read that asks for no names (the mirror serves
// it without reading the application's names), then the titles of the buttons it found, for those
// alone.
std::vector<std::string> candidateTitles(AccessibilityBackend& ax, const NodeHandle& app) {
    PrefetchSpec spec;
    spec.attributes = {"AXRole"};
    spec.textRuns = PrefetchSpec::TextRuns::skip;
    auto nodes = ax.prefetchSubtree(app, spec);
    std::vector<std::string> titles;
    if (!nodes)
        return titles;
    std::vector<NodeHandle> buttons;
    for (const auto& n : *nodes)
        if (auto role = n.find("AXRole"); role && *role && **role == AxValue("AXButton"))
            buttons.push_back(n.node);
    const std::vector<std::string> title{"AXTitle"};
    for (const auto& values : ax.attributesOfNodes(buttons, title))
        if (!values.empty() && values[0] && values[0]->is<std::string>())
            titles.push_back(*values[0]->as<std::string>());
    return titles;
}

// Each button's title and help ("Item 5 | Opens the vault"), in tree order, read as an element query
// reads its candidates: a bulk read of roles alone, then the names of the buttons it found, for those
// alone. Through a backend without a mirror, every name is read live.
std::vector<std::string> candidateNames(AccessibilityBackend& ax, const NodeHandle& app) {
    PrefetchSpec spec;
    spec.attributes = {"AXRole"};
    spec.textRuns = PrefetchSpec::TextRuns::skip;
    auto nodes = ax.prefetchSubtree(app, spec);
    std::vector<std::string> out;
    if (!nodes)
        return out;
    std::vector<NodeHandle> buttons;
    for (const auto& n : *nodes)
        if (auto role = n.find("AXRole"); role && *role && **role == AxValue("AXButton"))
            buttons.push_back(n.node);
    const auto text = [](const kv::platform::AxResult<AxValue>& v) {
        return v && v->is<std::string>() ? *v->as<std::string>() : std::string();
    };
    const std::vector<std::string> names{"AXTitle", "AXHelp"};
    for (const auto& values : ax.attributesOfNodes(buttons, names))
        out.push_back(text(values[0]) + " | " + text(values[1]));
    return out;
}

// The button of our application with that title, as a live walk finds it; the null handle when none.
NodeHandle buttonTitled(AccessibilityBackend& ax, const NodeHandle& app, const std::string& title) {
    PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle"};
    spec.textRuns = PrefetchSpec::TextRuns::skip;
    if (auto nodes = ax.prefetchSubtree(app, spec))
        for (const auto& n : *nodes)
            if (auto t = n.find("AXTitle"); t && *t && **t == AxValue(title))
                return n.node;
    return NodeHandle();
}

// The words of every text run of our application, in tree order, read with the runs' values.
std::vector<std::string> runWords(AccessibilityBackend& ax, const NodeHandle& app) {
    PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXValue"};
    auto nodes = ax.prefetchSubtree(app, spec);
    std::vector<std::string> words;
    if (!nodes)
        return words;
    for (const auto& n : *nodes)
        if (n.node.isTextRun())
            if (auto value = n.find("AXValue"); value && *value && (*value)->is<std::string>())
                words.push_back(*(*value)->as<std::string>());
    return words;
}

bool has(const std::vector<std::string>& titles, const std::string& title) {
    return std::find(titles.begin(), titles.end(), title) != titles.end();
}

void runScript(kv::app::BrowserWindow& window, const std::string& script) {
    webkit_web_view_evaluate_javascript(window.webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// This process's application node, once the accessibility bus lists it; read on a worker.
NodeHandle ownApplication(AccessibilityBackend& ax) {
    NodeHandle app;
    eventually([&] {
        auto found = ax.application(getpid());
        return found && !(app = *found).isNull();
    });
    return app;
}

struct Backends {
    std::unique_ptr<AtspiBackend> truth;    // walks the live tree every time
    std::unique_ptr<AtspiBackend> mirrored; // reads through its mirror
    std::unique_ptr<AtspiBackend> bounded;  // the same, trusting its mirror only briefly
    NodeHandle app;
};

kv::test::StubServer::Options fixturePages() {
    kv::test::StubServer::Options options;
    options.staticDir = kv::test::sourceDir() / "tests" / "fixtures" / "pages";
    return options;
}

// Our browser window showing the page that relabels, removes, adds and moves its buttons, served on
// loopback.
struct RelabelPage {
    kv::test::StubServer stub{fixturePages()};
    std::unique_ptr<kv::app::BrowserWindow> window = std::make_unique<kv::app::BrowserWindow>();
    bool loaded = false;

    RelabelPage() {
        window->show();
        loaded = loadPage(*window, stub.url("/pages/relabel.html"));
    }
    // The backends end on the worker that made them, before the window whose tree they read.
    void close(Backends& ax) {
        onWorker([&] {
            ax = Backends{};
            return true;
        });
        window.reset();
        onWorker([] { return true; });
    }
};

constexpr auto kShortTrust = 300ms;
constexpr auto kLongTrust = 10min;

// A backend walking the live tree, one reading through its mirror, and one trusting its mirror briefly;
// none when one could not be made. Made on a worker.
Backends threeBackends() {
    Backends b;
    auto truth = AtspiBackend::create(BulkReads::walkOnly);
    auto mirrored = AtspiBackend::create(BulkReads::cache);
    auto bounded = AtspiBackend::create(BulkReads::cache, {},
                                        TreeMirrorLimits{.quietTrust = kShortTrust, .maxTrust = kShortTrust});
    if (!truth || !mirrored || !bounded)
        return b;
    b.truth = std::move(*truth);
    b.mirrored = std::move(*mirrored);
    b.bounded = std::move(*bounded);
    return b;
}

// A backend walking the live tree and one trusting its mirror for longer than any test, so that only
// the page's events (or what it reads live regardless) make it read again; none when one could not be
// made. Made on a worker.
Backends truthAndLongTrust() {
    Backends b;
    auto truth = AtspiBackend::create(BulkReads::walkOnly);
    auto mirrored = AtspiBackend::create(BulkReads::cache, {},
                                         TreeMirrorLimits{.quietTrust = kLongTrust, .maxTrust = kLongTrust});
    if (truth && mirrored) {
        b.truth = std::move(*truth);
        b.mirrored = std::move(*mirrored);
    }
    return b;
}

class TreeMirrorWebDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kv::test::startWebPageLoop(); }
};

// An element handed out reads its parent and role one at a time, answered by the mirror while no
// event of the page marked it: after the page removes, moves or relabels it, each such read says what
// the live tree says (within the moment the event takes to arrive, never the mirror's whole trust).
TEST_F(TreeMirrorWebDesktopTest, AnElementsParentAndRoleFollowThePage) {
    KV_REQUIRE_DESKTOP();
    Backends ax = onWorker(truthAndLongTrust);
    ASSERT_TRUE(ax.truth && ax.mirrored);
    RelabelPage page;
    ASSERT_TRUE(page.loaded);
    ax.app = onWorker([&] { return ownApplication(*ax.truth); });
    ASSERT_FALSE(ax.app.isNull());
    ASSERT_TRUE(onWorker(
        [&] { return eventually([&] { return has(buttonTitles(*ax.truth, ax.app), "Item 12"); }, 30s); }));

    const std::vector<std::string> facts{"AXParent", "AXRole"};
    const auto read = [&](AccessibilityBackend& backend, const NodeHandle& node) {
        auto both = backend.attributes(node, facts);
        both.push_back(backend.attribute(node, "AXParent"));
        both.push_back(backend.attribute(node, "AXRole"));
        return both;
    };
    enum class Shows { newFacts, newTitle }; // how the live tree shows that the page made the change
    struct Case {
        const char* name;
        const char* title; // of the button before the change
        const char* script;
        Shows shows;
    };
    const Case cases[] = {
        {"a button is removed", "Item 3", "removeItem(3)", Shows::newFacts},
        {"a button moves into a group", "Item 5", "moveItem(4)", Shows::newFacts},
        {"a button is relabelled", "Item 7", "relabel(5, 1, 'Renamed')", Shows::newTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeHandle node = onWorker([&] { return buttonTitled(*ax.truth, ax.app, c.title); });
        ASSERT_FALSE(node.isNull());
        const auto before = onWorker([&] {
            (void)buttonTitles(*ax.mirrored, ax.app); // the mirror is filled afresh
            return read(*ax.mirrored, node);
        });
        EXPECT_EQ(before, onWorker([&] { return read(*ax.truth, node); }));
        runScript(*page.window, c.script);
        EXPECT_TRUE(onWorker([&] {
            eventually(
                [&] {
                    return c.shows == Shows::newFacts ? read(*ax.truth, node) != before
                                                      : !has(buttonTitles(*ax.truth, ax.app), c.title);
                },
                10s);
            return eventually([&] { return read(*ax.mirrored, node) == read(*ax.truth, node); }, 3s);
        })) << "the mirror's answers stayed as before the change";
    }

    page.close(ax);
}

TEST_F(TreeMirrorWebDesktopTest, TheMirrorSeesWhatThePageChanged) {
    KV_REQUIRE_DESKTOP();
    Backends ax = onWorker(threeBackends);
    ASSERT_TRUE(ax.truth);
    RelabelPage page;
    ASSERT_TRUE(page.loaded);
    ax.app = onWorker([&] { return ownApplication(*ax.truth); });
    ASSERT_FALSE(ax.app.isNull());

    // The page is drawn, and the mirrors are filled by a first read.
    ASSERT_TRUE(onWorker([&] {
        return eventually([&] { return has(buttonTitles(*ax.truth, ax.app), "Item 12"); }, 30s) &&
               has(buttonTitles(*ax.mirrored, ax.app), "Item 12") &&
               has(buttonTitles(*ax.bounded, ax.app), "Item 12");
    }));
    EXPECT_GT(onWorker([&] { return ax.mirrored->mirroredNodes(); }), 0u);

    struct Case {
        const char* name;
        const char* script;
        const char* title; // present after the change, or absent when gone is set
        bool gone = false;
    };
    const Case cases[] = {
        {"ten labels change", "relabel(1, 10, 'Renamed')", "Renamed 10"},
        {"a button is removed", "removeItem(12)", "Item 12", true},
        {"a button is added", "addItem('Fresh item')", "Fresh item"},
        {"ten labels change again", "relabel(2, 10, 'Again')", "Again 11"},
    };
    // Each change is read first as a query reads it (names as last heard of, the candidates' read
    // again), then whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runScript(*page.window, c.script);
        auto [truth, queried, mirrored] = onWorker([&] {
            std::vector<std::string> live;
            eventually([&] { return has(live = buttonTitles(*ax.truth, ax.app), c.title) != c.gone; }, 10s);
            auto queried = candidateTitles(*ax.mirrored, ax.app);
            return std::tuple{live, queried, buttonTitles(*ax.mirrored, ax.app)};
        });
        ASSERT_NE(has(truth, c.title), c.gone) << "the page never showed the change";
        EXPECT_EQ(queried, truth);
        EXPECT_EQ(mirrored, truth);
    }

    // Missed changes: with the page's events dropped, each read still finds what the page shows,
    // through the mirror, after invalidating it, and past its trust.
    ax.mirrored->setTreeEvents(TreeEvents::drop);
    ax.bounded->setTreeEvents(TreeEvents::drop);
    runScript(*page.window, "removeItem(1); addItem('Late item'); relabel(1, 12, 'Missed')");
    auto [truth, unheard, refetched, bounded] = onWorker([&] {
        std::vector<std::string> live;
        eventually([&] { return has(live = buttonTitles(*ax.truth, ax.app), "Missed 12"); }, 10s);
        auto unheard = buttonTitles(*ax.mirrored, ax.app);
        ax.mirrored->forgetMirror();
        auto refetched = buttonTitles(*ax.mirrored, ax.app);
        std::this_thread::sleep_for(kShortTrust + 100ms);
        return std::tuple{live, unheard, refetched, buttonTitles(*ax.bounded, ax.app)};
    });
    ASSERT_TRUE(has(truth, "Missed 12")) << "the page never showed the change";
    EXPECT_EQ(unheard, truth);
    EXPECT_EQ(refetched, truth);
    EXPECT_EQ(bounded, truth);

    page.close(ax);
}

// A query's candidates, read through a mirror it trusts, get their titles and help from the page as it
// is now (a relabelled button sends no event), also where the page takes a button's help away.
TEST_F(TreeMirrorWebDesktopTest, ACandidatesTitleAndHelpAreThoseThePageShowsNow) {
    KV_REQUIRE_DESKTOP();
    Backends ax = onWorker(truthAndLongTrust);
    ASSERT_TRUE(ax.truth && ax.mirrored);
    RelabelPage page;
    ASSERT_TRUE(page.loaded);
    ax.app = onWorker([&] { return ownApplication(*ax.truth); });
    ASSERT_FALSE(ax.app.isNull());
    ASSERT_TRUE(onWorker([&] {
        return eventually([&] { return has(buttonTitles(*ax.truth, ax.app), "Item 12"); }, 30s) &&
               has(buttonTitles(*ax.mirrored, ax.app), "Item 12");
    }));

    struct Case {
        const char* name;
        const char* script;
        const char* shown; // a button's title and help once the change is drawn
    };
    const Case cases[] = {
        {"labels change", "relabel(2, 3, 'Renamed')", "Renamed 4 | "},
        {"a button gets help", "describe(5, 'Opens the vault')", "Item 5 | Opens the vault"},
        {"its help changes", "describe(5, 'Closes the vault')", "Item 5 | Closes the vault"},
        {"its help is taken away", "describe(5, ''); relabel(6, 1, 'Last')", "Last 6 | "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runScript(*page.window, c.script);
        auto [truth, queried] = onWorker([&] {
            std::vector<std::string> live;
            eventually([&] { return has(live = candidateNames(*ax.truth, ax.app), c.shown); }, 10s);
            return std::pair{live, candidateNames(*ax.mirrored, ax.app)};
        });
        ASSERT_TRUE(has(truth, c.shown)) << "the page never showed the change";
        EXPECT_EQ(queried, truth);
    }
    page.close(ax);
}

// The words of a page's running text, read through the mirror with the page's names (also once the
// mirror's trust ran out), are those a live walk reads: after the page rewrites them, adds a
// paragraph, and with its events dropped.
TEST_F(TreeMirrorWebDesktopTest, TheWordsOfThePagesRunningTextFollowThePage) {
    KV_REQUIRE_DESKTOP();
    Backends ax = onWorker(threeBackends);
    ASSERT_TRUE(ax.truth && ax.mirrored && ax.bounded);
    RelabelPage page;
    ASSERT_TRUE(page.loaded);
    ax.app = onWorker([&] { return ownApplication(*ax.truth); });
    ASSERT_FALSE(ax.app.isNull());
    ASSERT_TRUE(onWorker([&] {
        return eventually([&] { return has(runWords(*ax.truth, ax.app), "Words before "); }, 30s) &&
               has(runWords(*ax.mirrored, ax.app), "Words before ") &&
               has(runWords(*ax.bounded, ax.app), "Words before ");
    }));

    struct Case {
        const char* name;
        const char* script;
        const char* words; // present after the change
        TreeEvents events;
    };
    const Case cases[] = {
        {"the words before the link change", "rewrite('Rewritten words')", "Rewritten words ",
         TreeEvents::apply},
        {"a paragraph is added", "addWords('A paragraph of its own')", "A paragraph of its own",
         TreeEvents::apply},
        {"the words change unheard", "rewrite('Unheard words')", "Unheard words ", TreeEvents::drop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onWorker([&] {
            ax.mirrored->setTreeEvents(c.events);
            ax.bounded->setTreeEvents(c.events);
            return true;
        });
        runScript(*page.window, c.script);
        // The bounded mirror is read once its trust ran out: the page is listed again.
        auto [truth, mirrored, bounded] = onWorker([&] {
            std::vector<std::string> live;
            eventually([&] { return has(live = runWords(*ax.truth, ax.app), c.words); }, 10s);
            auto mirrored = runWords(*ax.mirrored, ax.app);
            std::this_thread::sleep_for(kShortTrust + 100ms);
            return std::tuple{live, mirrored, runWords(*ax.bounded, ax.app)};
        });
        ASSERT_TRUE(has(truth, c.words)) << "the page never showed the change";
        EXPECT_EQ(mirrored, truth);
        EXPECT_EQ(bounded, truth);
    }
    page.close(ax);
}

} // namespace
