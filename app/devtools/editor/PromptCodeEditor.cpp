#include "app/devtools/editor/PromptCodeEditor.h"

namespace kv::app {

PromptCodeEditor::PromptCodeEditor(platform::Published<std::string>& text, RewriteHook onTextChange)
    : text_(&text), onTextChange_(std::move(onTextChange)) {}

PromptCodeEditor PromptCodeEditor::syntax(SyntaxHighlight syntax) const {
    auto copy = *this;
    copy.syntax_ = std::move(syntax);
    return copy;
}

PromptCodeEditor PromptCodeEditor::minimap(bool show) const {
    auto copy = *this;
    copy.minimap_ = show;
    return copy;
}

PromptCodeEditor PromptCodeEditor::scrollbar(bool show) const {
    auto copy = *this;
    copy.scrollbar_ = show;
    return copy;
}

PromptCodeEditor PromptCodeEditor::smoothCursor(bool smooth) const {
    auto copy = *this;
    copy.smoothCursor_ = smooth;
    return copy;
}

PromptCodeEditor PromptCodeEditor::cursorBlink(CursorBlink style) const {
    auto copy = *this;
    copy.cursorBlink_ = style;
    return copy;
}

PromptCodeEditor PromptCodeEditor::fontSize(int size) const {
    auto copy = *this;
    copy.fontSize_ = size;
    return copy;
}

PromptCodeEditor PromptCodeEditor::theme(EditorTheme theme) const {
    auto copy = *this;
    copy.theme_ = theme;
    return copy;
}

} // namespace kv::app
