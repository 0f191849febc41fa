// The table primitives on a loopback HTML table shown in our own browser window, read through the
// real accessibility bus. The window lives on this process's GTK main loop, so the primitives run
// on a worker thread (reading our own process from the main thread would wait on itself) while
// the test keeps the main loop turning.

#include "agent/ActionSpace/Primitives/AttributePrimitives.h"
#include "agent/ActionSpace/Primitives/CellPrimitives.h"
#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/element/DesktopApplications.h"
#include "app/shell/BrowserWindow.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/core/MainActor.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace kv::agent;
using kv::agent::test::outcomeOf;

// Each pass checks the condition, then dispatches at most one round of pending main loop work
// without blocking; only when nothing was pending does it sleep 5 ms, so a busy page is served at
// full speed. The condition runs on the calling thread and is asked repeatedly, so it has to be
// cheap and repeatable.
bool runWebLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(5ms), true);
    // Asked once more, so a condition that came true in the last pass before the deadline still
    // counts.
    return done();
}

// Runs work on a worker thread while the main loop keeps turning; its result.
template <class F> auto offMainThread(F work, std::chrono::milliseconds timeout = 60s) {
    // The explicit async policy matters: a deferred future never reports ready, and its work would
    // then run inside get() on the main thread.
    auto future = std::async(std::launch::async, std::move(work));
    // The timeout bounds only the turning of the loop. Work has to end by itself within it,
    // because get() then waits without dispatching anything; get() also rethrows what the work
    // threw.
    runWebLoopUntil([&] { return future.wait_for(0ms) == std::future_status::ready; }, timeout);
    return future.get();
}

std::vector<std::string> textsOf(const Value& value) {
    std::vector<std::string> out;
    // A value that is no list gives an empty result, while an entry that is no text keeps its
    // place, so the size still equals the number of entries.
    if (const List* list = value.list())
        for (const auto& item : *list)
            out.push_back(item.string() ? *item.string() : "<not text>");
    return out;
}

class PrimitivesWeb : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. It leaves early without a desktop because gtk_init
    // ends the whole process when it can't open a display.
    static void SetUpTestSuite() {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        gtk_init(nullptr, nullptr);
        Gtk::Main::init_gtkmm_internals();
        kv::platform::MainActor::adoptCurrentThread();
        // WebKit wants the sandbox chosen before the context starts its first web process, hence
        // here and not in the test.
        webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    }
};

// The rows of the page's table: depth-first from the element, rows whose cells hold text.
void collectRows(const UIElement& element, int depth, std::vector<UIElement>& rows) {
    // The walk stops at a row, so rows of a table nested in a cell are not listed.
    if (element.role() == "AXRow") {
        rows.push_back(element);
        return;
    }
    // Checked after the role, so a row at depth 31 is still collected, but nothing below that
    // depth is visited.
    if (depth > 30)
        return;
    for (const auto& child : element.children())
        collectRows(child, depth + 1, rows);
}

TEST_F(PrimitivesWeb, CellsOfALoopbackTable) {
    KV_REQUIRE_DESKTOP();
    kv::test::StubServer::Options options;
    options.staticDir = kv::test::sourceDir() / "tests" / "fixtures" / "pages";
    kv::test::StubServer stub(options);

    auto window = std::make_unique<kv::app::BrowserWindow>();
    window->show();
    bool finished = false;
    // Connected before load() so the finish can't be missed. The handler runs in main loop
    // dispatch on this same thread, so a plain bool is enough.
    g_signal_connect(window->webView(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(flag) = true;
                     }),
                     &finished);
    window->load(stub.url("/pages/table.html"));
    ASSERT_TRUE(runWebLoopUntil([&] { return finished; }, 30s));

    std::shared_ptr<kv::platform::AccessibilityBackend> ax =
        offMainThread([]() -> std::shared_ptr<kv::platform::AccessibilityBackend> {
            auto created = kv::platform::AtspiBackend::create();
            // A failed creation becomes a null pointer, which the assertion after the call reports
            // on the main thread.
            if (!created)
                return nullptr;
            return std::move(*created);
        });
    ASSERT_TRUE(ax);
    KnownElements known;
    PrimitiveEnvironment env;
    env.resolveElement = known.resolver();

    // The row whose cells read North, 120, 135, 150, found with the cell primitives themselves.
    struct Found {
        std::vector<std::string> values;
        std::vector<std::string> frames;
        std::string error;
    };
    // The lambda shares the test's locals by reference; the main thread only turns the loop until
    // the result is in, so it doesn't touch them meanwhile.
    Found found = offMainThread([&]() -> Found {
        // A finished load doesn't promise a complete accessible tree, so the search repeats, for
        // 15 s, well inside the 60 s of offMainThread.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto app = ax->application(getpid());
            if (app) {
                // An application that does not answer at all will not answer on the next try.
                auto role = ax->attribute(*app, "AXRole");
                if (!role && role.error() == kv::platform::AxError::cannotComplete)
                    return Found{
                        {}, {}, "our own application does not answer accessibility reads: cannotComplete"};
            }
            std::vector<UIElement> rows;
            if (app)
                collectRows(UIElement(ax, *app), 0, rows);
            for (const auto& row : rows) {
                // Row and cells are registered first, since the primitives get them as values and
                // look the elements up through env's resolver.
                known.add(row);
                known.add(row.children());
                auto cells = getCellsPrimitive({{"row", elementValue(row)}}, env);
                // Passing this check also guarantees four values below, so front() is never called
                // on an empty vector.
                if (!cells || !cells->list() || cells->list()->size() != 4)
                    continue;
                std::vector<std::string> values;
                for (const auto& cell : *cells->list()) {
                    auto value = getCellValuePrimitive({{"cell", cell}}, env);
                    values.push_back(value && value->string() ? *value->string() : "<none>");
                }
                if (values.front() != "North")
                    continue;
                // The cell list goes in unchanged, so frames and values describe the same row.
                auto lines = outcomeOf(getAttributesOfElementsPrimitive(
                    {{"elements", *cells}, {"attributes", Value(List::strings({"frame"}))}}, env));
                if (!lines)
                    return Found{values, {}, "no outcome from GetAttributesOfElements"};
                return Found{values, textsOf(lines->returnValue()), ""};
            }
            std::this_thread::sleep_for(200ms);
        }
        // Reached only when the time ran out: the tree as it stands now goes into the error, cut
        // to 6000 characters.
        std::string tree;
        if (auto app = ax->application(getpid())) {
            auto role = ax->attribute(*app, "AXRole");
            tree = "application role: " +
                   (role ? kv::platform::debugText(*role) : kv::platform::toString(role.error())) + "\n";
            flatTreeDescription(UIElement(ax, *app), 0, 30, false, tree);
        } else {
            tree = "no accessible application for this process: " + kv::platform::toString(app.error());
        }
        return Found{{}, {}, "no table row reading North in:\n" + tree.substr(0, 6000)};
    });
    // Checked first, so a failed search shows its reason and not just empty vectors.
    ASSERT_EQ(found.error, "");
    EXPECT_EQ(found.values, (std::vector<std::string>{"North", "120", "135", "150"}));
    ASSERT_EQ(found.frames.size(), 4u);
    // Starts below zero so that a first cell at x = 0 passes.
    double lastX = -1;
    for (const auto& frame : found.frames) {
        // stod reads the leading number and ignores the rest, so the frame's text has to begin
        // with x. Positions 0, 90, 180, 270 pass; a repeated 90 fails.
        double x = std::stod(frame);
        EXPECT_GT(x, lastX) << "cells left to right: " << frame;
        lastX = x;
    }

    window.reset();
    // The condition is never true, so the loop turns for the full 100 ms and dispatches what the
    // window's destruction left pending.
    runWebLoopUntil([] { return false; }, 100ms);
}

} // namespace
