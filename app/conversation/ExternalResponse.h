#pragma once
// The replies the browser posts to a controlling process over the notification channel
// (app/services/dbus/NotificationChannel.h). sendExternalResponse posts the replies named
// "com.kevolta.KevoltaBrowser.response" (any status but "complete") and
// "com.kevolta.KevoltaBrowser.completed" (status "complete"), with the userInfo
//
//   response  s    the response text
//   timestamp d    seconds since 1970-01-01 UTC
//   image     s    the image as base-64 PNG, when one is given and encodes
//   error     s    "invalid screenshot", when one is given and does not encode
//   info      a{sv} the caller's dictionary, nested as one value
//
// The userInfo is built on the calling thread; the signal leaves from a task of its own on the main
// context, and the caller does not wait for it. A reply goes to the commanding peer of the route when
// it has one, else to every listener.

#include "app/services/dbus/NotificationChannel.h"
#include "platform/core/Clock.h"
#include "platform/core/Image.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::string_view bundleIdentifier = "com.kevolta.KevoltaBrowser";

// Where replies go: the channel (none: replies are dropped) and the peer that commanded the tab.
struct ReplyRoute {
    std::shared_ptr<NotificationChannel> channel;
    std::optional<std::string> destination;
};

// Seconds since the epoch of the clock's wall time, with fractions.
double replyTimestamp(const platform::Clock& clock);

// The base-64 PNG of an image; absent when it does not encode (an empty image, say).
std::optional<std::string> replyImage(const platform::Image& image);

// Hands a finished notification to the main context, which sends it.
void postReply(const ReplyRoute& route, std::string name, nlohmann::ordered_json userInfo);

void sendExternalResponse(const ReplyRoute& route, std::string response, std::string_view status,
                          const std::optional<platform::Image>& image, nlohmann::ordered_json info,
                          const platform::Clock& clock = platform::systemClock());

} // namespace kv::app
