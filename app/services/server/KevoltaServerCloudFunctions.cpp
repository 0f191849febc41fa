// The cloud functions reached without the generic POST: recommendations, the streamed language
// service and the session events.

#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/BodyFitting.h"
#include "app/services/server/CurrentDateTime.h"
#include "app/services/server/HeaderValue.h"
#include "app/services/server/LineSplitter.h"
#include "app/services/server/ReplyFields.h"
#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"

namespace kv::app {

// Three calls to cloud functions share one pattern: resolve the target, put its token into a
// bearer header, run the transfer on the calling thread and interpret the outcome. Without a
// target no request is sent. They differ in how they report failure: the recommendation turns it
// into an LLMError, the language service returns transport errors only and hands reply lines to
// the caller as they arrive, and the feedback event merely logs. For a recommendation the reply is
// parsed before its status is looked at, so a body that cannot be parsed gives "unknown" whatever
// the status.
ServerResult<std::string> KevoltaServer::getRecommendation(std::optional<std::string> pageURL,
                                                           std::optional<std::string> pageTitle,
                                                           std::optional<std::string> historyMessage) const {
    auto target = cloudFunctionTarget(cloudFunctionsEnv());
    if (!target)
        return std::unexpected(LLMError::unknownError("unknown"));
    auto request = baseRequest("POST", target->base + "/recommendation");
    // The assignment replaces any headers baseRequest has set, so the request carries just these
    // and the page headers added below.
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + target->token}};
    // Page text travels in headers: made safe to carry (HeaderValue.h).
    if (pageURL)
        request.headers.emplace_back("pageUrl", sanitizedHeaderValue(*pageURL));
    if (pageTitle)
        request.headers.emplace_back("pageTitle", sanitizedHeaderValue(*pageTitle));
    if (historyMessage)
        request.headers.emplace_back("historyMessage", sanitizedHeaderValue(*historyMessage));
    auto transfer = llm::net::performHttp(request);
    if (!transfer) {
        Logger::error(llm::redacted(transfer.error().description));
        return std::unexpected(LLMError::unknownError("unknown"));
    }
    auto reply = llm::decode::parseReply(transfer->body);
    if (!reply) {
        Logger::error(reply.error());
        return std::unexpected(LLMError::unknownError("unknown"));
    }
    if (transfer->status == 429)
        return std::unexpected(LLMError::tokenLimit());
    if (transfer->status != 200)
        return std::unexpected(LLMError::unknownError("HTTP Status: " + std::to_string(transfer->status)));
    // Reached only with status 200. A reply that parses but has no text in its first choice falls
    // through to noResponse.
    if (auto text = firstChoiceContent(*reply))
        return *text;
    return std::unexpected(LLMError::noResponse());
}

std::expected<void, llm::net::TransportError>
KevoltaServer::streamLanguageService(std::optional<CloudFunctionsEnvironment> environment,
                                     std::string_view path, nlohmann::ordered_json body,
                                     const LineHandler& onLine) const {
    // Setting a member by key throws on an array or a string, so a body that is not an object is
    // replaced by an empty one first.
    if (!body.is_object())
        body = nlohmann::ordered_json::object();
    // A time given by the caller is kept.
    if (!body.contains("local_date_time"))
        body["local_date_time"] = currentDateTimeISO8601();
    auto target = cloudFunctionTarget(environment);
    if (!target)
        return std::unexpected(llm::net::TransportError{llm::net::TransportErrorKind::other, 0,
                                                        "the language service is not configured"});
    const std::string url = target->base + "/" + std::string(path);
    Logger::debug("url: " + llm::redacted(url));
    auto request = baseRequest("POST", url);
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + target->token}};
    // A body that cannot be serialized is sent as an empty one; the call does not fail here.
    request.body = serializedBody(body).value_or("");
    LineSplitter splitter(onLine);
    bool stopped = false;
    // The status parameter is left unnamed and unused, so lines of an error reply such as a 401
    // reach onLine as well. Returning false ends the transfer once the splitter reports that no
    // more lines are wanted.
    auto transfer = llm::net::performHttp(request, [&](long, std::string_view chunk) {
        stopped = !splitter.feed(chunk);
        return !stopped;
    });
    // Must come before the transfer is examined: a stop asked for by the line handler is a
    // success, even if the transfer then reports an error for being ended early.
    if (stopped)
        return {};
    if (!transfer)
        return std::unexpected(transfer.error());
    // Runs only after a complete transfer, to deal with a last line that has no line end. After a
    // broken one the unfinished line is not handed out.
    splitter.finish();
    return {};
}

// Returns nothing, so a failed transfer or a status other than 200 shows up only in the log, and a
// missing target not even there.
void KevoltaServer::postHumanFeedback(std::string_view sessionId, std::string_view data,
                                      std::optional<std::string> humanFeedback) const {
    auto target = cloudFunctionTarget(cloudFunctionsEnv());
    if (!target)
        return;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["session_id"] = std::string(sessionId);
    body["data"] = std::string(data);
    body["user_id"] = signedInUserId();
    // Without feedback the member is left out, not sent as null. The text "None" is a value like
    // any other and is sent.
    if (humanFeedback)
        body["human_feedback"] = *humanFeedback;
    auto request = baseRequest("POST", target->base + "/system2_event");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + target->token}};
    request.body = serializedBody(body).value_or("");
    auto transfer = llm::net::performHttp(request);
    if (!transfer) {
        Logger::error(llm::redacted(transfer.error().description));
        return;
    }
    Logger::info("Report system 2 event: " + std::to_string(transfer->body.size()) + " bytes, status " +
                 std::to_string(transfer->status));
    if (transfer->status != 200)
        Logger::error("The server responded with a bad response.");
}

} // namespace kv::app
