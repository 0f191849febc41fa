// The prompt-code editor in a window of this process, driven with real keys: typed text reaches the
// owner's binding, the enter key's rewrite replaces the text in the open editor, an error marker is
// shown as written, and the theme follows the dark preference.

#include "app/devtools/editor/MonacoNotifications.h"
#include "app/devtools/editor/PromptCodeEditorView.h"
#include "app/services/Logger.h"
#include "app/services/NotificationCenter.h"
#include "app/ui/Appearance.h"
#include "app/ui/testing/KitTestSession.h"
#include "app/ui/testing/PageFunction.h"
#include "platform/core/WorkQueue.h"
#include "platform/input/TextTyper.h"
#include "platform/input/linux/X11InputSink.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"

#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <iostream>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// How long a step may take before the test calls it hung: the editor's page runs in a web process
// that a busy machine serves slowly.
constexpr auto kHangGuard = 30s;

// The text of what a function body run in the page returns, or nothing when it fails.
std::optional<std::string> pageText(WebKitWebView* view, const char* body) {
    return testing::callPageFunction(view, body, {.guard = kHangGuard});
}

// Turns the main loop until the page's answer to `body` is `expected`.
bool pageShows(WebKitWebView* view, const char* body, const std::string& expected,
               std::chrono::milliseconds timeout = kHangGuard) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pageText(view, body) == expected)
            return true;
        testing::serveFor(20ms);
    }
    return false;
}

void saveScreenshot(Gtk::Window& window, const std::string& name) {
    const auto dir = kv::test::artefactDir();
    GdkWindow* gdkWindow = window.get_window()->gobj();
    auto pixbuf = platform::adoptGObject(gdk_pixbuf_get_from_window(
        gdkWindow, 0, 0, gdk_window_get_width(gdkWindow), gdk_window_get_height(gdkWindow)));
    ASSERT_TRUE(pixbuf);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), (dir / (name + ".png")).c_str(), "png", nullptr, nullptr));
}

constexpr const char* editorValue = "return editor.current ? editor.current.getValue() : null;";
constexpr const char* themeOfEditor =
    "var node = document.querySelector('.monaco-editor');"
    "return node ? (node.classList.contains('vs-dark') ? 'vs-dark' : 'vs') : null;";
constexpr const char* linesText =
    "var lines = document.querySelector('.view-lines'); return lines ? lines.textContent : null;";

TEST(PromptCodeEditorDesktop, TypingRewritingMarkersAndTheme) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(testing::startKitSession());
    GtkAppearance::preferDark(false);
    testing::serveFor(20ms);
    ScopedLoggerCapture log;
    NotificationCenter notifications;
    platform::Published<std::string> text(std::string("let x = 1"));
    int rewrites = 0;
    PromptCodeEditor description(text, [&](std::string current, PromptCodeEditor::RewriteReply reply) {
        ++rewrites;
        reply("// rewritten\n" + current);
    });

    Gtk::Window window;
    window.set_default_size(720, 420);
    const auto start = std::chrono::steady_clock::now();
    PromptCodeEditorView editor(description.syntax(SyntaxHighlight::kevoltaPrompt()).fontSize(16),
                                {notifications, testing::sessionAppearance()});
    window.add(editor);
    window.show_all();
    window.present();
    WebKitWebView* view = editor.controller().webView();
    // A new web process and the editor library's first run: seconds on a busy machine.
    ASSERT_TRUE(
        testing::serveUntil([&] { return log.contains("evaluateJavascript success: true"); }, kHangGuard))
        << "the editor was never made";
    const auto ready =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "editor ready after " << ready.count() << " ms\n";
    EXPECT_TRUE(pageShows(view, editorValue, "let x = 1"));
    ASSERT_TRUE(testing::serveUntil([&] { return window.property_is_active().get_value(); }, kHangGuard));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    testing::serveFor(50ms);

    // Real keys, typed from a worker while the main loop serves the page.
    auto sink = platform::X11InputSink::open();
    ASSERT_TRUE(sink) << toString(sink.error());
    platform::WorkQueue typing({.name = "editor-typing"});
    auto keys = [&](std::function<platform::InputResult<>()> press) {
        std::promise<platform::InputResult<>> done;
        auto result = done.get_future();
        typing.post([&](const platform::CancellationToken&) { done.set_value(press()); });
        testing::serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, kHangGuard);
        return result.get();
    };
    const auto typed = keys([&] {
        platform::TextTyper typer(**sink, nullptr, {.pasteFallback = platform::PasteFallback::never});
        return typer.type("é漢 x");
    });
    ASSERT_TRUE(typed) << toString(typed.error());
    ASSERT_TRUE(testing::serveUntil([&] { return text.get() == "é漢 xlet x = 1"; }, kHangGuard))
        << text.get();

    // The hook sees the text before the enter key's line break; its answer is what the editor shows.
    // Escape first closes the word suggestions, which would take the enter key for themselves.
    const auto press = [&](unsigned symbol) {
        return keys([&]() -> platform::InputResult<> {
            if (auto down = (*sink)->keyDown(platform::Keysym(symbol)); !down)
                return down;
            return (*sink)->keyUp(platform::Keysym(symbol));
        });
    };
    // The suggestions can open late on a busy machine and take a first Return (accepting the word as
    // it stands): then Escape and Return go again.
    for (int attempt = 0; attempt < 3 && rewrites == 0; ++attempt) {
        ASSERT_TRUE(press(XK_Escape));
        testing::serveFor(100ms);
        ASSERT_TRUE(press(XK_Return));
        testing::serveUntil([&] { return rewrites > 0; }, 3s);
    }
    EXPECT_EQ(rewrites, 1);
    const std::string rewritten = "// rewritten\né漢 xlet x = 1";
    ASSERT_TRUE(pageShows(view, editorValue, rewritten))
        << pageText(view, editorValue).value_or("(none)") << " rewrites " << rewrites << " binding "
        << text.get() << [&] {
               std::string all;
               for (const auto& line : log.lines())
                   all += "\n" + line.text;
               return all;
           }();
    EXPECT_EQ(text.get(), rewritten);
    EXPECT_EQ(rewrites, 1);

    // The marker's text reaches the page as data: no template or expression in it runs.
    showMonacoErrorMessage(notifications, 1, "a`b${1+1}");
    const auto marked = [&] {
        return pageText(view, linesText).value_or("").find("a`b${1+1}") != std::string::npos;
    };
    ASSERT_TRUE(testing::serveUntil(marked, kHangGuard)) << pageText(view, linesText).value_or("(none)");
    EXPECT_EQ(pageText(view, editorValue), rewritten);
    saveScreenshot(window, "editor-light-with-marker");

    ASSERT_TRUE(pageShows(view, themeOfEditor, "vs"));
    GtkAppearance::preferDark(true);
    EXPECT_TRUE(pageShows(view, themeOfEditor, "vs-dark"));
    testing::serveFor(100ms);
    saveScreenshot(window, "editor-dark");
    GtkAppearance::preferDark(false);
    EXPECT_TRUE(pageShows(view, themeOfEditor, "vs"));
    EXPECT_FALSE(log.contains("Javascript Error")) << "a script failed in the page";
}

// The library's own syntaxes come from its package: the page loads the language's module when the
// editor first uses it, and the text is coloured by it.
TEST(PromptCodeEditorDesktop, TheLibrarysOwnSyntaxesLoad) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(testing::startKitSession());
    ScopedLoggerCapture log;
    NotificationCenter notifications;
    struct Case {
        const SyntaxHighlight& syntax;
        const char* text;
        const char* postfix; // of the language's token types
    };
    const Case cases[] = {
        {SyntaxHighlight::cpp(), "int x;", ".cpp"},
        {SyntaxHighlight::swift(), "let x = 1", ".swift"},
        {SyntaxHighlight::systemVerilog(), "module m; endmodule", ".sv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.syntax.title);
        platform::Published<std::string> text{std::string(c.text)};
        PromptCodeEditor description(text, {});
        Gtk::Window window;
        window.set_default_size(480, 240);
        PromptCodeEditorView editor(description.syntax(c.syntax),
                                    {notifications, testing::sessionAppearance()});
        window.add(editor);
        window.show_all();
        window.present();
        WebKitWebView* view = editor.controller().webView();
        const std::string probe = "var m = editor.current && editor.current.getModel();"
                                  "if (!m) return null;"
                                  "var t = monaco.editor.tokenize(m.getValue(), m.getLanguageId());"
                                  "return m.getLanguageId() + ' ' + (t[0] && t[0][0] ? t[0][0].type : '');";
        // The first word is a keyword of the language once its module has loaded.
        const std::string keyword = std::string(c.syntax.languageId()) + " keyword";
        const auto coloured = [&] {
            const auto answer = pageText(view, probe.c_str());
            return answer && answer->starts_with(keyword) && answer->ends_with(c.postfix);
        };
        EXPECT_TRUE(testing::serveUntil(coloured, kHangGuard))
            << pageText(view, probe.c_str()).value_or("(none)");
        testing::serveFor(500ms); // the coloured text's first frame
        saveScreenshot(window, "editor-syntax-" + std::string(c.syntax.languageId()));
    }
    EXPECT_FALSE(log.contains("Javascript Error")) << "a script failed in the page";
}

} // namespace
} // namespace kv::app
