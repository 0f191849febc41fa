/*
 * Keeps the current test environment and the chosen server address, and builds on them the
 * address-and-token pairs and base requests that back-end calls start from. An environment change
 * arrives by notification or setter, and a switch to production starts a new server selection.
 * mutex_ guards the environment and the chosen address; it is held briefly and released before
 * notifications are posted or a selection starts. The cloud-function calls at the end run the
 * whole path: resolve the target, check the URL, send, and turn the outcome into reply bytes or an
 * LLMError.
 */
#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/BodyFitting.h"
#include "app/services/server/CurrentDateTime.h"
#include "app/services/server/TransferFailure.h"
#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"
#include "llm/net/ReplyBounds.h"
#include "platform/core/MainActor.h"
#include "platform/core/Utf8.h"

namespace kv::app {
namespace {

constexpr std::string_view defaultLocalServerURL = "http://127.0.0.1:5002";

std::string trimmedSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

// A URL the transfer layer can take: http or https, a host, no blanks or control characters.
bool isUsableURL(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("https://"))
        rest = url.substr(8);
    else if (url.starts_with("http://"))
        rest = url.substr(7);
    else
        return false;
    if (rest.empty() || rest.front() == '/' || rest.front() == ':')
        return false;
    // The scan covers the whole URL, path included. The cast matters where char is signed: a UTF-8
    // byte would be negative there and be refused as if it were a control character.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string environmentSettingKey(TestEnvironment environment) {
    switch (environment) {
    case TestEnvironment::local:
        return "app.server.localURL";
    case TestEnvironment::staging:
        return "app.server.stagingURL";
    case TestEnvironment::production:
        return "app.server.productionURL";
    case TestEnvironment::cloudrun:
        return "app.server.cloudrunURL";
    }
    return "app.server.productionURL";
}

// Local shares the staging token, and cloudrun shares the production one, so these pairs cannot be
// given different secrets.
std::string tokenAccount(TestEnvironment environment) {
    return environment == TestEnvironment::local || environment == TestEnvironment::staging
               ? "app.server.stagingToken"
               : "app.server.productionToken";
}

} // namespace

// Members are initialized in the order the class declares them: context_ must come before the
// addresses read from it, and lifetime_ before the queue that takes its token. A missing
// production setting leaves the address empty, which serverURLForEnvironment later reports as
// modelNotReady.
KevoltaServer::KevoltaServer(BackendContext context)
    : context_(std::move(context)),
      defaultServerURL_(context_.configuration.setting("app.server.productionURL").value_or("")),
      chosenServerURL_(defaultServerURL_),
      selectionQueue_({platform::WorkQueue::Kind::serial, 1, "kv-server-pick", lifetime_.token()}) {
    // The callback captures this, so the observation must not outlive the object. Without a
    // notification center, the environment changes only through setTestEnv.
    if (context_.notifications)
        testEnvObservation_ = context_.notifications->addObserver(
            "adminTestEnvChanged",
            [this](const Notification& notification) { handleTestEnvChange(notification.object); });
}

// The observation goes first so that later notifications cannot start work on an object being torn
// down. Cancelling then signals the selection queue, which is destroyed before lifetime_ because
// it is declared after it.
KevoltaServer::~KevoltaServer() {
    testEnvObservation_.reset();
    lifetime_.cancel();
}

std::string KevoltaServer::chosenServerURL() const {
    std::string value;
    {
        std::lock_guard lock(mutex_);
        value = chosenServerURL_;
    }
    Logger::debug("Getting chosenServerURL: " + llm::redacted(value));
    return value;
}

void KevoltaServer::setChosenServerURL(std::string url) {
    {
        std::lock_guard lock(mutex_);
        Logger::debug("Setting chosenServerURL to " + llm::redacted(url) +
                      ", current env: " + std::string(rawValue(testEnv_)));
        // Tested under the same lock as the write below, so another thread cannot leave production
        // between the check and the assignment.
        if (testEnv_ != TestEnvironment::production) {
            Logger::debug("Ignoring server URL change - not in production environment");
            return;
        }
        chosenServerURL_ = std::move(url);
    }
    // Posted after the lock is released: an observer that calls chosenServerURL() on this thread
    // would otherwise lock mutex_ a second time.
    postServerURLChanged();
}

void KevoltaServer::postServerURLChanged() const {
    if (context_.notifications)
        context_.notifications->post("ServerURLChanged");
}

TestEnvironment KevoltaServer::testEnv() const {
    TestEnvironment value;
    {
        std::lock_guard lock(mutex_);
        value = testEnv_;
    }
    Logger::debug("Getting testEnv: " + std::string(rawValue(value)));
    return value;
}

void KevoltaServer::setTestEnv(TestEnvironment environment) {
    TestEnvironment old;
    {
        std::lock_guard lock(mutex_);
        old = testEnv_;
        Logger::debug("Setting testEnv from " + std::string(rawValue(old)) + " to " +
                      std::string(rawValue(environment)));
        testEnv_ = environment;
    }
    // Setting the same environment again, production included, does not start another selection.
    if (old == environment)
        return;
    if (environment == TestEnvironment::production)
        startInitializeServer();
    Logger::info("Test environment changed from " + std::string(rawValue(old)) + " to " +
                 std::string(rawValue(environment)));
}

void KevoltaServer::handleTestEnvChange(const std::any& object) {
    // The pointer form of any_cast gives null for a wrong type instead of throwing. The type must
    // match exactly: a string naming the environment is refused.
    const auto* environment = std::any_cast<TestEnvironment>(&object);
    if (!environment) {
        Logger::error("Invalid notification object for test environment change: expected TestEnvironment");
        return;
    }
    // This comparison is only an early exit. setTestEnv reads the old value again under the lock
    // and decides by that whether to start a selection.
    const TestEnvironment old = testEnv();
    if (old == *environment)
        return;
    Logger::info("Changing test environment from " + std::string(rawValue(old)) + " to " +
                 std::string(rawValue(*environment)));
    setTestEnv(*environment);
}

// Only local has a built-in fallback address. For the others a missing setting, or an empty chosen
// address in production, leaves the switch and reaches the shared error, whose log line names the
// setting to fill in.
ServerResult<std::string> KevoltaServer::serverURLForEnvironment(TestEnvironment environment) const {
    switch (environment) {
    case TestEnvironment::local:
        Logger::debug("Getting local server URL");
        return context_.configuration.setting("app.server.localURL")
            .value_or(std::string(defaultLocalServerURL));
    case TestEnvironment::production: {
        const std::string chosen = chosenServerURL();
        Logger::debug("Getting production server URL: " + llm::redacted(chosen));
        if (chosen.empty())
            break;
        return trimmedSlashes(chosen);
    }
    case TestEnvironment::staging:
    case TestEnvironment::cloudrun:
        if (auto url = context_.configuration.setting(environmentSettingKey(environment)))
            return trimmedSlashes(*url);
        break;
    }
    Logger::error("no server address configured: set \"" + environmentSettingKey(environment) + "\" or " +
                  llm::environmentName(environmentSettingKey(environment)));
    return std::unexpected(LLMError::modelNotReady());
}

std::optional<std::string> KevoltaServer::backendToken(TestEnvironment environment) const {
    const std::string account = tokenAccount(environment);
    // When the secret is missing, the log names the account and its environment variable, which
    // tells the operator where to put it without showing a value.
    auto token = context_.configuration.secret(account);
    if (!token)
        Logger::error("no token configured: store the secret \"" + account + "\" or set " +
                      llm::environmentName(account));
    return token;
}

ServerResult<KevoltaServer::ServerTarget> KevoltaServer::serverTarget() const {
    // Read once, so that the address and the token are picked for the same environment even if
    // another thread switches it meanwhile.
    const TestEnvironment environment = testEnv();
    auto base = serverURLForEnvironment(environment);
    if (!base)
        return std::unexpected(base.error());
    auto token = backendToken(environment);
    if (!token)
        return std::unexpected(LLMError::apiKeyError());
    return ServerTarget{std::move(*base), std::move(*token)};
}

ServerResult<KevoltaServer::ServerTarget>
KevoltaServer::cloudFunctionTarget(std::optional<CloudFunctionsEnvironment> environment) const {
    // No environment means cloudFunctionsEnv(). The token below is the same for every
    // cloud-function environment; only the base address differs.
    auto base = baseAddress(environment.value_or(cloudFunctionsEnv()), context_.configuration);
    if (!base) {
        Logger::error(base.error().message);
        return std::unexpected(LLMError::modelNotReady());
    }
    auto token = context_.configuration.secret("app.cloudFunctions.token");
    if (!token) {
        Logger::error("no token configured: store the secret \"app.cloudFunctions.token\" or set " +
                      llm::environmentName("app.cloudFunctions.token"));
        return std::unexpected(LLMError::apiKeyError());
    }
    return ServerTarget{std::move(*base), std::move(*token)};
}

llm::net::HttpRequest KevoltaServer::baseRequest(std::string method, std::string url) const {
    platform::MainActor::requireWorkerThread("a back-end request");
    llm::net::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.idleTimeout = std::chrono::seconds(60);
    request.caFile = context_.configuration.setting("app.server.caFile");
    request.bounds = llm::net::replyBounds(context_.configuration);
    // A back end that is busy (its connections or its memory for requests taken) says so with a 503
    // and a moment later has room: asked again for about 1.5 s in all.
    request.busyRetry = {.attempts = 4, .firstDelay = std::chrono::milliseconds(100)};
    return request;
}

// Appends to the headers already there, so a caller that assigns request.headers must do so before
// this call. With nobody signed in, X-User-ID is still added, with an empty value.
void KevoltaServer::addSessionHeaders(llm::net::HttpRequest& request) const {
    request.headers.emplace_back("X-User-ID", signedInUserId());
    request.headers.emplace_back("Content-Type", "application/json");
}

std::string KevoltaServer::signedInUserId() const {
    if (!context_.signedInUser)
        return {};
    auto user = context_.signedInUser();
    return user ? user->id : std::string();
}

// Without either callback, or with nobody signed in, the user counts as external.
bool KevoltaServer::isCurrentUserInternal() const {
    if (!context_.signedInUser || !context_.isInternalUser)
        return false;
    auto user = context_.signedInUser();
    return user && context_.isInternalUser(*user);
}

// A missing store, a missing key and a value that is not a string all read as absent.
std::optional<std::string> KevoltaServer::userDefaultString(std::string_view key) const {
    if (!context_.userDefault)
        return std::nullopt;
    auto value = context_.userDefault(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

bool KevoltaServer::userDefaultBool(std::string_view key) const {
    if (!context_.userDefault)
        return false;
    auto value = context_.userDefault(key);
    // The type is checked before get<bool>, which throws on a non-Boolean. The number 1 or the
    // text "true" therefore reads as false.
    return value && value->is_boolean() && value->get<bool>();
}

std::string KevoltaServer::appVersionText() const {
    return context_.appVersion.value_or("0");
}

ServerResult<std::string>
KevoltaServer::updateCloudFunctions(std::optional<CloudFunctionsEnvironment> environment,
                                    std::string_view path, nlohmann::ordered_json body) const {
    // Any other JSON type is replaced by an empty object, not wrapped, so its content is not sent.
    // Adding a member by key below would throw on an array or a string.
    if (!body.is_object())
        body = nlohmann::ordered_json::object();
    if (!body.contains("local_date_time"))
        body["local_date_time"] = currentDateTimeISO8601();
    auto target = cloudFunctionTarget(environment);
    if (!target)
        return std::unexpected(target.error());
    const std::string url = target->base + "/" + std::string(path);
    // Checks base and path joined, so a blank in the path, as in "reports/a b", is refused here
    // before any transfer.
    if (!isUsableURL(url)) {
        Logger::error("Could not get URL from serverURL {" + llm::redacted(target->base) + "} and path {" +
                      llm::redacted(path) + "}");
        return std::unexpected(LLMError::modelNotReady());
    }
    Logger::debug("url: " + llm::redacted(url));
    auto request = baseRequest("POST", url);
    // Replaces the whole header list. These calls carry the bearer token but no X-User-ID.
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + target->token}};
    request.body = serializedBody(body).value_or("");
    auto transfer = llm::net::performHttp(request);
    if (!transfer)
        return std::unexpected(transferFailure(transfer.error(), LLMError::failure()));
    Logger::info("updateCloudFunctions: status code = " + std::to_string(transfer->status));
    // Gets its own error so that callers can tell a rate limit from other failures. Below, 200
    // alone is success: a 204 or a 302 ends as unknownError with its status in the text.
    if (transfer->status == 429)
        return std::unexpected(LLMError::tokenLimit());
    if (transfer->status == 200)
        return std::move(transfer->body);
    std::string text = "HTTP Status: " + std::to_string(transfer->status);
    // A body that is not UTF-8 is left out of the message, which then holds the status alone.
    // Otherwise the excerpt is redacted, since the text goes both to the log and to the caller.
    if (platform::utf8::isValid(transfer->body))
        text += ": " + llm::redactedExcerpt(transfer->body, errorBodyExcerptBytes);
    Logger::error(text);
    return std::unexpected(LLMError::unknownError(std::move(text)));
}

ServerResult<nlohmann::json>
KevoltaServer::getChatResponseAsJson(std::optional<CloudFunctionsEnvironment> environment,
                                     std::string_view path, nlohmann::ordered_json body) const {
    auto reply = updateCloudFunctions(environment, path, std::move(body));
    if (!reply) {
        Logger::error("Failed to get data in getChatResponseAsJson: " +
                      llm::redacted(reply.error().description()));
        // Passed on unchanged, so a caller still sees tokenLimit or apiKeyError as such;
        // noResponse is kept for a 200 reply that does not read as an object.
        return std::unexpected(reply.error());
    }
    auto json = llm::decode::parseReply(*reply);
    // Valid JSON of another type, such as an array or a bare string, is refused too, so callers
    // can look up members without checking the type.
    if (!json || !json->is_object())
        return std::unexpected(LLMError::noResponse());
    return std::move(*json);
}

} // namespace kv::app
