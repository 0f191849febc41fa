/*
 * Builds and sends the report that closes a system-1 run. The reporter first checks a setting that
 * turns reporting off, then tries the short form, which is the retrieval result stamped with the
 * run status, and otherwise sends the full body with the page's end state. The helper functions do
 * the shaping and touch no shared state. Settings and posting come in as callbacks, which can be
 * bound to a real server or to fakes.
 */
#include "app/agents/system1/System1Report.h"

#include "app/services/Logger.h"
#include "app/services/images/ImageProcessing.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/Base64.h"
#include "platform/core/Utf8.h"

#include <iostream>

namespace kv::app {

namespace {

// Page text may hold bytes that are not UTF-8; repaired, it cannot make the body unserialisable.
std::string reportText(const std::string& text) {
    // Valid text passes unchanged. Without the repair, dump() in nlohmann's default mode would
    // throw on a bad byte.
    return platform::utf8::isValid(text) ? text : platform::utf8::repaired(text);
}

} // namespace

nlohmann::ordered_json system1ReportBody(const System1ReportInput& input) {
    nlohmann::ordered_json endState = nlohmann::ordered_json::object();
    // The key is left out, not set to null, when there is no image.
    if (input.image)
        endState["image"] = *input.image;
    endState["url"] = reportText(input.endState.url);
    endState["atree"] = reportText(input.endState.atree);
    endState["state"] = "end";
    endState["page title"] = reportText(input.endState.pageTitle);
    endState["focused_element"] = reportText(input.endState.focusedElement);
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["doc_id"] = reportText(input.sessionId);
    body["run_status"] = reportText(input.runStatus);
    // Turns a line counted from 1 into one counted from 0: 5 becomes 4 and 1 becomes 0. Zero or a
    // negative number means no known line and becomes -1.
    body["error_line_number"] = input.errorLineNumber > 0 ? input.errorLineNumber - 1 : -1;
    body["end_state"] = std::move(endState);
    body["use_verified"] = input.useVerified;
    return body;
}

std::optional<std::string> reportImage(const platform::Image& image) {
    auto bytes = ImageProcessing::convertImageToData(image, true, BitmapFileType::jpeg, 1.0);
    // A failed conversion costs the report its image, not the report itself.
    if (!bytes)
        return std::nullopt;
    return platform::base64Encode(*bytes);
}

// Returns the stamped copy to send, or nothing when the full report should go out instead.
std::optional<nlohmann::json> retrievalCacheReport(const std::optional<std::string>& testPlannerCache,
                                                   bool internalUser,
                                                   const std::optional<nlohmann::json>& ragResult,
                                                   const std::string& runStatus) {
    // A missing setting counts as "disabled". The object check comes before the lookups below,
    // which search by key.
    if (testPlannerCache.value_or("disabled") == "disabled" || !internalUser || !ragResult ||
        !ragResult->is_object())
        return std::nullopt;
    const auto ids = ragResult->find("similar_query_ids");
    const auto type = ragResult->find("rag_type");
    if (ids == ragResult->end() || !ids->is_array() || type == ragResult->end() || !type->is_string())
        return std::nullopt;
    // One entry that is not an object rejects the whole result, while an empty list passes.
    for (const auto& entry : *ids)
        if (!entry.is_object())
            return std::nullopt;
    nlohmann::json stamped = *ragResult;
    // Overwrites any run_status the result already had. The caller's object is untouched, since
    // this is a copy.
    stamped["run_status"] = runStatus;
    return stamped;
}

// Sends at most one post per call. The tab may be null, in which case the end state's texts are
// empty and there is no image.
void System1Reporter::report(const std::string& sessionId, const std::string& runStatus, int errorLineNumber,
                             const std::optional<nlohmann::json>& ragResult, System1Tab* tab) const {
    auto readBool = [&](std::string_view key) {
        // A missing callback and a missing value both read as false.
        return services_.userDefaultBool ? services_.userDefaultBool(key).value_or(false) : false;
    };
    if (readBool("skipFirebaseWriteForLLM")) {
        Logger::debug("skipping firebase write");
        return;
    }
    const auto cacheSetting =
        services_.userDefaultString ? services_.userDefaultString("testPlannerCache") : std::nullopt;
    const bool internal = services_.internalUser && services_.internalUser();
    if (auto cached = retrievalCacheReport(cacheSetting, internal, ragResult, runStatus)) {
        // Dereferencing ragResult is valid here, because a stamped report is made from an existing
        // one.
        Logger::debug("rag result found: " + ragResult->dump());
        (void)services_.post(cacheTestPath, nlohmann::ordered_json(*cached));
        return;
    }
    System1ReportInput input;
    input.sessionId = sessionId;
    input.runStatus = runStatus;
    input.errorLineNumber = errorLineNumber;
    input.useVerified = readBool("useVerifiedForRAG");
    if (tab) {
        // Both the capture and its encoding can fail. Either way the report goes out without an
        // image.
        if (auto shot = tab->screenshot())
            input.image = reportImage(*shot);
        input.endState = tab->endState();
    }
    std::cout << "errorLineNumber:" << (errorLineNumber > 0 ? errorLineNumber - 1 : -1) << std::endl;
    Logger::debug(std::string("use verified for RAG: ") + (input.useVerified ? "true" : "false"));
    Logger::debug("system 1 complete: " + sessionId + " " + runStatus);
    const auto reply = services_.post(runCompletePath, system1ReportBody(input));
    if (reply)
        Logger::info("Report system 1 complete with run status: " + runStatus + " : status code = 200");
    else
        Logger::error("Report system 1 complete with run status: " + runStatus +
                      " failed: " + reply.error().description());
}

// The callbacks keep a reference to the server, so it must outlive the returned reporter.
std::shared_ptr<System1Reporter> System1Reporter::of(const KevoltaServer& server) {
    Services services;
    services.post = [&server](std::string_view path, nlohmann::ordered_json body) {
        return server.updateCloudFunctions(std::nullopt, path, std::move(body));
    };
    services.userDefaultBool = [&server](std::string_view key) -> std::optional<bool> {
        if (!server.context().userDefault)
            return std::nullopt;
        auto value = server.context().userDefault(key);
        // A value of another type is treated as absent, so the string "true" does not switch a
        // flag on.
        if (!value || !value->is_boolean())
            return std::nullopt;
        return value->get<bool>();
    };
    services.userDefaultString = [&server](std::string_view key) -> std::optional<std::string> {
        if (!server.context().userDefault)
            return std::nullopt;
        auto value = server.context().userDefault(key);
        if (!value || !value->is_string())
            return std::nullopt;
        return value->get<std::string>();
    };
    services.internalUser = [&server] { return server.isCurrentUserInternal(); };
    return std::make_shared<System1Reporter>(std::move(services));
}

} // namespace kv::app
