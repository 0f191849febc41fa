/*
 * Reads a tab's web content into a text tree, numbered element boxes, the focused element and the
 * address. A reading copies the tab pointer under the mutex and then works without the lock, so a
 * setTab during it affects only later readings. The tree is walked on the calling thread, while
 * the address is fetched on the main actor.
 */
#include "app/agents/sensors/TextSensor.h"

#include "app/browser/BrowserTab.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

namespace kv::app::sensors {

namespace {

std::string walk(const std::function<std::optional<agent::UIElement>()>& webViewElement,
                 AccessibilityNumbering& numbering) {
    // Without an element or a parent the result is empty and numbering stays untouched, which
    // readTree takes as a reason to retry.
    const auto element = webViewElement();
    if (!element)
        return {};
    const auto start = element->parent();
    if (!start)
        return {};
    return accessibilityTreeToHTML(*start, numbering, std::nullopt, start->frame());
}

std::string addressOf(const std::shared_ptr<BrowserTab>& tab) {
    if (!tab)
        return {};
    // The job holds the tab weakly, so a job still waiting does not keep it alive.
    std::weak_ptr<BrowserTab> weak = tab;
    auto address = awaitOnMainActor<std::optional<std::string>>([weak](auto done) {
        auto held = weak.lock();
        done(held ? held->webView().uri() : std::nullopt);
    });
    // No answer and no address both become "".
    return address && *address ? **address : std::string();
}

} // namespace

std::shared_ptr<BrowserTab> TextSensor::tab() const {
    std::lock_guard lock(mutex_);
    return tab_;
}

void TextSensor::setTab(std::shared_ptr<BrowserTab> tab) {
    std::lock_guard lock(mutex_);
    tab_ = std::move(tab);
}

TextSensorReading TextSensor::getATreeAndMapping() const {
    const auto tab = this->tab();
    if (tab && platform::MainActor::isMainThread()) {
        // Reading our own process's tree from its main thread would wait for itself.
        Logger::error("getATreeAndMapping reads the accessibility tree: not on the main thread");
        return {};
    }
    auto reading = readTree(
        [&]() -> std::optional<agent::UIElement> { return tab ? tab->webViewElement() : std::nullopt; });
    reading.url = addressOf(tab);
    return reading;
}

TextSensorReading
TextSensor::readTree(const std::function<std::optional<agent::UIElement>()>& webViewElement) {
    AccessibilityNumbering numbering;
    std::string atree = walk(webViewElement, numbering);
    if (numbering.idToBoundingBox.empty()) {
        Logger::warn("Mapping is empty. Acquire the atree and mapping again.");
        // Reset so that the second walk starts from a fresh state. Its result is kept even if
        // empty.
        numbering = AccessibilityNumbering{};
        atree = walk(webViewElement, numbering);
    }
    Logger::debug("--------- mapping ---------");
    for (const auto& [number, box] : numbering.idToBoundingBox)
        Logger::debug(std::to_string(number) + ": " + box.description);
    Logger::debug("--------- mapping ---------");
    // The address stays empty here; getATreeAndMapping fills it in.
    return TextSensorReading{std::move(atree), std::move(numbering.idToBoundingBox),
                             std::move(numbering.focusedElement), std::string()};
}

} // namespace kv::app::sensors
