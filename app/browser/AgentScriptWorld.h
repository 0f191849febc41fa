#pragma once
// The script world the agent's own page programs run in (perception, element boxes, clicks and keys,
// scrolling). A world of its own has its own globals and prototypes over the same document: the
// page's scripts can neither replace the functions these programs call (JSON.stringify,
// getBoundingClientRect, querySelectorAll, CSS.escape, ...) nor see or change their values. Whatever
// a page's own scripts need stays in the page's world.

namespace kv::app {

inline constexpr const char* agentScriptWorld = "kevolta-agent";

} // namespace kv::app
