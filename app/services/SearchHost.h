#pragma once
// The host of the web search engine the address bar sends words to, as the setting
// "app.search.host" holds it: a name or an IPv4 address of dot-separated labels of ASCII letters,
// digits and hyphens (1 to 63 each, no hyphen at either end), with an optional ":port" (1 to
// 65535). Anything else (a scheme, a path, a query, user information, blanks, an empty label) is no
// host. Without the setting the words go to defaultSearchHost. Pure; any thread.

#include <string_view>

namespace kv::app {

inline constexpr std::string_view searchHostKey = "app.search.host";
inline constexpr std::string_view defaultSearchHost = "search.brave.com";

bool isSearchHost(std::string_view text);

} // namespace kv::app
