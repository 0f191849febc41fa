// Web pages in our own browser window, seen by the query engine through the real accessibility bus:
// the buttons, links and entries of loopback pages are found by Kevolax.getElements and lie under
// the window's web area. The window lives on this process's GTK main loop; every accessibility
// query runs on a worker thread while the main loop keeps serving the bus.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Services/testing/FrontFixture.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/GroundingServices.h"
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
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;

using kv::test::loadPage;
using kv::test::onWorker;

using kv::test::eventually;

// What a worker found on one page.
struct Found {
    std::string problem;                   // empty when the page's window and web area were found
    std::vector<std::string> descriptions; // per query: the roles and titles found, "" when none
    std::vector<size_t> counts;
    std::vector<bool> underWebArea;
};

struct Query {
    Role role;
    const char* description;
};

// Whether a query is tried until it finds something (a page still being drawn) or asked once.
enum class Attempts { untilFound, once };

// Finds our window in front, its web area, and runs each query with the front window as root.
Found queryFrontWindow(const std::vector<Query>& queries, Attempts attempts = Attempts::untilFound) {
    Found found;
    if (!testing::linuxEnvironmentForTest().complete())
        return {"desktop services incomplete"};
    auto desktop = testing::linuxTestEnvironment().desktop;
    std::optional<UIElement> window;
    const bool front = eventually([&] {
        if (desktop)
            (void)desktop->activate(getpid());
        auto app = workspace(testing::linuxTestEnvironment())->frontmostApplication();
        if (!app || app->pid != getpid())
            return false;
        window = Kevolax::getFrontmostAppWindow(testing::linuxTestEnvironment());
        return bool(window);
    });
    if (!front) {
        auto app = workspace(testing::linuxTestEnvironment())->frontmostApplication();
        std::string detail;
        if (auto element = Application::fromPid(testing::linuxTestEnvironment(), getpid())) {
            auto fw = element->attribute("AXFocusedWindow");
            detail += " focusedWindow read: " +
                      (fw ? std::string(*fw ? "value" : "absent") : platform::toString(fw.error()));
            for (auto& w : element->children()) {
                auto main = w.attribute("AXMain");
                detail += " [" + w.role().value_or("?") + " " + w.title().value_or("?") +
                          " main=" + (main && *main ? renderValueText(**main) : "?") + "]";
            }
        } else {
            detail = " no application element";
        }
        return {"our window never became the front window (front pid " +
                (app ? std::to_string(app->pid) : std::string("none")) + ", ours " +
                std::to_string(getpid()) + ")" + detail};
    }
    Kevolax::AXWhere webAreaCondition =
        Kevolax::AXWhere::withTexts(std::nullopt, std::nullopt, Role::webArea, std::nullopt, "HTML content",
                                    std::nullopt, std::nullopt, std::nullopt);
    std::optional<UIElement> webArea;
    // The web process plugs its tree in once the page is drawn.
    if (!eventually(
            [&] { return bool(webArea = Kevolax::breadthFirstSearchElement(*window, webAreaCondition)); }))
        return {"no web area in the window"};
    std::vector<UIElement> webContent;
    groundingServices(testing::linuxTestEnvironment())->collectWebContentElements(*window, false, webContent);
    for (const auto& q : queries) {
        Kevolax::GetElementsArguments args;
        args.elementRoles = {q.role};
        args.elemOverallDescription = q.description;
        std::vector<UIElement> elements;
        auto query = [&] {
            return !(elements = Kevolax::getElementArray(testing::linuxTestEnvironment(), args)).empty();
        };
        if (attempts == Attempts::once)
            query();
        else
            eventually(query, 10s);
        found.counts.push_back(elements.size());
        found.descriptions.push_back(elements.empty() ? "" : elements[0].overallDescription());
        found.underWebArea.push_back(!elements.empty() && isAncestor(*webArea, elements[0]) &&
                                     std::find(webContent.begin(), webContent.end(), elements[0]) !=
                                         webContent.end());
    }
    return found;
}

class KevolaxWebDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kv::test::startWebPageLoop(); }

    // Our browser window, shown, and a server of the fixture pages.
    void showWindow() {
        kv::test::StubServer::Options options;
        options.staticDir = kv::test::sourceDir() / "tests" / "fixtures" / "pages";
        stub = std::make_unique<kv::test::StubServer>(options);
        window = std::make_unique<kv::app::BrowserWindow>();
        window->show();
    }

    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<kv::app::BrowserWindow> window;
};

TEST_F(KevolaxWebDesktopTest, PageControlsAreFoundUnderTheWebArea) {
    KV_REQUIRE_DESKTOP();
    showWindow();

    struct Case {
        const char* page;
        std::vector<Query> queries;
        std::vector<const char*> expected; // a word of the one element each query finds
    };
    const Case cases[] = {
        {"login.html", {{Role::textField, "user name"}, {Role::button, "sign in"}}, {"User name", "Sign in"}},
        {"index.html",
         {{Role::link, "cookie banner"}, {Role::link, "quarterly sales table"}},
         {"Cookie Banner", "Quarterly Sales Table"}},
        {"cookie-banner.html",
         {{Role::button, "accept all"}, {Role::button, "reject"}},
         {"Accept all", "Reject"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_TRUE(loadPage(*window, stub->url(std::string("/pages/") + c.page)));
        std::optional<Found> found = onWorker([&] { return queryFrontWindow(c.queries); });
        ASSERT_TRUE(found);
        ASSERT_EQ(found->problem, "");
        for (size_t i = 0; i < c.queries.size(); ++i) {
            SCOPED_TRACE(c.queries[i].description);
            EXPECT_EQ(found->counts[i], 1u);
            EXPECT_NE(found->descriptions[i].find(c.expected[i]), std::string::npos)
                << found->descriptions[i];
            EXPECT_TRUE(found->underWebArea[i]);
        }
    }
    window.reset();
    onWorker([] { return true; });
}

// Whether a live walk of our application (no mirror) shows a button titled title.
bool liveButton(platform::AtspiBackend& live, const std::string& title) {
    auto app = live.application(getpid());
    if (!app)
        return false;
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle"};
    spec.textRuns = platform::PrefetchSpec::TextRuns::skip;
    auto nodes = live.prefetchSubtree(*app, spec);
    if (!nodes)
        return false;
    return std::any_of(nodes->begin(), nodes->end(), [&](const platform::NodeSnapshot& n) {
        auto role = n.find("AXRole");
        auto found = n.find("AXTitle");
        return role && *role && **role == platform::AxValue("AXButton") && found && *found &&
               **found == platform::AxValue(title);
    });
}

// The page relabels, removes and adds buttons without announcing every change (a relabelled button
// sends no event); the first query after each change, with the queries before it having filled the
// backend's tree mirror, finds the page as it is now.
TEST_F(KevolaxWebDesktopTest, TheFirstQueryAfterAChangeFindsThePageAsItIsNow) {
    KV_REQUIRE_DESKTOP();
    showWindow();
    ASSERT_TRUE(loadPage(*window, stub->url("/pages/relabel.html")));
    auto live = onWorker([] {
        auto created = platform::AtspiBackend::create(platform::BulkReads::walkOnly);
        return created ? std::shared_ptr<platform::AtspiBackend>(std::move(*created)) : nullptr;
    });
    ASSERT_TRUE(live);
    Found warm = onWorker([&] {
        return queryFrontWindow({{Role::button, "Item 3"}, {Role::button, "Item 4"}});
    });
    ASSERT_EQ(warm.problem, "");
    ASSERT_NE(warm.descriptions[0].find("Item 3"), std::string::npos) << warm.descriptions[0];
    ASSERT_NE(warm.descriptions[1].find("Item 4"), std::string::npos) << warm.descriptions[1];

    struct Case {
        const char* change;
        const char* shown; // a button title the live tree shows once the change is drawn
        const char* query; // what the query then asks for
        bool found;        // whether its best answer is titled so
    };
    const Case cases[] = {
        {"relabel(3, 1, 'Renamed')", "Renamed 3", "Renamed 3", true},
        {"relabel(4, 1, 'Relabelled')", "Relabelled 4", "Item 4", false},
        {"addItem('Fresh item')", "Fresh item", "Fresh item", true},
        {"removeItem(5); addItem('Marker')", "Marker", "Item 5", false},
        // With this many buttons their names are read in one bulk read of the page's cache, not one
        // by one: a relabel after it is still found.
        {"for (let i = 1; i <= 80; ++i) addItem('Extra ' + i)", "Extra 80", "Extra 80", true},
        {"relabel(7, 1, 'Bulk')", "Bulk 7", "Bulk 7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        webkit_web_view_evaluate_javascript(window->webView(), c.change, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        Found found = onWorker([&] {
            if (!eventually([&] { return liveButton(*live, c.shown); }, 10s))
                return Found{"the page never showed the change"};
            return queryFrontWindow({{Role::button, c.query}}, Attempts::once);
        });
        ASSERT_EQ(found.problem, "");
        EXPECT_EQ(found.descriptions[0].find(c.query) != std::string::npos, c.found) << found.descriptions[0];
    }
    onWorker([&] {
        live.reset();
        return true;
    });
    window.reset();
    onWorker([] { return true; });
}

// A walk of our application told to stop at pages reads each page's own node and nothing below it;
// the same walk without it reads the page's controls.
TEST_F(KevolaxWebDesktopTest, AWalkThatStopsAtPagesReadsNothingBelowThem) {
    KV_REQUIRE_DESKTOP();
    showWindow();
    ASSERT_TRUE(loadPage(*window, stub->url("/pages/login.html")));
    // Once the page's tree is plugged in, as the program's own search sees it.
    ASSERT_EQ(onWorker([] { return queryFrontWindow({{Role::button, "sign in"}}); }).problem, "");

    struct Walked {
        std::string problem;
        int pages = 0;
        int belowPages = 0; // nodes with a page among their ancestors
    };
    for (const bool stopAtPages : {true, false}) {
        SCOPED_TRACE(stopAtPages ? "stopping at pages" : "whole");
        const Walked walked = onWorker([&] {
            auto backend = platform::AtspiBackend::create(platform::BulkReads::cache);
            if (!backend)
                return Walked{"no backend"};
            auto app = (*backend)->application(getpid());
            if (!app)
                return Walked{"our application is not on the bus"};
            platform::PrefetchSpec spec;
            spec.attributes = {"AXRole"};
            spec.textRuns = platform::PrefetchSpec::TextRuns::skip;
            if (stopAtPages)
                spec.leafRoles = {"AXWebArea"};
            auto nodes = (*backend)->prefetchSubtree(*app, spec);
            if (!nodes)
                return Walked{"the walk failed: " + platform::toString(nodes.error())};
            Walked out;
            std::vector<bool> inPage; // per node, pre-order: whether it or an ancestor is a page
            for (const auto& n : *nodes) {
                const auto* role = n.find("AXRole");
                const bool page = role && *role && **role == platform::AxValue("AXWebArea");
                const bool parentInPage = n.parentIndex >= 0 && inPage[std::size_t(n.parentIndex)];
                out.pages += page;
                out.belowPages += parentInPage;
                inPage.push_back(page || parentInPage);
            }
            return out;
        });
        ASSERT_EQ(walked.problem, "");
        EXPECT_EQ(walked.pages, 1);
        if (stopAtPages)
            EXPECT_EQ(walked.belowPages, 0);
        else
            EXPECT_GT(walked.belowPages, 3) << "the user name and password fields, the button";
    }
    window.reset();
    onWorker([] { return true; });
}

} // namespace
} // namespace kv::agent
