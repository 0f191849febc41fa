#pragma once
// The page's interactive elements as the page itself reports them: the page script
// findInteractiveElements() walks the document (into open shadow roots and same-origin frames) and
// reports each element a user can act on that is visible and not covered, with its description,
// its CSS selector (the rule of uniqueSelector in HTMLContentExtractor.h) and its rectangle in the
// web view. The boxes feed the vision sensor's HTML marks and the developer tools.

#include "app/browser/TabWebView.h"
#include "app/control/BrowserBoundingBox.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class BrowserTab;

// The script: evaluated as it stands, its value is the JSON text of the list of entries
// {"description", "selector", "frame"}, frame being the JSON text of {"x", "y", "width", "height"}.
extern const std::string_view findInteractiveElementsScript;

inline constexpr std::chrono::seconds interactiveElementsWait{10};

// An HTML box of one entry: green, the frame in both coordinates, the selector as its one selector,
// the description or "HTML element". None (logged) when the selector or frame is missing or the frame
// is not an object of four numbers.
std::optional<BrowserBoundingBox> parseInteractiveElementBox(const nlohmann::json& entry);

// The boxes of the script's value (the JSON text the script returns), in page order; a value that is
// not a list of objects gives none (logged).
std::vector<BrowserBoundingBox>
interactiveElementBoxesFromReply(const std::expected<std::string, std::string>& reply);

// Runs the script in the tab's page and waits for it: at most `wait`, empty after that, at once
// without a tab, and at once on the main thread (which would wait for itself). A worker's call.
std::vector<BrowserBoundingBox>
findInteractiveElementBoxes(const std::shared_ptr<BrowserTab>& tab,
                            std::chrono::milliseconds wait = interactiveElementsWait);

} // namespace kv::app
