#pragma once
// The editor controller's delegate for a PromptCodeEditorView: answers from the copy of the description
// taken when the view was made, writes the page's text into the binding, and on the enter key runs
// the rewrite hook in a main-loop task with the text as it was then. A rewritten text replaces the
// bound text and the controller loads its page again, which shows it; an answer that arrives once
// the controller is gone is dropped.

#include "app/devtools/editor/MonacoViewController.h"
#include "app/devtools/editor/MonacoViewControllerDelegate.h"
#include "app/devtools/editor/PromptCodeEditor.h"

#include <memory>

namespace kv::app {

class PromptCodeEditorDelegate final : public MonacoViewControllerDelegate {
public:
    PromptCodeEditorDelegate(PromptCodeEditor description, std::weak_ptr<MonacoViewController> controller);

    std::string editorText(MonacoViewController&) override;
    std::optional<SyntaxHighlight> editorSyntax(MonacoViewController&) override;
    bool editorMinimap(MonacoViewController&) override;
    bool editorScrollbar(MonacoViewController&) override;
    bool editorSmoothCursor(MonacoViewController&) override;
    CursorBlink editorCursorBlink(MonacoViewController&) override;
    int editorFontSize(MonacoViewController&) override;
    std::optional<EditorTheme> editorTheme(MonacoViewController&) override;

    void editorTextDidChange(MonacoViewController&, const std::string& text) override;
    void editorEnterKeyPressed(MonacoViewController&, bool pressed) override;

private:
    void runTranslation();

    PromptCodeEditor description_;
    std::weak_ptr<MonacoViewController> controller_;
};

} // namespace kv::app
