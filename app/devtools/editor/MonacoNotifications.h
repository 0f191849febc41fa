#pragma once
// The two notifications that steer every open prompt-code editor: "RefreshMonacoEditor" loads the
// editors' pages again, "MonacoShowErrorMessage" (user info "line", an integer, and "message", a text,
// carried as the notification's object) makes them again with a marker at that line.

#include "app/services/NotificationCenter.h"

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::string_view refreshMonacoEditorNotification = "RefreshMonacoEditor";
inline constexpr std::string_view monacoShowErrorMessageNotification = "MonacoShowErrorMessage";

// Named values a notification carries as its object.
using UserInfo = std::map<std::string, std::any, std::less<>>;

struct ErrorMarker {
    std::int64_t line = 0;
    std::string message;
    friend bool operator==(const ErrorMarker&, const ErrorMarker&) = default;
};

void refreshMonacoEditor(NotificationCenter& notifications);
void showMonacoErrorMessage(NotificationCenter& notifications, std::int64_t line, std::string message);

// The marker a "MonacoShowErrorMessage" notification asks for: "line" must hold an integer (int or
// 64-bit) and "message" a std::string; anything else asks for none.
std::optional<ErrorMarker> errorMarkerFrom(const Notification& notification);

} // namespace kv::app
