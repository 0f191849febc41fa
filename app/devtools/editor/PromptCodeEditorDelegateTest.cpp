// The editor view's delegate: the copy of the description it answers from, the text binding, and
// the rewrite hook run on the enter key.

#include "app/devtools/editor/PromptCodeEditorDelegate.h"
#include "app/ui/fake/FakeAppearance.h"
#include "platform/core/MainActor.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <vector>

namespace kv::app {
namespace {

// Runs the tasks that are ready on the default main context without waiting for more. The loop
// goes on until a turn dispatches nothing, so a task posted by another task, such as the write
// that follows a hook's reply, runs in the same call.
void runMainLoopTasks() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

struct DelegateFixture {
    DelegateFixture() { platform::MainActor::adoptCurrentThread(); }

    NotificationCenter notifications;
    FakeAppearance appearance;
    // Held by a shared_ptr because the delegate takes a weak_ptr to it. This is the fixture's only
    // strong reference, so resetting it destroys the controller.
    std::shared_ptr<MonacoViewController> controller =
        std::make_shared<MonacoViewController>(EditorServices{notifications, appearance});
    platform::Published<std::string> text{std::string("draft")};

    // Ties the two both ways: the delegate gets a weak reference to the controller, and the
    // controller shares ownership of the delegate.
    std::shared_ptr<PromptCodeEditorDelegate> attach(const PromptCodeEditor& description) {
        auto delegate = std::make_shared<PromptCodeEditorDelegate>(description, controller);
        controller->delegate = delegate;
        return delegate;
    }
};

// Each option is set to something other than its default, for example size 15 where the default is
// 12, so an answer taken from the defaults cannot pass.
TEST(PromptCodeEditorDelegate, AnswersFromTheDescriptionAsItWasWhenMade) {
    DelegateFixture f;
    PromptCodeEditor description(f.text);
    description = description.syntax(SyntaxHighlight{"Tiny", "return {};"})
                      .minimap(false)
                      .scrollbar(false)
                      .smoothCursor(true)
                      .cursorBlink(CursorBlink::expand)
                      .fontSize(15)
                      .theme(EditorTheme::dark);
    f.attach(description);
    // Changes only the test's own variable; the delegate's copy still says 15 and dark.
    description = description.fontSize(30).theme(EditorTheme::light);
    // The text is the exception to the copy: the description holds a pointer to it, so the new
    // value is seen.
    f.text.set("current");

    const auto options = f.controller->currentOptions();
    EXPECT_EQ(options.text, "current");
    EXPECT_EQ(options.syntax, (SyntaxHighlight{"Tiny", "return {};"}));
    EXPECT_FALSE(options.minimap);
    EXPECT_FALSE(options.verticalScrollbar);
    EXPECT_TRUE(options.smoothCursor);
    EXPECT_EQ(options.cursorBlink, CursorBlink::expand);
    EXPECT_EQ(options.fontSize, 15);
    EXPECT_EQ(options.theme, EditorTheme::dark);
}

TEST(PromptCodeEditorDelegate, PageTextLandsInTheBinding) {
    DelegateFixture f;
    auto delegate = f.attach(PromptCodeEditor(f.text));
    // The main loop is not turned afterwards, so the write must happen within this call.
    delegate->editorTextDidChange(*f.controller, "é漢 x");
    EXPECT_EQ(f.text.get(), "é漢 x");
}

// In the first row the key is pressed while the text is "draft", the text then becomes "edited
// meanwhile", and the hook still receives "draft". Its answer "rewritten" overwrites the edit.
// With no answer the edit stays, and with a false flag the hook never runs.
TEST(PromptCodeEditorDelegate, TheEnterKeyRunsTheRewriteInALaterTask) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        bool pressed;
        std::vector<std::string> hookSaw;
        std::string textAfter;
    };
    const Case cases[] = {
        {"a rewrite replaces the text, including an edit made meanwhile",
         "rewritten",
         true,
         {"draft"},
         "rewritten"},
        {"no answer keeps the text", std::nullopt, true, {"draft"}, "edited meanwhile"},
        {"a false flag runs nothing", "rewritten", false, {}, "edited meanwhile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DelegateFixture f;
        std::vector<std::string> hookSaw;
        auto delegate =
            f.attach(PromptCodeEditor(f.text, [&](std::string text, PromptCodeEditor::RewriteReply reply) {
                hookSaw.push_back(text);
                // Answers from inside the hook, which the delegate must accept as well as a later
                // answer.
                reply(c.answer);
            }));
        delegate->editorEnterKeyPressed(*f.controller, c.pressed);
        EXPECT_TRUE(hookSaw.empty()) << "the hook ran before the page's message was answered";
        f.text.set("edited meanwhile");
        // One call covers both steps, the hook's task and the write that its reply posts.
        runMainLoopTasks();
        EXPECT_EQ(hookSaw, c.hookSaw);
        EXPECT_EQ(f.text.get(), c.textAfter);
    }
}

// The task is still posted when there is no hook; it has to notice the empty function and return,
// since calling one throws.
TEST(PromptCodeEditorDelegate, WithoutAHookTheEnterKeyChangesNothing) {
    DelegateFixture f;
    auto delegate = f.attach(PromptCodeEditor(f.text));
    delegate->editorEnterKeyPressed(*f.controller, true);
    runMainLoopTasks();
    EXPECT_EQ(f.text.get(), "draft");
}

// Rewrites are neither queued nor cancelled by newer ones. The second press answers first and
// gives "second"; the first press answers afterwards and its "first" replaces that, so the last
// answer wins and not the last key press.
TEST(PromptCodeEditorDelegate, OverlappingRewritesWriteInTheOrderTheyAnswer) {
    DelegateFixture f;
    std::vector<PromptCodeEditor::RewriteReply> pending;
    auto delegate = f.attach(PromptCodeEditor(f.text, [&](std::string, PromptCodeEditor::RewriteReply reply) {
        pending.push_back(std::move(reply));
    }));
    delegate->editorEnterKeyPressed(*f.controller, true);
    delegate->editorEnterKeyPressed(*f.controller, true);
    runMainLoopTasks();
    // Stops the test here if a reply is missing, since the lines below index both.
    ASSERT_EQ(pending.size(), 2u);
    pending[1]("second");
    runMainLoopTasks();
    EXPECT_EQ(f.text.get(), "second");
    pending[0]("first");
    runMainLoopTasks();
    EXPECT_EQ(f.text.get(), "first");
}

// The reply outlives the controller and is still callable. It posts its task as usual, but the
// weak reference no longer locks, so the binding keeps "draft".
TEST(PromptCodeEditorDelegate, AnAnswerAfterTheEditorIsGoneIsDropped) {
    DelegateFixture f;
    PromptCodeEditor::RewriteReply later;
    auto delegate = f.attach(PromptCodeEditor(
        f.text, [&](std::string, PromptCodeEditor::RewriteReply reply) { later = std::move(reply); }));
    delegate->editorEnterKeyPressed(*f.controller, true);
    runMainLoopTasks();
    ASSERT_TRUE(later);
    // The local delegate is still alive at this point, so the controller goes away only because
    // the delegate's reference to it is weak.
    f.controller.reset();
    later("too late");
    runMainLoopTasks();
    EXPECT_EQ(f.text.get(), "draft");
}

} // namespace
} // namespace kv::app
