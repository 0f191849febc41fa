#pragma once
// The web search engine the address bar sends words to: "https://" + host + "/search?q=" + the
// words. The host is a setting the user may change; without one the words go to defaultHost:
//   setting "app.search.host"                host, with a port when needed ("search.example.org")
//   setting "app.search.allowLoopbackHttp"   "true": a loopback host (127.0.0.1, localhost) is asked
//                                            over http (the test stub serves no TLS)
// Environment names follow llm/Configuration.h (KV_APP_SEARCH_HOST, ...). A host with a scheme, a
// path, a query, user information or blanks is refused.
//
// The words are percent-encoded except the unreserved characters of RFC 3986 (letters, digits,
// "-", ".", "_", "~"), so that "&", "=", "+" and "#" reach the engine as part of the words rather
// than as query syntax. Pure; any thread.

#include "llm/Configuration.h"

#include <expected>
#include <string>
#include <string_view>

namespace kv::app {

// A host setting that is not a host name.
struct SearchEngineError {
    std::string host;
    // What the user reads when words cannot be searched, and what to do about it.
    std::string text() const;
};

struct SearchEngine {
    static constexpr std::string_view hostKey = "app.search.host";
    static constexpr std::string_view allowLoopbackHttpKey = "app.search.allowLoopbackHttp";
    static constexpr std::string_view defaultHost = "search.brave.com";

    std::string host;
    bool loopbackOverHttp = false; // set only for a loopback host with the switch on

    static std::expected<SearchEngine, SearchEngineError>
    fromConfiguration(const llm::Configuration& configuration);

    // The query address for the words.
    std::string searchURL(std::string_view words) const;
};

// Every byte but the unreserved characters as "%XX" (upper-case hexadecimal).
std::string percentEncodedSearchWords(std::string_view words);

// What the address bar loads for a submitted text: the text itself when it is URL-like, else the
// engine's query address for it.
std::string addressBarTarget(std::string_view text, const SearchEngine& engine);

} // namespace kv::app
