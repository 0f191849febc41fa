#pragma once
// Questions that need the web or real-time information, answered with the text of a search engine's
// result page ("<base>/search?q=<query>"). The base address comes from configuration (the setting
// "agent.webSearch.baseURL"); only http and https bases are used, and the query always travels as
// one percent-encoded parameter.

#include "agent/Orchestration/PromptEngineer.h"
#include "platform/core/Cancellation.h"
#include "platform/core/WorkQueue.h"

#include <functional>
#include <mutex>

namespace kv::llm {
class Configuration;
}

namespace kv::agent {

class WebSearchPromptEngineer final : public BasePromptEngineer {
public:
    using SearchCallback = std::function<void()>;

    struct Options {
        // The search engine's address, such as "https://search.example"; none: searches give
        // empty text (after a critical line).
        std::optional<std::string> baseURL;
        platform::CancellationToken cancellation;
        std::chrono::seconds timeout{30};
    };

    WebSearchPromptEngineer(const std::optional<std::vector<std::string>>& examples, SearchCallback onSearch,
                            Options options);

    AgentType type() const override { return AgentType::search; }
    std::string description() const override;
    std::string header() const override;
    std::string retrieveContent(const std::string& query) override;

    // Starts onSearch (not waited for), fetches the result page and gives its text; empty text
    // (after the critical line "Failed to search google: " and the reason) on any failure.
    std::string search(const std::string& query);

    void setOnSearch(SearchCallback onSearch);

private:
    void startCallback();

    std::mutex mutex_;
    SearchCallback onSearch_;
    Options options_;
    // Last: runs the onSearch calls one after another; its going waits for those started.
    platform::WorkQueue callbacks_;
};

// The configured search base (the setting "agent.webSearch.baseURL"), when there is one.
std::optional<std::string> webSearchBaseURL(const llm::Configuration& configuration);
// Every byte except the unreserved ASCII characters (letters, digits, "-", ".", "_", "~")
// percent-encoded, so the text stays one query parameter.
std::string percentEncodedQueryValue(std::string_view text);

} // namespace kv::agent
