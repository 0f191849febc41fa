#pragma once
// The editor's files, compiled into the program: the page under "_Resources", our own syntax
// definition under "Languages" and the editor library under "vs" (with the syntaxes of its own that
// the editor offers). They are also reachable as
// "resource:///org/kevolta/editor/<path>" URLs.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::string_view editorResourceRoot = "/org/kevolta/editor/";

// The bytes of the file at `path` (such as "Languages/kevoltaPrompt.js"), or nothing when the bundle has no
// such file. A path is looked up as it is: ".." and "." are not resolved.
std::optional<std::string> editorResource(std::string_view path);

// The URL of the file at `path`.
std::string editorResourceUrl(std::string_view path);

// A packaging fault: the program cannot work without the named file. Ends the program.
[[noreturn]] void missingEditorResource(std::string_view what);

} // namespace kv::app
