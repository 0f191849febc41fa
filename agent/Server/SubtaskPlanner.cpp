// KevoltaServer::callSubtaskPlanner and the date-time text it adds.
#include "agent/Server/KevoltaServer.h"

#include "agent/Server/ModelResponses.h"
#include "agent/Server/ServerLog.h"
#include "agent/Server/ServerRequest.h"
#include "agent/Utilities/RunTimer.h"
#include "llm/Configuration.h"
#include "llm/Log.h"
#include "llm/decode/StrictReader.h"

#include <cstdio>
#include <cstdlib>

namespace kv::agent {

using llm::LLMError;

namespace {

void plannerDebugLine(const std::string& line) {
    serverLog(ServerLogKind::debugLog, line);
}

// Text that can follow "base/" in a URL: no white space or control characters.
bool isUrlPath(const std::string& path) {
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

void printElapsed(const RunTimer& timer, const std::string& label) {
    if (auto line = timer.elapsedLine(label))
        serverLog(ServerLogKind::print, *line);
}

} // namespace

std::string internetDateTime(const std::tm& local, long utcOffsetSeconds) {
    char date[96];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string out = date;
    if (utcOffsetSeconds == 0)
        return out + "Z";
    const long magnitude = std::labs(utcOffsetSeconds);
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", utcOffsetSeconds < 0 ? '-' : '+', magnitude / 3600,
                  (magnitude % 3600) / 60);
    return out + zone;
}

std::string localInternetDateTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return internetDateTime(local, local.tm_gmtoff);
}

llm::LLMResult<std::string> KevoltaServer::callSubtaskPlanner(nlohmann::json body, const std::string& path) {
    RunTimer preprocessing(std::nullopt, clock_);
    if (!body.is_object()) {
        plannerDebugLine("The planner request body is not a JSON object.");
        return std::unexpected(LLMError::failure);
    }
    if (!body.contains("local_date_time"))
        body["local_date_time"] = localInternetDateTime(clock_.wallNow());
    if (!body.contains("user_system_prompt"))
        if (auto prompt = context_.configuration.setting("userSystemPrompt"))
            body["user_system_prompt"] = *prompt;
    const auto modelMember = body.find("model");
    const std::string model =
        (modelMember != body.end() ? llm::decode::StrictReader::textOf(*modelMember) : std::nullopt)
            .value_or("vertex-gemini-2.5-flash");

    auto base = baseAddress(testEnv_, context_.configuration);
    const std::string shownBase = base ? *base : std::string();
    if (!base || !isUrlPath(path)) {
        if (!base)
            serverLog(ServerLogKind::critical, "KevoltaServer callSubtaskPlanner: " + base.error().message);
        plannerDebugLine("Could not get URL from {" + shownBase + "/" + path + "}");
        return std::unexpected(LLMError::modelNotReady);
    }
    auto token = bearerToken(testEnv_, context_.configuration);
    if (!token) {
        serverLog(ServerLogKind::critical, "KevoltaServer callSubtaskPlanner: " + token.error().message);
        return std::unexpected(LLMError::apiKeyError);
    }
    std::string serialized;
    try {
        serialized = body.dump();
    } catch (const nlohmann::json::exception&) {
        // Sending the request without its body would only ask the planner a different question.
        plannerDebugLine("The planner request body could not be serialised.");
        return std::unexpected(LLMError::failure);
    }
    llm::net::HttpRequest request =
        jsonPost(*base + "/" + path, *token, std::move(serialized), context_, MissingUser::unknown);
    if (const auto apiKey = body.find("apiKey"); apiKey != body.end()) {
        if (auto key = llm::decode::StrictReader::textOf(*apiKey); key && !key->empty()) {
            llm::registerSecretForRedaction(*key);
            request.headers.emplace_back("x-api-key", *key);
        }
    }
    printElapsed(preprocessing, "callSubtaskPlanner preprocessing");

    RunTimer transfer(std::nullopt, clock_);
    auto response = llm::net::performHttp(request);
    if (!response) {
        if (isLostConnection(response.error())) {
            plannerDebugLine("network connection was lost");
            return std::unexpected(LLMError::networkError);
        }
        plannerDebugLine("unknown error");
        return std::unexpected(LLMError::failure);
    }
    printElapsed(transfer, "callSubtaskPlanner");
    switch (response->status) {
    case 0:
        return std::unexpected(LLMError::networkError);
    case 200:
        if (auto text = ModelResponses::extractText(response->body, model, request.bounds.maxDepth))
            return *text;
        plannerDebugLine("No response.");
        return std::unexpected(LLMError::noResponse);
    case 429:
        plannerDebugLine("Exceeded token limit.");
        return std::unexpected(LLMError::tokenLimit);
    default:
        plannerDebugLine("Unknown error statusCode: " + std::to_string(response->status));
        plannerDebugLine("response: status " + std::to_string(response->status) + ", content type \"" +
                         response->contentType + "\"");
        return std::unexpected(LLMError::failure);
    }
}

} // namespace kv::agent
