#pragma once
// A prompt-code editor as its owner describes it: a binding to the owner's text, an optional rewrite
// hook, the syntax and the options. Each option method returns a changed copy. The view made from a
// description (PromptCodeEditorView) keeps the copy taken when it was made: later changes of the
// description reach neither its open editor nor an editor it makes again.

#include "app/devtools/editor/CursorBlink.h"
#include "app/devtools/editor/EditorTheme.h"
#include "app/devtools/editor/SyntaxHighlight.h"
#include "platform/core/Published.h"

#include <functional>
#include <optional>
#include <string>

namespace kv::app {

class PromptCodeEditor {
public:
    // Called with the new text (or nothing to keep the text as it is), on any thread.
    using RewriteReply = std::function<void(std::optional<std::string>)>;
    // The owner's rewrite of the whole text, run when the user presses the enter key in the editor.
    // It may answer at once or later.
    using RewriteHook = std::function<void(std::string text, RewriteReply reply)>;

    // `text` must outlive every view made from this description.
    explicit PromptCodeEditor(platform::Published<std::string>& text, RewriteHook onTextChange = {});

    PromptCodeEditor syntax(SyntaxHighlight syntax) const;
    PromptCodeEditor minimap(bool show) const;
    PromptCodeEditor scrollbar(bool show) const;
    PromptCodeEditor smoothCursor(bool smooth) const;
    PromptCodeEditor cursorBlink(CursorBlink style) const;
    PromptCodeEditor fontSize(int size) const;
    PromptCodeEditor theme(EditorTheme theme) const;

    platform::Published<std::string>& text() const { return *text_; }
    const RewriteHook& onTextChange() const { return onTextChange_; }
    const std::optional<SyntaxHighlight>& syntax() const { return syntax_; }
    bool minimap() const { return minimap_; }
    bool scrollbar() const { return scrollbar_; }
    bool smoothCursor() const { return smoothCursor_; }
    CursorBlink cursorBlink() const { return cursorBlink_; }
    int fontSize() const { return fontSize_; }
    std::optional<EditorTheme> theme() const { return theme_; }

private:
    // A copy with one option changed.
    template <class T> PromptCodeEditor with(T PromptCodeEditor::*option, T value) const {
        auto copy = *this;
        copy.*option = std::move(value);
        return copy;
    }

    platform::Published<std::string>* text_;
    RewriteHook onTextChange_;
    std::optional<SyntaxHighlight> syntax_;
    bool minimap_ = true;
    bool scrollbar_ = true;
    bool smoothCursor_ = false;
    CursorBlink cursorBlink_ = CursorBlink::blink;
    int fontSize_ = 12;
    std::optional<EditorTheme> theme_;
};

} // namespace kv::app
