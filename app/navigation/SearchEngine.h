#pragma once
// The web search engine the address bar sends words to: "https://" + host + "/search?q=" + the
// words. The host is a setting the user may change (in the settings sheet); without one the words go
// to defaultHost:
//   setting "app.search.host"                host, with a port when needed (SearchHost.h)
//   setting "app.search.allowLoopbackHttp"   "true": a loopback host (127.0.0.1, localhost) is asked
//                                            over http (the test stub serves no TLS)
// Environment names follow llm/Configuration.h (KV_APP_SEARCH_HOST, ...). A setting that is no host
// (a scheme, a path, a query, user information, blanks) is refused.
//
// The words are percent-encoded except the unreserved characters of RFC 3986 (letters, digits,
// "-", ".", "_", "~"), so that "&", "=", "+" and "#" reach the engine as part of the words rather
// than as query syntax. Pure; any thread.

#include "app/services/SearchHost.h"
#include "llm/Configuration.h"

#include <expected>
#include <functional>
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
    static constexpr std::string_view hostKey = searchHostKey;
    static constexpr std::string_view allowLoopbackHttpKey = "app.search.allowLoopbackHttp";
    static constexpr std::string_view defaultHost = defaultSearchHost;

    std::string host;
    bool loopbackOverHttp = false; // set only for a loopback host with the switch on

    static std::expected<SearchEngine, SearchEngineError>
    fromConfiguration(const llm::Configuration& configuration);

    // The query address for the words.
    std::string searchURL(std::string_view words) const;
};

// The engine as the settings say now (the user may change them while a window is open).
using SearchEngineSource = std::function<std::expected<SearchEngine, SearchEngineError>()>;

// Every byte but the unreserved characters as "%XX" (upper-case hexadecimal).
std::string percentEncodedSearchWords(std::string_view words);

// What the address bar loads for a submitted text: the text itself when it is URL-like, else the
// engine's query address for it.
std::string addressBarTarget(std::string_view text, const SearchEngine& engine);

} // namespace kv::app
