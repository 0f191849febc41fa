// Server selection: the candidates that the nearest-server function lists race their health checks,
// and the fastest becomes chosenServerURL.

#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/ReplyFields.h"
#include "app/services/server/ServerRace.h"
#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kv::app {
namespace {

// Checks the form only: one to five ASCII digits, so "8080" passes while "80x" and an empty text
// do not.
bool isPortNumber(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A loopback host with an optional port and nothing else: "127.0.0.1:1@127.0.0.2" names the host
// after the "@", so an authority with user information is never loopback.
bool isLoopbackHost(std::string_view authority) {
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
        if (authority == host)
            return true;
        // The size test keeps the index in range and demands at least one character after the
        // colon. For "localhost:80", index 9 is ":" and "80" goes to isPortNumber;
        // "127.0.0.1.example.test" has "." at index 9 and is refused, as is "localhost:" with
        // nothing after the colon.
        if (authority.starts_with(host) && authority.size() > host.size() + 1 &&
            authority[host.size()] == ':' && isPortNumber(authority.substr(host.size() + 1)))
            return true;
    }
    return false;
}

} // namespace

// Decides which addresses may be sent the back-end token: https to any host, plain http only to
// loopback and only while the setting is exactly "true". The scheme prefixes are matched
// case-sensitively.
bool KevoltaServer::allowsHealthCheck(std::string_view endpoint) const {
    if (endpoint.starts_with("https://"))
        return endpoint.size() > 8;
    if (!endpoint.starts_with("http://"))
        return false;
    if (context_.configuration.setting("app.server.allowLoopbackHealthChecks").value_or("") != "true")
        return false;
    std::string_view authority = endpoint.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    return isLoopbackHost(authority);
}

void KevoltaServer::startInitializeServer() {
    selectionQueue_.post([this](const platform::CancellationToken&) { initializeServer(); });
}

// Waits for selections posted to the queue only; one that another thread runs by calling
// initializeServer directly is not covered.
void KevoltaServer::waitForServerSelection() {
    selectionQueue_.waitIdle();
}

// Runs the whole selection on the calling thread and blocks on the network, so it belongs off the
// main thread.
void KevoltaServer::initializeServer() {
    // exchange sets the flag and reads its old value in one step, so two callers cannot both see
    // false. The second returns at once and does not wait for the first one's result.
    if (initializing_.exchange(true)) {
        Logger::info("Server initialization already in progress, skipping");
        return;
    }
    Logger::info("Starting server initialization");
    auto endpoints = fetchNearestServers();
    if (!endpoints) {
        Logger::error("Failed to get endpoints: " + llm::redacted(endpoints.error().description()) +
                      ", using default server");
        // A failed fetch replaces an earlier choice too. The flag is cleared after the URL is
        // stored, and every later return has to clear it, or all further selections would be
        // skipped.
        setChosenServerURL(defaultServerURL_);
        initializing_ = false;
        return;
    }
    Logger::info("Retrieved " + std::to_string(endpoints->size()) + " endpoints from server");
    selectOptimalServer(*endpoints);
    initializing_ = false;
}

// On success the list is never empty and keeps the directory's order, which the race relies on
// when no candidate passes its check.
ServerResult<std::vector<std::string>> KevoltaServer::fetchNearestServers() const {
    auto target = cloudFunctionTarget(cloudFunctionsEnv());
    if (!target)
        return std::unexpected(target.error());
    auto request = baseRequest("GET", target->base + "/v1/nearest_server");
    request.headers.emplace_back("Authorization", "Bearer " + target->token);
    addSessionHeaders(request);
    auto transfer = llm::net::performHttp(request, {}, lifetime_.token());
    if (!transfer)
        return std::unexpected(LLMError::unknownError(transfer.error().description));
    if (transfer->status == 429)
        return std::unexpected(LLMError::tokenLimit());
    if (transfer->status != 200)
        return std::unexpected(LLMError::unknownError("HTTP Status: " + std::to_string(transfer->status)));
    auto reply = llm::decode::parseReply(transfer->body);
    // A body that does not parse and one without a usable "endpoints" member both give a null
    // pointer, so one check covers them.
    const auto* entries = reply ? objectArrayMember(*reply, "endpoints") : nullptr;
    if (!entries)
        return std::unexpected(LLMError::noResponse());
    std::vector<std::string> endpoints;
    for (const auto& entry : *entries) {
        // A bad entry is skipped on its own and the remaining ones still count.
        auto url = stringMember(entry, "url");
        // The back-end token goes to every candidate, so only those it may safely reach take part.
        if (!url || !allowsHealthCheck(*url))
            continue;
        endpoints.push_back(std::move(*url));
    }
    // With nothing left after filtering, the error sends initializeServer to the default server
    // instead of into a race without candidates.
    if (endpoints.empty())
        return std::unexpected(LLMError::noResponse());
    return endpoints;
}

// Stores the race's answer even when every check failed; the result is then the first listed
// candidate, not the default server.
void KevoltaServer::selectOptimalServer(const std::vector<std::string>& endpoints) {
    Logger::info("Updating server URL with " + std::to_string(endpoints.size()) + " endpoints");
    std::string best = testServerLatencies(endpoints);
    Logger::info("Selected optimal server: " + llm::redacted(best));
    setChosenServerURL(std::move(best));
}

std::string KevoltaServer::testServerLatencies(const std::vector<std::string>& endpoints) const {
    Logger::info("Testing server latencies...");
    if (endpoints.empty())
        return {};
    // The queued checks hold a reference to race, so it is declared outside the block and outlives
    // the queue. It is read only after the block has ended.
    ServerRace race;
    {
        // One slot per candidate up to 16: three candidates give 3, forty give 16.
        platform::WorkQueue checks({platform::WorkQueue::Kind::pooled,
                                    std::min<std::size_t>(endpoints.size(), 16), "kv-health",
                                    lifetime_.token()});
        for (const auto& endpoint : endpoints)
            checks.post([this, &race, endpoint](const platform::CancellationToken&) {
                race.finished(endpoint, healthCheck(endpoint));
            });
        // Waits for all checks, not just the first success, so the slowest candidate sets how long
        // the selection takes.
        checks.waitIdle();
    }
    for (const auto& [endpoint, latency] : race.finishOrder())
        if (latency) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", *latency);
            Logger::info("Server " + llm::redacted(endpoint) + " latency: " + seconds + "s");
        }
    return race.winner(endpoints);
}

std::optional<double> KevoltaServer::healthCheck(const std::string& endpoint) const {
    const std::string url = endpoint + "/v1/health";
    // Tested again here because this method can be given an endpoint that fetchNearestServers
    // never filtered; it has to stay ahead of the token.
    if (!allowsHealthCheck(endpoint)) {
        Logger::error("Invalid health check URL for: " + llm::redacted(endpoint));
        return std::nullopt;
    }
    auto token = backendToken(testEnv());
    if (!token)
        return std::nullopt;
    // The clock starts after the token is obtained, so that cost does not count as latency.
    // steady_clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    auto request = baseRequest("GET", url);
    request.headers.emplace_back("Authorization", "Bearer " + *token);
    addSessionHeaders(request);
    auto transfer = llm::net::performHttp(request, {}, lifetime_.token());
    if (!transfer) {
        Logger::error("Health check failed for " + llm::redacted(endpoint) + ": " +
                      llm::redacted(transfer.error().description));
        return std::nullopt;
    }
    if (transfer->status != 200)
        return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace kv::app
