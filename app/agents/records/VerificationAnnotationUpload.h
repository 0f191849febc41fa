#pragma once
// Hands a finished run over for review: the back end makes an annotation document for the session,
// then each step's four files (general state, action, tree text, screenshot) and the verdict
// ("verification.json") are uploaded under the document's id, one request at a time. Every outcome
// goes to the log only; nothing is retried and a failed upload does not stop the next.
//
// The upload carries the cloud-function access token as "secretKey": it comes from the secret store
// or settings ("app.cloudFunctions.token"), is never built in and never logged; without it nothing
// is uploaded.

#include "app/agents/records/FileData.h"
#include "app/agents/records/Transition.h"
#include "app/agents/records/VerificationResult.h"
#include "app/services/CloudFunctionsEnvironment.h"
#include "app/services/server/LLMError.h"
#include "platform/core/Cancellation.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class KevoltaServer;

struct AnnotationUploadServices {
    // Posts a body to a cloud function: the reply bytes or the error.
    std::function<ServerResult<std::string>(std::optional<CloudFunctionsEnvironment> environment,
                                            std::string_view function, nlohmann::ordered_json body)>
        post;
    // Where the files go.
    std::function<CloudFunctionsEnvironment()> annotationEnvironment;
    // The cloud-function access token; absent when none is configured.
    std::function<std::optional<std::string>()> secretKey;

    // Through a back-end client (which must outlive the services).
    static AnnotationUploadServices of(const KevoltaServer& server);
};

// The four files of step `index`: "general_state_<i>.json", "action_<i>.json", "a11y_tree_<i>.txt",
// "screenshot_<i>.jpeg" (the stored base-64 text as it is).
std::array<FileData, 4> transitionFiles(std::size_t index, const Transition& transition);

// Blocks until the last request has ended (worker thread). An empty session id, a reply without a
// document id, or a missing secret key sends no file; once the token is cancelled no further request
// starts.
void createVerificationAnnotationDoc(const std::string& sessionId, const std::vector<Transition>& trajectory,
                                     const std::optional<VerificationResult>& verification,
                                     const AnnotationUploadServices& services,
                                     const platform::CancellationToken& token = {});

} // namespace kv::app
