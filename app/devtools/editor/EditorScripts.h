#pragma once
// The scripts the editor controller runs in its page: the one that makes the editor from the text,
// the options and the syntax; the same with an error marker (whose line and message are the
// arguments `line` and `message` of the call, never part of the script's text); the theme switch;
// and the user script that reports the enter key.

#include "app/devtools/editor/CursorBlink.h"
#include "app/devtools/editor/EditorTheme.h"
#include "app/devtools/editor/SyntaxHighlight.h"

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// Everything a creation script is made of, with the values the editor uses when nobody says.
struct EditorOptions {
    std::string text;
    std::optional<SyntaxHighlight> syntax;
    bool minimap = true;
    bool verticalScrollbar = true;
    bool smoothCursor = false;
    CursorBlink cursorBlink = CursorBlink::blink;
    int fontSize = 12;
    EditorTheme theme = EditorTheme::light;
};

// Injected at the end of the document, main frame only: posts every key-down of the enter key to
// "enterKeyPressed" and lets the event go on.
extern const std::string_view enterKeyScript;

std::string creationScript(const EditorOptions& options);

// The body of a function of the arguments `line` (an integer) and `message` (a text): it registers
// a type hint labelled with the message at column 1 of the line, then makes the editor again.
std::string markerScript(const EditorOptions& options);

std::string themeScript(EditorTheme theme);

} // namespace kv::app
