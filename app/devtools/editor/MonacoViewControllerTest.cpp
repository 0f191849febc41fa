// The editor controller without its web view: the answers a creation script is made from, page
// messages reaching the delegate, and the marker notification's user info.

#include "app/devtools/editor/MonacoViewController.h"
#include "app/devtools/editor/MonacoNotifications.h"
#include "app/services/Logger.h"
#include "app/ui/fake/FakeAppearance.h"
#include "platform/core/MainActor.h"
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <any>
#include <vector>

namespace kv::app {
namespace {

// Answers with the editor's defaults except the theme, and records what the page reports.
class RecordingDelegate final : public MonacoViewControllerDelegate {
public:
    // Read again at each question, so a test may set it before or after attaching the delegate.
    // Empty means no fixed theme, and the controller then follows the appearance.
    std::optional<EditorTheme> theme;
    std::vector<std::string> texts;
    // Keeps the flag of each report, so a test can check both how many arrived and what they
    // carried.
    std::vector<bool> enterKeys;

    std::string editorText(MonacoViewController&) override { return ""; }
    std::optional<SyntaxHighlight> editorSyntax(MonacoViewController&) override { return std::nullopt; }
    bool editorMinimap(MonacoViewController&) override { return true; }
    bool editorScrollbar(MonacoViewController&) override { return true; }
    bool editorSmoothCursor(MonacoViewController&) override { return false; }
    CursorBlink editorCursorBlink(MonacoViewController&) override { return CursorBlink::blink; }
    int editorFontSize(MonacoViewController&) override { return 12; }
    std::optional<EditorTheme> editorTheme(MonacoViewController&) override { return theme; }
    void editorTextDidChange(MonacoViewController&, const std::string& text) override {
        texts.push_back(text);
    }
    void editorEnterKeyPressed(MonacoViewController&, bool pressed) override { enterKeys.push_back(pressed); }
};

// The controller is declared last because it is made from the two services above it: members are
// built in order and destroyed in reverse, so the services exist before it and outlive it. No test
// here calls loadView, so webView stays null.
struct ControllerFixture {
    NotificationCenter notifications;
    FakeAppearance appearance;
    MonacoViewController controller{{notifications, appearance}};
};

TEST(MonacoViewController, WithoutADelegateTheEditorOpensEmptyWithItsDefaults) {
    ControllerFixture f;
    test::expectGolden("editor/creation-no-delegate.js", creationScript(f.controller.currentOptions()));
}

// A theme from the delegate decides, and the appearance counts only when the delegate gives none.
// With dark fixed and a light appearance the options say dark; with nothing fixed and a dark
// appearance they say dark too, this time taken from the appearance.
TEST(MonacoViewController, AFixedThemeWinsOverTheAppearance) {
    struct Case {
        const char* name;
        std::optional<EditorTheme> fixed;
        Appearance appearance;
        EditorTheme expected;
    };
    const Case cases[] = {
        {"following a light appearance", std::nullopt, Appearance::light, EditorTheme::light},
        {"following a dark appearance", std::nullopt, Appearance::dark, EditorTheme::dark},
        {"dark fixed in a light appearance", EditorTheme::dark, Appearance::light, EditorTheme::dark},
        {"light fixed in a dark appearance", EditorTheme::light, Appearance::dark, EditorTheme::light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps the appearance set by one row from reaching the next.
        ControllerFixture f;
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->theme = c.fixed;
        f.controller.delegate = delegate;
        f.appearance.set(c.appearance);
        EXPECT_EQ(f.controller.currentOptions().theme, c.expected);
        // The options alone would not show that the theme reaches the page, so the script is
        // searched as well. The search includes the quotes and the trailing comma, so a change in
        // how creationScript lays out this line fails here.
        EXPECT_NE(creationScript(f.controller.currentOptions())
                      .find(std::string("theme: \"") + std::string(scriptName(c.expected)) + "\","),
                  std::string::npos);
    }
}

// The body must be complete, padded Base64 of valid UTF-8, or there is no text at all. The good
// rows cover each padding length: "let x = 1" is nine bytes and needs none, "é漢 x\n" is 2 + 3 + 1
// + 1 + 1 = 8 bytes and needs one letter, "a" is one byte and needs two. An empty body is a valid
// empty text, which differs from nullopt. The last two rows are well-formed Base64, so only the
// UTF-8 check can refuse them.
TEST(MonacoViewController, DecodesOnlyStrictBase64OfUtf8) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"ASCII", "bGV0IHggPSAx", "let x = 1"},
        {"beyond ASCII", "w6nmvKIgeAo=", "é漢 x\n"},
        {"two padding letters", "YQ==", "a"},
        {"empty", "", ""},
        {"missing padding", "YQ", std::nullopt},
        {"a blank inside", "bGV0 IHggPSAx", std::nullopt},
        {"a trailing line break", "YQ==\n", std::nullopt},
        {"the URL-safe alphabet", "-_-_", std::nullopt},
        {"padding inside", "YQ==YQ==", std::nullopt},
        {"three padding letters", "Y===", std::nullopt},
        {"not UTF-8", "/w==", std::nullopt},
        {"a lone surrogate's UTF-8 form", "7aCA", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeEditorText(c.body), c.text);
    }
}

// Calls the handlers directly with message names and bodies, in place of a page. The two are of
// the same type, so the message name is what separates a text report from an enter key.
TEST(MonacoViewController, PageMessagesReachTheDelegate) {
    ControllerFixture f;
    UpdateTextScriptHandler updateText(f.controller);
    UpdateTextScriptHandler enterKey(f.controller);
    ScopedLoggerCapture log;

    // Without a delegate every message is dropped.
    updateText.receive("updateText", "YQ==");
    enterKey.receive("enterKeyPressed", "Enter key pressed");
    // Dropping a message for want of a delegate is not an error, so nothing may be logged up to
    // here. The later check of the error lines relies on this too.
    EXPECT_TRUE(log.lines().empty());

    auto delegate = std::make_shared<RecordingDelegate>();
    f.controller.delegate = delegate;
    updateText.receive("updateText", "w6nmvKIgeAo=");
    // A body that does not decode and a body that is absent each log one error and report no text,
    // so the text already recorded stays the only one.
    updateText.receive("updateText", "not base 64!");
    updateText.receive("updateText", std::nullopt);
    // The enter key counts whatever its body is: the message without one is reported as true just
    // like the next, and adds no error line.
    enterKey.receive("enterKeyPressed", std::nullopt);
    enterKey.receive("enterKeyPressed", "Enter key pressed");
    EXPECT_EQ(delegate->texts, std::vector<std::string>{"é漢 x\n"});
    EXPECT_EQ(delegate->enterKeys, (std::vector<bool>{true, true}));
    // Exactly two errors, both from the text handler; a third would mean that the enter key's
    // missing body was refused.
    EXPECT_EQ(log.texts(LogLevel::error),
              (std::vector<std::string>{"Unexpected message body", "Unexpected message body"}));
}

TEST(MonacoViewController, ErrorMarkersNeedAnIntegerLineAndATextMessage) {
    struct Case {
        const char* name;
        UserInfo userInfo;
        std::optional<ErrorMarker> marker;
    };
    const Case cases[] = {
        {"int line", {{"line", 3}, {"message", std::string("a`b")}}, ErrorMarker{3, "a`b"}},
        {"64-bit line",
         {{"line", std::int64_t{1} << 40}, {"message", std::string("m")}},
         ErrorMarker{std::int64_t{1} << 40, "m"}},
        {"line as text", {{"line", std::string("3")}, {"message", std::string("m")}}, std::nullopt},
        {"line as a real number", {{"line", 3.0}, {"message", std::string("m")}}, std::nullopt},
        {"no line", {{"message", std::string("m")}}, std::nullopt},
        {"no message", {{"line", 3}}, std::nullopt},
        {"message not a string", {{"line", 3}, {"message", 7}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorMarkerFrom({std::string(monacoShowErrorMessageNotification), c.userInfo}), c.marker);
    }

    // What the poster sends is what the observer reads.
    platform::MainActor::adoptCurrentThread();
    NotificationCenter notifications;
    // Declared before the observation whose callback writes to it by reference, so it is destroyed
    // after it.
    std::optional<ErrorMarker> heard;
    auto observation = notifications.addObserver(std::string(monacoShowErrorMessageNotification),
                                                 [&](const Notification& n) { heard = errorMarkerFrom(n); });
    showMonacoErrorMessage(notifications, 12, "unexpected token");
    // No main loop turns between the post and this check, so the observer must have run inside the
    // call.
    EXPECT_EQ(heard, (ErrorMarker{12, "unexpected token"}));
}

} // namespace
} // namespace kv::app
