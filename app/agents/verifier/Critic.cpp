/*
 * Collects evidence about an agent's run, sends it as one JSON body to the subtask planner and
 * turns the tagged reply into a verdict. The constructor fills in missing services, so
 * verification can call them unchecked. Evidence is optional at every stage: absent trees,
 * addresses or pictures leave their fields empty and the request still goes out. Cancellation
 * before the start, a server error or an incomplete reply ends in an error instead of a verdict.
 */
#include "app/agents/verifier/Critic.h"

#include "app/agents/replies/ReplyText.h"
#include "app/services/Logger.h"
#include "app/services/RawValue.h"
#include "app/services/auth/AdminSettingReaders.h"
#include "app/services/images/CaptionedImage.h"
#include "app/services/images/ImageCompression.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/Utf8.h"

namespace kv::app {

namespace {

constexpr std::string_view captionFont = "Sans 32";
constexpr double captionMargin = 8;

// Draws the caption in black on white, then compresses the labelled picture, so the size limit
// covers the caption too. An empty result means the picture could not be compressed, and the
// caller leaves it out.
std::optional<std::string> captioned(const platform::Image& image, std::string_view caption) {
    const auto labelled = addCaptionToImage(image, caption, captionFont, platform::Rgba{0, 0, 0, 255},
                                            platform::Rgba{255, 255, 255, 255}, captionMargin);
    return compressImageToBase64(labelled, Critic::imageMaxLength);
}

// Page and model text may hold bytes that are not UTF-8; a body with such text would not serialise
// at all, so the text is repaired where it enters the body.
std::string utf8Text(std::string text) {
    if (platform::utf8::isValid(text))
        return text;
    return platform::utf8::repaired(text);
}

// A JSON string is logged without quotes or escapes; other values are dumped on one line, so an
// object reads {"a":1}. The replace handler matters because dump throws on invalid UTF-8 by
// default, and a log line must not end the verification.
std::string logText(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

nlohmann::ordered_json verifierBody(VerifierBodyParts parts) {
    // An ordered object keeps insertion order, so the order of the assignments below is the order
    // of the keys sent. Moving a line changes the body.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["model"] = std::string(rawValue(parts.model));
    body["action_history"] = utf8Text(std::move(parts.actionHistory));
    body["atree"] = utf8Text(std::move(parts.tree));
    body["url"] = utf8Text(std::move(parts.url));
    body["return_value"] = std::move(parts.returnValue);
    body["focused_element_XML"] = utf8Text(std::move(parts.focusedElementXML));
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    for (auto& image : parts.images)
        images.push_back(std::move(image));
    // Without pictures this is an empty array; the key is still present.
    body["image_base64"] = std::move(images);
    body["query"] = utf8Text(std::move(parts.query));
    body["return_type"] = utf8Text(std::move(parts.returnType));
    body["planner_code"] = utf8Text(std::move(parts.plannerCode));
    body["purpose"] = std::string(toString(parts.purpose));
    body["agent_chat_messages"] = utf8Text(std::move(parts.agentChatMessages));
    body["monologue"] = utf8Text(std::move(parts.monologue));
    body["goal"] = std::string(toString(parts.goal));
    body["thinking_budget"] = parts.thinkingBudget;
    return body;
}

Critic::Critic(ControlMode mode, PlannerModel plannerModel, std::shared_ptr<CriticEvidence> evidence,
               CriticServices services)
    : mode_(mode), plannerModel_(plannerModel), evidence_(std::move(evidence)),
      services_(std::move(services)) {
    // Calling an empty std::function throws, so each gap is filled here once. The shared server is
    // looked up when a request is made, not when the critic is built.
    if (!services_.callSubtaskPlanner)
        services_.callSubtaskPlanner = [](nlohmann::ordered_json body, std::string_view path, AgentType type,
                                          const platform::CancellationToken& cancellation) {
            return KevoltaServer::shared().callSubtaskPlanner(std::move(body), path, type, cancellation);
        };
    if (!services_.adminBool)
        services_.adminBool = [](std::string_view key) { return userDefaultsBool(key); };
    if (!services_.adminInt)
        services_.adminInt = [](std::string_view key) { return userDefaultsInt(key); };
}

std::vector<std::string> Critic::screenshots() const {
    std::vector<std::string> images;
    if (!evidence_)
        return images;
    // The list can hold zero, one or two pictures, since a missing or uncompressible one is
    // skipped. Position therefore does not tell which state a picture shows; the drawn caption
    // does.
    if (const auto previous = evidence_->previousStateImage()) {
        if (auto text = captioned(*previous, "Previous state"))
            images.push_back(std::move(*text));
        else
            Logger::error("Failed to compress screenshot of previous state.");
    }
    // The mouse cursor is drawn in foreground mode only. The mode is read at this moment, so a
    // change made during a verification counts if it comes before this line.
    const auto withCursor = mode() == ControlMode::foreground ? WithCursor::yes : WithCursor::no;
    const auto current = evidence_->captureCurrentState(withCursor);
    // A failed capture still returns what was collected, so the previous state's picture can go
    // out alone.
    if (!current) {
        Logger::error("Could not get a screenshot.");
        return images;
    }
    if (auto text = captioned(*current, "Current state"))
        images.push_back(std::move(*text));
    else
        Logger::error("Failed to compress screenshot of current state.");
    return images;
}

ServerResult<VerificationResult> Critic::verify(const VerificationRequest& request) const {
    const std::string_view typeName = toString(request.verificationType);
    Logger::info("Verification type: " + std::string(typeName));
    // A stopped run reads no evidence and asks nothing; the error reads as a cancelled transfer's.
    if (request.cancellation.isCancelled())
        return std::unexpected(LLMError::unknownError("cancelled"));

    VerifierBodyParts parts;
    // Without evidence the tree, focused element and address stay empty strings, and screenshots
    // returns an empty list.
    if (evidence_) {
        auto reading = evidence_->readTree();
        parts.tree = std::move(reading.tree);
        parts.focusedElementXML = std::move(reading.focusedElementXML);
    }
    // An unset setting counts as on; only an explicit false keeps pictures out, and then nothing
    // is captured.
    if (services_.adminBool("adminVisionEnabled").value_or(true))
        parts.images = screenshots();
    parts.returnValue = returnValueForVerifier(request.returnValue);
    Logger::debug("returnValueForVerifier: " + logText(parts.returnValue));
    parts.url = evidence_ ? evidence_->pageURL() : std::string();
    // An unset budget is sent as -1, which equals the default in VerifierBodyParts.
    parts.thinkingBudget = services_.adminInt("adminThinkingBudget").value_or(-1);
    parts.model = plannerModel();
    parts.actionHistory = request.actionHistory;
    parts.query = request.query;
    parts.returnType = request.returnType;
    parts.plannerCode = request.plannerCode;
    parts.purpose = request.verificationType;
    parts.agentChatMessages = request.agentChatMessages;
    parts.monologue = request.monologue;
    parts.goal = request.goal;

    // The parts are moved into the body to spare copies of the pictures and must not be read
    // afterwards; the return value was logged earlier for that reason.
    auto reply = services_.callSubtaskPlanner(verifierBody(std::move(parts)), path, AgentType::S1Verifier,
                                              request.cancellation);
    if (!reply) {
        Logger::warn("Verifier server error: " + reply.error().description());
        return std::unexpected(reply.error());
    }
    // Both blocks are needed: a reply with a conclusion but no explanation gives noResponse, and
    // its full text goes to the log.
    auto conclusion = extractTaggedBlock("conclusion", *reply);
    auto explanation = extractTaggedBlock("explanation", *reply);
    if (!conclusion || !explanation) {
        Logger::warn("Unable to get conclusion or explanation from verifier output: " + *reply);
        return std::unexpected(LLMError::noResponse());
    }
    Logger::info(std::string(typeName) + " conclusion: " + *conclusion);
    Logger::info(std::string(typeName) + " explanation: " + *explanation);
    // The strings are moved out here, so the log lines that read them have to come first.
    return VerificationResult{std::move(*conclusion), std::move(*explanation)};
}

} // namespace kv::app
