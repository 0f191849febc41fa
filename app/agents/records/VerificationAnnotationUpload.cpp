/*
 * Posts a finished run to two cloud functions: the first returns a document id, the second
 * receives the run's files under that id. createVerificationAnnotationDoc drives the order:
 * document request, upload key, one upload per step, then the verdict. An empty id or key ends the
 * run, while a failed file upload is logged and the next one still goes out. Outside access passes
 * through the callables of AnnotationUploadServices, so a test can replace the back end.
 */
#include "app/agents/records/VerificationAnnotationUpload.h"

#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "llm/decode/ReplyJson.h"
#include "platform/core/Utf8.h"

namespace kv::app {

namespace {

constexpr std::string_view documentFunction = "create_verification_annotation_doc";
constexpr std::string_view uploadFunction = "s3_annotator_service";
// The name of the secret, not its value, so the error line can tell the reader what to store.
constexpr std::string_view secretName = "app.cloudFunctions.token";

// The document id of the reply, logging what was wrong with it; empty when there is none.
std::string documentId(const ServerResult<std::string>& reply) {
    if (!reply) {
        Logger::error("write to verifierCollection failed: " + reply.error().description());
        return {};
    }
    std::string id;
    // A reply yields no id when it does not parse, is not an object, or has a docId that is absent
    // or not a string, as in {"docId": 7}. An empty string passes these tests and is caught by the
    // caller.
    const auto parsed = llm::decode::parseReply(*reply);
    if (parsed && parsed->is_object()) {
        const auto it = parsed->find("docId");
        if (it != parsed->end() && it->is_string()) {
            id = it->get<std::string>();
            Logger::debug("docId is " + id);
        } else {
            // What the reply held is the back end's, of any size: only its size is told.
            Logger::error("no docId found in a reply of " + std::to_string(reply->size()) + " bytes");
        }
    } else {
        Logger::error("unable to decode data as json: " + std::to_string(reply->size()) + " bytes");
    }
    Logger::debug("write to verifierCollection succeeded.");
    return id;
}

void upload(const AnnotationUploadServices& services, CloudFunctionsEnvironment environment,
            const std::string& docId, const std::string& secretKey, nlohmann::ordered_json dataList) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["action"] = "uploadToS3";
    body["docId"] = docId;
    body["messages"] = nlohmann::ordered_json::array();
    body["dataList"] = std::move(dataList);
    body["secretKey"] = secretKey;
    const auto reply = services.post(environment, uploadFunction, std::move(body));
    if (reply)
        Logger::debug("Upload to S3 succeeded.");
    else
        Logger::error("Upload to S3 failed: " + reply.error().description());
}

// Page text may hold bytes that are not UTF-8; repaired, it cannot make a body unserialisable.
std::string annotationText(const std::string& text) {
    // Only a text that fails the check is rewritten: "tree \xFF" comes out as "tree " followed by
    // the replacement character U+FFFD.
    return platform::utf8::isValid(text) ? text : platform::utf8::repaired(text);
}

} // namespace

AnnotationUploadServices AnnotationUploadServices::of(const KevoltaServer& server) {
    AnnotationUploadServices services;
    // The callables hold a reference to the server and read from it when they are called, not when
    // they are made here.
    services.post = [&server](std::optional<CloudFunctionsEnvironment> environment, std::string_view function,
                              nlohmann::ordered_json body) {
        return server.updateCloudFunctions(environment, function, std::move(body));
    };
    services.annotationEnvironment = [&server] { return server.annotationService(); };
    services.secretKey = [&server] { return server.context().configuration.secret(std::string(secretName)); };
    return services;
}

std::array<FileData, 4> transitionFiles(std::size_t index, const Transition& transition) {
    const std::string i = std::to_string(index);
    const auto& state = transition.state;
    nlohmann::ordered_json general = nlohmann::ordered_json::object();
    general["frontmostApp"] = annotationText(state.frontmostApp);
    // A missing title or URL is written as an empty string, so the general-state file has the same
    // three keys for every step.
    general["browserPageTitle"] = annotationText(state.browserPageTitle.value_or(""));
    general["browserURL"] = annotationText(state.browserURL.value_or(""));
    nlohmann::ordered_json action = nlohmann::ordered_json::object();
    action["action"] = annotationText(transition.action);
    action["explanation"] = annotationText(transition.explanation);
    action["control_outcome"] = annotationText(transition.outcome);
    // The first two files carry JSON objects, the last two plain strings.
    return {FileData{"general_state_" + i + ".json", "", std::move(general)},
            FileData{"action_" + i + ".json", "", std::move(action)},
            FileData{"a11y_tree_" + i + ".txt", "", annotationText(state.a11yTree)},
            FileData{"screenshot_" + i + ".jpeg", "", state.screenshot}};
}

void createVerificationAnnotationDoc(const std::string& sessionId, const std::vector<Transition>& trajectory,
                                     const std::optional<VerificationResult>& verification,
                                     const AnnotationUploadServices& services,
                                     const platform::CancellationToken& token) {
    if (sessionId.empty()) {
        Logger::error("found invalid sessionId: " + sessionId);
        return;
    }
    nlohmann::ordered_json documentBody = nlohmann::ordered_json::object();
    documentBody["docId"] = sessionId;
    // The token is looked at between requests and is not handed to post, so a request already
    // under way is not cut short by it.
    if (token.isCancelled())
        return;
    const std::string docId =
        documentId(services.post(std::nullopt, documentFunction, std::move(documentBody)));
    if (docId.empty()) {
        Logger::error("found invalid nonDuplicateSessionId: " + docId);
        return;
    }
    // The key is read after the document request, so a run without a key has already asked for its
    // document but sends no file. An unset callable counts as no key.
    const auto secretKey = services.secretKey ? services.secretKey() : std::nullopt;
    if (!secretKey || secretKey->empty()) {
        Logger::error("no upload key configured: store the secret \"" + std::string(secretName) +
                      "\"; the run is not uploaded");
        return;
    }
    Logger::debug("Uploading trajectory to S3 with sessionId: " + docId);
    Logger::debug("Trajectory length: " + std::to_string(trajectory.size()));
    // Asked for once, so the steps and the verdict go to the same environment; the document
    // request above names none.
    const auto environment = services.annotationEnvironment();
    Logger::debug("uploading trajectory to S3");
    for (std::size_t i = 0; i < trajectory.size(); ++i) {
        if (token.isCancelled())
            return;
        nlohmann::ordered_json dataList = nlohmann::ordered_json::array();
        for (const auto& file : transitionFiles(i, trajectory[i]))
            dataList.push_back(file.toJson());
        upload(services, environment, docId, *secretKey, std::move(dataList));
    }
    // The token is read again because it may have been cancelled during the last step's upload. An
    // absent verdict sends no request.
    if (verification && !token.isCancelled()) {
        nlohmann::ordered_json verdict = nlohmann::ordered_json::object();
        verdict["result"] = verification->conclusion;
        verdict["explanation"] = verification->explanation;
        nlohmann::ordered_json dataList = nlohmann::ordered_json::array();
        dataList.push_back(FileData{"verification.json", "", std::move(verdict)}.toJson());
        upload(services, environment, docId, *secretKey, std::move(dataList));
    }
}

} // namespace kv::app
