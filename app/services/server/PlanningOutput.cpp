/*
 * Turns raw planner transfers into a PlanningOutput or an LLMError. plannerReply() reads the back
 * end's own reply shape, while testPlannerReply() sorts out the HTTP status first and leaves a 200
 * to parsePlannerOutput(), which reads the model provider's shape. Error texts go into LLMError as
 * they came, since its constructor redacts them; texts that are logged directly are redacted here.
 */
#include "app/services/server/PlanningOutput.h"

#include "app/services/Logger.h"
#include "app/services/server/ModelFailureReply.h"
#include "app/services/server/ReplyFields.h"
#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"
#include "platform/core/Utf8.h"

#include <iostream>

namespace kv::app {
namespace {

// Reads content[0].text; later content blocks are ignored.
std::optional<std::string> anthropicText(const nlohmann::json& reply) {
    const auto* content = member(reply, "content");
    if (!content || !content->is_array() || content->empty())
        return std::nullopt;
    return stringMember(content->front(), "text");
}

// Reads candidates[0].content.parts[0].text and gives up at the first level that is absent or
// empty.
std::optional<std::string> geminiText(const nlohmann::json& reply) {
    const auto* candidates = member(reply, "candidates");
    if (!candidates || !candidates->is_array() || candidates->empty())
        return std::nullopt;
    const auto* content = member(candidates->front(), "content");
    const auto* parts = content ? member(*content, "parts") : nullptr;
    if (!parts || !parts->is_array() || parts->empty())
        return std::nullopt;
    return stringMember(parts->front(), "text");
}

// Picks the reply shape by the model's name and falls through to the next shape when one yields no
// text. "jsplan" is tried in the Anthropic shape first, then as a chat completion. The result is
// empty when no shape fits.
std::string programText(const nlohmann::json& reply, std::string_view model) {
    const auto contains = [&](std::string_view part) { return model.find(part) != std::string_view::npos; };
    if (contains("claude") || model == "jsplan")
        if (auto text = anthropicText(reply))
            return *text;
    if (contains("gpt") || model == "jsplan" || model == "deepseek-r1-distill-llama-70b" ||
        contains("parasail"))
        if (auto text = firstChoiceContent(reply))
            return *text;
    if (contains("gemini"))
        if (auto text = geminiText(reply))
            return *text;
    return {};
}

} // namespace

std::string_view toString(PlannerModule module) {
    return module == PlannerModule::jsplan ? "jsplan" : "regular";
}

ServerResult<PlanningOutput> plannerReply(const Transfer& transfer, PlannerEndpoint endpoint) {
    if (!transfer) {
        Logger::error(llm::redacted(transfer.error().description));
        // The system-2 planner's callers retry a lost or absent connection on their next step.
        const auto kind = transfer.error().kind;
        // Only the system-2 planner gets networkError() here, for exactly these two kinds; a
        // timeout, or any failure at the other endpoint, becomes unknownError.
        if (endpoint == PlannerEndpoint::system2Planner &&
            (kind == llm::net::TransportErrorKind::lostConnection ||
             kind == llm::net::TransportErrorKind::offline))
            return std::unexpected(LLMError::networkError());
        return std::unexpected(LLMError::unknownError(transfer.error().description));
    }
    // A bad status is only logged. The body decides the result, because an error reply may carry a
    // more useful text.
    if (!llm::net::isSuccessStatus(transfer->status))
        Logger::error("planner reply status:", transfer->status);
    auto reply = llm::decode::parseReply(transfer->body);
    if (!reply) {
        Logger::error(reply.error());
        return std::unexpected(LLMError::unknownError(reply.error()));
    }
    const auto text = stringMember(*reply, "text");
    const auto sessionId = stringMember(*reply, "session_id");
    // Both members are needed for success, and they are checked before any error member, so a
    // reply with both counts as a success.
    if (text && sessionId)
        return PlanningOutput{*sessionId, *text, std::nullopt,
                              stringArrayMember(*reply, "retrieved_knowledge")};
    // Must come before the plain "error" check: modelFailureOf() takes its text from that same
    // member, and the more specific case would be lost.
    if (auto failure = modelFailureOf(*reply))
        return std::unexpected(*failure);
    if (auto error = stringMember(*reply, "error")) {
        if (endpoint == PlannerEndpoint::planner)
            Logger::error("callPlannerV2 error: " + llm::redacted(*error));
        return std::unexpected(LLMError::unknownError(*error));
    }
    if (endpoint == PlannerEndpoint::planner)
        Logger::error("callPlannerV2 unknown error. Check server logs and improve error handling.");
    return std::unexpected(LLMError::unknownError("unknown"));
}

ServerResult<PlanningOutput> testPlannerReply(const Transfer& transfer, std::string_view modelRawValue) {
    if (!transfer)
        return std::unexpected(LLMError::unknownError(transfer.error().description));
    const auto& response = *transfer;
    // A 429 becomes a token limit with the reply's own text. If the body is unreadable or has no
    // such text, the empty string makes LLMError use its standard sentence.
    if (response.status == 429) {
        auto reply = llm::decode::parseReply(response.body);
        return std::unexpected(LLMError::tokenLimit(reply ? stringMember(*reply, "error").value_or("") : ""));
    }
    if (response.status != 200) {
        Logger::error("HTTP ERROR: " + (platform::utf8::isValid(response.body)
                                            ? llm::redacted(response.body)
                                            : "Unable to parse response data"));
        auto reply = llm::decode::parseReply(response.body);
        // A non-200 body that cannot be parsed reports the parse error, not the status, which then
        // appears in neither the result nor the log line above.
        if (!reply)
            return std::unexpected(LLMError::unknownError(reply.error()));
        if (auto failure = modelFailureOf(*reply))
            return std::unexpected(*failure);
        // A missing user is recognized only by this phrase inside the error text, so rewording it
        // on the server would turn the case into the plain status error below.
        if (auto error = stringMember(*reply, "error");
            error && error->find("User not found") != std::string::npos)
            return std::unexpected(LLMError::userNotFoundError(*error));
        return std::unexpected(LLMError::unknownError("HTTP Status: " + std::to_string(response.status)));
    }
    // Only a body that is not a JSON object ends in noResponse(). An object without program text
    // still succeeds, with empty code.
    if (auto output = parsePlannerOutput(response.body, modelRawValue))
        return *output;
    return std::unexpected(LLMError::noResponse());
}

std::optional<PlanningOutput> parsePlannerOutput(std::string_view bytes, std::string_view modelRawValue) {
    auto reply = llm::decode::parseReply(bytes);
    if (!reply || !reply->is_object()) {
        std::cout << "Unable to serialize data: " << bytes.size() << " bytes" << std::endl;
        return std::nullopt;
    }
    PlanningOutput output;
    // This reply spells the member "sessionid", unlike the "session_id" read in plannerReply().
    // When absent, a fixed text stands in, so the output still counts as usable.
    output.sessionId = stringMember(*reply, "sessionid").value_or("no_session_id_found");
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw and
    // a log line would end the parsing.
    Logger::debug("planner output from model: " + std::string(modelRawValue) + " \n" +
                  llm::redacted(reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + " ");
    output.code = programText(*reply, modelRawValue);
    const auto* similar = objectArrayMember(*reply, "similar_query_ids");
    const auto ragType = stringMember(*reply, "rag_type");
    // The two members are kept together or not at all; with just one of them ragResult stays
    // unset.
    if (similar && ragType) {
        output.ragResult = nlohmann::json{{"similar_query_ids", *similar}, {"rag_type", *ragType}};
        Logger::debug("rag result found: " + output.ragResult->dump());
    }
    return output;
}

} // namespace kv::app
