#pragma once
// How the browser treats what a person types: `isURLLike` tells an address to open from words to
// search for (the address bar) or a task for the agent; `ensureURLScheme` (app/browser/UrlText.h)
// gives an address without a scheme one before it is loaded.
//
// isURLLike, the first case that applies deciding:
//   - the text starts with "http" in any case: it is parsed as typed and must have a scheme and a host;
//   - it starts with "localhost" in any case: "http://" + text is parsed, the parsed address (or,
//     when the parse fails, the candidate) is written to `out` on a line of its own, and it must have
//     a scheme and a host;
//   - otherwise: a text with a blank is no address; "https://" + text must hold a ".", parse, and
//     have a scheme and a host.
// The prefix tests ignore case, ensureURLScheme's do not: "Localhost:8080" is URL-like but gets
// "https://". Parsing is the strict reading of URIReference.h. Pure apart from `out`; any thread.

#include "app/browser/UrlText.h"

#include <iosfwd>
#include <string_view>

namespace kv::app {

bool isURLLike(std::string_view text);
bool isURLLike(std::string_view text, std::ostream& out);

} // namespace kv::app
