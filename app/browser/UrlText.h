#pragma once
// The small address rules the tab layer applies to page and typed addresses.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// The host of an absolute address in its percent-encoded form; none when the text is no absolute
// address or has no host.
std::optional<std::string> hostOf(std::string_view url);

// The scheme of an absolute address, lower-cased; none when the text has none.
std::optional<std::string> schemeOf(std::string_view url);

// The key of a page in a window's favicon table: its host with every "www." removed, "" without one.
std::string faviconKey(std::string_view pageUrl);

// Text starting "http" stays; text starting "localhost" gets "http://", anything else "https://".
std::string ensureURLScheme(std::string_view text);

// An absolute address made of reference resolved against base (or standing alone when base is
// empty); none when no absolute address results.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference);

// The absolute address text, when the text is one with a scheme and a host.
std::optional<std::string> absoluteUrlWithHost(std::string_view text);

} // namespace kv::app
