// Review material of a run: the observation of the tab at a step, and the upload of the run's
// trajectory to the annotation service at its end.

#include "app/conversation/ActionManager.h"

#include "app/conversation/ConversationTab.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/conversation/TextSensor.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "llm/decode/ReplyJson.h"
#include "platform/core/Base64.h"

namespace kv::app {

namespace {

// Reported for every observation, with or without a tab; it isn't read from the system.
constexpr const char* frontmostAppName = "KevoltaBrowser";
// The name under which the configuration is asked for the secret, not the secret itself.
constexpr const char* annotationKeySecret = "app.cloudFunctions.token";
constexpr double bytesPerMegabyte = 1024.0 * 1024.0;

struct StepSelection {
    // Points into the vector given to selectSteps, which must outlive the selection and stay
    // unchanged.
    std::vector<const SimpleStep*> steps;
    // The size limit for each step's screenshot, not for all of them together.
    double megabytes = 0;
};

// The first step and the last ten of a long trajectory at 0.1 MB each; every step of a short one at
// 1 / (n + 1) MB.
StepSelection selectSteps(const std::vector<SimpleStep>& trajectory) {
    StepSelection selection;
    const std::size_t n = trajectory.size();
    const double share = 1.0 / double(n + 1);
    // True from ten steps on: nine give exactly 1 / 10, ten give 1 / 11. So front() is never
    // called on an empty trajectory, which takes the other branch and selects nothing.
    if (share < 0.1) {
        // For 10 or 11 steps k is n - 1, so the loop starts at index 1 and nothing is dropped or
        // sent twice. With 12 steps k is 10, the loop starts at index 2, and only the step at
        // index 1 is left out.
        const std::size_t k = n < 11 ? n - 1 : 10;
        Logger::debug("Keeping only the first step and last " + std::to_string(k) + " steps.");
        selection.steps.push_back(&trajectory.front());
        for (std::size_t i = n - k; i < n; ++i)
            selection.steps.push_back(&trajectory[i]);
        selection.megabytes = 0.1;
    } else {
        for (const auto& step : trajectory)
            selection.steps.push_back(&step);
        selection.megabytes = share;
    }
    Logger::debug("Compressing screenshots to " + secondsText(selection.megabytes) + " MB.");
    return selection;
}

} // namespace

// The URL and the tree come from the sensor even when there is no tab; title and screenshot need
// one. A failed snapshot or conversion leaves the screenshot unset and the rest of the state still
// valid.
PartialState ActionManager::captureObservation() {
    const auto tab = browserTab();
    const auto reading = TextSensor(tab).getATreeAndMapping();
    PartialState state;
    state.browserURL = reading.url;
    state.frontmostApp = frontmostAppName;
    state.a11yTree = reading.tree;
    if (!tab)
        return state;
    state.browserPageTitle = tab->pageTitle();
    if (auto data = tab->fullPageSnapshot())
        if (auto jpeg = services_.convertToJPEG(*data, 0.3))
            state.screenshot = std::move(*jpeg);
    return state;
}

// Works in two calls: the first registers the session and gets back a document id, the second
// uploads under that id and not under the session's. Failures are only logged, so the caller gets
// no sign of them.
void ActionManager::uploadVerificationAndTrajectory(const std::string& sessionId) {
    if (sessionId.empty()) {
        Logger::error("found invalid sessionId: " + sessionId);
        return;
    }
    if (!services_.server) {
        Logger::error("no back-end client for the trajectory upload");
        return;
    }
    KevoltaServer& server = *services_.server;
    // Stays empty if the call fails, the reply isn't a JSON object, or its docId is missing or not
    // a string; the one check after the reply handling then stops the upload for all these cases.
    std::string docId;
    auto created = server.updateCloudFunctions(server.cloudFunctionsEnv(),
                                               "create_verification_annotation_doc", {{"docId", sessionId}});
    if (!created) {
        Logger::error("write to verifierCollection failed: " + created.error().description());
    } else {
        const auto json = llm::decode::parseReply(*created);
        if (json && json->is_object()) {
            auto member = json->find("docId");
            if (member != json->end() && member->is_string()) {
                docId = member->get<std::string>();
                Logger::debug("docId is " + docId);
            } else {
                // What the reply held is the back end's, of any size: only its size is told.
                Logger::error("no docId found in a reply of " + std::to_string(created->size()) + " bytes");
            }
        } else {
            Logger::error("unable to decode data as json: " + std::to_string(created->size()) + " bytes");
        }
        Logger::debug("write to verifierCollection succeeded.");
    }
    if (docId.empty()) {
        Logger::error("found invalid nonDuplicateSessionId: " + docId);
        return;
    }

    // A copy of its own, which keeps the pointers in the selection valid until the function ends.
    const auto steps = trajectory();
    Logger::debug("Uploading trajectory to S3 with sessionId: " + docId);
    Logger::debug("Trajectory length: " + std::to_string(steps.size()));
    const StepSelection selection = selectSteps(steps);
    const double limitBytes = selection.megabytes * bytesPerMegabyte;

    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    nlohmann::ordered_json contents = nlohmann::ordered_json::array();
    for (const SimpleStep* step : selection.steps) {
        std::string content;
        for (std::size_t i = 0; i < step->messages.size(); ++i)
            content += (i ? "\n" : "") + step->messages[i];
        std::string image;
        // The limit is checked again after compression, and a screenshot above it is left out
        // while its text is still sent. At 0.1 MB the limit is 104857.6 bytes. It applies to the
        // JPEG; base64 then makes the text about a third longer.
        if (step->image)
            if (auto jpeg = services_.compressImage(*step->image, selection.megabytes);
                jpeg && double(jpeg->size()) <= limitBytes)
                image = platform::base64Encode(*jpeg);
        // Must come before the next statement, which moves `content` away. This second list exists
        // for the log, so that the images stay out of it.
        contents.push_back(content);
        messages.push_back(
            {{"role", step->role}, {"content", std::move(content)}, {"image", std::move(image)}});
    }

    // Read anew at upload time, so the tree and URL are those of the tab as it is now, not of the
    // last recorded step.
    const auto reading = TextSensor(browserTab()).getATreeAndMapping();
    // The nested braces become an array of two objects; fileData is a plain string in the first
    // and an object in the second.
    nlohmann::ordered_json dataList = {
        {{"fileName", "final_a11y_tree.txt"}, {"description", ""}, {"fileData", reading.tree}},
        {{"fileName", "metrics.json"}, {"description", ""}, {"fileData", {{"final_url", reading.url}}}}};
    Logger::debug("Uploading trajectory with messages:\n" + contents.dump());
    Logger::debug("uploading trajectory to S3");

    nlohmann::ordered_json body = {
        {"action", "uploadToS3"},
        {"docId", docId},
        {"messages", std::move(messages)},
        {"dataList", std::move(dataList)},
        {"secretKey", server.context().configuration.secret(annotationKeySecret).value_or("")}};
    auto uploaded =
        server.updateCloudFunctions(server.annotationService(), "s3_annotator_service", std::move(body));
    if (!uploaded)
        Logger::error("Upload to S3 failed: " + uploaded.error().description());
    else
        Logger::debug("Upload to S3 succeeded.");
}

} // namespace kv::app
