/*
 * Turns what is typed in the address bar into an address to load. fromConfiguration reads and
 * checks the host when the engine is made, so searchURL can join it with the encoded words without
 * checking again; addressBarTarget decides whether the engine is needed at all.
 */
#include "app/navigation/SearchEngine.h"

#include "app/browser/URLLike.h"

namespace kv::app {
namespace {

bool isLoopbackHost(std::string_view host) {
    const auto colon = host.rfind(':');
    const auto name = colon == std::string_view::npos ? host : host.substr(0, colon);
    return name == "127.0.0.1" || name == "localhost";
}

} // namespace

std::expected<SearchEngine, SearchEngineError>
SearchEngine::fromConfiguration(const llm::Configuration& configuration) {
    const std::string host = configuration.setting(hostKey).value_or(std::string(defaultHost));
    if (!isSearchHost(host))
        return std::unexpected(SearchEngineError{host});
    SearchEngine engine{host};
    // Both conditions are needed, so a switch left on cannot move a remote host from https to
    // http.
    engine.loopbackOverHttp =
        configuration.setting(allowLoopbackHttpKey).value_or("") == "true" && isLoopbackHost(engine.host);
    return engine;
}

std::string SearchEngineError::text() const {
    return "These words cannot be searched: the search engine setting " + std::string(SearchEngine::hostKey) +
           " (\u201c" + host +
           "\u201d) is not a host name. Type an address, or set it to a search "
           "engine\u2019s host, such as " +
           std::string(SearchEngine::defaultHost) + ".";
}

std::string SearchEngine::searchURL(std::string_view words) const {
    return std::string(loopbackOverHttp ? "http://" : "https://") + host +
           "/search?q=" + percentEncodedSearchWords(words);
}

std::string percentEncodedSearchWords(std::string_view words) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // Room for the worst case, three characters for each byte.
    encoded.reserve(words.size() * 3);
    // Unsigned, since a byte from 0x80 up held in a signed char would shift to a negative index
    // into hex. 0xC3 gives 12 and 3, so "%C3".
    for (unsigned char c : words) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xf];
        }
    }
    return encoded;
}

std::string addressBarTarget(std::string_view text, const SearchEngine& engine) {
    if (isURLLike(text))
        return std::string(text);
    return engine.searchURL(text);
}

} // namespace kv::app
