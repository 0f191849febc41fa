// The back-end wiring of the subtask executor's services: the planner, the run statuses, the upload
// for review, the event record, the error texts, the signed-in user and the settings.

#include "app/agents/subtask/SubtaskExecutor.h"

#include "app/agents/records/VerificationAnnotationUpload.h"
#include "app/services/Logger.h"
#include "app/services/auth/AdminSettingReaders.h"

namespace kv::app {

// Most of the functions hold the server by reference, so it must outlive the returned services.
// They read its context and the settings when called, not here, so a later change is seen by the
// next call.
SubtaskServices SubtaskServices::of(const KevoltaServer& server) {
    SubtaskServices services;
    services.callPlanner = [&server](const System2PlannerRequest& request) {
        return server.callSystem2Planner(request);
    };
    // Taken over from the System1 services, so both kinds of run write their status through the
    // same function.
    services.writeRunStatus = System1Services::of(server).writeRunStatus;
    services.upload = [&server](const std::string& sessionId, const std::vector<Transition>& trajectory,
                                const std::optional<VerificationResult>& verdict,
                                const platform::CancellationToken& token) {
        createVerificationAnnotationDoc(sessionId, trajectory, verdict, AnnotationUploadServices::of(server),
                                        token);
    };
    services.sendEvent = [&server](const nlohmann::ordered_json& event,
                                   const platform::CancellationToken& token) {
        // Cancellation is checked once, before the request; an event already on its way is not
        // held back.
        if (token.isCancelled())
            return;
        // A failed write is only logged. The function returns nothing, so the caller does not
        // learn of it and the run goes on.
        if (auto reply = server.updateCloudFunctions(std::nullopt, SubtaskExecutor::eventName, event); !reply)
            Logger::error("system2_subtask_event failed: " + reply.error().description());
    };
    services.errorMessage = [&server](const LLMError& error) {
        return error.message(server.context().configuration);
    };
    services.skipEventWrite = [&server] {
        const auto value = server.context().userDefault
                               ? server.context().userDefault("skipFirebaseWriteForLLM")
                               : std::nullopt;
        // A missing value, or one that is not a boolean, means events are written. The type test
        // must come before get<bool>(), which throws on other JSON types.
        return value && value->is_boolean() && value->get<bool>();
    };
    services.user = [&server]() -> std::optional<SubtaskUser> {
        const auto& context = server.context();
        auto identity = context.signedInUser ? context.signedInUser() : std::nullopt;
        if (!identity)
            return std::nullopt;
        // Without an isInternalUser function the user counts as not internal.
        return SubtaskUser{identity->id, context.isInternalUser && context.isInternalUser(*identity)};
    };
    services.adminBool = [](std::string_view key) { return userDefaultsBool(key); };
    services.adminInt = [](std::string_view key) { return userDefaultsInt(key); };
    services.htmlSelection = [] { return userDefaultsHTMLSelectionType("adminHTMLSelectionType"); };
    services.plannerModel = [] { return userDefaultsPlannerModel("adminPlannerModel"); };
    return services;
}

} // namespace kv::app
