/*
 * Finds a stored box's element again in two steps. A query below the page root collects text
 * entries and cells whose description resembles the box's, then the choice among them goes by
 * frame size. Each failure before the choice logs an error and gives nothing.
 */
#include "app/control/RestoreUIElement.h"

#include "agent/Kevolax/GetElements.h"
#include "app/services/Logger.h"

#include <cmath>
#include <variant>

namespace kv::app {

namespace {

using agent::UIElement;

// Within 5 % of the candidate's own width and height of the size the box was stored with.
bool sizeMatches(const platform::Rect& candidate, const platform::Rect& stored) {
    // Only sizes count, not positions. A candidate 200 wide matches a stored width of 201, as 1 is
    // within 10; one 300 wide does not, as 99 exceeds 15. A candidate of zero width matches only a
    // stored width of zero.
    return std::abs(candidate.width() - stored.width()) <= 0.05 * candidate.width() &&
           std::abs(candidate.height() - stored.height()) <= 0.05 * candidate.height();
}

} // namespace

std::optional<UIElement> restoreUIElement(const BrowserBoundingBox& box,
                                          const std::optional<UIElement>& rootElement) {
    Logger::debug("restoring ui element");
    if (!rootElement) {
        Logger::error("unable to get rootElement");
        return std::nullopt;
    }
    agent::Kevolax::GetElementsArguments query;
    query.elementRoles = {agent::Role::textArea, agent::Role::textField, agent::Role::comboBox,
                          agent::Role::cell};
    query.elemOverallDescription = box.description;
    query.threshold = 0.75;
    query.root = rootElement;
    query.returnType = agent::Kevolax::GetElementsReturnType::elementArray;
    const auto found = agent::Kevolax::getElements(rootElement->environment(), query);
    // The pointer is null both when the query gives nothing and when its result holds something
    // other than an element list; an empty list is told apart below.
    const auto* candidates = found ? std::get_if<std::vector<UIElement>>(&*found) : nullptr;
    if (!candidates) {
        Logger::error("unable to get rootElement");
        return std::nullopt;
    }
    if (candidates->empty()) {
        Logger::error("unable to get candidates");
        return std::nullopt;
    }
    return chooseRestoredElement(*candidates, box);
}

std::optional<UIElement> chooseRestoredElement(const std::vector<UIElement>& candidates,
                                               const BrowserBoundingBox& box) {
    if (candidates.empty())
        return std::nullopt;
    // A sole candidate is returned before any frame is read, so an unreadable frame does not rule
    // it out.
    if (candidates.size() == 1)
        return candidates.front();

    Logger::debug("avaliable elements count: " + std::to_string(candidates.size()));
    // Runs parallel to the candidates, index by index. Each frame is read once, so the size
    // compared below is the one that was logged.
    std::vector<std::optional<platform::Rect>> frames;
    for (const auto& candidate : candidates) {
        frames.push_back(candidate.frame());
        Logger::debug(candidate.overallDescription() + " with frame " +
                      (frames.back() ? platform::toString(*frames.back()) : std::string("nil")));
    }
    // Of the candidates whose frame can be read, the first of the stored size, else the first.
    std::optional<UIElement> firstFramed;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (!frames[k])
            continue;
        if (sizeMatches(*frames[k], box.frame))
            return candidates[k];
        // Kept from the first readable frame on, while the loop goes on looking for a matching
        // size.
        if (!firstFramed)
            firstFramed = candidates[k];
    }
    return firstFramed;
}

} // namespace kv::app
