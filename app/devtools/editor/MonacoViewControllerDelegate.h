#pragma once
// What the editor controller asks its owner (the text, the syntax, the options) and reports to it (the
// text the user edited, the enter key). Every question and report names the asking controller.

#include "app/devtools/editor/CursorBlink.h"
#include "app/devtools/editor/EditorTheme.h"
#include "app/devtools/editor/SyntaxHighlight.h"

#include <optional>
#include <string>

namespace kv::app {

class MonacoViewController;

class MonacoViewControllerDelegate {
public:
    virtual ~MonacoViewControllerDelegate() = default;

    virtual std::string editorText(MonacoViewController& controller) = 0;
    virtual std::optional<SyntaxHighlight> editorSyntax(MonacoViewController& controller) = 0;
    virtual bool editorMinimap(MonacoViewController& controller) = 0;
    virtual bool editorScrollbar(MonacoViewController& controller) = 0;
    virtual bool editorSmoothCursor(MonacoViewController& controller) = 0;
    virtual CursorBlink editorCursorBlink(MonacoViewController& controller) = 0;
    virtual int editorFontSize(MonacoViewController& controller) = 0;
    virtual std::optional<EditorTheme> editorTheme(MonacoViewController& controller) = 0;

    virtual void editorTextDidChange(MonacoViewController& controller, const std::string& text) = 0;
    // The controller always passes true.
    virtual void editorEnterKeyPressed(MonacoViewController& controller, bool pressed) = 0;
};

} // namespace kv::app
