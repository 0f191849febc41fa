/*
 * Builds the notifications for a controlling process and hands them to the main context.
 * sendExternalResponse assembles name and userInfo on the caller's thread, then postReply queues
 * the emit. A failed emit ends as a warning in the log, since nobody waits for its result.
 */
#include "app/conversation/ExternalResponse.h"

#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

namespace kv::app {

double replyTimestamp(const platform::Clock& clock) {
    return std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
}

std::optional<std::string> replyImage(const platform::Image& image) {
    auto encoded = image.pngBase64();
    if (!encoded)
        return std::nullopt;
    return std::move(*encoded);
}

void postReply(const ReplyRoute& route, std::string name, nlohmann::ordered_json userInfo) {
    if (!route.channel)
        return;
    // The task runs later, so it owns all it needs; the shared pointer keeps the channel alive
    // even if the route is gone by then.
    platform::MainActor::post([channel = route.channel, destination = route.destination,
                               name = std::move(name), userInfo = std::move(userInfo)] {
        if (auto sent = channel->emit(name, userInfo, destination); !sent)
            Logger::warn("reply not sent:", sent.error().description);
    });
}

void sendExternalResponse(const ReplyRoute& route, std::string response, std::string_view status,
                          const std::optional<platform::Image>& image, nlohmann::ordered_json info,
                          const platform::Clock& clock) {
    std::string name(bundleIdentifier);
    // The match is exact: a status of "completed" or "done" still gives ".response".
    name += status == "complete" ? ".completed" : ".response";
    nlohmann::ordered_json userInfo = {{"response", std::move(response)},
                                       {"timestamp", replyTimestamp(clock)}};
    if (image) {
        if (auto png = replyImage(*image))
            userInfo["image"] = std::move(*png);
        else
            userInfo["error"] = "invalid screenshot";
    }
    // Null, an array or a plain value becomes an empty object, so "info" is a dictionary in every
    // reply.
    userInfo["info"] = info.is_object() ? std::move(info) : nlohmann::ordered_json::object();
    Logger::debug("sending external response with " + name);
    postReply(route, std::move(name), std::move(userInfo));
}

} // namespace kv::app
