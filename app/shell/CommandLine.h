#pragma once
// What the application reads from a launch's arguments: the "--query" text and the addresses
// handed to it, and how it treats each address.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// The text after the first "--query" that has one, looking from the second argument on (the first
// is the program); a "--query" in last place is skipped. None without a match.
std::optional<std::string> queryFromCommandLine(const std::vector<std::string>& arguments);

// The arguments as a bracketed, comma-separated list of quoted strings: ["kevolta", "--query"].
std::string argumentListText(const std::vector<std::string>& arguments);

// The addresses among the arguments after the program: every argument that is neither "--query"
// nor the text following it. An existing file becomes a file:// URI.
std::vector<std::string> addressesFromCommandLine(const std::vector<std::string>& arguments);

enum class HandedUrl {
    ownScheme, // "kevolta-browser:" (exact): brings the application and its window forward only
    refused,   // script and inline-data addresses: never opened from outside
    open,      // anything else opens in a new selected tab
};
HandedUrl classifyHandedUrl(std::string_view url);

inline constexpr std::string_view ownUrlScheme = "kevolta-browser";

} // namespace kv::app
