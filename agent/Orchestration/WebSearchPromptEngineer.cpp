/*
 * Fetches a web search page for a query and returns its text as prompt content. retrieveContent()
 * hands over to search(), which posts the caller's callback, builds the address, performs the
 * request and converts the page. Each failure it detects is logged and gives the empty text, so
 * callers get no error value. mutex_ guards onSearch_, which setOnSearch() may replace between
 * searches.
 */
#include "agent/Orchestration/WebSearchPromptEngineer.h"

#include "agent/Orchestration/HtmlText.h"
#include "agent/Utilities/CustomLogger.h"
#include "llm/Configuration.h"
#include "llm/net/HttpClient.h"
#include "platform/core/Utf8.h"

#include <cctype>

namespace kv::agent {

namespace {

// 8 shifted left by 20 is 8388608 bytes, the largest body a search accepts.
constexpr std::size_t maxPageBytes = std::size_t{8} << 20;

void searchFailed(const std::string& reason) {
    actionSpaceLogger().critical("Failed to search google: " + reason);
}

bool httpBase(const std::string& base) {
    std::string lower;
    for (char c : base.substr(0, 8))
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

} // namespace

std::optional<std::string> webSearchBaseURL(const llm::Configuration& configuration) {
    return configuration.setting("agent.webSearch.baseURL");
}

std::string percentEncodedQueryValue(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes. The
    // unsigned type keeps c >> 4 within 0 to 15: a space, 0x20, gives %20.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// callbacks_ reads options_.cancellation, and members are initialised in declaration order, so
// options_ must stay declared before callbacks_.
WebSearchPromptEngineer::WebSearchPromptEngineer(const std::optional<std::vector<std::string>>& examples,
                                                 SearchCallback onSearch, Options options)
    : BasePromptEngineer(examples,
                         {"What's big news today?", "What happened yesterday?", "Flights from SF to NYC",
                          "Hotels near San Mateo, CA", "Trending fashion in USA"}),
      onSearch_(std::move(onSearch)), options_(std::move(options)),
      callbacks_({.name = "kv-search-hook", .parent = options_.cancellation}) {}

std::string WebSearchPromptEngineer::description() const {
    return "Any questions that require search the Internet or real time information";
}

std::string WebSearchPromptEngineer::header() const {
    return caseName(type()) + ": web content from google search";
}

std::string WebSearchPromptEngineer::retrieveContent(const std::string& query) {
    return search(query);
}

void WebSearchPromptEngineer::setOnSearch(SearchCallback onSearch) {
    std::lock_guard lock(mutex_);
    onSearch_ = std::move(onSearch);
}

void WebSearchPromptEngineer::startCallback() {
    std::lock_guard lock(mutex_);
    // The task holds its own copy of the callback, so a later setOnSearch() does not affect one
    // already posted.
    if (onSearch_)
        callbacks_.post([callback = onSearch_](const platform::CancellationToken&) { callback(); });
}

std::string WebSearchPromptEngineer::search(const std::string& query) {
    // Posted before the address is checked, so the callback is also posted for a search that then
    // fails.
    startCallback();
    if (!options_.baseURL || !httpBase(*options_.baseURL)) {
        searchFailed(options_.baseURL ? "the search address is not an http or https address"
                                      : "no search address is configured");
        return "";
    }
    std::string base = *options_.baseURL;
    // The path added below starts with a slash, so trailing ones are removed first.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    llm::net::HttpRequest request;
    request.method = "GET";
    request.url = base + "/search?q=" + percentEncodedQueryValue(query);
    // The same timeout limits both a silent connection and the request as a whole.
    request.idleTimeout = options_.timeout;
    request.bounds.deadline = options_.timeout;
    request.bounds.maxBodyBytes = maxPageBytes;
    auto reply = llm::net::performHttp(request, {}, options_.cancellation);
    if (!reply) {
        searchFailed(reply.error().description.empty()
                         ? "transport error " + std::to_string(reply.error().curlCode)
                         : reply.error().description);
        return "";
    }
    if (reply->status < 200 || reply->status > 299) {
        searchFailed("the search page answered with status " + std::to_string(reply->status));
        return "";
    }
    // The bytes are repaired to valid UTF-8 before htmlText() reads them, as a page may hold
    // broken sequences.
    return htmlText(platform::utf8::repaired(reply->body));
}

} // namespace kv::agent
