// A bulk read told the clip its walk prunes to leaves unread only what that walk never visits: on a
// long page scrolled to its middle, the walk that prunes out-of-view nodes before descending sees the
// same nodes, with the same roles, texts and frames, through a clipped read as through a full one,
// while the clipped read brings fewer nodes (no text runs of what lies out of view).

#include "app/shell/BrowserWindow.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "tests/integration/WebPageLoop.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kv::platform::AtspiBackend;
using kv::platform::AxResult;
using kv::platform::AxValue;
using kv::platform::NodeHandle;
using kv::platform::NodeSnapshot;
using kv::platform::PrefetchSpec;
using kv::platform::Rect;
using kv::test::onWorker;

const std::vector<std::string> kRead = {"AXRole", "AXTitle", "AXValue", "AXFrame"};

std::string show(const AxResult<AxValue>* value) {
    if (!value || !*value)
        return "-";
    if (const auto* text = (*value)->as<std::string>())
        return *text;
    if (const auto* rect = (*value)->as<Rect>())
        return kv::platform::toString(*rect);
    return "?";
}

// Whether the node's title or value holds the text (a heading's text may come as either).
bool says(const NodeSnapshot& n, const std::string& text) {
    return show(n.find("AXTitle")).find(text) != std::string::npos ||
           show(n.find("AXValue")).find(text) != std::string::npos;
}

std::optional<Rect> clippedFrameOf(const NodeSnapshot& n) {
    const auto* frame = n.find("AXFrame");
    if (!frame || !*frame || !(*frame)->is<Rect>())
        return std::nullopt;
    return *(*frame)->as<Rect>();
}

// What a walk pruning to clip before descending visits, one line per node, in its order.
std::vector<std::string> visited(const std::vector<NodeSnapshot>& nodes, const Rect& clip) {
    std::unordered_map<NodeHandle, const NodeSnapshot*, kv::platform::NodeHandleHash> byNode;
    for (const auto& n : nodes)
        byNode.emplace(n.node, &n);
    std::vector<std::string> out;
    auto visit = [&](auto& self, const NodeSnapshot& n, int depth) -> void {
        std::string line(std::size_t(depth), ' ');
        for (const auto& name : kRead)
            line += show(n.find(name)) + " | ";
        out.push_back(line);
        for (const auto& child : n.children) {
            auto it = byNode.find(child);
            if (it == byNode.end()) {
                out.push_back("unread child below: " + line);
                continue;
            }
            auto frame = clippedFrameOf(*it->second);
            if (frame && frame->intersects(clip))
                self(self, *it->second, depth + 1);
        }
    };
    if (!nodes.empty())
        visit(visit, nodes.front(), 0);
    return out;
}

struct Reads {
    std::string failure;
    std::vector<NodeSnapshot> full, clipped;
    Rect clip;
};

Reads readBoth() {
    Reads r;
    auto made = AtspiBackend::create();
    if (!made) {
        r.failure = "no accessibility bus";
        return r;
    }
    auto& ax = **made;
    PrefetchSpec spec;
    spec.attributes = kRead;
    // The web area, once the middle of the page is in view.
    std::optional<NodeHandle> area;
    std::string seen;
    const bool ready = kv::test::eventually(
        [&] {
            auto app = ax.application(getpid());
            if (!app)
                return false;
            auto nodes = ax.prefetchSubtree(*app, spec);
            if (!nodes)
                return false;
            area.reset();
            bool middle = false;
            for (const auto& n : *nodes) {
                if (show(n.find("AXRole")) == "AXWebArea" && clippedFrameOf(n)) {
                    area = n.node;
                    // What is in view: the window holding the web area (a scrolled web area
                    // reports the document's origin with the view's size).
                    for (int up = n.parentIndex; up >= 0; up = (*nodes)[std::size_t(up)].parentIndex)
                        if (show((*nodes)[std::size_t(up)].find("AXRole")) == "AXWindow")
                            if (auto window = clippedFrameOf((*nodes)[std::size_t(up)]))
                                r.clip = *window;
                }
                if (says(n, "Section 15") && clippedFrameOf(n) && area) {
                    middle = clippedFrameOf(n)->intersects(r.clip);
                    seen =
                        kv::platform::toString(*clippedFrameOf(n)) + " in " + kv::platform::toString(r.clip);
                }
            }
            return area && middle;
        },
        30s);
    if (!ready) {
        r.failure = "section 15 never came into view: " + seen;
        return r;
    }
    auto full = ax.prefetchSubtree(*area, spec);
    spec.clip = r.clip;
    auto clipped = ax.prefetchSubtree(*area, spec);
    if (!full || !clipped) {
        r.failure = "a read failed";
        return r;
    }
    r.full = std::move(*full);
    r.clipped = std::move(*clipped);
    return r;
}

class ClippedTreeReadDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kv::test::startWebPageLoop(); }
};

TEST_F(ClippedTreeReadDesktopTest, AClippedReadLeavesOutOnlyWhatThePruningWalkNeverVisits) {
    KV_REQUIRE_DESKTOP();
    kv::test::StubServer::Options options;
    options.staticDir = kv::test::sourceDir() / "tests" / "fixtures" / "pages";
    kv::test::StubServer stub(options);
    auto window = std::make_unique<kv::app::BrowserWindow>();
    window->show();
    ASSERT_TRUE(kv::test::loadPage(*window, stub.url("/pages/long.html")));
    webkit_web_view_evaluate_javascript(window->webView(),
                                        "document.getElementById('section-15').scrollIntoView();", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    const Reads r = onWorker(readBoth);
    ASSERT_TRUE(r.failure.empty()) << r.failure;
    RecordProperty("clip", kv::platform::toString(r.clip));

    const auto full = visited(r.full, r.clip);
    const auto clipped = visited(r.clipped, r.clip);
    EXPECT_EQ(clipped, full);
    const auto mentions = [&](const std::string& text) {
        for (const auto& line : clipped)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(mentions("This is section 15 of 30")) << "the text in view comes with its runs";
    EXPECT_FALSE(mentions("This is section 1 of 30")) << "the top of the page is out of view";
    EXPECT_LT(r.clipped.size(), r.full.size()) << "the clipped read left the runs out of view unread";

    window.reset();
    onWorker([] { return true; });
}

} // namespace
