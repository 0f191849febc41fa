// Our browser window, in this process on the GTK main loop, loads loopback pages from the stub server
// with the web process sandbox on, and page JavaScript reads their titles back.

#include "app/shell/BrowserWindow.h"
#include "platform/core/MainActor.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `timeout` passes; true when it holds.
bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    bool expired = false;
    const guint timer = g_timeout_add(
        guint(timeout.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    return done();
}

// Load progress of one navigation, fed by the web view's signals.
struct LoadWatch {
    bool finished = false;
    std::string failure;

    static void onChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<LoadWatch*>(self)->finished = true;
    }
    static gboolean onFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
        static_cast<LoadWatch*>(self)->failure = std::string(uri) + ": " + error->message;
        return FALSE;
    }
};

// The result of a script run in the page, as text; empty with `error` set when it failed.
struct ScriptResult {
    bool done = false;
    std::optional<std::string> value;
    std::string error;
};

void onScriptFinished(GObject* view, GAsyncResult* result, gpointer data) {
    auto* out = static_cast<ScriptResult*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        gchar* text = jsc_value_to_string(value);
        out->value = text ? text : "";
        g_free(text);
        g_object_unref(value);
    } else {
        out->error = error ? error->message : "no value";
        g_clear_error(&error);
    }
    out->done = true;
}

// The command names of this process's direct children.
std::vector<std::string> childCommands() {
    std::vector<std::string> names;
    const std::string parent = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": comm may hold spaces, so split at the last ')'.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == parent)
            names.push_back(line.substr(open + 1, close - open - 1));
    }
    return names;
}

class FirstWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!kv::test::missingDesktopPieces().empty())
            return; // each test reports it through KV_REQUIRE_DESKTOP
        gtk_init(nullptr, nullptr);
        Gtk::Main::init_gtkmm_internals();
        kv::platform::MainActor::adoptCurrentThread();
        // Web content runs in the sandboxed web process, in tests too. This must come before the
        // first web process starts.
        webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    }
};

TEST_F(FirstWindow, LoadsLoopbackPagesAndReadsTheirTitlesThroughPageScript) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(webkit_web_context_get_sandbox_enabled(webkit_web_context_get_default()));
    kv::test::StubServer::Options options;
    options.staticDir = kv::test::sourceDir() / "tests" / "fixtures" / "pages";
    kv::test::StubServer stub(options);

    auto window = std::make_unique<kv::app::BrowserWindow>();
    window->show();
    WebKitWebView* view = window->webView();
    LoadWatch watch;
    g_signal_connect(view, "load-changed", G_CALLBACK(LoadWatch::onChanged), &watch);
    g_signal_connect(view, "load-failed", G_CALLBACK(LoadWatch::onFailed), &watch);

    struct Case {
        const char* page;
        const char* title;
    };
    const Case cases[] = {
        {"index.html", "Fixture Pages"},      {"table.html", "Quarterly Sales"},
        {"cookie-banner.html", "Daily News"}, {"login.html", "Sign In - Example Account"},
        {"long.html", "Long Page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        watch = {};
        const std::string url = stub.url(std::string("/pages/") + c.page);
        window->load(url);
        ASSERT_TRUE(runMainLoopUntil([&] { return watch.finished; }, 30s)) << "no load finished for " << url;
        ASSERT_EQ(watch.failure, "");
        // The page was rendered by a web process inside bubblewrap, not by an unconfined one.
        const auto children = childCommands();
        EXPECT_NE(std::find(children.begin(), children.end(), "bwrap"), children.end())
            << "no sandboxed web process among this process's children";
        EXPECT_EQ(webkit_web_view_get_uri(view), url);

        ScriptResult title;
        webkit_web_view_evaluate_javascript(view, "document.title", -1, nullptr, nullptr, nullptr,
                                            onScriptFinished, &title);
        ASSERT_TRUE(runMainLoopUntil([&] { return title.done; }, 10s)) << "the page script never answered";
        ASSERT_TRUE(title.value) << title.error;
        EXPECT_EQ(*title.value, c.title);
        // The window shows the page's title before its own name (the title arrives on its own).
        const std::string windowTitle = std::string(c.title) + " — Kevolta";
        runMainLoopUntil([&] { return window->get_title() == windowTitle; }, 5s);
        EXPECT_EQ(window->get_title(), windowTitle);
    }
    g_signal_handlers_disconnect_by_data(view, &watch);
    window.reset();
    runMainLoopUntil([] { return false; }, 100ms); // lets the web process wind down
}

} // namespace
