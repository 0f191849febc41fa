/*
 * Builds an editor description by copying: the constructor keeps the address of the owner's text
 * and takes over the hook, and each option method returns a changed copy bound to that same text,
 * so a call whose result is dropped has no effect.
 */
#include "app/devtools/editor/PromptCodeEditor.h"

namespace kv::app {

PromptCodeEditor::PromptCodeEditor(platform::Published<std::string>& text, RewriteHook onTextChange)
    : text_(&text), onTextChange_(std::move(onTextChange)) {}

PromptCodeEditor PromptCodeEditor::syntax(SyntaxHighlight syntax) const {
    // Wrapped in an optional because with deduces a single T from the field and the value.
    return with(&PromptCodeEditor::syntax_, std::optional(std::move(syntax)));
}

PromptCodeEditor PromptCodeEditor::minimap(bool show) const {
    return with(&PromptCodeEditor::minimap_, show);
}

PromptCodeEditor PromptCodeEditor::scrollbar(bool show) const {
    return with(&PromptCodeEditor::scrollbar_, show);
}

PromptCodeEditor PromptCodeEditor::smoothCursor(bool smooth) const {
    return with(&PromptCodeEditor::smoothCursor_, smooth);
}

PromptCodeEditor PromptCodeEditor::cursorBlink(CursorBlink style) const {
    return with(&PromptCodeEditor::cursorBlink_, style);
}

PromptCodeEditor PromptCodeEditor::fontSize(int size) const {
    return with(&PromptCodeEditor::fontSize_, size);
}

PromptCodeEditor PromptCodeEditor::theme(EditorTheme theme) const {
    return with(&PromptCodeEditor::theme_, std::optional(theme));
}

} // namespace kv::app
