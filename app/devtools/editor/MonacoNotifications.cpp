/*
 * Packs and unpacks what the notifications to open editors carry. showMonacoErrorMessage posts the
 * line and the message as named values in a UserInfo. errorMarkerFrom reads them back on the
 * receiving side and gives a marker only if both are there with an accepted type.
 */
#include "app/devtools/editor/MonacoNotifications.h"

namespace kv::app {
namespace {

// std::any_cast matches the stored type exactly and converts nothing, so each signed type is tried
// in turn. std::int64_t is `long` on some platforms and `long long` on others; an unsigned value
// gives none.
std::optional<std::int64_t> integerIn(const std::any& value) {
    if (const auto* number = std::any_cast<int>(&value))
        return *number;
    if (const auto* number = std::any_cast<long>(&value))
        return *number;
    if (const auto* number = std::any_cast<long long>(&value))
        return *number;
    return std::nullopt;
}

} // namespace

void refreshMonacoEditor(NotificationCenter& notifications) {
    notifications.post(std::string(refreshMonacoEditorNotification));
}

void showMonacoErrorMessage(NotificationCenter& notifications, std::int64_t line, std::string message) {
    notifications.post(std::string(monacoShowErrorMessageNotification),
                       UserInfo{{"line", line}, {"message", std::move(message)}});
}

std::optional<ErrorMarker> errorMarkerFrom(const Notification& notification) {
    const auto* userInfo = std::any_cast<UserInfo>(&notification.object);
    if (!userInfo)
        return std::nullopt;
    const auto line = userInfo->find("line");
    const auto message = userInfo->find("message");
    if (line == userInfo->end() || message == userInfo->end())
        return std::nullopt;
    const auto number = integerIn(line->second);
    // A string literal put into the map is stored as a `const char*`, fails this cast and gives no
    // marker.
    const auto* text = std::any_cast<std::string>(&message->second);
    if (!number || !text)
        return std::nullopt;
    return ErrorMarker{*number, *text};
}

} // namespace kv::app
