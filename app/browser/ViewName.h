#pragma once
// The name that ties a bridge message to the view it was posted in. A window a page opens shares
// its opener's content manager, so the messages of either reach the handlers of both: each bridge's
// adapter holds an unguessable name, hands it to its script world in the view's document
// (viewNameScript, which no page script can read), and takes only the messages that begin with it.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// 32 lower-case hex digits from the system's random source.
std::string makeViewName();

// The script, for a bridge's script world in a view's new document, that gives the world the view's
// name (kevoltaView.name) and has it send what it held until then (kevoltaView.flush, when defined).
std::string viewNameScript(const std::string& name);

// The message of a body "<name> <message>" posted in the view named name; none for a body of
// another view or without a name.
std::optional<std::string_view> messageOfView(std::string_view body, std::string_view name);

} // namespace kv::app
