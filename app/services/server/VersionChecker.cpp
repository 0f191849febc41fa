/*
 * Polls a version service from a GLib timer and hands the answer to the main actor. The timer and
 * the constructor only post work; check() runs on a serial worker, where it builds the request,
 * waits for the transfer and parses the reply. A found version is then posted to the main actor,
 * so the callback never runs on the worker. Each failure is reported and ends that check, and the
 * next tick tries again.
 */
#include "app/services/server/VersionChecker.h"

#include "app/services/Logger.h"
#include "app/services/server/AppVersion.h"
#include "app/services/server/ReplyFields.h"
#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"
#include "llm/net/HttpClient.h"
#include "llm/net/ReplyBounds.h"
#include "platform/core/MainActor.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <iostream>

namespace kv::app {

std::optional<std::string> latestVersionFromReply(std::string_view body) {
    auto reply = llm::decode::parseReply(body);
    // An absent "status" compares unequal to "success", so it is rejected along with other values.
    if (!reply || stringMember(*reply, "status") != "success")
        return std::nullopt;
    return stringMember(*reply, "version");
}

VersionChecker::VersionChecker(Options options)
    : options_(std::move(options)), deviceVersion_(options_.deviceVersion.value_or(deviceVersion())),
      worker_({platform::WorkQueue::Kind::serial, 1, "kv-version", {}}) {
    // The timer holds a raw pointer to this object, which is why the class can't be copied and the
    // destructor must remove the source.
    timer_ = g_timeout_add_seconds(
        guint(options_.interval.count()),
        +[](gpointer self) -> gboolean {
            static_cast<VersionChecker*>(self)->checkVersion();
            return G_SOURCE_CONTINUE;
        },
        this);
    // The first tick comes only after a full interval, 86400 seconds by default, so the first
    // check is started here.
    checkVersion();
}

// Once the source is removed no tick can reach this object. worker_ is declared last and so
// destroyed first, while the options_ and deviceVersion_ that its tasks read still exist.
VersionChecker::~VersionChecker() {
    if (timer_)
        g_source_remove(timer_);
}

void VersionChecker::checkVersion() {
    worker_.post([this](const platform::CancellationToken&) { check(); });
}

void VersionChecker::waitIdle() {
    worker_.waitIdle();
}

void VersionChecker::check() const {
    const auto url = options_.configuration.setting("app.version.url");
    const auto token = options_.configuration.secret("app.version.token");
    if (!url || !token) {
        Logger::error(std::string("the version service is not configured: set \"app.version.url\" and store "
                                  "the secret \"app.version.token\""));
        return;
    }
    llm::net::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.idleTimeout = std::chrono::seconds(60);
    request.bounds = llm::net::replyBounds(options_.configuration);
    request.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}};
    Logger::debug("device version is " + deviceVersion_ + ".");
    // ordered_json keeps the insertion order, so "request_version" comes first in the body sent.
    nlohmann::ordered_json body = {{"request_version", true}, {"device_version", deviceVersion_}};
    request.body = body.dump();
    auto transfer = llm::net::performHttp(request);
    // The HTTP status isn't looked at: a 500 reply with a body goes on to the parser, while an
    // empty body counts as a failure.
    if (!transfer || transfer->body.empty()) {
        std::cout << "Request failed with error: "
                  << (transfer ? std::string("Unknown error") : llm::redacted(transfer.error().description))
                  << std::endl;
        return;
    }
    auto version = latestVersionFromReply(transfer->body);
    if (!version) {
        Logger::error("Failed to parse or invalid response.");
        return;
    }
    // The callback and the version are captured by value and not through this, so the task can
    // still run after the checker is destroyed.
    platform::MainActor::post([onLatest = options_.onLatestVersion, version = *version] {
        if (onLatest)
            onLatest(version);
        Logger::info("Found latest version: " + version);
    });
}

} // namespace kv::app
