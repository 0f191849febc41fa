/*
 * Turns the page script's answer into green HTML boxes. A worker thread enters through
 * findInteractiveElementBoxes, which has the script started on the main thread, blocks until the
 * reply or the end of the wait, and passes the reply to interactiveElementBoxesFromReply. There
 * the agent's parser separates usable elements from rejected entries; parseInteractiveElementBox
 * does the same for a single entry. Failures come back as an empty list or no value, so a caller
 * cannot tell a failed run from a page without interactive elements except by the log.
 */
#include "app/control/perception/InteractiveElementBoxes.h"

#include "agent/Perception/InteractiveElements.h"
#include "app/browser/BrowserTab.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

using ScriptReply = std::expected<std::string, std::string>;

// Takes the element by value so that its strings can be moved into the box. The box gets no id,
// which leaves annotateImageWithBoxes to number it by its place among the unnumbered boxes.
BrowserBoundingBox boxOf(agent::InteractiveElement element) {
    return BrowserBoundingBox(ElementType::HTML, element.frame, std::move(element.description),
                              BoxColor::greenColor(), std::nullopt, {std::move(element.selector)});
}

// By default dump throws on invalid UTF-8; the replace handler substitutes the bad bytes, so
// logging a malformed entry does not itself raise that error.
void logRejected(const nlohmann::json& entry) {
    Logger::error("unable to extract bbox",
                  entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

std::optional<BrowserBoundingBox> parseInteractiveElementBox(const nlohmann::json& entry) {
    auto element = agent::interactiveElementFromEntry(entry);
    if (!element) {
        logRejected(entry);
        return std::nullopt;
    }
    return boxOf(std::move(*element));
}

// Failures are handled at two levels: a script error or a value that is not the expected list ends
// with no boxes, while a single bad entry is logged and costs only itself.
std::vector<BrowserBoundingBox> interactiveElementBoxesFromReply(const ScriptReply& reply) {
    std::vector<BrowserBoundingBox> boxes;
    if (!reply) {
        Logger::error("Error executing JavaScript:", reply.error());
        return boxes;
    }
    auto list = agent::interactiveElementsFromJson(*reply);
    if (!list) {
        Logger::error("Unexpected result format:", list.error());
        return boxes;
    }
    for (const auto& entry : list->rejected)
        logRejected(entry);
    // The list is local and not read again, so its elements are moved from rather than copied.
    for (auto& element : list->elements)
        boxes.push_back(boxOf(std::move(element)));
    Logger::info("Found", boxes.size(), "interactive elements");
    return boxes;
}

std::vector<BrowserBoundingBox> findInteractiveElementBoxes(const std::shared_ptr<BrowserTab>& tab,
                                                            std::chrono::milliseconds wait) {
    if (!tab)
        return {};
    // Blocking here would hold up the very thread that has to run the script, so the reply could
    // not arrive during the wait.
    if (platform::MainActor::isMainThread()) {
        Logger::error("findInteractiveElementBoxes waits for the main thread: not called on it");
        return {};
    }
    // The work may still be queued when the wait runs out, so it holds the tab weakly and does not
    // prolong its life.
    std::weak_ptr<BrowserTab> weak = tab;
    auto reply = awaitOnMainActor<ScriptReply>(
        [weak](std::function<void(ScriptReply)> done) {
            // Locked only once the work runs, and held until evaluateJavaScript has been called. A
            // tab that has gone by then is answered through done as an error reply, so that the
            // waiting worker hears of it.
            auto held = weak.lock();
            if (!held) {
                done(std::unexpected(std::string("the tab is gone")));
                return;
            }
            held->webView().evaluateJavaScript(std::string(findInteractiveElementsScript), std::move(done));
        },
        wait);
    // Two layers of failure: an empty outer value means no reply came within the wait, whereas a
    // reply holding an error is left to interactiveElementBoxesFromReply.
    if (!reply) {
        Logger::error("Error executing JavaScript: the page did not answer in time");
        return {};
    }
    auto boxes = interactiveElementBoxesFromReply(*reply);
    Logger::debug("HTMLBoundingBoxes:", boxes.size());
    return boxes;
}

} // namespace kv::app
