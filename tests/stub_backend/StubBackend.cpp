/*
 * Turns the requests of a connection into replies one after another, each chosen before its first
 * byte is written. A request under the control prefix is dealt with first and stays out of the
 * log; any other is logged, then tried against the scripted routes and the static pages.
 * Connections share the scenario, its counters, the log and the holds, so a control call on one
 * connection can release a reply held on another. The lock is held to pick a scripted reply or
 * change the scenario, not to wait or write.
 */
#include "tests/stub_backend/StubBackend.h"

#include "tests/stub_backend/ReplyWriter.h"
#include "tests/stub_backend/model/ModelRules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace kv::test::stub {
namespace {

constexpr std::string_view kControlPrefix = "/__stub/";

Reply jsonReply(const nlohmann::json& json) {
    Reply reply;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body = json.dump();
    return reply;
}

// An empty method or bodyContains matches anything. A prefix route "/api/" takes "/api/items/3",
// while an exact route "/fail" does not take "/fail/more".
bool matches(const Route& route, const HttpRequest& request) {
    if (!route.method.empty() && route.method != request.method)
        return false;
    if (route.prefix ? !request.path.starts_with(route.path) : request.path != route.path)
        return false;
    return route.bodyContains.empty() || request.body.find(route.bodyContains) != std::string::npos;
}

// The model's answer as a chat completion, or as its stream of pieces when the request asks for one.
Reply modelReply(const HttpRequest& request, const ModelOptions& options) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object either, so one
    // check covers both.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object())
        return errorReply(400, "the model needs a JSON chat completion request");
    const std::string content = modelAnswer(body, options);
    const std::string model = body.value("model", "local-model");
    Reply reply;
    if (!body.value("stream", false)) {
        reply.headers.emplace_back("Content-Type", "application/json");
        reply.body =
            nlohmann::json{
                {"id", "chatcmpl-stub"},
                {"object", "chat.completion"},
                {"created", 1765850000},
                {"model", model},
                {"choices",
                 {{{"index", 0},
                   {"message", {{"role", "assistant"}, {"content", content}}},
                   {"finish_reason", "stop"}}}},
                {"usage", {{"prompt_tokens", 900}, {"completion_tokens", 60}, {"total_tokens", 960}}}}
                .dump();
        return reply;
    }
    const auto piece = [&](const nlohmann::json& delta, const nlohmann::json& finish) {
        const nlohmann::json chunk = {
            {"id", "chatcmpl-stub"},
            {"object", "chat.completion.chunk"},
            {"created", 1765850000},
            {"model", model},
            {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
        return Chunk{"data: " + chunk.dump() + "\n\n"};
    };
    reply.headers.emplace_back("Content-Type", "text/event-stream");
    // The whole answer travels in the first piece; the second has an empty delta and carries the
    // finish reason, and the [DONE] line ends the stream.
    reply.chunks = std::vector<Chunk>{piece({{"role", "assistant"}, {"content", content}}, nullptr),
                                      piece(nlohmann::json::object(), "stop"), Chunk{"data: [DONE]\n\n"}};
    return reply;
}

} // namespace

// used_ is sized from the member scenario_, as the parameter has been moved from by then; this
// needs scenario_ declared before used_.
StubBackend::StubBackend(Scenario scenario, RequestLog& log, std::optional<StaticFiles> pages)
    : scenario_(std::move(scenario)), used_(scenario_.routes.size(), 0), log_(log), pages_(std::move(pages)) {
}

void StubBackend::serve(int fd) {
    HttpConnection connection(fd);
    for (;;) {
        auto request = connection.readRequest();
        if (!request) {
            // Other read errors end the connection without a reply.
            if (request.error() == ReadError::Malformed)
                writeReply(connection, errorReply(400, "malformed request"), BodyMode::Send, Persist::Close);
            else if (request.error() == ReadError::TooLarge)
                writeReply(connection, errorReply(413, "request over the stub's limits"), BodyMode::Send,
                           Persist::Close);
            return;
        }
        const Reply reply = answer(*request);
        // Waits before anything is written and without mutex_, so the release call can come in on
        // another connection. The descriptor is passed along so that a client that leaves ends the
        // wait.
        if (!reply.hold.empty() && holds_.wait(reply.hold, connection.fd()) == HoldEnd::clientGone)
            return;
        const BodyMode body = request->method == "HEAD" ? BodyMode::Omit : BodyMode::Send;
        const Persist persist = request->keepAlive() ? Persist::KeepAlive : Persist::Close;
        if (writeReply(connection, reply, body, persist, &holds_) == AfterReply::Close)
            return;
    }
}

Reply StubBackend::answer(const HttpRequest& request) {
    if (request.path.starts_with(kControlPrefix)) {
        if (auto reply = control(request))
            return *reply;
        return errorReply(404, "no stub control endpoint " + request.method + " " + request.path);
    }
    // Logged before a reply is looked for, so requests that end in a 404 or a dropped connection
    // are recorded too.
    log_.record(request);
    if (auto reply = scripted(request))
        return *reply;
    if (pages_ && pages_->handles(request.path))
        return pages_->serve(request);
    return errorReply(404, "no scripted reply for " + request.method + " " + request.path);
}

std::optional<Reply> StubBackend::control(const HttpRequest& request) {
    const std::string_view name = std::string_view(request.path).substr(kControlPrefix.size());
    if (request.method == "GET" && name == "requests")
        return jsonReply(log_.all());
    // Holds are left as they are: a reset does not close a released hold again.
    if (request.method == "POST" && name == "reset") {
        log_.clear();
        std::lock_guard lock(mutex_);
        std::ranges::fill(used_, 0);
        return jsonReply({{"ok", true}});
    }
    if (request.method == "GET" && name == "holds")
        return jsonReply(holds_.state());
    if (request.method == "POST" && name == "release") {
        const nlohmann::json json = nlohmann::json::parse(request.body, nullptr, false);
        if (!json.is_object() || !json.contains("hold") || !json["hold"].is_string())
            return errorReply(400, "release needs {\"hold\": NAME}");
        holds_.release(json["hold"].get<std::string>());
        return jsonReply({{"ok", true}});
    }
    if (request.method == "POST" && name == "scenario") {
        const nlohmann::json json = nlohmann::json::parse(request.body, nullptr, false);
        if (json.is_discarded())
            return errorReply(400, "scenario is not JSON");
        // Parsed before the lock is taken and before anything changes, so a refused scenario
        // leaves the old one and its counters in force.
        auto scenario = parseScenario(json);
        if (!scenario)
            return errorReply(400, scenario.error());
        std::lock_guard lock(mutex_);
        scenario_ = std::move(*scenario);
        // Must change under the same lock as scenario_, since scripted indexes used_ by route
        // number.
        used_.assign(scenario_.routes.size(), 0);
        return jsonReply({{"ok", true}});
    }
    return std::nullopt;
}

std::optional<Reply> StubBackend::scripted(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    // The first matching route wins, so a narrow route has to stand before a general one.
    for (std::size_t i = 0; i < scenario_.routes.size(); ++i) {
        const Route& route = scenario_.routes[i];
        if (!matches(route, request))
            continue;
        ++used_[i];
        if (route.model)
            return modelReply(request, *route.model);
        // With three replies, calls 1, 2, 3 and 4 give indexes 0, 1, 2 and 2. The list must not be
        // empty, or size() - 1 would wrap around; the reply is copied out while the lock is held.
        const std::size_t index = std::min(used_[i] - 1, route.replies.size() - 1);
        return route.replies[index];
    }
    return std::nullopt;
}

} // namespace kv::test::stub
