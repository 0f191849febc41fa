#pragma once
// Which of the Logger's lines reach its development destination: debug lines while the setting
// "showDebug" is true, warning lines while "showWarning" is (or, while that is not stored, its older
// name "showWarn"), information and error lines always.

#include "app/services/Logger.h"

namespace kv::platform {
class Settings;
}

namespace kv::app {

bool logLevelShown(LogLevel level, const platform::Settings& settings);

} // namespace kv::app
