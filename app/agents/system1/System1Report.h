#pragma once
// The end-of-run report of the system-1 agent: how a run ended ("success", "failure",
// "sys1Verifier.failure", ...) with the tab's end state (address, tree text, page title, focused
// element, an optional 512 x 384 JPEG) and the program's error line, posted to "run_complete". For
// internal users who test the planner's retrieval cache, the planner's retrieval result stamped with
// the run status goes to "test/planner/run_complete" instead.
//
// Every failure ends in a log line; nothing is retried and the caller learns nothing. Only a 200
// reply counts as delivered.

#include "app/services/server/LLMError.h"
#include "platform/core/Image.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

class BrowserTab;
class KevoltaServer;

// The tab's state at the end of a run, as the report sends it.
struct System1EndState {
    std::string url;
    std::string atree;
    std::string pageTitle;
    // Empty when the browser's query field has the focus or nothing could be read.
    std::string focusedElement;
};

// What the system-1 agent reads of its tab. Worker threads.
class System1Tab {
public:
    virtual ~System1Tab() = default;
    // The tab as it is now; absent when it cannot be taken.
    virtual std::optional<platform::Image> screenshot() = 0;
    virtual System1EndState endState() = 0;
    // An external command opened or addressed the tab.
    virtual bool externalChannel() const = 0;
};

// A browser tab: the end state through the sensors' text reading, the screenshot through the web view.
std::shared_ptr<System1Tab> browserSystem1Tab(std::shared_ptr<BrowserTab> tab);

struct System1ReportInput {
    std::string sessionId;
    std::string runStatus;
    int errorLineNumber = -1;
    System1EndState endState;
    // The Base64 JPEG of the screenshot; absent when none was taken.
    std::optional<std::string> image;
    bool useVerified = false;
};

// The five-key body: "doc_id", "run_status", "error_line_number" (the runner's line − 1 when above
// 0, else −1), "end_state" ("url", "atree", "state": "end", "page title", "focused_element", and
// "image" only with a screenshot) and "use_verified".
nlohmann::ordered_json system1ReportBody(const System1ReportInput& input);

// The Base64 JPEG of a screenshot fitted into 512 x 384; absent when the conversion fails.
std::optional<std::string> reportImage(const platform::Image& image);

// The retrieval result to send instead of the report, stamped with the run status; absent unless the
// cache test is on ("testPlannerCache" set and not "disabled"), the user is internal, and the result
// holds "similar_query_ids" (a list of objects) and "rag_type" (a text).
std::optional<nlohmann::json> retrievalCacheReport(const std::optional<std::string>& testPlannerCache,
                                                   bool internalUser,
                                                   const std::optional<nlohmann::json>& ragResult,
                                                   const std::string& runStatus);

class System1Reporter {
public:
    struct Services {
        // Posts the body to a cloud-function path: the reply bytes of a 200 reply, or the error.
        std::function<ServerResult<std::string>(std::string_view path, nlohmann::ordered_json body)> post;
        std::function<std::optional<bool>(std::string_view key)> userDefaultBool;
        std::function<std::optional<std::string>(std::string_view key)> userDefaultString;
        std::function<bool()> internalUser;
    };
    explicit System1Reporter(Services services) : services_(std::move(services)) {}
    // Through a back-end client (which must outlive the reporter).
    static std::shared_ptr<System1Reporter> of(const KevoltaServer& server);

    static constexpr std::string_view runCompletePath = "run_complete";
    static constexpr std::string_view cacheTestPath = "test/planner/run_complete";

    // Blocks until the reply (worker thread).
    void report(const std::string& sessionId, const std::string& runStatus, int errorLineNumber,
                const std::optional<nlohmann::json>& ragResult, System1Tab* tab) const;

private:
    Services services_;
};

} // namespace kv::app
