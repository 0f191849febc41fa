/*
 * Carries text and options between the bound description and the editor controller. Questions are
 * answered from the stored description, except that the text is read from the owner's binding at
 * that moment, and page edits are written straight back to it. The enter key starts a chain of two
 * main-loop tasks: the first runs the hook, the second stores its answer and reloads the page.
 */
#include "app/devtools/editor/PromptCodeEditorDelegate.h"

#include "platform/core/MainActor.h"

namespace kv::app {

// The reference is weak because the controller holds its delegate strongly; a strong one would
// keep both alive for ever.
PromptCodeEditorDelegate::PromptCodeEditorDelegate(PromptCodeEditor description,
                                                   std::weak_ptr<MonacoViewController> controller)
    : description_(std::move(description)), controller_(std::move(controller)) {}

std::string PromptCodeEditorDelegate::editorText(MonacoViewController&) {
    return description_.text().get();
}

std::optional<SyntaxHighlight> PromptCodeEditorDelegate::editorSyntax(MonacoViewController&) {
    return description_.syntax();
}

bool PromptCodeEditorDelegate::editorMinimap(MonacoViewController&) {
    return description_.minimap();
}

bool PromptCodeEditorDelegate::editorScrollbar(MonacoViewController&) {
    return description_.scrollbar();
}

bool PromptCodeEditorDelegate::editorSmoothCursor(MonacoViewController&) {
    return description_.smoothCursor();
}

CursorBlink PromptCodeEditorDelegate::editorCursorBlink(MonacoViewController&) {
    return description_.cursorBlink();
}

int PromptCodeEditorDelegate::editorFontSize(MonacoViewController&) {
    return description_.fontSize();
}

std::optional<EditorTheme> PromptCodeEditorDelegate::editorTheme(MonacoViewController&) {
    return description_.theme();
}

void PromptCodeEditorDelegate::editorTextDidChange(MonacoViewController&, const std::string& text) {
    description_.text().set(text);
}

void PromptCodeEditorDelegate::editorEnterKeyPressed(MonacoViewController&, bool pressed) {
    if (pressed)
        runTranslation();
}

void PromptCodeEditorDelegate::runTranslation() {
    // Read before posting, so an edit made before the task runs does not change what the hook
    // receives.
    auto text = description_.text().get();
    // Captures copies and not this, so the task does not depend on the delegate still being there.
    platform::MainActor::post([hook = description_.onTextChange(), binding = &description_.text(),
                               controller = controller_, text = std::move(text)]() mutable {
        if (!hook)
            return;
        hook(std::move(text), [binding, controller](std::optional<std::string> rewritten) {
            if (!rewritten)
                return;
            // The reply may come on any thread, so the controller and the binding are touched only
            // in this main-loop task.
            platform::MainActor::post([binding, controller, rewritten = std::move(*rewritten)]() mutable {
                // The owner's text is only known to live as long as the view.
                auto open = controller.lock();
                if (!open)
                    return;
                // Set before the reload, because the new editor asks editorText for the bound
                // text.
                binding->set(std::move(rewritten));
                open->reloadPage();
            });
        });
    });
}

} // namespace kv::app
