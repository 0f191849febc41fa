#pragma once
// The one prompt the screenshot agent loop sends to the vision model at every step: the role, the
// functions the model may call, the action history, the user's task, the current page and the form
// of the answer (a very short first-person explanation and one fenced block of JavaScript).

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace kv::app {

struct ScreenshotPromptContext {
    // "yyyy-MM-dd HH:mm:ss ZZZZ" of now in the machine's time zone (screenshotPromptTime).
    std::string currentTime;
    // The user's own extra instructions (the setting "userSystemPrompt"), when stored.
    std::optional<std::string> userSystemPrompt;
};

// The page-state dictionary holds "focusedElement", "pageTitle" and "url"; a missing key reads as "".
// Logs the prompt at debug level.
std::string buildScreenshotPrompt(const std::string& task, const std::string& history,
                                  const std::map<std::string, std::string>& pageState,
                                  const ScreenshotPromptContext& context);

// The time text of the prompt, e.g. "2025-01-31 09:05:00 GMT+01:00"; the zone is the machine's unless
// one is named (an Olson name such as "Europe/Berlin").
std::string screenshotPromptTime(std::chrono::system_clock::time_point time,
                                 const std::optional<std::string>& timeZone = std::nullopt);

} // namespace kv::app
